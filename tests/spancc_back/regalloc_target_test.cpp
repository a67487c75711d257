// Allocation choices that follow the target: sources of byte extracts and byte stores in
// registers with byte forms; and random programs full of such extracts, under heavy register
// pressure, computing the same before and after allocation.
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

const uint32_t kByteRegisters = 0x1E;   // registers 1-4, as on x86

VxirRecord R(unsigned op, unsigned a, unsigned b, unsigned c) { return vxir_make(op, a, b, c); }
VxirRecord I(unsigned op, unsigned a, unsigned b, uint32_t imm) { return vxir_make_imm(op, a, b, imm); }
VxirRecord eop() { return vxir_make(VXIR_EOP, 0, 0, 0); }



// Each program reads a byte of web 8 at record `at` (field A or B) while web 8 stays live.
// Without a byte set the colouring gives web 8 the first colour, a register without byte
// forms; with it, web 8 moves into one of registers 1-4, joined partners and all.
TEST(SpanBackRegallocTarget, ByteSourcesTakeRegistersWithByteForms) {
  struct Case {
    const char* name;
    std::vector<VxirRecord> program;
    int at;
    bool fieldA;
  };
  const Case cases[] = {
      {"low byte", {I(VXIR_LD, 8, 0, 0), I(VXIR_AND, 9, 8, 0xFF), I(VXIR_SD, 9, 0, 4), I(VXIR_SD, 8, 0, 8), eop()},
       1, false},
      {"bits 8-15",
       {I(VXIR_LD, 8, 0, 0), I(VXIR_LSR, 9, 8, 8), I(VXIR_AND, 9, 9, 0xFF), I(VXIR_SD, 9, 0, 4), I(VXIR_SD, 8, 0, 8),
        eop()},
       1, false},
      {"bits 8-15 of a source that dies there, joined with the result",
       {I(VXIR_LD, 8, 0, 0), I(VXIR_LD, 10, 0, 12), I(VXIR_SD, 10, 0, 16), I(VXIR_LSR, 9, 8, 8),
        I(VXIR_AND, 9, 9, 0xFF), I(VXIR_SD, 9, 0, 4), eop()},
       3, false},
      {"byte store", {I(VXIR_LD, 8, 0, 0), I(VXIR_SB, 8, 0, 20), I(VXIR_SD, 8, 0, 8), eop()}, 1, true},
  };
  for (const Case& c : cases) {
    std::vector<VxirRecord> plain = colour_program(c.program, 0), sized = colour_program(c.program, kByteRegisters);
    ASSERT_EQ(c.program.size(), plain.size()) << c.name << ": nothing spills\n" << span_dump(plain);
    ASSERT_EQ(c.program.size(), sized.size()) << c.name << ": nothing spills\n" << span_dump(sized);
    auto source = [&](const std::vector<VxirRecord>& p) { return c.fieldA ? vxir_a(p[c.at]) : vxir_b(p[c.at]); };
    EXPECT_FALSE(kByteRegisters >> source(plain) & 1) << c.name << ": the fixture needs the move\n"
                                                      << span_dump(plain);
    EXPECT_TRUE(kByteRegisters >> source(sized) & 1) << c.name << "\n" << span_dump(sized);
    std::vector<uint32_t> words(59);
    for (size_t i = 0; i < words.size(); i++) words[i] = 0x01020304u * (uint32_t)(i + 1);
    std::string e0, e1;
    EXPECT_EQ(run_on_frame(c.program, words, &e0), run_on_frame(sized, words, &e1)) << c.name << "\n" << span_dump(sized);
    EXPECT_TRUE(e0.empty() && e1.empty()) << e0 << e1;
  }
}

// In a loop of one to four turns, web 9 is web 8 shifted right by 16, read once after seven
// other values (summed into web 18) that leave no register for it; web 8 is carried round
// the loop and stored after it. Where web 8 keeps its value up to that read, the shift is
// repeated right before the read instead of storing web 9 and loading it back; where the
// loop steps web 8 in between, the shift at the read would see the new value, so web 9 is
// spilled as usual. Both compute what the program does.
TEST(SpanBackRegallocTarget, ShiftedValueIsRecomputedWhereItsSourceKeepsItsValue) {
  struct Case {
    const char* name;
    bool sourceChanges;
  };
  const Case cases[] = {{"source unchanged", false}, {"source stepped in between", true}};
  for (const Case& c : cases) {
    std::vector<VxirRecord> prog = {I(VXIR_LD, 8, 0, 0), I(VXIR_LD, 20, 0, 4 * 58), I(VXIR_AND, 20, 20, 3),
                                    I(VXIR_ADD, 20, 20, 1), vxir_make_imm(VXIR_LABEL, 0, 0, 1),
                                    I(VXIR_LSR, 9, 8, 16)};
    for (unsigned v = 10; v <= 16; v++) prog.push_back(I(VXIR_XOR, v, 8, 0x1111u * v));
    if (c.sourceChanges) prog.push_back(I(VXIR_ADD, 8, 8, 0x10000));
    prog.push_back(R(VXIR_ADD, 18, 10, 11));
    for (unsigned v = 12; v <= 16; v++) prog.push_back(R(VXIR_ADD, 18, 18, v));
    prog.push_back(R(VXIR_ADD, 17, 9, 18));
    prog.push_back(I(VXIR_SD, 17, 0, 200));
    prog.push_back(I(VXIR_SUB, 20, 20, 1));
    prog.push_back(I(VXIR_CBNEQ, 1, 20, 0));
    prog.push_back(I(VXIR_SD, 8, 0, 204));
    prog.push_back(eop());
    std::vector<VxirRecord> out = colour_program(prog, kByteRegisters);
    ASSERT_FALSE(out.empty()) << c.name;
    // The shift of the output, and the first record after it that is not a frame access.
    int shift = -1, shifts = 0;
    for (size_t i = 0; i < out.size(); i++)
      if (vxir_op(out[i]) == VXIR_LSR) {
        shift = (int)i;
        shifts++;
      }
    ASSERT_EQ(1, shifts) << c.name << "\n" << span_dump(out);
    int next = shift + 1;
    while (vxir_op(out[next]) == VXIR_LD || vxir_op(out[next]) == VXIR_SD) next++;
    const bool recomputed = vxir_op(out[next]) == VXIR_ADD && !vxir_is_imm(out[next]) &&
                            vxir_b(out[next]) == vxir_a(out[shift]) && vxir_op(out[next + 1]) == VXIR_SD;
    EXPECT_EQ(!c.sourceChanges, recomputed) << c.name << "\n" << span_dump(out);
    std::vector<uint32_t> words(59);
    for (size_t i = 0; i < words.size(); i++) words[i] = 0x00250003u * (uint32_t)(i + 5);
    std::string e0, e1;
    EXPECT_EQ(run_on_frame(prog, words, &e0), run_on_frame(out, words, &e1)) << c.name << "\n" << span_dump(out);
    EXPECT_TRUE(e0.empty() && e1.empty()) << e0 << e1;
  }
}

// Random programs: up to 24 values loaded from the frame and carried round a loop, whose body
// extracts bytes of them (low byte, bits 8-15, a byte store) among other operations. With 7
// allocatable registers most of them spill and the byte sources compete for four registers;
// every move must keep the colouring valid, so the allocated program leaves the same frame
// words as the original.
TEST(SpanBackRegallocTarget, RandomProgramsWithByteExtractsComputeTheSame) {
  std::mt19937 rng(77);
  const unsigned ops[] = {VXIR_ADD, VXIR_XOR, VXIR_AND, VXIR_OR, VXIR_SUB, VXIR_LSR, VXIR_MOV};
  int failures = 0;
  for (int t = 0; t < 300 && failures < 3; t++) {
    std::vector<VxirRecord> prog = random_loop_program(rng, [&](LoopProgram& p, int length) {
      std::vector<unsigned> local = p.pool;
      for (int k = 0; k < length; k++) {
        unsigned b = local[rng() % local.size()], c = local[rng() % local.size()];
        unsigned d = rng() % 2 ? p.pool[rng() % p.pool.size()] : p.next++;
        switch (rng() % 4) {
          case 0:
            p.records.push_back(I(VXIR_AND, d, b, 0xFF));
            break;
          case 1: {
            // The shift's result is often a fresh web that dies at the extract.
            unsigned s = rng() % 2 ? d : p.next++;
            p.records.push_back(I(VXIR_LSR, s, b, 8));
            p.records.push_back(I(VXIR_AND, d, s, 0xFF));
            break;
          }
          case 2:
            p.records.push_back(I(VXIR_SB, b, 0, 200 + rng() % 32));
            continue;
          default: {
            unsigned op = ops[rng() % (sizeof ops / sizeof ops[0])];
            if (op == VXIR_MOV) p.records.push_back(R(op, d, b, 0));
            else if (op == VXIR_LSR) p.records.push_back(I(op, d, b, rng() % 32));
            else p.records.push_back(R(op, d, b, c));
          }
        }
        local.push_back(d);
      }
    });

    std::vector<uint32_t> words(59);
    for (uint32_t& w : words) w = rng();
    std::string e0, e1;
    std::vector<uint32_t> want = run_on_frame(prog, words, &e0);
    ASSERT_TRUE(e0.empty()) << e0 << "\n" << span_dump(prog);
    std::vector<VxirRecord> out = colour_program(prog, kByteRegisters);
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
    }
  }
}

}  // namespace

}  // namespace spancc
