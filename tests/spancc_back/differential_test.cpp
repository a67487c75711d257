// Compiled routines against the interpreter running the final program and the reference
// model, on random valid keys and random spans; nothing may be touched outside the buffers.
#include <gtest/gtest.h>

#include <random>

#include "spancc/span_frame.h"
#include "tests/spancc/support/span_model.h"
#include "tests/spancc_back/back_support.h"

namespace {

// Checks one key on a few random scenes; returns false after reporting a failure.
bool check_key(ExecBlock& exec, const SpanKey& key, std::mt19937& rng, int scenes, uint32_t flags = SPAN_PASS_ALL) {
  CompiledKey c = span_compile_key(key, flags);
  if (!c.length) {
    ADD_FAILURE() << "no routine for a supported key";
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
}

}  // namespace
