// Compiled routines against the interpreter running the final program and the reference
// model, on random valid keys and random spans; nothing may be touched outside the buffers.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "spancc/span_frame.h"
#include "tests/spancc/support/span_model.h"
#include "tests/spancc_back/back_support.h"

namespace {

// Checks one key on a few random scenes; returns false after reporting a failure.
// A key is refused only when its compilation does not fit the scratch area; that happens to
// bilinear-filtered keys with heavy spilling, never to the others.
bool may_be_refused(const SpanKey& key) {
  for (uint32_t u = 0; u < 2; u++)
    if (key.b[span_key_unit(u, SKU_ACTIVE)] &&
        (key.b[span_key_unit(u, SKU_MAG_LINEAR)] || key.b[span_key_unit(u, SKU_MIN_LINEAR)]))
      return true;
  return false;
}

int g_refused = 0;

bool check_key(ExecBlock& exec, const SpanKey& key, std::mt19937& rng, int scenes, uint32_t flags = SPAN_PASS_ALL) {
  CompiledKey c = span_compile_key(key, flags);
  if (c.arenaOverrun) {
    ADD_FAILURE() << "the compiler wrote outside its scratch area";
    return false;
  }
  if (!c.length) {
    if (may_be_refused(key)) {
      g_refused++;
      return true;
    }
    ADD_FAILURE() << "no routine for a key without bilinear filtering";
    return false;
  }
  SpanFunction f = exec.load(c.code);
  if (!f) {
    ADD_FAILURE() << "routine of " << c.length << " bytes not stored";
    return false;
  }
  for (int s = 0; s < scenes; s++) {
    SpanScene model;
    span_random_scene(rng, key, &model);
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
  printf("random keys refused for lack of scratch memory: %d of 3000\n", g_refused);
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
