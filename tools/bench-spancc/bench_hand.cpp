// BM_HandWritten/case/width/texture: a compiled span routine against the same span written by
// hand as a plain C++ loop (hand_spans.cpp, built with -O2), in one process on the same spans
// and texels. Before timing, both and the reference model run once from the same buffers and
// must leave identical colour and depth bytes; a difference stops the case with an error and
// makes the program exit with status 1. Each iteration runs the routine once and the loop
// once, from the same restored buffers; the counters are nanoseconds per pixel of each and
// their ratio compiled / hand (at most 1 means the compiled routine is no slower). Where the
// build has the disassembler, both also run once single-stepped (tools/spancc-dump/step_count.h)
// and the counters give per pixel, over the whole call, the instructions of each, the
// routine's accesses to its span frame and the loop's accesses to its stack.
//   case: 0 plain, 1 linear, 2 linear+alpha (hand_spans.h); width: pixels per span, 8 rows;
//   texture: log2 of the texture's side.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <map>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "spancc/span_frame.h"
#include "tests/spancc/support/span_model.h"
#include "tests/spancc_back/back_support.h"
#include "tools/bench-spancc/bench_scene.h"
#include "tools/bench-spancc/bench_spancc.h"
#include "tools/bench-spancc/hand_spans.h"
#ifdef SPANCC_BENCH_STEP_COUNT
#include "tools/spancc-dump/step_count.h"
#endif

using namespace spancc;

namespace {

struct Buffers {
  std::vector<uint8_t> color, depth;
};

Buffers save(const SpanScene& s) { return {s.color, s.depth}; }

void restore(SpanScene& s, const Buffers& b) {
  memcpy(s.color.data(), b.color.data(), b.color.size());
  memcpy(s.depth.data(), b.depth.data(), b.depth.size());
}

// Where two sets of buffers first differ, or "".
std::string differ(const Buffers& a, const Buffers& b, uint32_t width) {
  const std::vector<uint8_t>* va[2] = {&a.color, &a.depth};
  const std::vector<uint8_t>* vb[2] = {&b.color, &b.depth};
  const char* names[2] = {"colour", "depth"};
  const uint32_t bytes[2] = {4, 2};
  for (int k = 0; k < 2; k++)
    for (size_t i = 0; i < va[k]->size(); i++)
      if ((*va[k])[i] != (*vb[k])[i]) {
        size_t px = i / bytes[k];
        char buf[160];
        snprintf(buf, sizeof buf, "%s byte %zu (row %zu, pixel %zu): %02x against %02x", names[k], i,
                 px / width, px % width, (*va[k])[i], (*vb[k])[i]);
        return buf;
      }
  return "";
}

void BM_HandWritten(benchmark::State& st) {
  const HandLoop& hand = kHandLoops[st.range(0)];
  const uint32_t width = (uint32_t)st.range(1), log2Size = (uint32_t)st.range(2);
  const SpanKey key = demo_key(hand.key);
  st.SetLabel(hand.key);
  if (!key.b[SK_ONE]) {
    bench_fail(st, std::string("no demo key named ") + hand.key);
    return;
  }
  BenchScene w(key, width, 8, log2Size);
  SpanScene& s = w.s;
  ExecBlock exec;
  CompiledKey c = span_compile_key(key);
  SpanFunction f = exec.load(c.code);
  if (!f) {
    bench_fail(st, "no routine");
    return;
  }
  std::vector<uint8_t> frame(SPAN_LIST_FRAME_OFFSET);
  uint32_t params[SPAN_PARAMS_WORDS];
  auto compiled = [&] {
    memcpy(frame.data() + SPAN_FRAME_HEADER_SIZE, s.params, sizeof s.params);
    f(frame.data());
  };
  const Buffers fresh = save(s);
  compiled();
  const Buffers byRoutine = save(s);
  restore(s, fresh);
  hand.run(s.params);
  const Buffers byHand = save(s);
  restore(s, fresh);
  memcpy(params, s.params, sizeof params);
  span_model_run(key, params);
  const Buffers byModel = save(s);
  if (byRoutine.color == fresh.color) {
    bench_fail(st, "the routine drew nothing");
    return;
  }
  std::string d = differ(byRoutine, byHand, width);
  if (!d.empty()) {
    bench_fail(st, "routine and hand-written loop differ: " + d);
    return;
  }
  d = differ(byRoutine, byModel, width);
  if (!d.empty()) {
    bench_fail(st, "routine and reference model differ: " + d);
    return;
  }
#ifdef SPANCC_BENCH_STEP_COUNT
  {
    // Counted once per case (the function runs several times while the library sizes its
    // iterations), on 2 spans of 32 and of 96 pixels: the difference over the 128 extra
    // pixels is the cost of a pixel in the loop.
    static std::map<std::string, std::array<double, 4>> cache;
    const std::string id = std::string(hand.key) + "/" + std::to_string(log2Size);
    if (!cache.count(id)) {
      StepCounts r[2], l[2];
      std::string why;
      for (int i = 0; i < 2 && why.empty(); i++) {
        BenchScene small(key, i ? 96 : 32, 2, log2Size);
        std::vector<uint8_t> f2(SPAN_LIST_FRAME_OFFSET);
        memcpy(f2.data() + SPAN_FRAME_HEADER_SIZE, small.s.params, sizeof small.s.params);
        why = span_step_count(f, (const void*)f, (uint32_t)c.code.size(), f2.data(), &r[i]);
        small.s.depth.assign(small.s.depth.size(), 0xFF);
        struct Call {
          HandSpan run;
          const uint32_t* params;
          static void go(void* p) { ((Call*)p)->run(((Call*)p)->params); }
        } call{hand.run, small.s.params};
        if (why.empty()) why = step_count_call(Call::go, &call, nullptr, &l[i]);
      }
      if (!why.empty()) {
        bench_fail(st, "counting instructions: " + why);
        return;
      }
      auto d = [](uint64_t a, uint64_t b) { return ((double)b - (double)a) / 128.0; };
      cache[id] = {d(r[0].instructions, r[1].instructions), d(r[0].frameAccesses, r[1].frameAccesses),
                   d(l[0].instructions, l[1].instructions), d(l[0].stack, l[1].stack)};
    }
    const std::array<double, 4>& n = cache[id];
    st.counters["compiled_insn/px"] = n[0];
    st.counters["compiled_frame/px"] = n[1];
    st.counters["hand_insn/px"] = n[2];
    st.counters["hand_stack/px"] = n[3];
  }
#endif
  using Clock = std::chrono::steady_clock;
  Clock::duration tc{}, th{};
  for (auto _ : st) {
    restore(s, fresh);
    auto t0 = Clock::now();
    compiled();
    auto t1 = Clock::now();
    benchmark::ClobberMemory();
    restore(s, fresh);
    auto t2 = Clock::now();
    hand.run(s.params);
    auto t3 = Clock::now();
    benchmark::ClobberMemory();
    tc += t1 - t0;
    th += t3 - t2;
  }
  const double px = (double)w.pixels * (double)st.iterations();
  const double nc = std::chrono::duration<double, std::nano>(tc).count() / px;
  const double nh = std::chrono::duration<double, std::nano>(th).count() / px;
  st.counters["compiled_ns/px"] = nc;
  st.counters["hand_ns/px"] = nh;
  st.counters["compiled/hand"] = nc / nh;
}

void hand_cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"case", "width", "texture"});
  for (int c = 0; c < 3; c++) {
    b->Args({c, 128, 4});                // the short spans and small textures of the demo's scenes
    b->Args({c, 208, 6});                // whole rows of the target, a 64 x 64 texture
    if (c) b->Args({c, 208, 8});         // whole rows, 256 x 256 texels: 256 KB, beyond a first-level cache
  }
}
BENCHMARK(BM_HandWritten)->Apply(hand_cases);

}  // namespace
