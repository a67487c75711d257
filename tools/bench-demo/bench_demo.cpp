// demo_bench: plays one pass of the script headless with the clock stepped at 30 frames per
// second, as the capture tool does, and times the frames of each scene as one benchmark.
// The scenes run in script order on one demo, so every scene sees the state its
// predecessors leave. After the runs it prints the frames per second of each scene, the
// median scene and the slowest one.
//
//   demo_bench [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "demo/alloc.h"
#include "demo/demo.h"

namespace {

constexpr double kRate = 30.0;

struct Scene {
  const char* name;
  double start, end;  // seconds of the script
};

const Scene kScenes[] = {
    {"1 dawn", 0.0, 43.9},          {"2 lilac", 43.9, 54.8},     {"3 ember", 54.8, 65.85},
    {"4 three", 65.85, 76.83},      {"5 drift", 76.83, 87.8},    {"6 flock", 87.8, 98.78},
    {"7 aurora", 98.78, 123.66},    {"8 lattice", 123.66, 145.42}, {"9 rain", 145.42, 156.07},
    {"10 noon", 156.07, 178.09},    {"11 greetings", 178.09, 205.0},
};
constexpr int kSceneCount = sizeof kScenes / sizeof kScenes[0];

DemoState* g_demo = nullptr;
int64_t g_next = 0;  // the next frame to play: frame k is shown at k / kRate seconds
double g_fps[kSceneCount];

int64_t first_frame_at(double t) { return static_cast<int64_t>(t * kRate - 1e-9) + 1; }

void play(int64_t frame) {
  FrameControls c;
  std::memset(&c, 0, sizeof c);
  bool restart = false;
  demo_frame(g_demo, &c, static_cast<double>(frame) / kRate, &restart);
}

void BM_Scene(benchmark::State& state) {
  const int i = static_cast<int>(state.range(0));
  if (!g_demo) g_demo = demo_create(208, 176, false);
  // Frames before the scene (a scene that runs on its own) are played untimed.
  while (g_next < first_frame_at(kScenes[i].start)) play(g_next++);
  double seconds = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    const auto before = std::chrono::steady_clock::now();
    play(g_next++);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    ++frames;
  }
  g_fps[i] = seconds > 0 ? frames / seconds : 0;
  state.counters["fps"] = g_fps[i];
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 0; i < kSceneCount; ++i) {
    const int64_t frames = first_frame_at(kScenes[i].end) - first_frame_at(kScenes[i].start);
    benchmark::RegisterBenchmark((std::string("scene ") + kScenes[i].name).c_str(), BM_Scene)
        ->Arg(i)
        ->Iterations(frames)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::vector<std::pair<double, const char*>> ran;
  for (int i = 0; i < kSceneCount; ++i)
    if (g_fps[i] > 0) ran.push_back({g_fps[i], kScenes[i].name});
  if (ran.empty()) return 0;
  std::printf("\nframes per second per scene (30 fps stepped clock, 208 x 176):\n");
  for (const auto& r : ran) std::printf("  %-14s %9.1f\n", r.second, r.first);
  std::sort(ran.begin(), ran.end());
  std::printf("median scene   %9.1f\nslowest scene  %9.1f  (%s)\n", ran[ran.size() / 2].first,
              ran.front().first, ran.front().second);
  demo_destroy(g_demo);
  return 0;
}
