#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "spancc/span_frame.h"
#include "tests/spancc/support/span_model.h"
#include "tests/spancc_back/back_support.h"

namespace {

// A few keys of the kind the scenes draw with, then random ones.
std::vector<SpanKey> keys(bool random) {
  std::vector<SpanKey> out;
  if (!random) {
    SpanKey k = span_color32_key();
    out.push_back(k);
    k.b[SK_DEPTH_BYTES] = 2;
    k.b[SK_DEPTH_TEST] = 1;
    k.b[SK_DEPTH_FUNC] = 1;
    k.b[SK_DEPTH_WRITE] = 1;
    out.push_back(k);
    uint8_t* t = k.b + span_key_unit(0, 0);
    const uint8_t layout[10] = {16, 8, 0, 24, 8, 8, 8, 8, 15, 4};
    for (int i = 0; i < 10; i++) t[i] = layout[i];
    t[SKU_BASE_FORMAT] = 5;
    t[SKU_ACTIVE] = 1;
    out.push_back(k);
    k.b[SK_BLEND] = 1;
    k.b[SK_BLEND_SRC] = 4;
    k.b[SK_BLEND_DST] = 5;
    out.push_back(k);
    return out;
  }
  std::mt19937 rng(9);
  for (int i = 0; i < 64; i++) {
    SpanKey k;
    span_random_key(rng, &k);
    out.push_back(k);
  }
  return out;
}

void BM_Compile(benchmark::State& st) {
  std::vector<SpanKey> ks = keys(st.range(0));
  std::vector<std::vector<VxirRecord>> progs;
  for (const SpanKey& k : ks) progs.push_back(span_generate(k));
  size_t i = 0;
  for (auto _ : st) {
    CompiledKey c = span_compile_program(progs[i++ % progs.size()], SPAN_PASS_ALL, &span_target_x86);
    benchmark::DoNotOptimize(c.length);
  }
}
BENCHMARK(BM_Compile)->Arg(0)->Arg(1)->ComputeStatistics("max", [](const std::vector<double>& v) {
  double m = 0;
  for (double x : v) m = x > m ? x : m;
  return m;
})->Repetitions(5);

// Wide spans over one 128-pixel-row scene; pixels per second are reported.
void run(benchmark::State& st, bool native) {
  std::vector<SpanKey> ks = keys(false);
  const SpanKey& key = ks[st.range(0)];
  CompiledKey c = span_compile_key(key);
  ExecBlock exec;
  SpanFunction f = exec.load(c.code);
  std::mt19937 rng(3);
  SpanScene s;
  span_random_scene(rng, key, &s);
  uint64_t pixels = 0;
  for (uint32_t e : s.spanList) pixels += e >> 16;
  std::vector<uint8_t> frame(SPAN_LIST_FRAME_OFFSET);
  for (auto _ : st) {
    memcpy(frame.data() + SPAN_FRAME_HEADER_SIZE, s.params, sizeof s.params);
    if (native && f) f(frame.data());
    else span_model_run(key, s.params);
    benchmark::ClobberMemory();
  }
  st.counters["ns/pixel"] = benchmark::Counter((double)pixels * st.iterations(),
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_Native(benchmark::State& st) { run(st, true); }
void BM_Model(benchmark::State& st) { run(st, false); }
BENCHMARK(BM_Native)->DenseRange(0, 3);
BENCHMARK(BM_Model)->DenseRange(0, 3);

}  // namespace

BENCHMARK_MAIN();
