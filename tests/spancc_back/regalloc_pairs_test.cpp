// Copy removal at allocation: a two-address result shares the register of the source that
// dies there, when the colouring alone would give them different registers and nothing
// forbids the join.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "spancc/back/compiler.h"
#include "tests/spancc_back/back_support.h"

namespace spancc {
namespace {

const uint32_t kArea = 236;

VxirRecord R(unsigned op, unsigned a, unsigned b, unsigned c) { return vxir_make(op, a, b, c); }
VxirRecord I(unsigned op, unsigned a, unsigned b, uint32_t imm) { return vxir_make_imm(op, a, b, imm); }
VxirRecord eop() { return vxir_make(VXIR_EOP, 0, 0, 0); }

std::vector<VxirRecord> colour(const std::vector<VxirRecord>& prog) {
  std::vector<uint32_t> mem(81920 / 4);
  ScratchArena a;
  arena_init(&a, mem.data(), 81920);
  VxirRecord* in = (VxirRecord*)arena_alloc_high(&a, 8 * prog.size());
  memcpy(in, prog.data(), 8 * prog.size());
  VxirRecord* out = regalloc_colour(&a, in, kArea, 8);
  return out ? std::vector<VxirRecord>(out, out + vxir_scan(out).records) : std::vector<VxirRecord>();
}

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
    std::vector<VxirRecord> out = colour(c.program);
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

}  // namespace

}  // namespace spancc
