// Fill rate of the vector engine on a 208x176 surface: glyph-sized blocky outlines and one
// large self-intersecting star, with and without antialiasing. The rate counts the pixels
// a fill writes (those its coverage reaches), measured once per shape before timing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "vg/vg.h"

namespace {

constexpr int kWidth = 208, kHeight = 176;

Fixed fx(double v) { return static_cast<Fixed>(v * 65536.0); }

// The outline of a blocky "A" in font units (38 wide, 38 high, y up).
const double kGlyphA[][2] = {{6, 0},  {6, 19},  {32, 19}, {32, 0},  {38, 0}, {38, 32},
                             {32, 32}, {32, 38}, {6, 38},  {6, 32}, {0, 32}, {0, 0}};
const double kGlyphCounter[][2] = {{32, 32}, {32, 25}, {6, 25}, {6, 32}};

struct Scene {
  std::vector<uint32_t> pixels = std::vector<uint32_t>(kWidth * kHeight);
  VgContext* ctx = vg_create(nullptr, nullptr, nullptr, 0x4000);
  ~Scene() { vg_destroy(ctx); }
};

// 48 glyphs of about 12 pixels, in a grid over the surface.
void draw_glyphs(VgContext* ctx) {
  const double s = 12.0 / 38.0;
  for (int gy = 0; gy < 6; ++gy)
    for (int gx = 0; gx < 8; ++gx) {
      double ox = 6 + gx * 25.3 + 0.37 * gy, oy = 20 + gy * 27.1;
      vg_begin_path(ctx, 0);
      vg_move_to(ctx, fx(ox + kGlyphA[0][0] * s), fx(oy - kGlyphA[0][1] * s), 1);
      for (size_t i = 1; i < sizeof(kGlyphA) / sizeof(kGlyphA[0]); ++i)
        vg_line_to(ctx, fx(ox + kGlyphA[i][0] * s), fx(oy - kGlyphA[i][1] * s), 1);
      vg_close_path(ctx);
      vg_move_to(ctx, fx(ox + kGlyphCounter[0][0] * s), fx(oy - kGlyphCounter[0][1] * s), 1);
      for (size_t i = 1; i < 4; ++i) vg_line_to(ctx, fx(ox + kGlyphCounter[i][0] * s), fx(oy - kGlyphCounter[i][1] * s), 1);
      vg_close_path(ctx);
      vg_fill_path(ctx);
    }
}

// A 17-pointed star {17/7} filling most of the surface.
void draw_star(VgContext* ctx) {
  vg_begin_path(ctx, 0);
  for (int i = 0; i < 17; ++i) {
    double a = 6.283185307179586 * 7 * i / 17;
    Fixed x = fx(104 + 86 * std::sin(a)), y = fx(88 - 86 * std::cos(a));
    if (i == 0)
      vg_move_to(ctx, x, y, 1);
    else
      vg_line_to(ctx, x, y, 1);
  }
  vg_close_path(ctx);
  vg_fill_path(ctx);
}

int covered_pixels(void (*draw)(VgContext*), int antialias) {
  Scene s;
  vg_begin_frame(s.ctx, s.pixels.data(), kWidth, kHeight, antialias, 1, 1);
  vg_set_paint_color(s.ctx, 0, FIXED_ONE, FIXED_ONE, FIXED_ONE);
  draw(s.ctx);
  int n = 0;
  for (uint32_t p : s.pixels) n += p != 0;
  return n;
}

void run(benchmark::State& state, void (*draw)(VgContext*)) {
  const int antialias = static_cast<int>(state.range(0));
  const int pixels = covered_pixels(draw, antialias);
  Scene s;
  for (auto _ : state) {
    vg_begin_frame(s.ctx, s.pixels.data(), kWidth, kHeight, antialias, 1, 1);
    vg_set_paint_color(s.ctx, 0, 0x8000, FIXED_ONE, 0x4000);
    draw(s.ctx);
    benchmark::DoNotOptimize(s.pixels.data());
    benchmark::ClobberMemory();
  }
  state.counters["pixels"] = pixels;
  state.counters["pixels/s"] = benchmark::Counter(static_cast<double>(pixels) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}

void BM_Glyphs(benchmark::State& state) { run(state, draw_glyphs); }
void BM_Star(benchmark::State& state) { run(state, draw_star); }

BENCHMARK(BM_Glyphs)->ArgName("antialias")->Arg(1)->Arg(0);
BENCHMARK(BM_Star)->ArgName("antialias")->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
