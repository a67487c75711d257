// Demanded bits: the pass changes no stored byte, branch or address. Random programs of
// masks, shifts, carries and narrow stores, and the programs of random keys after the other
// passes, run by the interpreter before and after it; small programs show what it rewrites
// and where it must leave a record alone.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "spancc/back/compiler.h"
#include "tests/spancc/support/ir_interp.h"
#include "tests/spancc/support/span_model.h"
#include "tests/spancc_back/back_support.h"

namespace spancc {

namespace {

// Runs the pass alone on a copy of the program and returns what it leaves. The records go into the
// arena before the pass gets it, so the pass takes its working memory from the same 81920 bytes
// without overlapping them.
std::vector<VxirRecord> after_pass(std::vector<VxirRecord> p) {
  std::vector<uint32_t> mem(81920 / 4);
  ScratchArena a;
  arena_init(&a, mem.data(), 81920);
  VxirRecord* q = (VxirRecord*)arena_alloc_low(&a, 8 * (uint32_t)p.size());
  memcpy(q, p.data(), 8 * p.size());
  pass_demanded_bits(&a, q);
  // The pass works in place and returns no length here, so the records are counted again; the
  // count includes the closing VXIR_EOP, which the interpreter and a second scan rely on.
  return std::vector<VxirRecord>(q, q + vxir_scan(q).records);
}

// Words 0-7 of a frame are inputs; the program stores bytes, halves and words at 32 and up,
// and takes a branch on a computed value now and then.
std::vector<VxirRecord> random_program(std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  static const uint32_t kMasks[] = {0xFF, 0xFFFF, 0xFFFFFF, 0xFF00, 0xFF000000u, 0x80000000u, 0xF0, 1};
  static const unsigned kImmOps[] = {VXIR_AND, VXIR_OR, VXIR_XOR, VXIR_BIC, VXIR_LSL, VXIR_LSR,
                                     VXIR_ASR, VXIR_ADD, VXIR_SUB, VXIR_MULS, VXIR_MINU, VXIR_MAXS};
  static const unsigned kRegOps[] = {VXIR_ADD, VXIR_SUB, VXIR_SUBR, VXIR_AND, VXIR_OR, VXIR_XOR,
                                     VXIR_BIC, VXIR_LSL, VXIR_LSR, VXIR_ASR, VXIR_MULU, VXIR_MINS};
  static const unsigned kStores[] = {VXIR_SB, VXIR_SW, VXIR_SD};
  std::vector<VxirRecord> p;
  int regs = 6;
  // Registers 1 to 6 take the frame's first six words, at offsets 0 to 20 from register 0.
  // Register 0 is used only as an address base, never as an operand of the arithmetic.
  for (unsigned r = 1; r <= 6; r++) p.push_back(vxir_make_imm(VXIR_LD, r, 0, 4 * (r - 1)));
  int len = pick(4, 24), storeAt = 32;
  unsigned last = 1;   // most records read the value just computed, which makes chains
  for (int k = 0; k < len; k++) {
    // The destination may be one past the highest register so far, so the count grows by at most
    // one a round: from 6 to no more than 30 after 24 rounds.
    unsigned d = (unsigned)pick(1, regs + 1), c = (unsigned)pick(1, regs);
    unsigned b = pick(0, 3) ? last : (unsigned)pick(1, regs);
    if ((int)d > regs) regs = (int)d;
    last = d;
    switch (pick(0, 4)) {
      case 0: {
        unsigned op = kImmOps[pick(0, 11)];
        // Shift counts run from 0 to 33, so they include no shift at all and counts at and beyond
        // the 32-bit width. Other operations get a listed mask or a random word, half the time
        // each.
        uint32_t v = op == VXIR_LSL || op == VXIR_LSR || op == VXIR_ASR ? (uint32_t)pick(0, 33)
                     : pick(0, 1) ? kMasks[pick(0, 7)] : rng();
        p.push_back(vxir_make_imm(op, d, b, v));
        break;
      }
      case 1: p.push_back(vxir_make(kRegOps[pick(0, 11)], d, b, c)); break;
      case 2: p.push_back(vxir_make(pick(0, 1) ? VXIR_MOV : VXIR_MOVN, d, b, 0)); break;
      case 3:
        p.push_back(vxir_make_imm(kStores[pick(0, 2)], b, 0, (uint32_t)storeAt));
        // The offset moves on by a whole word whatever the width stored, so no store overwrites an
        // earlier one and hides a wrong value.
        storeAt += 4;
        break;
      default: {
        // Skip the next record when a computed value has a chosen bit.
        unsigned label = (unsigned)(100 + k);
        p.push_back(vxir_make_imm(VXIR_CBA, label, b, 1u << pick(0, 31)));
        // Because this addition may be skipped, a later read of c can see either its old value or
        // the new one, and the pass must respect the demand from both paths.
        p.push_back(vxir_make_imm(VXIR_ADD, c, c, (uint32_t)pick(1, 9)));
        p.push_back(vxir_make_imm(VXIR_LABEL, 0, 0, label));
      }
    }
  }
  // Storing the registers at the end makes their values visible in the frame, and the random width
  // varies how many of their bits are demanded. The limit of 240 keeps the stores inside the
  // 256-byte frame.
  for (unsigned r = 1; r <= (unsigned)regs && storeAt < 4 * 60; r++, storeAt += 4)
    p.push_back(vxir_make_imm(kStores[pick(0, 2)], r, 0, (uint32_t)storeAt));
  p.push_back(vxir_make(VXIR_EOP, 0, 0, 0));
  return p;
}

// Runs a program on a fresh frame and returns the whole frame. The fill pattern gives bytes that
// nobody stores a known value, so a store that is lost, added or widened shows up when two frames
// are compared.
std::vector<uint32_t> run_frame(const std::vector<VxirRecord>& p, const std::vector<uint32_t>& inputs) {
  std::vector<uint32_t> frame(64, 0xA5A5A5A5u);
  std::copy(inputs.begin(), inputs.end(), frame.begin());
  IrRunOptions opt;
  opt.r0 = (uint32_t)(uintptr_t)frame.data();
  IrRunResult r = ir_run(p.data(), {{frame.data(), 4 * 64, true}}, opt);
  EXPECT_TRUE(r.ok) << r.error;
  return frame;
}

TEST(DemandedBits, RandomProgramsStoreTheSameBytes) {
  std::mt19937 rng(5150);
  int rewritten = 0;
  for (int round = 0; round < 3000; round++) {
    std::vector<VxirRecord> before = random_program(rng);
    std::vector<VxirRecord> after = after_pass(before);
    // Adds one if the programs differ in content or length; comparing only the shorter length
    // keeps memcmp inside both vectors.
    rewritten += memcmp(before.data(), after.data(), 8 * std::min(before.size(), after.size())) != 0 ||
                 before.size() != after.size();
    for (int s = 0; s < 4; s++) {
      std::vector<uint32_t> in(6);
      // The first two runs use all ones and the sign bit alone, which exercise carries and
      // arithmetic shifts; the other two use random words.
      for (uint32_t& w : in) w = s == 0 ? 0xFFFFFFFFu : s == 1 ? 0x80000000u : rng();
      ASSERT_EQ(run_frame(before, in), run_frame(after, in))
          << "round " << round << "\nbefore:\n" << span_dump(before) << "after:\n" << span_dump(after);
    }
  }
  // The programs are made so that the pass often has something to do.
  EXPECT_GT(rewritten, 300);
}

// Checks the pass in two settings: applied alone to the finished output of the other passes, and
// switched on in the driver. Both results must leave the same scene as the program compiled
// without it.
TEST(DemandedBits, RandomKeysKeepTheirBuffers) {
  std::mt19937 rng(4242);
  int shrunk = 0;
  for (int k = 0; k < 400; k++) {
    SpanKey key;
    span_random_key(rng, &key);
    // The key's program after every other machine-independent pass.
    CompiledKey c = span_compile_program(span_generate(key), SPAN_PASS_ALL & ~SPAN_PASS_DEMANDED, nullptr);
    // An empty program would have no end record for the scan in after_pass to stop at.
    ASSERT_FALSE(c.passes.empty());
    std::vector<VxirRecord> after = after_pass(c.passes);
    CompiledKey full = span_compile_program(span_generate(key), SPAN_PASS_ALL, nullptr);
    // Length is compared on the driver's result, since the pass by itself can leave moves in place
    // of the records it rewrites, as the listed cases below show.
    shrunk += full.passes.size() < c.passes.size();
    for (int s = 0; s < 3; s++) {
      SpanScene a;
      span_random_scene(rng, key, &a);
      // The copies are taken before anything runs, so all three programs start from the same
      // scene.
      SpanScene b = a, f = a;
      b.bind();
      f.bind();
      IrRunResult ra = span_run_program(c.passes.data(), &a), rb = span_run_program(after.data(), &b),
                  rf = span_run_program(full.passes.data(), &f);
      ASSERT_TRUE(ra.ok && rb.ok && rf.ok) << ra.error << rb.error << rf.error;
      ASSERT_EQ("", span_scene_diff(a, b)) << "key " << k << " after the pass alone";
      ASSERT_EQ("", span_scene_diff(a, f)) << "key " << k << " with the pass in the driver";
    }
  }
  EXPECT_GT(shrunk, 0);
}

// Shorthands for the register form and the immediate form. The first field is the destination, but
// a store names the stored register there and a branch its target label.
VxirRecord R(unsigned op, unsigned a, unsigned b, unsigned c) { return vxir_make(op, a, b, c); }
VxirRecord I(unsigned op, unsigned a, unsigned b, uint32_t v) { return vxir_make_imm(op, a, b, v); }
const VxirRecord kEop = vxir_make(VXIR_EOP, 0, 0, 0);

TEST(DemandedBits, ListedRewrites) {
  // Both programs have the same number of records: a value with no demanded bits becomes a move of
  // 0, and a mask that changes no demanded bit becomes a move of its operand.
  struct Case {
    const char* name;
    std::vector<VxirRecord> in, out;
  };
  const VxirRecord l1 = I(VXIR_LD, 1, 0, 0), l2 = I(VXIR_LD, 2, 0, 4);
  // In the first case the mask demands bits 0 to 23 of register 5, and so of register 4. The shift
  // by 24 fills those with zeros, so nothing of register 3 is demanded, and then nothing of
  // register 2, which only the addition reads. In the right shift case the byte store demands bits
  // 0 to 7 of register 4, which are bits 4 to 11 of register 3; the mask clears 8 to 11, so it
  // must stay. In the addition case bits 8 to 15 also need bits 0 to 7 below them, for the carry.
  const Case cases[] = {
      {"a byte shifted out of a masked word is not computed, nor what only it reads",
       {l1, l2, R(VXIR_ADD, 3, 1, 2), I(VXIR_LSL, 4, 3, 24), R(VXIR_OR, 5, 1, 4), I(VXIR_AND, 6, 5, 0xFFFFFF),
        I(VXIR_SD, 6, 0, 40), kEop},
       {l1, I(VXIR_MOV, 2, 0, 0), I(VXIR_MOV, 3, 0, 0), I(VXIR_LSL, 4, 3, 24), R(VXIR_OR, 5, 1, 4), I(VXIR_AND, 6, 5, 0xFFFFFF),
        I(VXIR_SD, 6, 0, 40), kEop}},
      {"a mask before a byte store goes",
       {l1, I(VXIR_AND, 3, 1, 0xFF), I(VXIR_SB, 3, 0, 40), kEop},
       {l1, R(VXIR_MOV, 3, 1, 0), I(VXIR_SB, 3, 0, 40), kEop}},
      {"a mask below an addition whose low byte is stored goes",
       {l1, l2, I(VXIR_AND, 3, 1, 0xFF), R(VXIR_ADD, 4, 3, 2), I(VXIR_SB, 4, 0, 40), kEop},
       {l1, l2, R(VXIR_MOV, 3, 1, 0), R(VXIR_ADD, 4, 3, 2), I(VXIR_SB, 4, 0, 40), kEop}},
      {"a mask stays when a right shift brings its cleared bits down",
       {l1, I(VXIR_AND, 3, 1, 0xFF), I(VXIR_LSR, 4, 3, 4), I(VXIR_SB, 4, 0, 40), kEop},
       {l1, I(VXIR_AND, 3, 1, 0xFF), I(VXIR_LSR, 4, 3, 4), I(VXIR_SB, 4, 0, 40), kEop}},
      {"a mask that clears low bits stays below an addition whose higher bits are stored",
       {l1, l2, I(VXIR_AND, 3, 1, 0xFF00), R(VXIR_ADD, 4, 3, 2), I(VXIR_LSR, 5, 4, 8), I(VXIR_SB, 5, 0, 40), kEop},
       {l1, l2, I(VXIR_AND, 3, 1, 0xFF00), R(VXIR_ADD, 4, 3, 2), I(VXIR_LSR, 5, 4, 8), I(VXIR_SB, 5, 0, 40), kEop}},
      {"the sign bit stays demanded when only its copies are stored; a mask of the others goes",
       {l1, I(VXIR_BIC, 3, 1, 0x7FFFFFFF), I(VXIR_ASR, 4, 3, 8), I(VXIR_LSR, 5, 4, 24), I(VXIR_SB, 5, 0, 40), kEop},
       {l1, R(VXIR_MOV, 3, 1, 0), I(VXIR_ASR, 4, 3, 8), I(VXIR_LSR, 5, 4, 24), I(VXIR_SB, 5, 0, 40), kEop}},
      {"a bit an immediate sets is not needed of the operand",
       {l1, I(VXIR_OR, 3, 1, 0x80000000u), I(VXIR_ASR, 4, 3, 8), I(VXIR_LSR, 5, 4, 24), I(VXIR_SB, 5, 0, 40), kEop},
       {I(VXIR_MOV, 1, 0, 0), I(VXIR_OR, 3, 1, 0x80000000u), I(VXIR_ASR, 4, 3, 8), I(VXIR_LSR, 5, 4, 24),
        I(VXIR_SB, 5, 0, 40), kEop}},
      {"a value only a comparison reads is needed whole",
       {l1, I(VXIR_AND, 3, 1, 0xFF), I(VXIR_MINU, 4, 3, 0x7F), I(VXIR_SB, 4, 0, 40), kEop},
       {l1, I(VXIR_AND, 3, 1, 0xFF), I(VXIR_MINU, 4, 3, 0x7F), I(VXIR_SB, 4, 0, 40), kEop}},
      {"a loop-carried value feeds a branch",
       {I(VXIR_MOV, 1, 0, 5), I(VXIR_LABEL, 0, 0, 1), I(VXIR_AND, 1, 1, 0xFFFF), I(VXIR_SUB, 1, 1, 1),
        I(VXIR_CBNEQ, 1, 1, 0), kEop},
       {I(VXIR_MOV, 1, 0, 5), I(VXIR_LABEL, 0, 0, 1), I(VXIR_AND, 1, 1, 0xFFFF), I(VXIR_SUB, 1, 1, 1),
        I(VXIR_CBNEQ, 1, 1, 0), kEop}},
  };
  for (const Case& c : cases) {
    std::vector<VxirRecord> got = after_pass(c.in);
    // Comparing dumps prints both programs on a mismatch, and the loop goes on to the remaining
    // cases.
    EXPECT_EQ(span_dump(c.out), span_dump(got)) << c.name;
  }
}

}  // namespace

}  // namespace spancc
