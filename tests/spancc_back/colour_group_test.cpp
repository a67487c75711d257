// The colour group: colour interpolants that a pixel loop reads only as the lanes of one
// channel chain and steps by consecutive parameter words live in four frame words before the
// span list, which the x86 target carries through the loop as one SSE2 vector. Loop programs of that
// shape, and near misses of it, in every form the target has, against the interpreter; and
// the slot numbering that keeps the group's words in place.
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

VxirRecord I(unsigned op, unsigned a, unsigned b, uint32_t v) { return vxir_make_imm(op, a, b, v); }
VxirRecord R(unsigned op, unsigned a, unsigned b, unsigned c) { return vxir_make(op, a, b, c); }

// Parameter words of the programs: 0-3 the interpolants' starts, 4-7 their steps (the step
// of the interpolant whose step lane is j at word 4 + j), 8 the pixel count, 9 a texel word,
// 10 the hash of the packed words, 11-14 the interpolants at the end, 15-22 other values.
enum : uint32_t { W_START = 0, W_STEP = 4, W_COUNT = 8, W_TEXEL = 9, W_HASH = 10, W_END = 11, W_OTHER = 15 };

struct GroupCase {
  const char* name;
  int lanes;            // channels in the chain
  int stepLane[4];      // the step lane (0-3) of chain lane k
  bool modulate;        // mulb of the packed word by the texel word
  bool otherUse;        // chain lane 0 is also read by an xor in the loop: no group
  bool pressure;        // other values carried through the loop besides the interpolants
  bool grouped;         // the joined form steps the group with paddd
  bool exitInside = false;   // the branch past the loop sits in it: a second way out, no group
};

// The loop: every pixel packs the chain's channels (modulated or not), folds the word into a
// hash, and steps each interpolant by its step word; after it the hash and the interpolants
// are stored (read back by integer code), so that every bit of every step shows.
std::vector<VxirRecord> group_program(const GroupCase& c) {
  std::vector<VxirRecord> p;
  const unsigned count = 40, hash = 41, texel = 42, word = 43, other = 50;
  for (int k = 0; k < c.lanes; k++) {
    p.push_back(I(VXIR_LD, 10 + k, 0, 4 * (W_START + k)));
    p.push_back(I(VXIR_LD, 20 + k, 0, 4 * (W_STEP + c.stepLane[k])));
  }
  p.push_back(I(VXIR_LD, count, 0, 4 * W_COUNT));
  p.push_back(I(VXIR_LD, texel, 0, 4 * W_TEXEL));
  p.push_back(I(VXIR_MOV, hash, 0, 0));
  const int others = c.pressure ? 8 : 0;
  for (int k = 0; k < others; k++) p.push_back(I(VXIR_LD, other + k, 0, 4 * (W_OTHER + k)));
  // Never taken (the count is at least 1): the stores after the loop start a block of their
  // own, so they reload the interpolants from the group's words.
  if (!c.exitInside) p.push_back(I(VXIR_CBEQ, 2, count, 0));
  p.push_back(I(VXIR_LABEL, 0, 0, 1));
  if (c.exitInside) p.push_back(I(VXIR_CBEQ, 2, count, 0));
  p.push_back(I(VXIR_MOV, word, 0, 0));
  for (int k = 0; k < c.lanes; k++) p.push_back(R(VXIR_CHANP, word, word, 10 + k));
  if (c.modulate) p.push_back(R(VXIR_MULB, word, word, texel));
  p.push_back(I(VXIR_MULU, hash, hash, 0x01000193));
  p.push_back(R(VXIR_XOR, hash, hash, word));
  if (c.otherUse) p.push_back(R(VXIR_XOR, hash, hash, 10));
  for (int k = 0; k < others; k++) p.push_back(R(VXIR_ADD, other + k, other + k, other + (k + 1) % others));
  // The steps in an order of their own.
  for (int k = c.lanes - 1; k >= 0; k--) p.push_back(R(VXIR_ADD, 10 + k, 10 + k, 20 + k));
  p.push_back(I(VXIR_SUB, count, count, 1));
  p.push_back(I(VXIR_CBNEQ, 1, count, 0));
  p.push_back(I(VXIR_LABEL, 0, 0, 2));
  p.push_back(I(VXIR_SD, hash, 0, 4 * W_HASH));
  for (int k = 0; k < c.lanes; k++) p.push_back(I(VXIR_SD, 10 + k, 0, 4 * (W_END + k)));
  for (int k = 0; k < others; k++) p.push_back(I(VXIR_SD, other + k, 0, 4 * (W_OTHER + k)));
  p.push_back(R(VXIR_EOP, 0, 0, 0));
  return p;
}

// Groups of two to four lanes in the step words' order and out of it, with a group word that
// no channel takes (the group's padding, stepped with the word after the last channel's, or
// between two of them), modulated or not, under register pressure; and two near misses that
// get no vector step: one channel alone, a chain one of whose interpolants the loop also reads
// otherwise, and a loop with a second way out (the group would have to leave its register
// there too).
// Spans of 1, 2, 7 and 208 pixels; interpolant and step words from the channel's edge values
// and from anywhere (steps that carry into the next channel, values out of range).
TEST(SpanColourGroup, LoopsMatchTheInterpreterInEveryForm) {
  const GroupCase cases[] = {
      {"two lanes", 2, {0, 1}, false, false, false, true},
      {"three lanes, padding last", 3, {0, 1, 2}, true, false, false, true},
      {"three lanes from the second step word", 3, {1, 2, 3}, true, false, false, true},
      {"three lanes, padding between", 3, {0, 2, 3}, false, false, false, true},
      {"four lanes in order", 4, {0, 1, 2, 3}, true, false, false, true},
      {"four lanes, alpha first", 4, {3, 0, 1, 2}, false, false, false, true},
      {"four lanes reversed, modulated", 4, {3, 2, 1, 0}, true, false, false, true},
      {"three lanes under pressure", 3, {2, 0, 1}, true, false, true, true},
      {"one lane", 1, {0}, false, false, false, false},
      {"a lane read otherwise", 3, {0, 1, 2}, true, true, false, false},
      {"a second way out of the loop", 3, {0, 1, 2}, true, false, false, false, true},
  };
  const uint32_t edges[] = {0, 0xFFFF, 0x10000, 0xFFFFFF, 0x1000000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFF8000};
  const uint32_t counts[] = {1, 2, 7, 208};
  std::mt19937 rng(1008);
  for (const PackedForm& form : kPackedForms) {
    span_x86_force_scalar_lerp(form.scalar);
    span_x86_fuse_colour_chains(form.join);
    for (const GroupCase& c : cases) {
      SCOPED_TRACE(std::string(form.name) + ", " + c.name);
      const std::vector<VxirRecord> prog = group_program(c);
      CompiledKey compiled = span_compile_program(prog, SPAN_PASS_ALL, &span_target_x86);
      ASSERT_GT(compiled.length, 0u);
      EXPECT_FALSE(compiled.arenaOverrun);
      EXPECT_EQ(c.grouped && form.join, span_code_has_paddd(compiled.code)) << span_dump(compiled.final);
      ExecBlock exec(1 << 14);
      for (uint32_t n : counts)
        for (int round = 0; round < 6; round++) {
          std::vector<uint32_t> words(SPAN_PARAMS_WORDS, 0);
          for (uint32_t& w : words) w = rng() % 2 ? edges[rng() % 9] : (uint32_t)rng();
          words[W_COUNT] = n;
          std::string e0, e1;
          const std::vector<uint32_t> want = run_on_frame(prog, words, &e0);
          ASSERT_TRUE(e0.empty()) << e0;
          const std::vector<uint32_t> got = span_run_frame_words(exec, compiled.code, words, &e1);
          ASSERT_TRUE(e1.empty()) << e1;
          EXPECT_EQ(want, got) << n << " pixels\n" << span_dump(compiled.final);
        }
    }
    span_x86_force_scalar_lerp(false);
    span_x86_fuse_colour_chains(true);
  }
}

// Slot numbering: the group's words (marked by the allocator) go to the last 16 bytes before
// the span list whatever the other slots are, keeping their lanes; the other slots are
// numbered densely from the memory-variable area; a frame whose other slots would reach the
// group is refused as one with too many slots.
TEST(SpanColourGroup, SlotNumberingKeepsTheGroupBeforeTheSpanList) {
  const uint32_t area = 236, mark = area + SPAN_COLOUR_GROUP_MARK;
  const uint32_t group = SPAN_COLOUR_GROUP_OFFSET - SPAN_FRAME_HEADER_SIZE;
  std::vector<uint32_t> mem(81920 / 4);
  ScratchArena a;
  arena_init(&a, mem.data(), 81920);
  std::vector<VxirRecord> prog = {
      I(VXIR_SD, 9, 0, area + 40), I(VXIR_SD, 9, 0, mark + 8),  I(VXIR_LD, 9, 0, mark),
      I(VXIR_LD, 9, 0, area + 12), I(VXIR_SD, 9, 0, mark + 12), I(VXIR_LD, 9, 0, 16),
      R(VXIR_EOP, 0, 0, 0),
  };
  VxirRecord* p = (VxirRecord*)arena_alloc_low(&a, 8 * (uint32_t)prog.size());
  memcpy(p, prog.data(), 8 * prog.size());
  const uint32_t slots = frame_number_slots(&a, p, area);
  const uint32_t want[] = {area + 4, group + 8, group, area, group + 12, 16};
  for (int i = 0; i < 6; i++) EXPECT_EQ(want[i], vxir_imm(p[i])) << "record " << i;
  EXPECT_EQ(SPAN_LIST_FRAME_OFFSET, SPAN_FRAME_HEADER_SIZE + area + 4 * slots);

  // Other slots up to the group's first word.
  std::vector<VxirRecord> full;
  const uint32_t fit = (group - area) / 4;
  for (uint32_t k = 0; k <= fit + 1; k++) {
    ArenaScope keep(&a);
    full.clear();
    for (uint32_t j = 0; j < k; j++) full.push_back(I(VXIR_SD, 9, 0, area + 4 * j));
    full.push_back(I(VXIR_SD, 9, 0, mark));
    full.push_back(R(VXIR_EOP, 0, 0, 0));
    VxirRecord* q = (VxirRecord*)arena_alloc_low(&a, 8 * (uint32_t)full.size());
    memcpy(q, full.data(), 8 * full.size());
    const uint32_t n = frame_number_slots(&a, q, area);
    const bool fits = SPAN_FRAME_HEADER_SIZE + area + 4 * n <= SPAN_LIST_FRAME_OFFSET;
    EXPECT_EQ(area + 4 * k <= group, fits) << k << " other slots";
  }
}

}  // namespace

}  // namespace spancc
