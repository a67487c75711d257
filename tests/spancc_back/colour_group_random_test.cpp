// Random pixel loops around a colour group: the chain and its steps with other records
// between them and around them (bilinear triples and their modulation of the chain, lone
// packed operations, frame loads and stores, register pressure), in every form, against the
// interpreter.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "spancc/back/compiler.h"
#include "spancc/span_frame.h"
#include "tests/spancc_back/back_support.h"
#include "tests/spancc_back/random_loops.h"

namespace spancc {

namespace {

// Generates random loop programs as lists of records, runs each on the same parameter words in the
// interpreter and as compiled x86 code, and compares the resulting words. Gen appends the records
// and keeps in vals the registers that filler may read or overwrite. random_group_program lays out
// the loop itself with fixed registers: interpolants from 10, steps from 20, count 40, hash 41,
// chain word 43, carried values from 50. Temporaries start at 100, and the fixed registers below
// 50 stay out of vals, so filler cannot disturb the chain, the steps or the pixel count.
VxirRecord I(unsigned op, unsigned a, unsigned b, uint32_t v) { return vxir_make_imm(op, a, b, v); }
VxirRecord R(unsigned op, unsigned a, unsigned b, unsigned c) { return vxir_make(op, a, b, c); }
VxirRecord L(unsigned a, unsigned b, unsigned c, unsigned f) { return vxir_make4(VXIR_LERPB, a, b, c, f); }

enum : uint32_t { W_START = 0, W_STEP = 4, W_COUNT = 8, W_HASH = 10, W_END = 11, W_OTHER = 15, W_LAST = 58 };

struct Gen {
  std::mt19937& rng;
  std::vector<VxirRecord> p;
  std::vector<unsigned> vals;   // registers holding values in the loop
  unsigned next = 100, hash = 41;
  std::vector<unsigned> steps;   // the interpolants' step registers
  unsigned any() { return vals[rng() % vals.size()]; }
  // The new register enters vals before its record is written, so operands must be drawn before
  // this call; otherwise a record could read its own undefined result.
  unsigned fresh() {
    const unsigned t = next++;
    vals.push_back(t);
    return t;
  }
  void fold(unsigned t) { p.push_back(R(VXIR_XOR, hash, hash, t)); }
  // Byte offset of one of the words 15 to 57, so filler stores never touch the starts, steps,
  // count, hash or end words.
  uint32_t other_word() { return 4 * (W_OTHER + rng() % (W_LAST - W_OTHER)); }
  // A bilinear triple; gap (when given) writes records between its two rows.
  template <class F>
  void bilerp(unsigned* out, F&& gap) {
    // These stay out of vals while the triple is open; only y joins it at the end, so no filler
    // record reads or overwrites a row.
    const unsigned x0 = next++, x1 = next++, y = next++;
    unsigned s = any(), v = any();
    if (rng() % 2) {
      s = next++;
      p.push_back(I(rng() % 2 ? VXIR_LD : VXIR_LWU, s, 0, other_word()));
    }
    unsigned t[4];
    for (unsigned& x : t) {
      x = any();
      if (rng() % 3 == 0) {
        x = next++;
        p.push_back(I(VXIR_LD, x, 0, other_word()));
      }
    }
    p.push_back(L(x0, t[0], t[1], s));
    // Filler may write to a register of vals, so when s came from any() the two rows can end up
    // with different weights.
    if (rng() % 2) junk(1 + rng() % 2, false);
    gap();
    p.push_back(L(x1, t[2], t[3], s));
    if (rng() % 3 == 0) {
      v = next++;
      p.push_back(I(rng() % 2 ? VXIR_LD : VXIR_LWU, v, 0, other_word()));
    }
    p.push_back(L(y, x0, x1, v));
    vals.push_back(y);
    *out = y;
  }
  // Records that compute other values (folded into the hash now and then).
  void bilerp(unsigned* out) {
    bilerp(out, [] {});
  }
  void junk(int n, bool packed) {
    const unsigned ops[] = {VXIR_ADD, VXIR_XOR, VXIR_AND, VXIR_OR, VXIR_SUB, VXIR_MULS};
    for (int k = 0; k < n; k++) {
      // Without packed only cases 0 to 5 can come up. As bilerp calls junk with packed false, the
      // recursion ends there.
      switch (rng() % (packed ? 9 : 6)) {
        case 0:
        case 1:
        case 2: {
          const unsigned b = any(), c = any();
          const unsigned d = rng() % 2 ? fresh() : any();
          p.push_back(R(ops[rng() % 6], d, b, c));
          break;
        }
        case 3:
          p.push_back(I(VXIR_LD, fresh(), 0, other_word()));
          break;
        case 4:
          p.push_back(I(VXIR_SD, any(), 0, other_word()));
          break;
        case 5:
          // One fold in four reads a step register, giving the step a use besides its add. steps
          // must not be empty here.
          fold(rng() % 4 ? any() : steps[rng() % steps.size()]);
          break;
        case 6: {
          const unsigned b = any(), c = any(), f = any();
          p.push_back(L(fresh(), b, c, f));
          break;
        }
        case 7: {
          const unsigned b = any(), c = any();
          p.push_back(R(VXIR_MULB, fresh(), b, c));
          break;
        }
        default: {
          unsigned y;
          bilerp(&y);
          if (rng() % 2) fold(y);
        }
      }
    }
  }
};

std::vector<VxirRecord> random_group_program(std::mt19937& rng) {
  Gen g{rng, {}, {}, 100, 41, {}};
  const int n = 2 + rng() % 3;
  int order[4] = {0, 1, 2, 3};
  // All four entries are shuffled though only n are used: with n = 3 and order 2, 0, 3, 1 the
  // steps come from words 6, 4 and 7, and word 5 belongs to no interpolant.
  std::shuffle(order, order + 4, rng);
  const unsigned count = 40, word = 43;
  for (int k = 0; k < n; k++) {
    g.steps.push_back(20 + k);
    g.p.push_back(I(VXIR_LD, 10 + k, 0, 4 * (W_START + k)));
    g.p.push_back(I(VXIR_LD, 20 + k, 0, 4 * (W_STEP + order[k])));
  }
  g.p.push_back(I(VXIR_LD, count, 0, 4 * W_COUNT));
  g.p.push_back(I(VXIR_MOV, g.hash, 0, 0));
  const int others = rng() % 9;
  std::vector<unsigned> carried;
  for (int k = 0; k < others; k++) {
    carried.push_back(50 + k);
    g.vals.push_back(50 + k);
    g.p.push_back(I(VXIR_LD, 50 + k, 0, 4 * (W_OTHER + k)));
  }
  // any() takes a remainder by the size of vals, so at least one value must exist before the first
  // filler record.
  if (g.vals.empty()) {
    g.vals.push_back(50);
    carried.push_back(50);
    g.p.push_back(I(VXIR_LD, 50, 0, 4 * W_OTHER));
  }
  // The loop tests its count at the bottom, so a count of 0 has to branch past it here or the
  // decrement would wrap.
  g.p.push_back(I(VXIR_CBEQ, 2, count, 0));
  g.p.push_back(I(VXIR_LABEL, 0, 0, 1));
  g.junk(rng() % 3, true);
  unsigned factor = 0;
  bool bilerpFactor = rng() % 2;
  if (bilerpFactor) g.bilerp(&factor);
  if (rng() % 2) g.junk(rng() % 2, false);
  // Shapes 1, 3 and 5 put an inner loop before the chain, before the steps or after them; 2 and 4
  // make the chain or the steps conditional; 6 adds a second loop; 0 and 7 add nothing. Only one
  // applies, so each label is defined once.
  const int shape = rng() % 8;
  // Branches to label when the low bit of a random value is clear. The caller places the label and
  // then restores vals.
  auto cond_open = [&](unsigned label) {
    const unsigned t = g.next++;
    g.p.push_back(I(VXIR_AND, t, g.any(), 1));
    g.p.push_back(I(VXIR_CBEQ, label, t, 0));
  };
  // The body runs three times without a condition, so values defined in it remain usable
  // afterwards. The counter is not in vals, so filler cannot change it.
  auto inner_loop = [&] {
    const unsigned ic = g.next++;
    g.p.push_back(I(VXIR_MOV, ic, 0, 3));
    g.p.push_back(I(VXIR_LABEL, 0, 0, 4));
    g.junk(1 + rng() % 2, rng() % 2);
    g.p.push_back(I(VXIR_SUB, ic, ic, 1));
    g.p.push_back(I(VXIR_CBNEQ, 4, ic, 0));
  };
  if (shape == 1) inner_loop();
  std::vector<unsigned> before = g.vals;   // values defined in a skipped region stay out of use
  if (shape == 2) cond_open(3);
  g.p.push_back(I(VXIR_MOV, word, 0, 0));
  int lane[4] = {0, 1, 2, 3};
  std::shuffle(lane, lane + n, rng);
  const int chans = rng() % 5 == 0 ? n + 1 : n;   // at times a channel taken twice
  for (int k = 0; k < chans; k++) {
    if (rng() % 4 == 0) g.junk(1, false);
    g.p.push_back(R(VXIR_CHANP, word, word, 10 + lane[k < n ? k : rng() % n]));
  }
  if (rng() % 4 == 0) g.junk(1, false);
  // 0 leaves the chain unmodulated, 1 uses a register, 2 makes the chain the second operand and
  // keeps the plain word live for the later fold, 3 uses a freshly loaded word, 4 a constant.
  const int mod = rng() % 5;
  if (mod == 3) {
    const unsigned f = g.next++;
    g.p.push_back(I(VXIR_LD, f, 0, g.other_word()));
    g.p.push_back(R(VXIR_MULB, word, word, f));
  }
  if (mod == 4) g.p.push_back(I(VXIR_MULB, word, word, rng()));
  if (mod == 1) g.p.push_back(R(VXIR_MULB, word, word, bilerpFactor ? factor : g.any()));
  if (mod == 2) {
    const unsigned b = bilerpFactor ? factor : g.any();
    const unsigned o = g.fresh();
    g.p.push_back(R(VXIR_MULB, o, b, word));
    g.fold(o);
  }
  // Multiplying before the xor makes the hash depend on the order of the pixels; with xor alone,
  // two equal words would cancel.
  g.p.push_back(I(VXIR_MULU, g.hash, g.hash, 0x01000193));
  g.fold(word);
  if (shape == 2) {
    g.p.push_back(I(VXIR_LABEL, 0, 0, 3));
    g.vals = before;
  }
  g.junk(rng() % 4, true);
  if (shape == 3) inner_loop();
  // Taken again because the filler since the last copy has defined values that are valid on both
  // paths around the steps.
  before = g.vals;
  if (shape == 4) cond_open(5);
  int stepOrder[4] = {0, 1, 2, 3};
  std::shuffle(stepOrder, stepOrder + n, rng);
  // The steps, with other records between them, at times between the rows of a bilinear
  // triple.
  auto steps = [&] {
    for (int k = 0; k < n; k++) {
      if (rng() % 3 == 0) g.junk(1, rng() % 2);
      const unsigned v = 10 + stepOrder[k];
      g.p.push_back(rng() % 2 ? R(VXIR_ADD, v, v, 20 + stepOrder[k]) : R(VXIR_ADD, v, 20 + stepOrder[k], v));
    }
  };
  if (rng() % 4 == 0) {
    unsigned y;
    g.bilerp(&y, steps);
    g.fold(y);
  } else {
    steps();
  }
  if (shape == 4) {
    g.p.push_back(I(VXIR_LABEL, 0, 0, 5));
    g.vals = before;
  }
  g.junk(rng() % 3, true);
  if (shape == 5) inner_loop();
  // Each carried register takes in another value on every pass, so it stays live around the loop
  // and adds register pressure.
  for (unsigned c : carried) g.p.push_back(R(VXIR_ADD, c, c, g.any()));
  g.p.push_back(I(VXIR_SUB, count, count, 1));
  g.p.push_back(I(VXIR_CBNEQ, 1, count, 0));
  g.p.push_back(I(VXIR_LABEL, 0, 0, 2));
  if (shape == 6) {
    // A second loop over the same interpolants.
    const unsigned ic = 45, w2 = 46;
    g.p.push_back(I(VXIR_MOV, ic, 0, 2));
    g.p.push_back(I(VXIR_LABEL, 0, 0, 6));
    g.p.push_back(I(VXIR_MOV, w2, 0, 0));
    for (int k = 0; k < n; k++) g.p.push_back(R(VXIR_CHANP, w2, w2, 10 + k));
    g.fold(w2);
    for (int k = 0; k < n; k++) g.p.push_back(R(VXIR_ADD, 10 + k, 10 + k, 20 + k));
    g.p.push_back(I(VXIR_SUB, ic, ic, 1));
    g.p.push_back(I(VXIR_CBNEQ, 6, ic, 0));
  }
  // Hash, interpolants and carried values are all defined before the loop, so these stores are
  // valid for zero pixels too. Four interpolants fill words 11 to 14, just below the carried ones.
  g.p.push_back(I(VXIR_SD, g.hash, 0, 4 * W_HASH));
  for (int k = 0; k < n; k++) g.p.push_back(I(VXIR_SD, 10 + k, 0, 4 * (W_END + k)));
  for (unsigned c : carried) g.p.push_back(I(VXIR_SD, c, 0, 4 * (W_OTHER + (c - 50))));
  g.p.push_back(R(VXIR_EOP, 0, 0, 0));
  return g.p;
}

TEST(SpanColourGroup, RandomLoopsMatchTheInterpreter) {
  std::mt19937 rng(4242);
  int failures = 0, grouped = 0, programs = 0;
  for (int t = 0; t < 600 && failures < 5; t++) {
    const std::vector<VxirRecord> prog = random_group_program(rng);
    const uint32_t counts[] = {0, 1, 2, 5, 33};
    std::vector<uint32_t> words(SPAN_PARAMS_WORDS);
    for (uint32_t& w : words) w = rng();
    words[W_COUNT] = counts[rng() % 5];
    std::string e0;
    const std::vector<uint32_t> want = run_on_frame(prog, words, &e0);
    ASSERT_TRUE(e0.empty()) << e0;
    for (int form = 0; form < 4; form++) {
      // Form 0 joins chains and bilinear triples, 1 only chains, 2 only triples, and 3 forces
      // scalar lerps with triples unfused.
      span_x86_force_scalar_lerp(form == 3);
      span_x86_fuse_colour_chains(form != 2);
      span_x86_fuse_bilerps(form == 0 || form == 2);
      CompiledKey c = span_compile_program(prog, SPAN_PASS_ALL, &span_target_x86, 1 << 20);
      // The switches outlive the call, so they are put back before anything can leave this
      // iteration.
      span_x86_force_scalar_lerp(false);
      span_x86_fuse_colour_chains(true);
      span_x86_fuse_bilerps(true);
      // A program that gets no routine is skipped, not failed; the floor of 2000 out of at most
      // 2400 compilations keeps that from hiding a broad refusal.
      if (!c.length) continue;
      programs++;
      grouped += form == 0 && span_code_has_paddd(c.code);
      ExecBlock exec(1 << 15);
      std::string e1;
      const std::vector<uint32_t> got = span_run_frame_words(exec, c.code, words, &e1);
      if (!e1.empty() || got != want) {
        std::string diff;
        for (size_t w = 0; w < want.size() && w < got.size(); w++)
          if (want[w] != got[w]) diff += " word " + std::to_string(w);
        ADD_FAILURE() << "program " << t << " form " << form << " pixels " << words[W_COUNT] << ": " << e1 << diff
                      << "\n" << span_dump(prog) << "\nfinal:\n" << span_dump(c.final);
        failures++;
      }
    }
  }
  // The joined form must have kept a group in xmm in some of them, or the loops test nothing
  // of it.
  EXPECT_GT(programs, 2000);
  // Only form 0 is counted, so the most this can reach is 600.
  EXPECT_GT(grouped, 100);
}

}  // namespace

}  // namespace spancc
