// Compiled routines against the interpreter running the final program and the reference
// model, on random valid keys and random spans; nothing may be touched outside the buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "spancc/span_frame.h"
#include "tests/spancc/support/span_model.h"
#include "tests/spancc_back/arena_sweep.h"
#include "tests/spancc_back/back_support.h"

namespace spancc {

namespace {

// Checks one key on a few random scenes; returns false after reporting a failure.
bool check_key(ExecBlock& exec, const SpanKey& key, std::mt19937& rng, int scenes, uint32_t flags = SPAN_PASS_ALL,
               const SpanSceneShape& shape = {}) {
  CompiledKey c = span_compile_key(key, flags);
  if (c.arenaOverrun) {
    ADD_FAILURE() << "the compiler wrote outside its scratch area";
    return false;
  }
  if (!c.length) {
    // Every valid key fits the working area, the bilinear ones with their spill code too.
    ADD_FAILURE() << "no routine for a valid key";
    return false;
  }
  SpanFunction f = exec.load(c.code);
  if (!f) {
    ADD_FAILURE() << "routine of " << c.length << " bytes not stored";
    return false;
  }
  for (int s = 0; s < scenes; s++) {
    SpanScene model;
    span_random_scene(rng, key, &model, shape);
    SpanScene interp = model, native = model;
    interp.bind();
    native.bind();
    span_model_run(key, model.params);
    IrRunResult r = span_run_final(c.final, &interp);
    if (!r.ok) {
      ADD_FAILURE() << "interpreter: " << r.error << "\n" << span_dump(c.final);
      return false;
    }
    std::string err = span_run_native(f, &native);
    if (!err.empty()) {
      ADD_FAILURE() << "native: " << err;
      return false;
    }
    std::string d1 = span_scene_diff(model, interp), d2 = span_scene_diff(model, native);
    if (!d1.empty() || !d2.empty()) {
      ADD_FAILURE() << "model vs interpreter: " << d1 << "; model vs native: " << d2 << "\n"
                    << span_dump(c.final);
      return false;
    }
  }
  return true;
}

TEST(SpanBackDifferential, DefaultKey) {
  ExecBlock exec;
  std::mt19937 rng(1);
  EXPECT_TRUE(check_key(exec, span_color32_key(), rng, 50));
}

TEST(SpanBackDifferential, RandomKeys) {
  std::mt19937 rng(12345);
  int failures = 0;
  for (int k = 0; k < 3000 && failures < 3; k++) {
    ExecBlock exec(1 << 14);
    SpanKey key;
    span_random_key(rng, &key);
    if (!check_key(exec, key, rng, 3)) failures++;
  }
}

// The extremes of what the rasteriser hands over, one at a time and together: spans as long
// as a row of the drawing target (208 pixels), textures of 256 x 256 texels (larger than the
// texel cache), and fog and colour values outside 0..255 (a sliver's planes before they are
// clamped), of which the routine takes the low 8 bits of the integer part channel by channel:
// the model must take them alike, and no channel may reach into its neighbour's bits.
TEST(SpanBackDifferential, LongSpansLargeTexturesAndOutOfRangeValues) {
  struct Case {
    const char* name;
    SpanSceneShape shape;
    int keys;
  };
  const Case cases[] = {
      {"long spans", {208, 6, 4, false}, 150},
      {"256 x 256 textures", {20, 5, 8, false}, 150},
      {"out-of-range fog and colour", {20, 5, 4, true}, 500},
      {"all three", {208, 6, 8, true}, 150},
  };
  std::mt19937 rng(2208);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int failures = 0;
    for (int k = 0; k < c.keys && failures < 3; k++) {
      ExecBlock exec(1 << 14);
      SpanKey key;
      span_random_key(rng, &key);
      if (!check_key(exec, key, rng, 2, SPAN_PASS_ALL, c.shape)) failures++;
    }
  }
}

// Bilinear keys in each form of the packed-byte interpolation the x86 target has: SSE2 with
// the bilinear triple joined, SSE2 one interpolation at a time, and the scalar expansion.
TEST(SpanBackDifferential, BilinearKeysInEveryInterpolationForm) {
  for (const PackedForm& form : kPackedForms) {
    SCOPED_TRACE(form.name);
    span_x86_force_scalar_lerp(form.scalar);
    span_x86_fuse_bilerps(form.join);
    std::mt19937 rng(1750);
    int failures = 0, keys = 0;
    while (keys < 300 && failures < 3) {
      SpanKey key;
      span_random_key(rng, &key);
      bool linear = false;
      for (uint32_t u = 0; u < 2; u++)
        linear |= key.b[span_key_unit(u, SKU_ACTIVE)] &&
                  (key.b[span_key_unit(u, SKU_MAG_LINEAR)] || key.b[span_key_unit(u, SKU_MIN_LINEAR)]);
      if (!linear) continue;
      keys++;
      ExecBlock exec(1 << 14);
      if (!check_key(exec, key, rng, 3)) failures++;
    }
    span_x86_force_scalar_lerp(false);
    span_x86_fuse_bilerps(true);
  }
}

// Keys whose colour word is packed at once (the channels in one chain, modulated in one
// step) and their near misses, in each form the x86 target has: SSE2 with the chain joined,
// SSE2 one record at a time, and the scalar expansion; with colour values out of range half
// of the time, which every form must cut to 8 bits alike.
TEST(SpanBackDifferential, PackedColourKeysInEveryForm) {
  for (const PackedForm& form : kPackedForms) {
    SCOPED_TRACE(form.name);
    span_x86_force_scalar_lerp(form.scalar);
    span_x86_fuse_colour_chains(form.join);
    std::mt19937 rng(1733);
    int failures = 0, packed = 0, modulated = 0;
    for (int k = 0; k < 300 && failures < 3; k++) {
      SpanKey key;
      span_random_key(rng, &key);
      span_packed_colour_key(rng, &key);
      const std::vector<VxirRecord> prog = span_generate(key);
      for (const VxirRecord& r : prog) {
        packed += vxir_op(r) == VXIR_CHANP;
        modulated += vxir_op(r) == VXIR_MULB;
      }
      ExecBlock exec(1 << 14);
      const SpanSceneShape shape = {20, 5, 4, k % 2 == 1};
      if (!check_key(exec, key, rng, 3, SPAN_PASS_ALL, shape)) failures++;
    }
    EXPECT_GT(packed, 300);
    EXPECT_GT(modulated, 60);
    span_x86_force_scalar_lerp(false);
    span_x86_fuse_colour_chains(true);
  }
}

}  // namespace

namespace {

// With colouring off every register lives in a frame slot; keys needing more slots than the
// frame holds are refused.
TEST(SpanBackDifferential, FrameSlotAllocator) {
  std::mt19937 rng(4242);
  int compiled = 0;
  for (int k = 0; k < 300; k++) {
    ExecBlock exec(1 << 15);
    SpanKey key;
    span_random_key(rng, &key);
    CompiledKey c = span_compile_key(key, SPAN_PASS_ALL & ~SPAN_PASS_COLOUR);
    if (!c.length) continue;
    compiled++;
    SpanFunction f = exec.load(c.code);
    ASSERT_NE(nullptr, f);
    SpanScene model;
    span_random_scene(rng, key, &model);
    SpanScene native = model;
    native.bind();
    span_model_run(key, model.params);
    ASSERT_EQ("", span_run_native(f, &native));
    ASSERT_EQ("", span_scene_diff(model, native)) << "key " << k;
  }
  EXPECT_GT(compiled, 0);
}

}  // namespace

namespace {

// The analyses do not check the arena's end; the driver refuses a step whose room bound
// exceeds the free middle of the arena. If a bound were too small, an arena just too small
// for that step would let the two ends cross and corrupt the program or write outside.
// So on every arena size a compile either refuses or gives the same routine as with room
// to spare, and never touches anything outside the arena.
TEST(SpanBackDifferential, SmallerArenasRefuseOrGiveTheSameRoutine) {
  std::mt19937 rng(777);
  // The largest programs among a few hundred random keys.
  std::vector<std::pair<size_t, SpanKey>> keys;
  for (int k = 0; k < 300; k++) {
    SpanKey key;
    span_random_key(rng, &key);
    keys.push_back({span_generate(key).size(), key});
  }
  std::sort(keys.begin(), keys.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  for (int k = 0; k < 3; k++) {
    std::vector<VxirRecord> prog = span_generate(keys[k].second);
    CompiledKey full = span_compile_program(prog, SPAN_PASS_ALL, &span_target_x86, 1 << 20);
    ASSERT_GT(full.length, 0u);
    // Coarse steps of 256 bytes, then around the smallest size that compiles in steps of 4.
    ASSERT_NO_FATAL_FAILURE(
        expect_smaller_arenas_refuse_or_match(prog, SPAN_PASS_ALL, full, {81920, 8192, 256, 256, 64, 4}));
  }
}

}  // namespace

}  // namespace spancc
