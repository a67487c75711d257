// The frame passes after allocation (load forwarding, entry forwarding, cleanup): each case
// runs the program with the interpreter before and after the pass on the same frame and
// compares what the routine leaves in the SpanParams words it may not clobber.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "spancc/back/compiler.h"
#include "tests/spancc/support/ir_interp.h"

namespace spancc {

namespace {

const uint32_t kArea = 236;   // 59 SpanParams words; spill slots from 236
const uint32_t kFrameWords = 128;

VxirRecord I(unsigned op, unsigned a, unsigned b, uint32_t imm) { return vxir_make_imm(op, a, b, imm); }
VxirRecord R(unsigned op, unsigned a, unsigned b, unsigned c) { return vxir_make(op, a, b, c); }
VxirRecord ld(unsigned r, uint32_t off) { return I(VXIR_LD, r, 0, off); }
VxirRecord sd(unsigned r, uint32_t off) { return I(VXIR_SD, r, 0, off); }
VxirRecord label(unsigned l) { return I(VXIR_LABEL, 0, 0, l); }
VxirRecord eop() { return R(VXIR_EOP, 0, 0, 0); }

// Runs p on a frame whose word i holds 1000 + i; returns the frame afterwards.
std::vector<uint32_t> run(const std::vector<VxirRecord>& p, std::string* error) {
  std::vector<uint32_t> frame(kFrameWords);
  for (uint32_t i = 0; i < kFrameWords; i++) frame[i] = 1000 + i;
  IrRunOptions o;
  o.r0 = (uint32_t)(uintptr_t)frame.data();
  IrRunResult r = ir_run(p.data(), {{frame.data(), 4 * kFrameWords, true}}, o);
  if (!r.ok) *error = r.error;
  return frame;
}

enum Pass { LOADS, ENTRY, CLEANUP };

struct Case {
  const char* name;
  Pass pass;
  uint64_t homeMask;
  std::vector<VxirRecord> program;
  int removed;   // records the pass removes
};

// Home words may be clobbered and spill slots are scratch: every other SpanParams word must
// end as before.
void expect_same_params(const Case& c, const std::vector<uint32_t>& before, const std::vector<uint32_t>& after) {
  for (uint32_t w = 0; w < kArea / 4; w++) {
    if (c.homeMask >> w & 1) continue;
    EXPECT_EQ(before[w], after[w]) << c.name << ": SpanParams word " << w;
  }
}

TEST(SpanBackFramePasses, KeepBehaviour) {
  const Case cases[] = {
      // A slot written once from a SpanParams word reads that word instead.
      {"spill slot forwarded to its word", LOADS, 0,
       {ld(2, 24), sd(2, 300), label(1), ld(3, 300), I(VXIR_ADD, 3, 3, 1), sd(3, 40), eop()}, 2},
      // The word the slot copies is itself overwritten before the slot is read again.
      {"source word stored later", LOADS, 0,
       {ld(2, 24), sd(2, 300), I(VXIR_MOV, 4, 0, 7), sd(4, 24), ld(3, 300), sd(3, 40), eop()}, 0},
      // The only store to a SpanParams word copies another word: the word's own value is read
      // before the store, and the store itself is a result of the routine.
      {"SpanParams word written once", LOADS, 0,
       {ld(1, 20), sd(1, 40), ld(2, 24), sd(2, 20), ld(3, 20), sd(3, 44), eop()}, 0},
      // The entry code's spill of a home word moves into the home word.
      {"entry spill into its home word", ENTRY, 1ull << 10,
       {ld(1, 40), sd(1, 300), label(1), ld(2, 300), I(VXIR_ADD, 2, 2, 5), sd(2, 300), ld(3, 300),
        sd(3, 48), eop()},
       0},
      // The home word is stored before its spill: the slot keeps the loaded value.
      {"home word stored before the spill", ENTRY, 1ull << 10,
       {I(VXIR_MOV, 4, 0, 9), ld(1, 40), sd(4, 40), sd(1, 300), label(1), ld(2, 300), sd(2, 48),
        ld(3, 40), sd(3, 52), eop()},
       0},
      // A reload of the word the register holds, and a store straight back after a load.
      {"redundant reload and store-back", CLEANUP, 0,
       {ld(1, 300), ld(1, 300), sd(1, 300), sd(1, 48), eop()}, 2},
      // A store in between makes the second load necessary.
      {"reload after a store to the word", CLEANUP, 0,
       {ld(1, 300), I(VXIR_MOV, 2, 0, 3), sd(2, 300), ld(1, 300), sd(1, 48), eop()}, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> mem(81920 / 4);
    ScratchArena a;
    arena_init(&a, mem.data(), 81920);
    VxirRecord* p = (VxirRecord*)arena_alloc_low(&a, 8 * (uint32_t)c.program.size());
    memcpy(p, c.program.data(), 8 * c.program.size());
    if (c.pass == LOADS) frame_forward_loads(&a, p, kArea);
    else if (c.pass == ENTRY) frame_forward_entry(&a, p, kArea, c.homeMask);
    else frame_cleanup(&a, p, 8);
    std::vector<VxirRecord> after(p, p + vxir_scan(p).records);
    EXPECT_EQ((int)c.program.size() - (int)after.size(), c.removed) << c.name;
    std::string e1, e2;
    std::vector<uint32_t> f1 = run(c.program, &e1), f2 = run(after, &e2);
    EXPECT_EQ(e1, "") << c.name;
    EXPECT_EQ(e2, "") << c.name;
    expect_same_params(c, f1, f2);
  }
}

// Entry forwarding does redirect: the slot's loads and stores now name the home word.
TEST(SpanBackFramePasses, EntrySpillNamesTheHomeWord) {
  std::vector<uint32_t> mem(81920 / 4);
  ScratchArena a;
  arena_init(&a, mem.data(), 81920);
  const VxirRecord prog[] = {ld(1, 40), sd(1, 300), label(1), ld(2, 300), sd(2, 48), eop()};
  VxirRecord* p = (VxirRecord*)arena_alloc_low(&a, sizeof prog);
  memcpy(p, prog, sizeof prog);
  EXPECT_TRUE(frame_forward_entry(&a, p, kArea, 1ull << 10));
  EXPECT_EQ(vxir_imm(p[1]), 40u);
  EXPECT_EQ(vxir_imm(p[3]), 40u);
  // Without the home bit nothing moves.
  memcpy(p, prog, sizeof prog);
  EXPECT_FALSE(frame_forward_entry(&a, p, kArea, 1ull << 11));
  EXPECT_EQ(vxir_imm(p[1]), 300u);
}

}  // namespace

}  // namespace spancc
