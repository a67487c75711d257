// The room bounds of the steps that write a new program from a copy of the old one at the
// arena's high end: what each step takes (the copy and the program it writes) stays within
// the bound the driver checks before it, for programs made of the records each step
// expands the most. A bound that misses a term would let the new program run into the copy
// it is read from.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "spancc/back/compiler.h"

namespace spancc {

namespace {

VxirRecord I(unsigned op, unsigned a, unsigned b, uint32_t imm) { return vxir_make_imm(op, a, b, imm); }
VxirRecord R(unsigned op, unsigned a, unsigned b, unsigned c) { return vxir_make(op, a, b, c); }

using Rewrite = VxirRecord* (*)(ScratchArena*, const VxirRecord*);

VxirRecord* legalise_x86(ScratchArena* a, const VxirRecord* p) { return legalise_immediates(a, &span_target_x86, p); }

// Bytes the rewrite takes of an arena whose low end starts at 0: the copy at the high end
// and the program it writes at the low end.
uint64_t room_taken(const std::vector<VxirRecord>& program, Rewrite rewrite) {
  std::vector<uint32_t> mem(1 << 18);
  ScratchArena a;
  arena_init(&a, mem.data(), 4 * (uint32_t)mem.size());
  VxirRecord* at = (VxirRecord*)arena_alloc_low(&a, 8 * (uint32_t)program.size());
  memcpy(at, program.data(), 8 * program.size());
  a.low = 0;
  VxirRecord* high = program_to_high(&a, at);
  rewrite(&a, high);
  return (uint64_t)a.low + (a.size - a.high);
}

// n records of one kind on registers 1-8, with an end.
std::vector<VxirRecord> made_of(int n, VxirRecord (*record)(int k)) {
  std::vector<VxirRecord> p;
  for (int k = 0; k < n; k++) p.push_back(record(k));
  p.push_back(R(VXIR_EOP, 0, 0, 0));
  return p;
}

struct Step {
  const char* what;
  SpanRoomStep room;
  Rewrite rewrite;
  bool scalarLerp;                 // the x86 target without its packed interpolation
  VxirRecord (*record)(int k);     // the records the step expands the most
};

TEST(SpanBackRoomBounds, RewritesStayWithinTheirBounds) {
  const Step kSteps[] = {
      {"x86 lowering before allocation: shifts by a register", ROOM_LOWER_BEFORE, span_target_x86.lowerBefore,
       false, [](int k) { return R(VXIR_LSL, 1 + k % 8, 2 + k % 7, 5 + k % 3); }},
      {"x86 lowering before allocation: bit clears", ROOM_LOWER_BEFORE, span_target_x86.lowerBefore, false,
       [](int k) { return R(VXIR_BIC, 1 + k % 8, 2 + k % 7, 3 + k % 5); }},
      {"legalisation: interpolations in the scalar form", ROOM_LOWER_BEFORE, legalise_x86, true,
       [](int k) { return vxir_make4(VXIR_LERPB, 1 + k % 8, 2 + k % 7, 3 + k % 5, 4 + k % 3); }},
      {"legalisation: packed interpolations", ROOM_LOWER_BEFORE, legalise_x86, false,
       [](int k) { return vxir_make4(VXIR_LERPB, 1 + k % 8, 2 + k % 7, 3 + k % 5, 4 + k % 3); }},
      {"legalisation: immediates the target cannot take", ROOM_LOWER_BEFORE, legalise_x86, false,
       [](int k) { return I(VXIR_MULS, 1 + k % 8, 2 + k % 7, 0x12345 + k); }},
      {"fill lowering: fills of each width", ROOM_FILL, pass_fill_lower, false,
       [](int k) { return R(VXIR_FILLB + k % 3, 1 + k % 4, 5 + k % 2, 7 + k % 2); }},
  };
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.what);
    span_x86_force_scalar_lerp(s.scalarLerp);
    for (int n : {1, 40, 300}) {
      SCOPED_TRACE(n);
      const std::vector<VxirRecord> p = made_of(n, s.record);
      EXPECT_LE(room_taken(p, s.rewrite), span_room_need(p.data(), s.room));
    }
    span_x86_force_scalar_lerp(false);
  }
}

}  // namespace

}  // namespace spancc
