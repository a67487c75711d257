// spancc_bench: what a span compile costs and what its routines gain.
//
// - BM_Compile/0 compiles the demo's kind of keys (32-bit colour with a 16-bit depth test,
//   no texture or an RGBA texture filtered linearly or nearest, no blending, alpha blending
//   or additive, fog off or on), BM_Compile/1 256 random valid keys. Each iteration compiles
//   every key of the set once, as the compile driver does on a cache miss: the template
//   program and the compiler in a plain 81,920-byte scratch area. One untimed round first
//   brings code and scratch area into the caches, so every key's times are warm-cache
//   compiles; the counters give the median and the worst key (of the per-key medians over the
//   iterations, the figure a compile-time goal per key means), the slowest single compile of
//   any round and the median of the untimed first round (each key's first compile) in
//   microseconds.
// - BM_CompileStages/0 and /1 split the same compiles at the compiler's trace points: the
//   counters are the mean microseconds per key from the start to the first point and from
//   each point to the next ("to_passes" is the optimisation passes, "to_allocated" register
//   allocation, "to_final" the frame passes, "to_end" code emission), the medians over the
//   iterations.
// - BM_Native/k and BM_Model/k run demo key k on the same 128-pixel spans, the compiled
//   routine against the reference model; ns/pixel is the time per pixel written. The model
//   is built with the rest of the build, so compare in a Release build.
// - BM_NativeLong/k runs demo key k on spans of 208 pixels (a whole row of the target) over
//   a 256 x 256 texture (256 KB of texels, beyond a first-level data cache).
// - BM_HandWritten (bench_hand.cpp): compiled routines against plain C++ loops.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "spancc/span_frame.h"
#include "spancc/span_template.h"
#include "tests/spancc/support/span_model.h"
#include "tests/spancc_back/back_support.h"
#include "tools/bench-spancc/bench_scene.h"
#include "tools/bench-spancc/bench_spancc.h"

using namespace spancc;

namespace {

const uint32_t kWorkArea = 81920;

std::vector<SpanKey> key_set(int which) {
  std::vector<SpanKey> out;
  if (which == 0) {
    for (const DemoKey& d : demo_keys()) out.push_back(d.key);
    return out;
  }
  std::mt19937 rng(9);
  for (int i = 0; i < 256; i++) {
    SpanKey k;
    span_random_key(rng, &k);
    out.push_back(k);
  }
  return out;
}

// One compile as the driver runs it on a miss, without the cache store.
uint32_t compile(uint8_t* area, const SpanKey& key, const SpanCompileTrace* trace = nullptr) {
  VxirRecord* program = (VxirRecord*)area;
  span_template_run(span_template_image, &key, program);
  uint8_t used[8] = {};
  void* code = nullptr;
  return span_compile_ir(area, kWorkArea, program, &span_target_x86, SPAN_PASS_ALL, used,
                         span_template_home_mask(span_template_image), SPAN_PARAMS_WORDS, &code, trace);
}

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

void BM_Compile(benchmark::State& st) {
  const std::vector<SpanKey> keys = key_set((int)st.range(0));
  std::vector<uint32_t> area(kWorkArea / 4);
  std::vector<std::vector<double>> times(keys.size());
  // The untimed first round: each key's first compile, with code and area not yet cached.
  std::vector<double> first;
  for (const SpanKey& k : keys) {
    auto t0 = Clock::now();
    uint32_t len = compile((uint8_t*)area.data(), k);
    first.push_back(micros(Clock::now() - t0));
    benchmark::DoNotOptimize(len);
  }
  int refused = 0;
  double slowest = 0;
  for (auto _ : st) {
    refused = 0;
    for (size_t i = 0; i < keys.size(); i++) {
      auto t0 = Clock::now();
      uint32_t len = compile((uint8_t*)area.data(), keys[i]);
      auto t1 = Clock::now();
      benchmark::DoNotOptimize(len);
      refused += len == 0;
      times[i].push_back(micros(t1 - t0));
      slowest = std::max(slowest, times[i].back());
    }
  }
  std::vector<double> medians;
  for (const std::vector<double>& t : times) medians.push_back(median(t));
  size_t worst = std::max_element(medians.begin(), medians.end()) - medians.begin();
  st.counters["keys"] = (double)keys.size();
  st.counters["median_us"] = median(medians);
  st.counters["worst_us"] = medians[worst];
  st.counters["worst_key"] = (double)worst;
  st.counters["slowest_us"] = slowest;
  st.counters["first_median_us"] = median(first);
  st.counters["refused"] = refused;
}
// Enough rounds for a stable median per key.
BENCHMARK(BM_Compile)->Arg(0)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compile)->Arg(1)->Iterations(8)->Unit(benchmark::kMillisecond);

// Time stamps at the compiler's trace points of one compile.
struct StageClock {
  std::vector<std::pair<std::string, Clock::time_point>> marks;
  static void mark(void* user, const char* name, const VxirRecord*) {
    ((StageClock*)user)->marks.emplace_back(name, Clock::now());
  }
};

void BM_CompileStages(benchmark::State& st) {
  const std::vector<SpanKey> keys = key_set((int)st.range(0));
  std::vector<uint32_t> area(kWorkArea / 4);
  for (const SpanKey& k : keys) compile((uint8_t*)area.data(), k);   // warm caches
  std::vector<std::string> names;                  // "to_<point>" in trace order, then "to_end"
  std::vector<std::vector<double>> rounds;         // per stage: the round's mean per key
  StageClock clock;
  SpanCompileTrace trace{StageClock::mark, &clock};
  for (auto _ : st) {
    std::vector<double> sum(names.size());
    for (const SpanKey& k : keys) {
      clock.marks.clear();
      auto t0 = Clock::now();
      uint32_t len = compile((uint8_t*)area.data(), k, &trace);
      clock.marks.emplace_back("end", Clock::now());
      benchmark::DoNotOptimize(len);
      Clock::time_point prev = t0;
      for (const auto& m : clock.marks) {
        std::string n = "to_" + m.first;
        size_t i = std::find(names.begin(), names.end(), n) - names.begin();
        if (i == names.size()) {
          names.push_back(n);
          sum.push_back(0);
          rounds.emplace_back();
        }
        sum[i] += micros(m.second - prev);
        prev = m.second;
      }
    }
    for (size_t i = 0; i < names.size(); i++) rounds[i].push_back(sum[i] / keys.size());
  }
  for (size_t i = 0; i < names.size(); i++) st.counters[names[i]] = median(rounds[i]);
}
BENCHMARK(BM_CompileStages)->Arg(0)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileStages)->Arg(1)->Iterations(8)->Unit(benchmark::kMillisecond);

// A scene of 8 rows of 128 pixels each, every pixel covered, with the random scene's values.
struct WideScene {
  SpanScene s;
  uint64_t pixels = 0;
  explicit WideScene(const SpanKey& key) {
    std::mt19937 rng(3);
    span_random_scene(rng, key, &s);
    const uint32_t W = 128, H = 8;
    s.width = W;
    s.rows = H;
    auto buffer = [&](uint32_t bytes, std::vector<uint8_t>& v, uint32_t strideWord) {
      if (!bytes) return;
      s.params[strideWord] = W * bytes;
      v.assign((size_t)W * bytes * H, 0x5A);
    };
    buffer(key.b[SK_COLOR_BYTES], s.color, SP_COLOR_STRIDE);
    buffer(key.b[SK_DEPTH_BYTES], s.depth, SP_DEPTH_STRIDE);
    buffer(key.b[SK_STENCIL_BYTES], s.stencil, SP_STENCIL_STRIDE);
    if (!s.depth.empty()) std::fill(s.depth.begin(), s.depth.end(), 0xFF);   // the depth test passes
    s.spanList.assign(H, span_entry(0, W));
    s.params[SP_SPAN_COUNT] = H;
    // A linear key's triangles are filtered bilinearly (the rasteriser sets the flag per level).
    for (uint32_t u = 0; u < 2; u++)
      s.params[span_unit_word(u, SPU_LINEAR)] = key.b[span_key_unit(u, SKU_MAG_LINEAR)];
    s.bind();
    pixels = (uint64_t)W * H;
  }
};

// Times demo key k (range 0) on the scene, natively or in the reference model. The routine
// must first leave the same buffers as the model.
void run(benchmark::State& st, bool native, const DemoKey& key, SpanScene& s, uint64_t pixels) {
  st.SetLabel(key.name);
  std::vector<uint8_t> frame(SPAN_LIST_FRAME_OFFSET);
  ExecBlock exec;
  SpanFunction f = nullptr;
  uint32_t params[SPAN_PARAMS_WORDS];
  if (native) {
    CompiledKey c = span_compile_key(key.key);
    f = exec.load(c.code);
    if (!f) {
      bench_fail(st, "no routine");
      return;
    }
    SpanScene byModel = s;
    byModel.bind();
    memcpy(params, byModel.params, sizeof params);
    span_model_run(key.key, params);
    SpanScene byRoutine = s;
    byRoutine.bind();
    std::string why = span_run_native(f, &byRoutine);
    if (why.empty()) why = span_scene_diff(byRoutine, byModel);
    if (!why.empty()) {
      bench_fail(st, "the routine and the reference model differ: " + why);
      return;
    }
  }
  // The routines write depth, so every round starts from the passing depth buffer again;
  // otherwise every round after the first would time pixels that fail the depth test. The
  // copy costs a few per cent of a round.
  const std::vector<uint8_t> freshDepth = s.depth;
  for (auto _ : st) {
    if (!freshDepth.empty()) memcpy(s.depth.data(), freshDepth.data(), freshDepth.size());
    // Both sides start from the rasteriser's words, which a routine may overwrite.
    if (native) {
      memcpy(frame.data() + SPAN_FRAME_HEADER_SIZE, s.params, sizeof s.params);
      f(frame.data());
    } else {
      memcpy(params, s.params, sizeof params);
      span_model_run(key.key, params);
    }
    benchmark::ClobberMemory();
  }
  st.counters["ns/pixel"] = benchmark::Counter((double)pixels * st.iterations(),
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void run_wide(benchmark::State& st, bool native) {
  const DemoKey key = demo_keys()[(size_t)st.range(0)];
  WideScene w(key.key);
  run(st, native, key, w.s, w.pixels);
}
void BM_Native(benchmark::State& st) { run_wide(st, true); }
void BM_Model(benchmark::State& st) { run_wide(st, false); }
void BM_NativeLong(benchmark::State& st) {
  const DemoKey key = demo_keys()[(size_t)st.range(0)];
  BenchScene w(key.key, 208, 8, 8);
  run(st, true, key, w.s, w.pixels);
}
BENCHMARK(BM_Native)->DenseRange(0, 17);
BENCHMARK(BM_Model)->DenseRange(0, 17);
BENCHMARK(BM_NativeLong)->DenseRange(0, 17);

bool failed = false;

}  // namespace

void bench_fail(benchmark::State& st, const std::string& why) {
  failed = true;
  fprintf(stderr, "spancc_bench: %s\n", why.c_str());
  st.SkipWithError(why.c_str());
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return failed ? 1 : 0;
}
