// Register allocation and frame layout on small programs: coalescing of copies, the shared
// colour of loads from one frame word, the spill choice by loop-weighted cost, slot numbering
// with the header offset, and the frame-slot allocator.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "spancc/back/compiler.h"
#include "tests/spancc_back/back_support.h"

namespace spancc {

namespace {

const uint32_t kArea = 236;   // 59 SpanParams words

VxirRecord R(unsigned op, unsigned a, unsigned b, unsigned c) { return vxir_make(op, a, b, c); }
VxirRecord I(unsigned op, unsigned a, unsigned b, uint32_t imm) { return vxir_make_imm(op, a, b, imm); }
VxirRecord label(unsigned l) { return vxir_make_imm(VXIR_LABEL, 0, 0, l); }
VxirRecord eop() { return vxir_make(VXIR_EOP, 0, 0, 0); }

bool is_frame(VxirRecord r) {
  unsigned op = vxir_op(r);
  return (op == VXIR_LD || op == VXIR_SD) && vxir_is_imm(r) && vxir_b(r) == 0;
}

// An arena with the input program at its high end, as the driver hands it to an allocator.
struct Alloc {
  std::vector<uint32_t> mem = std::vector<uint32_t>(81920 / 4);
  ScratchArena a;
  VxirRecord* in;
  explicit Alloc(const std::vector<VxirRecord>& prog) {
    arena_init(&a, mem.data(), 81920);
    in = (VxirRecord*)arena_alloc_high(&a, 8 * prog.size());
    memcpy(in, prog.data(), 8 * prog.size());
  }
  std::vector<VxirRecord> colour(int K = 8) {
    VxirRecord* out = regalloc_colour(&a, in, kArea, K);
    return out ? std::vector<VxirRecord>(out, out + vxir_scan(out).records) : std::vector<VxirRecord>();
  }
};

int max_register(const std::vector<VxirRecord>& p) { return vxir_scan(p.data()).registers - 1; }

// Coalescing: a copy whose two sides do not interfere disappears; a copy into a register that
// another definition also reaches, while the source stays live, must stay.
TEST(SpanBackRegalloc, CopiesCoalesceUnlessTheyInterfere) {
  struct Case {
    const char* name;
    std::vector<VxirRecord> program;
    int moves;   // register moves left after allocation
  };
  const Case cases[] = {
      {"copy of a loaded word",
       {I(VXIR_LD, 8, 0, 0), R(VXIR_MOV, 9, 8, 0), I(VXIR_ADD, 10, 9, 1), I(VXIR_SD, 10, 0, 4), eop()},
       0},
      {"source still read after the copy",
       {I(VXIR_LD, 8, 0, 0), R(VXIR_MOV, 9, 8, 0), I(VXIR_ADD, 10, 9, 1), R(VXIR_ADD, 11, 10, 8),
        I(VXIR_SD, 11, 0, 4), eop()},
       0},
      {"second definition while the source is live",
       {I(VXIR_LD, 8, 0, 0), R(VXIR_MOV, 9, 8, 0), I(VXIR_CBEQ, 1, 8, 0), I(VXIR_MOV, 9, 0, 5), label(1),
        R(VXIR_ADD, 10, 9, 8), I(VXIR_SD, 10, 0, 4), eop()},
       1},
  };
  for (const Case& c : cases) {
    Alloc w(c.program);
    std::vector<VxirRecord> out = w.colour();
    ASSERT_FALSE(out.empty()) << c.name;
    EXPECT_LT(max_register(out), 8) << c.name;
    int moves = 0, frame = 0;
    for (VxirRecord r : out) {
      if (vxir_op(r) == VXIR_MOV && !vxir_is_imm(r)) {
        moves++;
        EXPECT_NE(vxir_a(r), vxir_b(r)) << c.name;
      }
      frame += is_frame(r) && vxir_imm(r) >= kArea;
    }
    EXPECT_EQ(c.moves, moves) << c.name;
    EXPECT_EQ(0, frame) << c.name << ": nothing needs to spill";
    // Without spilling, one iteration: the records only change their register numbers.
    EXPECT_EQ(c.program.size() - (c.moves ? 0 : 1), out.size()) << c.name;
  }
}

// Two webs loaded from SpanParams word 5 take the same register when nothing forbids it,
// although the later-coloured one would otherwise take a lower colour; the frame cleanup then
// finds the second load redundant.
TEST(SpanBackRegalloc, LoadsOfOneFrameWordShareTheirRegister) {
  // Webs a and c load word 5, b word 6. All are short-lived and coloured in decreasing order:
  // b takes the lowest colour, c (live at b's load) the next; a, free of both, would take the
  // lowest again but follows c.
  std::vector<VxirRecord> prog = {
      I(VXIR_LD, 8, 0, 20), I(VXIR_SD, 8, 0, 36),                           // a
      I(VXIR_LD, 9, 0, 20), I(VXIR_LD, 10, 0, 24), R(VXIR_ADD, 11, 9, 10),  // c, b
      I(VXIR_SD, 11, 0, 40), eop()};
  Alloc w(prog);
  std::vector<VxirRecord> out = w.colour();
  ASSERT_EQ(prog.size(), out.size());
  ASSERT_EQ(VXIR_LD, vxir_op(out[0]));
  ASSERT_EQ(VXIR_LD, vxir_op(out[2]));
  EXPECT_EQ(vxir_a(out[0]), vxir_a(out[2]));
  EXPECT_NE(vxir_a(out[2]), vxir_a(out[3])) << span_dump(out);

  ScratchArena a;
  std::vector<uint32_t> mem(81920 / 4);
  arena_init(&a, mem.data(), 81920);
  VxirRecord* p = (VxirRecord*)arena_alloc_low(&a, 8 * out.size());
  memcpy(p, out.data(), 8 * out.size());
  EXPECT_TRUE(frame_cleanup(&a, p, 8));
  int loads = 0;
  for (int i = 0; i < vxir_scan(p).records; i++) loads += vxir_op(p[i]) == VXIR_LD && vxir_imm(p[i]) == 20;
  EXPECT_EQ(1, loads) << span_dump(std::vector<VxirRecord>(p, p + vxir_scan(p).records));
}

// A web defined by loads of two words (one on each side of a branch) counts as a load of
// both: a later-coloured web loading the first word joins its colour, although the web was
// last loaded from the second word.
TEST(SpanBackRegalloc, WebLoadedFromTwoWordsHintsBoth) {
  // c (web 9) loads word 5 and lives across the short-lived y and t; x (web 12) loads word 5
  // or word 6 and is live where physical registers 7 and 6 are set. Colouring pops the
  // short-lived webs and the physical registers first (7 takes colour 0, 6 colour 1), then
  // x, then c: x takes colour 2, and c, whose lowest allowed colour is 1, must follow x.
  std::vector<VxirRecord> prog = {
      I(VXIR_LD, 8, 0, 0),    I(VXIR_LD, 9, 0, 20),   I(VXIR_LD, 10, 0, 28),  I(VXIR_ADD, 11, 10, 1),
      I(VXIR_SD, 11, 0, 48),  I(VXIR_SD, 9, 0, 44),   I(VXIR_CBEQ, 1, 8, 0),  I(VXIR_LD, 12, 0, 20),
      I(VXIR_BRA, 2, 0, 0),   label(1),               I(VXIR_LD, 12, 0, 24),  label(2),
      I(VXIR_MOV, 7, 0, 1),   I(VXIR_MOV, 6, 0, 2),   R(VXIR_ADD, 13, 12, 7), R(VXIR_ADD, 14, 13, 6),
      I(VXIR_SD, 14, 0, 40),  eop()};
  Alloc w(prog);
  std::vector<VxirRecord> out = w.colour();
  ASSERT_EQ(prog.size(), out.size());
  ASSERT_EQ(VXIR_LD, vxir_op(out[1]));
  ASSERT_EQ(VXIR_LD, vxir_op(out[7]));
  ASSERT_EQ(VXIR_LD, vxir_op(out[10]));
  EXPECT_EQ(vxir_a(out[7]), vxir_a(out[10]));
  EXPECT_EQ(vxir_a(out[1]), vxir_a(out[7])) << span_dump(out);
}

// With three allocatable registers and four values live in a loop, the one read only after
// the loop is the cheapest to spill, although it is read four times and the loop's addend
// only once: its spill code stays outside the loop.
TEST(SpanBackRegalloc, SpillsTheValueUsedOutsideTheLoop) {
  std::vector<VxirRecord> prog = {
      I(VXIR_LD, 4, 0, 0),    // x, read after the loop
      I(VXIR_LD, 5, 0, 4),    // i, the loop's counter
      I(VXIR_LD, 6, 0, 8),    // y, the loop's addend
      I(VXIR_LD, 7, 0, 16),   // s, the sum
      label(1),
      R(VXIR_ADD, 7, 7, 6),
      I(VXIR_ADD, 5, 5, 1),
      I(VXIR_CBNEQ, 1, 5, 0),
      R(VXIR_ADD, 8, 7, 4),
      R(VXIR_ADD, 8, 8, 4),
      R(VXIR_ADD, 8, 8, 4),
      R(VXIR_ADD, 8, 8, 4),
      I(VXIR_SD, 8, 0, 12),
      eop()};
  Alloc w(prog);
  std::vector<VxirRecord> out = w.colour(4);
  ASSERT_FALSE(out.empty());
  EXPECT_LT(max_register(out), 4);
  int inLoop = -1, spillOutside = 0;
  for (size_t i = 0; i < out.size(); i++) {
    VxirRecord r = out[i];
    if (vxir_op(r) == VXIR_LABEL) inLoop = 1;
    bool spill = is_frame(r) && vxir_imm(r) >= kArea;
    if (inLoop == 1) EXPECT_FALSE(spill) << "spill code inside the loop:\n" << span_dump(out);
    else spillOutside += spill;
    if (vxir_op(r) == VXIR_CBNEQ) inLoop = 0;
  }
  EXPECT_GE(spillOutside, 2) << "a store after the load and a reload before the use\n" << span_dump(out);
}

// Slot numbering packs the spill offsets in increasing order behind the memory variables; the
// header pass then moves every frame access of any width, and nothing else, behind the 44-byte
// header.
TEST(SpanBackRegalloc, SlotNumberingAndHeaderOffset) {
  struct Row {
    VxirRecord record;
    uint32_t numbered, withHeader;
  };
  const Row rows[] = {
      {I(VXIR_LD, 1, 0, 236), 236, 280},
      {I(VXIR_SD, 1, 0, 300), 244, 288},
      {I(VXIR_LD, 2, 0, 244), 240, 284},
      {I(VXIR_SD, 2, 0, 300), 244, 288},
      {I(VXIR_SD, 2, 0, 20), 20, 64},      // a SpanParams word keeps its place
      {I(VXIR_LD, 3, 2, 300), 300, 300},   // not through the frame base
      {R(VXIR_LD, 3, 0, 2), 2, 2},         // register form
      {I(VXIR_LBU, 3, 0, 21), 21, 65},     // a byte and a half of a SpanParams word move too
      {I(VXIR_LWS, 3, 0, 22), 22, 66},
      {I(VXIR_SB, 3, 0, 23), 23, 67},
  };
  std::vector<VxirRecord> prog;
  for (const Row& r : rows) prog.push_back(r.record);
  prog.push_back(eop());
  ScratchArena a;
  std::vector<uint32_t> mem(81920 / 4);
  arena_init(&a, mem.data(), 81920);
  VxirRecord* p = (VxirRecord*)arena_alloc_low(&a, 8 * prog.size());
  memcpy(p, prog.data(), 8 * prog.size());
  EXPECT_EQ(3u, frame_number_slots(&a, p, kArea));
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) EXPECT_EQ(rows[i].numbered, p[i].w1) << "row " << i;
  frame_add_header(p, 44);
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) EXPECT_EQ(rows[i].withHeader, p[i].w1) << "row " << i;
}

// The frame-slot allocator: virtual register v lives at offset 236 + 4v; sources load into the
// lowest free registers, a destination reuses the register of the same source or takes the
// next free one and is stored right after.
TEST(SpanBackRegalloc, FrameSlotAllocator) {
  auto slot = [](unsigned v) { return kArea + 4 * v; };
  struct Case {
    const char* name;
    VxirRecord in;
    std::vector<VxirRecord> out;
  };
  const Case cases[] = {
      {"immediate move", I(VXIR_MOV, 8, 0, 5), {I(VXIR_MOV, 1, 0, 5), I(VXIR_SD, 1, 0, slot(8))}},
      {"two sources, new destination", R(VXIR_ADD, 9, 8, 10),
       {I(VXIR_LD, 1, 0, slot(8)), I(VXIR_LD, 2, 0, slot(10)), R(VXIR_ADD, 3, 1, 2),
        I(VXIR_SD, 3, 0, slot(9))}},
      {"destination equal to a source", I(VXIR_ADD, 8, 8, 1),
       {I(VXIR_LD, 1, 0, slot(8)), I(VXIR_ADD, 1, 1, 1), I(VXIR_SD, 1, 0, slot(8))}},
      {"same source twice", R(VXIR_MULU, 9, 8, 8),
       {I(VXIR_LD, 1, 0, slot(8)), R(VXIR_MULU, 2, 1, 1), I(VXIR_SD, 2, 0, slot(9))}},
      {"a named physical register is busy", R(VXIR_ADD, 8, 1, 9),
       {I(VXIR_LD, 2, 0, slot(9)), R(VXIR_ADD, 3, 1, 2), I(VXIR_SD, 3, 0, slot(8))}},
      {"store of a virtual register", I(VXIR_SD, 8, 0, 36), {I(VXIR_LD, 1, 0, slot(8)), I(VXIR_SD, 1, 0, 36)}},
  };
  for (const Case& c : cases) {
    std::vector<VxirRecord> prog = {c.in, eop()};
    Alloc w(prog);
    VxirRecord* out = regalloc_simple(&w.a, &span_target_x86, kArea, w.in);
    ASSERT_NE(nullptr, out) << c.name;
    std::vector<VxirRecord> expect = c.out;
    expect.push_back(eop());
    std::vector<VxirRecord> got(out, out + vxir_scan(out).records);
    EXPECT_EQ(span_dump(expect), span_dump(got)) << c.name;
  }
}

}  // namespace

}  // namespace spancc
