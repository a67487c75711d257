// Intermediate-code records and their helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spancc/ir.h"

namespace spancc {

namespace {

VxirRecord I(unsigned op, unsigned a, unsigned b, uint32_t imm) { return vxir_make_imm(op, a, b, imm); }
VxirRecord R(unsigned op, unsigned a, unsigned b, unsigned c) { return vxir_make(op, a, b, c); }
// Both words are compared raw, so a rewritten record must also leave its unused fields as the
// expected record has them.
bool same(VxirRecord x, VxirRecord y) { return x.w0 == y.w0 && x.w1 == y.w1; }
std::string text(VxirRecord r) {
  char buf[64];
  vxir_format(r, buf, sizeof buf);
  return buf;
}

TEST(Vxir, RecordLayout) {
  VxirRecord r = R(VXIR_SUB, 2047, 1, 1234);
  // The opcode sits at the bottom of word 0, A starts at bit 10 and B at bit 21. The value 2047
  // fills all 11 bits of A (10 to 20), so a field one bit too narrow or misplaced would disturb B.
  EXPECT_EQ((uint32_t)VXIR_SUB | 2047u << 10 | 1u << 21, r.w0);
  EXPECT_EQ(1234u, r.w1);
  VxirRecord m = I(VXIR_MOV, 5, 0, 0xDEADBEEF);
  // The immediate form is marked by bit 8 of word 0. The whole of word 1 then belongs to the
  // immediate, so a full 32-bit value such as 0xDEADBEEF survives.
  EXPECT_EQ((uint32_t)VXIR_MOV | 0x100 | 5u << 10, m.w0);
  EXPECT_EQ(0xDEADBEEFu, m.w1);
  // The mnemonic and flag tables are indexed by opcode. Inserting an operation shifts everything
  // after it, so the count and a few spot entries are pinned here and have to change together with
  // the enumeration.
  EXPECT_EQ(55, (int)VXIR_OP_COUNT);
  EXPECT_STREQ("cbge.s", vxir_mnemonics[VXIR_CBGES]);
  EXPECT_STREQ("eop", vxir_mnemonics[VXIR_EOP]);
  EXPECT_EQ(0xD1, vxir_flags[VXIR_LABEL]);
  EXPECT_EQ(4u, vxir_scale(VXIR_SD4));
  EXPECT_EQ(2u, vxir_scale(VXIR_LW2S));
  EXPECT_EQ(1u, vxir_scale(VXIR_LD));
}

TEST(Vxir, DestinationsAndSources) {
  struct Case {
    VxirRecord r;
    // A dest of -1 means that the record writes no register, as with stores, fills, branches and
    // labels.
    int dest;
    // The first list is positional and keeps repeats; the second keeps the first occurrence of
    // each register. For lerpb r5, r5, r2047, r5 they are 5, 2047, 5 and 5, 2047.
    std::vector<int> sources, distinct;
  };
  const Case cases[] = {
      {R(VXIR_SD, 3, 4, 5), -1, {3, 4, 5}, {3, 4, 5}},
      {I(VXIR_SD, 3, 4, 8), -1, {3, 4}, {3, 4}},
      {R(VXIR_CBEQ, 7, 4, 5), -1, {4, 5}, {4, 5}},
      {I(VXIR_CBEQ, 7, 4, 0), -1, {4}, {4}},
      {R(VXIR_ADD, 1, 2, 2), 1, {2, 2}, {2}},
      {I(VXIR_ADD, 1, 2, 9), 1, {2}, {2}},
      {R(VXIR_MOV, 1, 2, 0), 1, {2}, {2}},
      {I(VXIR_MOV, 1, 0, 9), 1, {}, {}},
      {R(VXIR_LD4, 6, 0, 6), 6, {0, 6}, {0, 6}},
      {R(VXIR_FILLD, 1, 2, 3), -1, {1, 2, 3}, {1, 2, 3}},
      {R(VXIR_SB, 2, 2, 2), -1, {2, 2, 2}, {2}},
      {R(VXIR_BRA, 3, 0, 0), -1, {}, {}},
      {I(VXIR_LABEL, 0, 0, 3), -1, {}, {}},
      {R(VXIR_NOP, 0, 0, 0), -1, {}, {}},
      {R(VXIR_EOP, 0, 0, 0), -1, {}, {}},
      {vxir_make4(VXIR_LERPB, 1, 2, 3, 4), 1, {2, 3, 4}, {2, 3, 4}},
      {vxir_make4(VXIR_LERPB, 5, 5, 2047, 5), 5, {5, 2047, 5}, {5, 2047}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text(c.r));
    EXPECT_EQ(c.dest, vxir_dest(c.r));
    // No record here reads more than three registers: a store reads its value, base and index, and
    // lerpb reads B, C and D.
    int s[3];
    int n = vxir_sources(c.r, s);
    EXPECT_EQ(c.sources, std::vector<int>(s, s + n));
    n = vxir_distinct_sources(c.r, s);
    EXPECT_EQ(c.distinct, std::vector<int>(s, s + n));
  }
  // Rewriting sources by position and the destination.
  VxirRecord r = R(VXIR_SD, 3, 4, 5);
  // A store has no destination, so source position 0 is field A (the stored value) and position 2
  // is field C. Position 1, the base r4, has to stay.
  vxir_set_source(&r, 0, 10);
  vxir_set_source(&r, 2, 12);
  EXPECT_TRUE(same(R(VXIR_SD, 10, 4, 12), r));
  VxirRecord a = I(VXIR_ADD, 1, 2, 77);
  // Here A is the destination, so source position 0 means field B. The immediate 77 in word 1 must
  // come through both edits.
  vxir_set_source(&a, 0, 9);
  vxir_set_dest(&a, 8);
  EXPECT_TRUE(same(I(VXIR_ADD, 8, 9, 77), a));
  // The fourth field shares word 1 with C: setting either keeps the other.
  VxirRecord l = vxir_make4(VXIR_LERPB, 1, 2, 3, 4);
  // Position 2 of lerpb is the fourth field, placed 11 bits up in word 1 above C. It is set before
  // C, so the next call would show up a setter that overwrites the whole word.
  vxir_set_source(&l, 2, 2046);
  vxir_set_source(&l, 1, 7);
  vxir_set_dest(&l, 6);
  EXPECT_TRUE(same(vxir_make4(VXIR_LERPB, 6, 2, 7, 2046), l)) << text(l);
  EXPECT_EQ((uint32_t)VXIR_LERPB | 6u << 10 | 2u << 21, l.w0);
  EXPECT_EQ(7u | 2046u << 11, l.w1);
  VxirRecord st = R(VXIR_SD, 3, 4, 5);
  vxir_set_dest(&st, 9);   // no destination: unchanged
  EXPECT_TRUE(same(R(VXIR_SD, 3, 4, 5), st));
}

TEST(Vxir, FoldAndDecide) {
  // Shift amounts count modulo 32: asr by 33 shifts by 1, giving 0xC0000000, and lsl of 1 by 35
  // shifts by 3, giving 8. Products keep their low 32 bits, so 0x10000 * 0x10001 gives 0x10000.
  // subr computes c - b, so 5 and 3 give -2, and mov and movn ignore c.
  struct Fold { unsigned op; uint32_t b, c, want; };
  const Fold folds[] = {
      {VXIR_ADD, 0xFFFFFFFF, 2, 1},           {VXIR_AND, 0xF0F0, 0xFF00, 0xF000},
      {VXIR_ASR, 0x80000000, 33, 0xC0000000}, {VXIR_BIC, 0xFF, 0x0F, 0xF0},
      {VXIR_LSL, 1, 35, 8},                   {VXIR_LSR, 0x80000000, 31, 1},
      {VXIR_MAXS, 0xFFFFFFFF, 1, 1},          {VXIR_MAXU, 0xFFFFFFFF, 1, 0xFFFFFFFF},
      {VXIR_MINS, 0xFFFFFFFF, 1, 0xFFFFFFFF}, {VXIR_MINU, 0xFFFFFFFF, 1, 1},
      {VXIR_MULS, 0x10000, 0x10001, 0x10000}, {VXIR_MULU, 0xFFFFFFFF, 3, 0xFFFFFFFD},
      {VXIR_MOV, 7, 9, 7},                    {VXIR_MOVN, 0, 9, 0xFFFFFFFF},
      {VXIR_NOP, 7, 9, 0},                    {VXIR_OR, 1, 2, 3},
      {VXIR_SUB, 3, 5, 0xFFFFFFFE},           {VXIR_SUBR, 5, 3, 0xFFFFFFFE},
      {VXIR_XOR, 0xFF, 0x0F, 0xF0},
  };
  for (const Fold& f : folds) EXPECT_EQ(f.want, vxir_fold(f.op, f.b, f.c)) << vxir_mnemonics[f.op];
  // cba is taken when b and c share a set bit (6 & 3 is 2) and cbna when they share none (6 & 1 is
  // 0). The S and U pairs use the same operands, such as 0xFFFFFFFF against 1, where the signed
  // and unsigned orders disagree.
  struct Decide { unsigned op; uint32_t b, c; bool want; };
  const Decide decides[] = {
      {VXIR_CBGEU, 0xFFFFFFFF, 1, true},  {VXIR_CBGES, 0xFFFFFFFF, 1, false},
      {VXIR_CBA, 6, 3, true},             {VXIR_CBNA, 6, 1, true},
      {VXIR_CBEQ, 4, 4, true},            {VXIR_CBNEQ, 4, 4, false},
      {VXIR_CBGTS, 2, 0xFFFFFFFF, true},  {VXIR_CBGTU, 2, 0xFFFFFFFF, false},
      {VXIR_CBLES, 5, 5, true},           {VXIR_CBLEU, 6, 5, false},
      {VXIR_CBLTS, 0x80000000, 0, true},  {VXIR_CBLTU, 0x80000000, 0, false},
  };
  for (const Decide& d : decides) EXPECT_EQ(d.want, vxir_decide(d.op, d.b, d.c)) << vxir_mnemonics[d.op];
}

// Byte i of lerpb is b_i + ((c_i - b_i) * f >> 16) with the low half of f and an arithmetic
// shift: a negative difference rounds down, and fractions of 0x8000 and up (negative as
// signed halves) count in full.
TEST(Vxir, PackedByteInterpolation) {
  // The fraction stays below one, so a rising lane stops short of c: 0 towards 255 at 0xFFFF gives
  // 254, while a falling lane does reach 0 because its difference is rounded down.
  struct Case { uint32_t b, c, f, want; };
  const Case cases[] = {
      {0x00000000, 0xFFFFFFFF, 0x8000, 0x7F7F7F7F},
      {0xFFFFFFFF, 0x00000000, 0x8000, 0x7F7F7F7F},   // 255 + floor(-127.5)
      {0x000000FF, 0x00FF0000, 0xFFFF, 0x00FE0000},   // 254.996 down; 255 - 254.996 down to 0
      {0x000000FF, 0x00FF0000, 0x1FFFF, 0x00FE0000},  // bits 16-31 of f play no part
      {0x12345678, 0x9ABCDEF0, 0x0000, 0x12345678},
      {0x10FF2080, 0x30004080, 0x4000, 0x18BF2880},   // each lane on its own: +8, -64, +8, 0
      {0x00000001, 0x00000000, 0x0001, 0x00000000},   // -1/65536 rounds down to -1
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.want, vxir_lerpb(c.b, c.c, c.f)) << std::hex << c.b << " " << c.c << " " << c.f;
}

TEST(Vxir, NegationAndMirrorMatchTheComparisons) {
  // The values lie on both sides of the sign bit, where signed and unsigned comparisons part, and
  // include equal pairs and pairs with no common bit.
  const uint32_t values[] = {0, 1, 2, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  // The loop relies on the conditional branches forming one unbroken run of opcodes from VXIR_CBA
  // to VXIR_CBNEQ.
  for (unsigned op = VXIR_CBA; op <= VXIR_CBNEQ; op++) {
    EXPECT_EQ(op, vxir_negate(vxir_negate(op)));
    for (uint32_t b : values)
      for (uint32_t c : values) {
        // A negated branch must be taken exactly when the original is not, so less-than pairs with
        // greater-or-equal and not with greater-than; the equal pairs tell these apart.
        EXPECT_NE(vxir_decide(op, b, c), vxir_decide(vxir_negate(op), b, c)) << vxir_mnemonics[op];
        // Mirroring swaps the operands, not the outcome: b >= c becomes c <= b. Propagation
        // depends on this when it moves a constant from the first operand to the second.
        EXPECT_EQ(vxir_decide(op, b, c), vxir_decide(vxir_mirrored(op), c, b)) << vxir_mnemonics[op];
      }
  }
}

// The colour channel of a 16.16 interpolant: the integer part in range, its low 8 bits out of
// range (below 0, at 256 and up), at the boundaries and at the ends of 32 bits.
TEST(Vxir, ColourChannelIsTheIntegerPartsLowByte) {
  // The result is bits 16 to 23, with no clamping: 0x01340000 gives 0x34 and 0xFF800000 gives 128.
  struct Case { uint32_t v, want; };
  const Case cases[] = {
      {0, 0},           {0xFFFF, 0},         {0x10000, 1},        {0x7FFFFF, 127},
      {0xFEFFFF, 254},  {0xFF0000, 255},     {0xFFFFFF, 255},     {0x1000000, 0},
      {0x7FFFFFFF, 255}, {0x80000000, 0},    {0xFFFF0000, 255},   {0xFFFFFFFF, 255},
      {0xFF800000, 128}, {0x01FF0000, 255},  {0x01340000, 0x34},  {0x00010000 | 0xFFFF, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, vxir_chan(c.v)) << std::hex << c.v;
    // Folding must agree with the direct helper, or a channel of a known constant would differ
    // from the same channel computed at run time. The operation reads b alone, so c is passed as
    // 0.
    EXPECT_EQ(c.want, vxir_fold(VXIR_CHAN, c.v, 0)) << std::hex << c.v;
  }
}

// Given that register reg holds k, propagation returns a record with the same effect that no
// longer reads reg, or the input unchanged where no such form exists.
TEST(Vxir, Propagate) {
  // For memory records, a scaled index is multiplied out and the plain form used: ld4 with index 5
  // becomes ld with offset 20. An unscaled base and index simply add, so a known base can trade
  // places with the index register. A scaled base cannot, since the remaining index still needs
  // its factor.
  struct Case { const char* name; VxirRecord in; unsigned reg; uint32_t k; VxirRecord out; };
  // Branches with both sides known become bra or nop: 3 < 10 is taken, 30 < 10 is not. With one
  // side known the constant must end up second, so r2 >= r3 with r2 = 3 turns into r3 <= 3.
  // Likewise 9 - r3 becomes subr r3, #9. A shift of a known value by a register has no such form
  // and stays.
  const Case cases[] = {
      {"scaled index", R(VXIR_LD4, 1, 2, 3), 3, 5, I(VXIR_LD, 1, 2, 20)},
      {"scaled 16-bit store index", R(VXIR_SW2, 1, 2, 3), 3, 5, I(VXIR_SW, 1, 2, 10)},
      {"scaled base stays", R(VXIR_LD4, 1, 2, 3), 2, 5, R(VXIR_LD4, 1, 2, 3)},
      {"unscaled index", R(VXIR_LBU, 1, 2, 3), 3, 7, I(VXIR_LBU, 1, 2, 7)},
      {"unscaled base", R(VXIR_LBU, 1, 2, 3), 2, 7, I(VXIR_LBU, 1, 3, 7)},
      {"store value stays", R(VXIR_SD, 1, 2, 3), 1, 7, R(VXIR_SD, 1, 2, 3)},
      {"memory immediate form stays", I(VXIR_LD, 1, 2, 8), 2, 7, I(VXIR_LD, 1, 2, 8)},
      {"branch decided taken", I(VXIR_CBLTS, 4, 2, 10), 2, 3, R(VXIR_BRA, 4, 0, 0)},
      {"branch decided not taken", I(VXIR_CBLTS, 4, 2, 10), 2, 30, R(VXIR_NOP, 0, 0, 0)},
      {"branch second operand", R(VXIR_CBGES, 4, 2, 3), 3, 3, I(VXIR_CBGES, 4, 2, 3)},
      {"branch first operand mirrors", R(VXIR_CBGES, 4, 2, 3), 2, 3, I(VXIR_CBLES, 4, 3, 3)},
      {"arithmetic folds", I(VXIR_SUB, 1, 2, 3), 2, 10, I(VXIR_MOV, 1, 0, 7)},
      {"same register twice", R(VXIR_MULS, 1, 2, 2), 2, 6, I(VXIR_MOV, 1, 0, 36)},
      {"second operand", R(VXIR_ASR, 1, 2, 3), 3, 4, I(VXIR_ASR, 1, 2, 4)},
      {"commutative first operand", R(VXIR_AND, 1, 2, 3), 2, 0xFF, I(VXIR_AND, 1, 3, 0xFF)},
      {"sub becomes subr", R(VXIR_SUB, 1, 2, 3), 2, 9, I(VXIR_SUBR, 1, 3, 9)},
      {"subr becomes sub", R(VXIR_SUBR, 1, 2, 3), 2, 9, I(VXIR_SUB, 1, 3, 9)},
      {"shift amount register only", R(VXIR_LSL, 1, 2, 3), 2, 9, R(VXIR_LSL, 1, 2, 3)},
      {"move", R(VXIR_MOV, 1, 2, 0), 2, 9, I(VXIR_MOV, 1, 0, 9)},
      {"inverted move", R(VXIR_MOVN, 1, 2, 0), 2, 9, I(VXIR_MOV, 1, 0, ~9u)},
      {"immediate inverted move", I(VXIR_MOVN, 1, 0, 9), 2, 1, I(VXIR_MOV, 1, 0, ~9u)},
      {"colour channel folds", R(VXIR_CHAN, 1, 2, 0), 2, 0x00AB1234, I(VXIR_MOV, 1, 0, 0xAB)},
      {"colour channel folds out of range", R(VXIR_CHAN, 1, 2, 0), 2, 0xFFFE0000, I(VXIR_MOV, 1, 0, 0xFE)},
      {"other records unchanged", R(VXIR_FILLB, 1, 2, 3), 2, 9, R(VXIR_FILLB, 1, 2, 3)},
  };
  for (const Case& c : cases) {
    VxirRecord got = vxir_propagate(c.in, c.reg, c.k);
    EXPECT_TRUE(same(c.out, got)) << c.name << ": got " << text(got) << ", want " << text(c.out);
  }
}

TEST(Vxir, CompactScanAndDump) {
  // Two nops and the move of r4 to itself are there to be dropped. The move of immediate 4 into r4
  // looks similar but has an effect.
  std::vector<VxirRecord> p = {
      R(VXIR_NOP, 0, 0, 0),   R(VXIR_MOV, 4, 4, 0),     R(VXIR_MOV, 4, 5, 0),
      I(VXIR_MOV, 4, 0, 4),   I(VXIR_LABEL, 0, 0, 2),   R(VXIR_NOP, 0, 0, 0),
      I(VXIR_CBNEQ, 2, 9, 0), R(VXIR_EOP, 0, 0, 0),
  };
  // The scan runs before compaction, so its 8 records include the nops and the closing eop. The
  // register count is one more than the highest number named, and label numbers do not enter into
  // it.
  VxirScan s = vxir_scan(p.data());
  EXPECT_EQ(8, s.records);
  EXPECT_EQ(10, s.registers);   // r9 is the highest register named
  // Compaction works in place and returns the new length, eop included: 8 records less 3 leaves 5.
  int n = vxir_compact(p.data());
  ASSERT_EQ(5, n);
  EXPECT_TRUE(same(R(VXIR_MOV, 4, 5, 0), p[0]));
  EXPECT_TRUE(same(I(VXIR_MOV, 4, 0, 4), p[1]));
  EXPECT_EQ(VXIR_LABEL, vxir_op(p[2]));
  EXPECT_EQ(VXIR_EOP, vxir_op(p[4]));
  char buf[512];
  vxir_dump(p.data(), buf, sizeof buf);
  // A label prints as its own name with a colon, a branch shows its target before its operands,
  // and immediates are in hexadecimal behind a #.
  EXPECT_EQ("   0: mov r4, r5\n   1: mov r4, #0x4\n   2: L2:\n   3: cbneq L2, r9, #0x0\n   4: eop\n",
            std::string(buf));
  EXPECT_EQ("sd4 r1, r2, r3", text(R(VXIR_SD4, 1, 2, 3)));
  EXPECT_EQ("bra L7", text(R(VXIR_BRA, 7, 0, 0)));
  EXPECT_EQ("lerpb r1, r2, r3, r4", text(vxir_make4(VXIR_LERPB, 1, 2, 3, 4)));
  std::vector<VxirRecord> q = {vxir_make4(VXIR_LERPB, 1, 2, 3, 40), R(VXIR_EOP, 0, 0, 0)};
  EXPECT_EQ(41, vxir_scan(q.data()).registers);   // the fourth field counts
}

}  // namespace

}  // namespace spancc
