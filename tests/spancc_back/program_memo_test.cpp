// What the compile driver keeps between passes: a room bound always is the bound of the
// program at hand, however little that program changed since the bound before, and the kept
// blocks and chains are what a pass would build for itself at the mark the driver gives.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "spancc/back/program_memo.h"

namespace spancc {

namespace {

VxirRecord I(unsigned op, unsigned a, unsigned b, uint32_t imm) { return vxir_make_imm(op, a, b, imm); }
VxirRecord R(unsigned op, unsigned a, unsigned b, unsigned c) { return vxir_make(op, a, b, c); }

// Two frame words summed, a nop, another sum, stored; the nop is the place for a label.
std::vector<VxirRecord> sums() {
  return {I(VXIR_LD, 1, 0, 4), I(VXIR_LD, 2, 0, 8), R(VXIR_ADD, 3, 1, 2), R(VXIR_NOP, 0, 0, 0),
          R(VXIR_ADD, 4, 3, 1), I(VXIR_SD, 4, 0, 12), R(VXIR_EOP, 0, 0, 0)};
}

// A change to one record of the sums that keeps the record count, and a step whose bound
// the change moves.
struct OneRecord {
  const char* what;
  int at;
  VxirRecord now;
  SpanRoomStep step;
};

TEST(SpanBackProgramMemo, BoundsFollowEveryChangeOfTheProgram) {
  const OneRecord kChanges[] = {
      {"a source becomes a constant (fewer chains)", 2, I(VXIR_ADD, 3, 1, 5), ROOM_DEAD_CODE},
      {"a label in the nop's place (one more block)", 3, I(VXIR_LABEL, 0, 0, 1), ROOM_UNREACHABLE},
      {"a higher register number (more registers)", 4, R(VXIR_ADD, 9, 3, 1), ROOM_GRAPH},
      {"a load of a far higher frame word", 1, I(VXIR_LD, 2, 0, 40000), ROOM_FRAME_CLEANUP},
      {"an interpolation in the nop's place", 3, vxir_make4(VXIR_LERPB, 5, 1, 2, 3), ROOM_LOWER_BEFORE},
  };
  for (const OneRecord& c : kChanges) {
    SCOPED_TRACE(c.what);
    const std::vector<VxirRecord> before = sums();
    std::vector<VxirRecord> after = before;
    after[c.at] = c.now;
    ASSERT_NE(span_room_need(before.data(), c.step), span_room_need(after.data(), c.step));
    ProgramMemo memo;
    EXPECT_EQ(memo.need(before.data(), c.step), span_room_need(before.data(), c.step));
    const uint32_t seen = memo.version();
    EXPECT_EQ(memo.need(after.data(), c.step), span_room_need(after.data(), c.step));
    EXPECT_NE(memo.version(), seen);
    // The same program looked at again keeps its version, so that the kept flow serves.
    const uint32_t changed = memo.version();
    EXPECT_EQ(memo.need(after.data(), c.step), span_room_need(after.data(), c.step));
    EXPECT_EQ(memo.version(), changed);
  }
}

TEST(SpanBackProgramMemo, ChainSizesAreMeasuredWhenAStepFirstNeedsThem) {
  const std::vector<VxirRecord> p = sums();
  ProgramMemo memo;
  EXPECT_EQ(memo.need(p.data(), ROOM_COPY), span_room_need(p.data(), ROOM_COPY));
  const uint32_t seen = memo.version();
  EXPECT_EQ(memo.need(p.data(), ROOM_DEAD_CODE), span_room_need(p.data(), ROOM_DEAD_CODE));
  EXPECT_EQ(memo.need(p.data(), ROOM_COPY), span_room_need(p.data(), ROOM_COPY));
  EXPECT_EQ(memo.version(), seen);
}

// A program longer than the kept copy is measured at every look, and two such programs that
// differ only past the copy's length get their own bounds.
TEST(SpanBackProgramMemo, ProgramsLongerThanTheCopyAreMeasuredEveryTime) {
  std::vector<VxirRecord> first;
  for (unsigned k = 0; k < 2100; k++) first.push_back(I(VXIR_ADD, 1 + k % 7, 1 + (k + 3) % 7, k));
  first.push_back(R(VXIR_EOP, 0, 0, 0));
  std::vector<VxirRecord> second = first;
  second[2090] = R(VXIR_ADD, 12, 1, 2);
  ASSERT_NE(span_room_need(first.data(), ROOM_DEAD_CODE), span_room_need(second.data(), ROOM_DEAD_CODE));
  ProgramMemo memo;
  EXPECT_EQ(memo.need(first.data(), ROOM_DEAD_CODE), span_room_need(first.data(), ROOM_DEAD_CODE));
  const uint32_t seen = memo.version();
  EXPECT_EQ(memo.need(second.data(), ROOM_DEAD_CODE), span_room_need(second.data(), ROOM_DEAD_CODE));
  EXPECT_NE(memo.version(), seen);
}

// ---- the kept flow ------------------------------------------------------------------------

// A flow written out against its arena: where the blocks lie, the blocks, the chains and the
// low mark above it all.
std::string describe(const ScratchArena& a, const ProgramFlow& f, const std::vector<VxirRecord>& p) {
  std::string s = "blocks at " + std::to_string((uint8_t*)f.blocks - a.base) + ":";
  for (int j = 0; j < f.blockCount; j++)
    s += " " + std::to_string(f.blocks[j].first) + "-" + std::to_string(f.blocks[j].last) + ">" +
         std::to_string(f.blocks[j].succ[0]) + "," + std::to_string(f.blocks[j].succ[1]);
  if (f.chained) {
    s += "; chains:";
    for (int i = 0; i + 1 < (int)p.size(); i++)
      for (int q = 0; q < 3; q++)
        if (const uint16_t* list = rd_use_list(&f.chains, p.data(), i, q)) {
          s += " " + std::to_string(i) + "." + std::to_string(q) + "<";
          for (int k = 1; k <= list[0]; k++) s += std::to_string(list[k]) + (k < list[0] ? "," : "");
        }
  }
  return s + "; low " + std::to_string(a.low);
}

struct Arena {
  std::vector<uint32_t> mem = std::vector<uint32_t>(16384);
  ScratchArena a;
  Arena() { arena_init(&a, mem.data(), 4 * (uint32_t)mem.size()); }
};

// The flow a pass gets from a memo that saw nothing before, at the given mark.
std::string fresh_flow(const std::vector<VxirRecord>& p, uint32_t mark, bool chains, SpanRoomStep step) {
  Arena w;
  ProgramMemo memo;
  FlowMemo flow(&w.a);
  flow.reset(mark);
  const uint64_t need = memo.need(p.data(), step);
  return describe(w.a, flow.for_pass(p.data(), memo.version(), chains, need), p);
}

// The driver builds the flow at one mark, then, for the next pass, the program may have
// changed and the low mark may have moved (the program shrank or grew, with the room kept
// after it): the flow the next pass gets must be the one it would build itself.
struct NextPass {
  const char* what;
  int markMove;            // bytes the low mark moves before the next pass
  bool programChanges;     // a label takes the nop's place
  bool chains;             // what the next pass reads
};

TEST(SpanBackProgramMemo, KeptFlowIsWhatThePassWouldBuildAtItsMark) {
  const NextPass kPasses[] = {
      {"the same program at the same mark", 0, false, true},
      {"the same program, the mark lower", -64, false, true},
      {"the same program, the mark higher", 64, false, true},
      {"the same program, the mark lower, blocks only", -64, false, false},
      {"a changed program at the same mark", 0, true, true},
      {"a changed program, blocks only", 0, true, false},
      {"a changed program, the mark lower", -64, true, true},
  };
  const uint32_t first = 1024;
  for (const NextPass& n : kPasses) {
    SCOPED_TRACE(n.what);
    std::vector<VxirRecord> p = sums();
    Arena w;
    ProgramMemo memo;
    FlowMemo flow(&w.a);
    flow.reset(first);
    const uint64_t firstNeed = memo.need(p.data(), ROOM_CHAINS);
    flow.for_pass(p.data(), memo.version(), true, firstNeed);
    if (n.programChanges) p[3] = I(VXIR_LABEL, 0, 0, 1);
    const uint32_t mark = first + n.markMove;
    w.a.low = mark;
    flow.rebase(mark);
    const SpanRoomStep step = n.chains ? ROOM_CHAINS : ROOM_COPY;
    const uint64_t need = memo.need(p.data(), step);
    const std::string got = describe(w.a, flow.for_pass(p.data(), memo.version(), n.chains, need), p);
    EXPECT_EQ(got, fresh_flow(p, mark, n.chains, step));
    EXPECT_EQ(flow.base(), mark);
  }
}

}  // namespace

}  // namespace spancc
