// Blocks, reaching definitions and chains, liveness, dominators, loops and occupancy.
#include <gtest/gtest.h>

#include <vector>

#include "spancc/analysis.h"
#include "spancc/span_key.h"
#include "spancc/span_template.h"

namespace spancc {

namespace {

// Owns the memory that the tests' allocations come from: 2^18 words, or 1 MiB. The vector must not
// be resized once the constructor has run, since the arena hands out pointers into its buffer.
struct Arena {
  std::vector<uint32_t> mem = std::vector<uint32_t>(1 << 18);
  ScratchArena a;
  Arena() { arena_init(&a, mem.data(), (uint32_t)mem.size() * 4); }
};

VxirRecord I(unsigned op, unsigned a, unsigned b, uint32_t imm) { return vxir_make_imm(op, a, b, imm); }
VxirRecord R(unsigned op, unsigned a, unsigned b, unsigned c) { return vxir_make(op, a, b, c); }
// A label record carries its number in the immediate word, while a branch names its target in
// field a, so L(3) is the target of I(VXIR_CBEQ, 3, ...).
VxirRecord L(unsigned n) { return vxir_make_imm(VXIR_LABEL, 0, 0, n); }
VxirRecord EOP() { return vxir_make(VXIR_EOP, 0, 0, 0); }

// Copying the counted part of the array into a vector lets one EXPECT_EQ compare both length and
// order.
std::vector<int> preds(const CfgBlock& b) { return std::vector<int>(b.preds, b.preds + b.predCount); }
std::vector<int> succs(const CfgBlock& b) { return std::vector<int>(b.succ, b.succ + b.succCount); }

TEST(Cfg, BlocksAndEdges) {
  struct Case {
    const char* name;
    std::vector<VxirRecord> prog;
    // Both ends are inclusive, so {0, 2} is one block of three records.
    std::vector<std::pair<int, int>> ranges;   // first, last per block
    std::vector<std::vector<int>> succ, pred;
  };
  // Edge order matters as well as membership. In the conditional case block 0 lists block 1,
  // reached by falling through, before block 2, which starts at L3. A branch to an absent label
  // keeps its successor slot as -1 and adds no predecessor anywhere.
  const std::vector<Case> cases = {
      {"straight line", {I(VXIR_MOV, 1, 0, 5), R(VXIR_ADD, 2, 1, 1), EOP()}, {{0, 2}}, {{}}, {{}}},
      {"conditional branch: fall-through first",
       {I(VXIR_CBEQ, 3, 1, 0), I(VXIR_MOV, 2, 0, 1), L(3), EOP()},
       {{0, 0}, {1, 1}, {2, 3}},
       {{1, 2}, {2}, {}},
       {{}, {0}, {0, 1}}},
      {"unconditional branch has one successor",
       {I(VXIR_MOV, 1, 0, 0), R(VXIR_BRA, 5, 0, 0), I(VXIR_MOV, 1, 0, 2), L(5), EOP()},
       {{0, 1}, {2, 2}, {3, 4}},
       {{2}, {2}, {}},
       {{}, {}, {0, 1}}},
      {"unused label still starts a block",
       {I(VXIR_MOV, 1, 0, 0), L(9), R(VXIR_ADD, 1, 1, 1), EOP()},
       {{0, 0}, {1, 3}},
       {{1}, {}},
       {{}, {0}}},
      {"branch to a missing label",
       {R(VXIR_BRA, 7, 0, 0), EOP()},
       {{0, 0}, {1, 1}},
       {{-1}, {}},
       {{}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arena ar;
    CfgBlock* b;
    int n = cfg_build(&ar.a, c.prog.data(), &b);
    // Stops here on a mismatch, because the loop below indexes the expected vectors by the actual
    // block number.
    ASSERT_EQ((int)c.ranges.size(), n);
    for (int j = 0; j < n; j++) {
      EXPECT_EQ(c.ranges[j].first, b[j].first) << "block " << j;
      EXPECT_EQ(c.ranges[j].second, b[j].last) << "block " << j;
      EXPECT_EQ(c.succ[j], succs(b[j])) << "block " << j;
      EXPECT_EQ(c.pred[j], preds(b[j])) << "block " << j;
    }
  }
}

// The loop program:  0 mov r1,#0 | 1 L1: | 2 add r1,r1,#1 | 3 cblt.s L1,r1,#10 | 4 mov r2,r1 | 5 eop
std::vector<VxirRecord> counting_loop() {
  // Splits into three blocks: record 0, records 1-3 (the loop, which branches back to itself) and
  // records 4-5.
  return {I(VXIR_MOV, 1, 0, 0), L(1), I(VXIR_ADD, 1, 1, 1), I(VXIR_CBLTS, 1, 1, 10),
          R(VXIR_MOV, 2, 1, 0), EOP()};
}

TEST(ReachingDefs, LoopDefinitionsReachBothUses) {
  Arena ar;
  std::vector<VxirRecord> p = counting_loop();
  CfgBlock* b;
  int n = cfg_build(&ar.a, p.data(), &b);
  DefChains c;
  reaching_defs(&ar.a, p.data(), b, n, RD_USE_DEF | RD_DEF_USE, &c);
  // Decodes one use-def list: element 0 is the count and the defining record numbers follow, so
  // definitions 0 and 2 are stored as 2, 0, 2. The src argument is a source position, not a
  // register number.
  auto ud = [&](int rec, int src) {
    const uint16_t* l = rd_use_list(&c, p.data(), rec, src);
    return std::vector<int>(l + 1, l + 1 + l[0]);
  };
  EXPECT_EQ((std::vector<int>{0, 2}), ud(2, 0));   // add r1 sees the entry and the loop
  EXPECT_EQ((std::vector<int>{2}), ud(3, 0));      // the compare sees the add only
  EXPECT_EQ((std::vector<int>{2}), ud(4, 0));      // the use after the loop
  // duIndex gives the offset of a record's list within du. The add reaches itself around the back
  // edge, as well as the compare and the final move.
  const uint16_t* du2 = c.du + c.duIndex[2];
  EXPECT_EQ((std::vector<int>{2, 3, 4}), std::vector<int>(du2 + 1, du2 + 1 + du2[0]));
  // The initial move reaches only the add, which overwrites r1 before the compare or the last move
  // can read it.
  const uint16_t* du0 = c.du + c.duIndex[0];
  EXPECT_EQ((std::vector<int>{2}), std::vector<int>(du0 + 1, du0 + 1 + du0[0]));
  EXPECT_EQ(RD_NONE, c.duIndex[3]);   // a branch defines nothing
  EXPECT_EQ(RD_NONE, c.udIndex[1]);   // a label uses nothing

  // Position form: add r3, r1, r1 lists both positions of the one distinct source.
  std::vector<VxirRecord> q = {I(VXIR_MOV, 1, 0, 4), R(VXIR_ADD, 3, 1, 1), EOP()};
  cfg_build(&ar.a, q.data(), &b);
  reaching_defs(&ar.a, q.data(), b, 1, RD_DEF_USE | RD_POSITIONS, &c);
  const uint16_t* du = c.du + c.duIndex[0];
  // Both uses are in record 1, at source positions 0 and 1. The entries fit record * 3 + position:
  // 3 * 1 + 0 = 3 and 3 * 1 + 1 = 4.
  EXPECT_EQ((std::vector<int>{3, 4}), std::vector<int>(du + 1, du + 1 + du[0]));
}

TEST(Liveness, LiveAcrossTheLoop) {
  Arena ar;
  std::vector<VxirRecord> p = counting_loop();
  CfgBlock* b;
  int n = cfg_build(&ar.a, p.data(), &b);
  liveness(&ar.a, p.data(), b, n);
  ASSERT_EQ(3, n);
  // Block 0 writes r1 from a constant before anything reads it, so no value is needed on entry.
  EXPECT_FALSE(bitset_test(b[0].liveIn, 1));
  EXPECT_TRUE(bitset_test(b[0].liveOut, 1));
  EXPECT_TRUE(bitset_test(b[1].liveIn, 1));
  // r1 is needed on both ways out of the loop: by the add on the next round and by the move in
  // block 2.
  EXPECT_TRUE(bitset_test(b[1].liveOut, 1));
  EXPECT_FALSE(bitset_test(b[2].liveOut, 1));
  // r2 is written in block 2 and not read there first, so it is not live on entry.
  EXPECT_FALSE(bitset_test(b[2].liveIn, 2));
}

TEST(Dominators, SmallGraphs) {
  Arena ar;
  std::vector<VxirRecord> one = {EOP()};
  CfgBlock* b;
  int n = cfg_build(&ar.a, one.data(), &b);
  dominators(&ar.a, b, n);
  EXPECT_EQ(1, bitset_popcount(b[0].dom));
  EXPECT_TRUE(bitset_test(b[0].dom, 0));
  // Block 0 is the label and the branch back to it, and block 1 is the eop. Block 0 is its own
  // successor, yet the loop search below still reports nothing for a graph this small.
  std::vector<VxirRecord> two = {L(1), I(VXIR_CBEQ, 1, 1, 0), EOP()};
  n = cfg_build(&ar.a, two.data(), &b);
  ASSERT_EQ(2, n);
  dominators(&ar.a, b, n);
  // Block 1 is dominated by itself and by block 0, the only way in.
  EXPECT_EQ(2, bitset_popcount(b[1].dom));
  EXPECT_EQ(0, natural_loops(&ar.a, b, n));   // fewer than three blocks: no loops
}

TEST(NaturalLoops, SpanAndPixelLoopsOfASpanRoutine) {
  SpanKey k{};
  const uint8_t fmt[10] = {16, 8, 0, 24, 8, 8, 8, 8, 15, 4};
  for (int i = 0; i < 10; i++) k.b[i] = fmt[i];
  k.b[SK_ONE] = 1;
  k.b[SK_WRITE_MASK] = 15;
  k.b[SK_COLOR_WRITE] = 1;
  k.b[SK_DEPTH_BYTES] = 2;
  k.b[SK_DEPTH_TEST] = 1;
  k.b[SK_DEPTH_FUNC] = 1;
  std::vector<VxirRecord> p(SPAN_TEMPLATE_MAX_RECORDS);
  // The argument is evaluated before resize acts, so the template writes into the full-size buffer
  // and the vector is then cut to the returned record count, keeping those records.
  p.resize(span_template_run(span_template_image, &k, p.data()));
  Arena ar;
  CfgBlock* b;
  int n = cfg_build(&ar.a, p.data(), &b);
  dominators(&ar.a, b, n);
  int loops = natural_loops(&ar.a, b, n);
  EXPECT_EQ(2, loops);
  // Finds a block by the label in its first record. That is enough because a label starts a block,
  // even an unused one; -1 means the label was not found.
  auto block_of_label = [&](uint32_t label) {
    for (int j = 0; j < n; j++)
      if (vxir_op(p[b[j].first]) == VXIR_LABEL && vxir_imm(p[b[j].first]) == label) return j;
    return -1;
  };
  int spanLoop = block_of_label(2), pixelLoop = block_of_label(4), spanEnd = block_of_label(3),
      depthPassed = block_of_label(5), nextPixel = block_of_label(10), end = block_of_label(1);
  ASSERT_GE(spanLoop, 0);
  ASSERT_GE(pixelLoop, 0);
  // loopDepth counts the enclosing loops: 0 outside, 1 in the span loop, 2 in the pixel loop
  // nested in it. The block at label 3 is back at depth 1, past the pixel loop but still inside
  // the span loop.
  EXPECT_EQ(0, b[0].loopDepth);
  EXPECT_EQ(1, b[spanLoop].loopDepth);
  EXPECT_EQ(1, b[spanEnd].loopDepth);
  EXPECT_EQ(2, b[pixelLoop].loopDepth);
  EXPECT_EQ(2, b[depthPassed].loopDepth);
  EXPECT_EQ(2, b[nextPixel].loopDepth);
  EXPECT_EQ(0, b[end].loopDepth);
}

TEST(RegisterOccupancy, LiveAndFreeRegisters) {
  // 0 mov r1,#3 | 1 mov r2,#4 | 2 add r3,r1,r2 | 3 sd r3,r0,#0 | 4 eop  (registers 0-5)
  std::vector<VxirRecord> p = {I(VXIR_MOV, 1, 0, 3), I(VXIR_MOV, 2, 0, 4), R(VXIR_ADD, 3, 1, 2),
                               I(VXIR_SD, 3, 0, 0), EOP()};
  Arena ar;
  RegisterOccupancy o;
  register_occupancy(&ar.a, p.data(), 6, &o);
  // Bit i stands for register i, so 0x03 is r0 and r1.
  EXPECT_EQ(0x03u, o.liveAfter[0]);   // r0 is live: the store uses it as its base
  EXPECT_EQ(0x07u, o.liveAfter[1]);
  EXPECT_EQ(0x09u, o.liveAfter[2]);
  EXPECT_EQ(0x00u, o.liveAfter[3]);
  EXPECT_EQ(0x3Cu, o.freeRegs[0]);   // r1 defined; r2-r5 free; r0 never free
  EXPECT_EQ(0x38u, o.freeRegs[1]);
  // A register is free at a record only if it is neither live afterwards nor touched by the record
  // itself. The add reads r1 and r2 and writes r3, which leaves r4 and r5: 0x30.
  EXPECT_EQ(0x30u, o.freeRegs[2]);
  // The store still reads r3, so bit 3 stays clear although nothing is live afterwards; r1 and r2
  // are free again.
  EXPECT_EQ(0x36u, o.freeRegs[3]);
  // Source 1 of the add is r2, whose single definition is record 1.
  const uint16_t* l = rd_use_list(&o.chains, p.data(), 2, 1);
  ASSERT_EQ(1, l[0]);
  EXPECT_EQ(1, l[1]);
}

}  // namespace

}  // namespace spancc
