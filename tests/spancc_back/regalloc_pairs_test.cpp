// Copy removal at allocation: a two-address result shares the register of the source that
// dies there, when the colouring alone would give them different registers and nothing
// forbids the join; and random programs under heavy register pressure compute the same
// before and after allocation.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "spancc/back/compiler.h"
#include "tests/spancc/support/ir_interp.h"
#include "tests/spancc_back/back_support.h"
#include "tests/spancc_back/random_loops.h"

namespace spancc {
namespace {

VxirRecord R(unsigned op, unsigned a, unsigned b, unsigned c) { return vxir_make(op, a, b, c); }
VxirRecord I(unsigned op, unsigned a, unsigned b, uint32_t imm) { return vxir_make_imm(op, a, b, imm); }
VxirRecord eop() { return vxir_make(VXIR_EOP, 0, 0, 0); }


// In each program web 8 is live across web 11, which the colouring serves first and which
// takes the lowest colour, so web 8 gets another; the record at `at` then reads web 8 where it
// dies and must write that same register (its other operand, if any, stays live).
TEST(SpanBackRegallocPairs, ResultTakesTheRegisterOfItsDyingSource) {
  struct Case {
    const char* name;
    std::vector<VxirRecord> program;
    int at;
    int field;   // 1: the result equals source B, 2: source C
  };
  const std::vector<VxirRecord> head = {I(VXIR_LD, 8, 0, 0), I(VXIR_LD, 11, 0, 8), I(VXIR_SD, 11, 0, 12)};
  auto with = [&](std::vector<VxirRecord> tail) {
    std::vector<VxirRecord> p = head;
    p.insert(p.end(), tail.begin(), tail.end());
    p.push_back(eop());
    return p;
  };
  const Case cases[] = {
      {"shift by an immediate", with({I(VXIR_LSR, 9, 8, 16), I(VXIR_SD, 9, 0, 4)}), 3, 1},
      {"commuting operation, second source dies",
       with({I(VXIR_LD, 12, 0, 20), R(VXIR_AND, 9, 12, 8), I(VXIR_SD, 9, 0, 4), I(VXIR_SD, 12, 0, 24)}), 4, 2},
      {"subtraction, first source dies",
       with({I(VXIR_LD, 12, 0, 20), R(VXIR_SUB, 9, 8, 12), I(VXIR_SD, 9, 0, 4), I(VXIR_SD, 12, 0, 24)}), 4, 1},
  };
  for (const Case& c : cases) {
    std::vector<VxirRecord> out = colour_program(c.program);
    ASSERT_EQ(c.program.size(), out.size()) << c.name << ": nothing spills\n" << span_dump(out);
    VxirRecord r = out[c.at];
    ASSERT_EQ(vxir_op(c.program[c.at]), vxir_op(r)) << c.name;
    unsigned src = c.field == 1 ? vxir_b(r) : vxir_c(r);
    EXPECT_EQ(vxir_a(r), src) << c.name << "\n" << span_dump(out);
    // The web read at the join was loaded first and lived across web 11: the two loads
    // keep different registers.
    EXPECT_NE(vxir_a(out[0]), vxir_a(out[1])) << c.name << "\n" << span_dump(out);
  }
}

// Runs a program on a copy of the frame words; returns the first 59 words afterwards, or
// the interpreter's error as the only element's failure.

// A second load of SpanParams word 5 finds the word still in the register of the first when
// both take one colour that nothing between them writes; the frame cleanup then drops it.
// Here the colouring alone gives the first load another register than the second (the first
// is live across the load of word 6, which takes the lowest colour, as do the webs between).
TEST(SpanBackRegallocPairs, SecondLoadOfAWordFindsItInARegister) {
  std::vector<VxirRecord> prog = {
      I(VXIR_LD, 8, 0, 20),  I(VXIR_LD, 9, 0, 24),  I(VXIR_SD, 9, 0, 40),  I(VXIR_SD, 8, 0, 52),
      I(VXIR_LD, 11, 0, 28), I(VXIR_LSR, 12, 11, 3), I(VXIR_SD, 12, 0, 44),
      I(VXIR_LD, 13, 0, 20), I(VXIR_ADD, 14, 13, 1), I(VXIR_SD, 14, 0, 48), eop()};
  std::vector<VxirRecord> out = colour_program(prog);
  ASSERT_EQ(prog.size(), out.size()) << span_dump(out);
  std::vector<VxirRecord> clean = frame_cleaned(out);
  int loads = 0;
  for (VxirRecord r : clean) loads += vxir_op(r) == VXIR_LD && vxir_imm(r) == 20;
  EXPECT_EQ(1, loads) << span_dump(clean);
  std::vector<uint32_t> words(59);
  for (size_t i = 0; i < words.size(); i++) words[i] = 0x1000u * (uint32_t)i + 7;
  std::string e0, e1;
  EXPECT_EQ(run_on_frame(prog, words, &e0), run_on_frame(clean, words, &e1)) << span_dump(clean);
  EXPECT_TRUE(e0.empty() && e1.empty()) << e0 << e1;
}


// Random programs: up to 24 values loaded from the frame and carried round a loop of one to
// four turns whose body rewrites them and computes temporaries, then a straight stretch, then
// every value stored back. With 7 allocatable registers most of them spill; the recolouring
// moves colours between the webs that remain. The allocated program, and the same after the
// frame cleanup has dropped the reloads it finds redundant, must leave the same frame words
// as the original.
TEST(SpanBackRegallocPairs, RandomProgramsComputeTheSameAfterAllocation) {
  std::mt19937 rng(2024);
  const unsigned ops[] = {VXIR_ADD, VXIR_SUB, VXIR_XOR, VXIR_AND, VXIR_OR, VXIR_MULU,
                          VXIR_LSR, VXIR_ASR, VXIR_LSL, VXIR_MINU, VXIR_MAXS, VXIR_MOV};
  int failures = 0;
  for (int t = 0; t < 300 && failures < 3; t++) {
    std::vector<VxirRecord> prog = random_loop_program(rng, [&](LoopProgram& p, int length) {
      std::vector<unsigned> local = p.pool;   // registers readable at this point
      for (int k = 0; k < length; k++) {
        unsigned op = ops[rng() % (sizeof ops / sizeof ops[0])];
        unsigned b = local[rng() % local.size()], c = local[rng() % local.size()];
        // Half the results rewrite a value (carried round the loop), half are temporaries.
        unsigned d = rng() % 2 ? p.pool[rng() % p.pool.size()] : p.next++;
        if (op == VXIR_MOV) p.records.push_back(R(op, d, b, 0));
        else if (op == VXIR_LSR || op == VXIR_ASR || op == VXIR_LSL) p.records.push_back(I(op, d, b, rng() % 32));
        else if (op == VXIR_MINU || rng() % 4 == 0) p.records.push_back(I(op, d, b, rng() % 512));
        else p.records.push_back(R(op, d, b, c));
        local.push_back(d);
      }
    });

    std::vector<uint32_t> words(59);
    for (uint32_t& w : words) w = rng();
    std::string e0, e1;
    std::vector<uint32_t> want = run_on_frame(prog, words, &e0);
    ASSERT_TRUE(e0.empty()) << e0 << "\n" << span_dump(prog);
    std::vector<VxirRecord> out = colour_program(prog);
    if (out.empty()) {
      ADD_FAILURE() << "no allocation\n" << span_dump(prog);
      failures++;
      continue;
    }
    EXPECT_LT(vxir_scan(out.data()).registers, 9) << span_dump(out);
    std::vector<uint32_t> got = run_on_frame(out, words, &e1);
    if (!e1.empty() || got != want) {
      ADD_FAILURE() << "program " << t << ": " << e1 << "\n" << span_dump(prog) << "\nallocated:\n" << span_dump(out);
      failures++;
      continue;
    }
    // The frame cleanup drops the reloads that find their word still in the register.
    std::vector<VxirRecord> clean = frame_cleaned(out);
    std::string e2;
    if (run_on_frame(clean, words, &e2) != want || !e2.empty()) {
      ADD_FAILURE() << "program " << t << " after the frame cleanup: " << e2 << "\n" << span_dump(prog)
                    << "\ncleaned:\n" << span_dump(clean);
      failures++;
    }
  }
}

}  // namespace

}  // namespace spancc
