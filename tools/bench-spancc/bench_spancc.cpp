// spancc_bench: what a span compile costs and what its routines gain.
//
// - BM_Compile/0 compiles the demo's kind of keys (32-bit colour with a 16-bit depth test,
//   no texture or an RGBA texture filtered linearly or nearest, no blending, alpha blending
//   or additive, fog off or on), BM_Compile/1 256 random valid keys. Each iteration compiles
//   every key of the set once, as the compile driver does on a cache miss: the template
//   program and the compiler in a plain 81,920-byte scratch area. The counters give the
//   median and the worst key (of the per-key medians over the iterations) in microseconds.
// - BM_Native/k and BM_Model/k run demo key k on the same 128-pixel spans, the compiled
//   routine against the reference model; ns/pixel is the time per pixel written. The model
//   is built with the rest of the build, so compare in a Release build.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "spancc/span_frame.h"
#include "spancc/span_template.h"
#include "tests/spancc/support/span_model.h"
#include "tests/spancc_back/back_support.h"

namespace {

const uint32_t kWorkArea = 81920;

struct DemoKey {
  SpanKey key;
  std::string name;
};

// 32-bit colour buffer with a 16-bit depth buffer (less, writes on), and every combination of
// texture (none, linear, nearest), blending (none, alpha, additive) and fog.
std::vector<DemoKey> demo_keys() {
  std::vector<DemoKey> out;
  const char* tex[3] = {"plain", "linear", "nearest"};
  const char* blend[3] = {"", "+alpha", "+add"};
  for (int t = 0; t < 3; t++)
    for (int b = 0; b < 3; b++)
      for (int f = 0; f < 2; f++) {
        SpanKey k = span_color32_key();
        k.b[SK_DEPTH_BYTES] = 2;
        k.b[SK_DEPTH_TEST] = 1;
        k.b[SK_DEPTH_FUNC] = 1;
        k.b[SK_DEPTH_WRITE] = 1;
        if (t) {
          uint8_t* u = k.b + span_key_unit(0, 0);
          const uint8_t layout[10] = {16, 8, 0, 24, 8, 8, 8, 8, 15, 4};
          memcpy(u, layout, 10);
          u[SKU_BASE_FORMAT] = 5;
          u[SKU_ACTIVE] = 1;
          u[SKU_MAG_LINEAR] = u[SKU_MIN_LINEAR] = t == 1;
        }
        if (b) {
          k.b[SK_BLEND] = 1;
          k.b[SK_BLEND_SRC] = b == 1 ? 4 : 1;   // source alpha or one
          k.b[SK_BLEND_DST] = b == 1 ? 5 : 1;   // one minus source alpha or one
        }
        k.b[SK_FOG] = (uint8_t)f;
        out.push_back({k, std::string(tex[t]) + blend[b] + (f ? "+fog" : "")});
      }
  return out;
}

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
uint32_t compile(uint8_t* area, const SpanKey& key) {
  VxirRecord* program = (VxirRecord*)area;
  span_template_run(span_template_image, &key, program);
  uint8_t used[8] = {};
  void* code = nullptr;
  return span_compile_ir(area, kWorkArea, program, &span_target_x86, SPAN_PASS_ALL, used,
                         span_template_home_mask(span_template_image), SPAN_PARAMS_WORDS, &code);
}

void BM_Compile(benchmark::State& st) {
  const std::vector<SpanKey> keys = key_set((int)st.range(0));
  std::vector<uint32_t> area(kWorkArea / 4);
  std::vector<std::vector<double>> times(keys.size());
  int refused = 0;
  for (auto _ : st) {
    refused = 0;
    for (size_t i = 0; i < keys.size(); i++) {
      auto t0 = std::chrono::steady_clock::now();
      uint32_t len = compile((uint8_t*)area.data(), keys[i]);
      auto t1 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(len);
      refused += len == 0;
      times[i].push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
  }
  std::vector<double> medians;
  for (std::vector<double>& t : times) {
    std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
    medians.push_back(t[t.size() / 2]);
  }
  size_t worst = std::max_element(medians.begin(), medians.end()) - medians.begin();
  std::vector<double> sorted = medians;
  std::sort(sorted.begin(), sorted.end());
  st.counters["keys"] = (double)keys.size();
  st.counters["median_us"] = sorted[sorted.size() / 2];
  st.counters["worst_us"] = medians[worst];
  st.counters["worst_key"] = (double)worst;
  st.counters["refused"] = refused;
}
// Enough rounds for a stable median per key.
BENCHMARK(BM_Compile)->Arg(0)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compile)->Arg(1)->Iterations(8)->Unit(benchmark::kMillisecond);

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

void run(benchmark::State& st, bool native) {
  const std::vector<DemoKey> keys = demo_keys();
  const DemoKey& key = keys[(size_t)st.range(0)];
  st.SetLabel(key.name);
  WideScene w(key.key);
  std::vector<uint8_t> frame(SPAN_LIST_FRAME_OFFSET);
  ExecBlock exec;
  SpanFunction f = nullptr;
  if (native) {
    CompiledKey c = span_compile_key(key.key);
    f = exec.load(c.code);
    if (!f) {
      st.SkipWithError("no routine");
      return;
    }
  }
  uint32_t params[SPAN_PARAMS_WORDS];
  // The routines write depth, so every round starts from the passing depth buffer again;
  // otherwise every round after the first would time pixels that fail the depth test. The
  // 2 KB copy costs a few per cent of a round.
  const std::vector<uint8_t> freshDepth = w.s.depth;
  for (auto _ : st) {
    if (!freshDepth.empty()) memcpy(w.s.depth.data(), freshDepth.data(), freshDepth.size());
    // Both sides start from the rasteriser's words, which a routine may overwrite.
    if (native) {
      memcpy(frame.data() + SPAN_FRAME_HEADER_SIZE, w.s.params, sizeof w.s.params);
      f(frame.data());
    } else {
      memcpy(params, w.s.params, sizeof params);
      span_model_run(key.key, params);
    }
    benchmark::ClobberMemory();
  }
  st.counters["ns/pixel"] = benchmark::Counter((double)w.pixels * st.iterations(),
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_Native(benchmark::State& st) { run(st, true); }
void BM_Model(benchmark::State& st) { run(st, false); }
BENCHMARK(BM_Native)->DenseRange(0, 17);
BENCHMARK(BM_Model)->DenseRange(0, 17);

}  // namespace

BENCHMARK_MAIN();
