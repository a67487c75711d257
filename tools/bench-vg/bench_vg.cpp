// Fill rate of the vector engine on a 208x176 surface: glyph-sized blocky outlines and one
// large self-intersecting star, with and without antialiasing. The rate counts the pixels
// a fill writes (those its coverage reaches), measured once per shape before timing.
//
// With cairo present the same outlines (the same 24.8 device vertices, non-zero rule) are
// also filled into a cairo image surface of the same size, with cairo's default, fast and
// no antialiasing. Each cairo case reports how far its coverage lies from ours (mean absolute
// difference over the pixels either covers, and the count differing by more than 32 levels),
// and the run ends with a table of our time against cairo's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "vg/vg.h"

#ifdef VG_BENCH_CAIRO
#include <cairo.h>
#endif

namespace {

constexpr int kWidth = 208, kHeight = 176;

Fixed fx(double v) { return static_cast<Fixed>(v * 65536.0); }

struct Point {
  Fixed x, y;
};
typedef std::vector<Point> Contour;  // closed
typedef std::vector<Contour> Outline;   // one fill
typedef std::vector<Outline> Shape;     // fills in order

// The outline of a blocky "A" in font units (38 wide, 38 high, y up).
const double kGlyphA[][2] = {{6, 0},  {6, 19},  {32, 19}, {32, 0},  {38, 0}, {38, 32},
                             {32, 32}, {32, 38}, {6, 38},  {6, 32}, {0, 32}, {0, 0}};
const double kGlyphCounter[][2] = {{32, 32}, {32, 25}, {6, 25}, {6, 32}};

// 48 glyphs of about 12 pixels, in a grid over the surface, one fill each.
Shape glyphs() {
  const double s = 12.0 / 38.0;
  Shape shape;
  for (int gy = 0; gy < 6; ++gy)
    for (int gx = 0; gx < 8; ++gx) {
      double ox = 6 + gx * 25.3 + 0.37 * gy, oy = 20 + gy * 27.1;
      Contour outer, counter;
      for (const auto& p : kGlyphA) outer.push_back({fx(ox + p[0] * s), fx(oy - p[1] * s)});
      for (const auto& p : kGlyphCounter) counter.push_back({fx(ox + p[0] * s), fx(oy - p[1] * s)});
      shape.push_back({outer, counter});
    }
  return shape;
}

// A 17-pointed star {17/7} filling most of the surface.
Shape star() {
  Contour c;
  for (int i = 0; i < 17; ++i) {
    double a = 6.283185307179586 * 7 * i / 17;
    c.push_back({fx(104 + 86 * std::sin(a)), fx(88 - 86 * std::cos(a))});
  }
  return {{c}};
}

const Shape& shape_of(int which) {
  static const Shape g = glyphs(), s = star();
  return which == 0 ? g : s;
}

void draw_vg(VgContext* ctx, const Shape& shape) {
  for (const Outline& o : shape) {
    vg_begin_path(ctx, 0);
    for (const Contour& c : o) {
      vg_move_to(ctx, c[0].x, c[0].y, 1);
      for (size_t i = 1; i < c.size(); ++i) vg_line_to(ctx, c[i].x, c[i].y, 1);
      vg_close_path(ctx);
    }
    vg_fill_path(ctx);
  }
}

struct Scene {
  std::vector<uint32_t> pixels = std::vector<uint32_t>(kWidth * kHeight);
  VgContext* ctx = vg_create(nullptr, nullptr, nullptr, 0x4000);
  ~Scene() { vg_destroy(ctx); }
};

// Our coverage of a shape: white fills on a transparent surface leave the coverage in the
// alpha byte.
std::vector<uint8_t> vg_coverage(const Shape& shape, int antialias) {
  Scene s;
  vg_begin_frame(s.ctx, s.pixels.data(), kWidth, kHeight, antialias, 1, 1);
  vg_set_paint_color(s.ctx, 0, FIXED_ONE, FIXED_ONE, FIXED_ONE);
  draw_vg(s.ctx, shape);
  std::vector<uint8_t> cov(s.pixels.size());
  for (size_t i = 0; i < cov.size(); ++i) cov[i] = static_cast<uint8_t>(s.pixels[i] >> 24);
  return cov;
}

void run_vg(benchmark::State& state, int which) {
  const Shape& shape = shape_of(which);
  const int antialias = static_cast<int>(state.range(0));
  const std::vector<uint8_t> cov = vg_coverage(shape, antialias);
  const int pixels = static_cast<int>(cov.size() - std::count(cov.begin(), cov.end(), 0));
  Scene s;
  for (auto _ : state) {
    vg_begin_frame(s.ctx, s.pixels.data(), kWidth, kHeight, antialias, 1, 1);
    vg_set_paint_color(s.ctx, 0, 0x8000, FIXED_ONE, 0x4000);
    draw_vg(s.ctx, shape);
    benchmark::DoNotOptimize(s.pixels.data());
    benchmark::ClobberMemory();
  }
  state.counters["pixels"] = pixels;
  state.counters["pixels/s"] = benchmark::Counter(static_cast<double>(pixels) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}

void BM_Glyphs(benchmark::State& state) { run_vg(state, 0); }
void BM_Star(benchmark::State& state) { run_vg(state, 1); }

BENCHMARK(BM_Glyphs)->ArgName("antialias")->Arg(1)->Arg(0);
BENCHMARK(BM_Star)->ArgName("antialias")->Arg(1)->Arg(0);

#ifdef VG_BENCH_CAIRO

// The vertices as cairo sees them: the 24.8 device coordinates our rasteriser receives.
double to_device(Fixed v) { return static_cast<double>(v >> 8) / 256.0; }

void draw_cairo(cairo_t* cr, const Shape& shape) {
  for (const Outline& o : shape) {
    for (const Contour& c : o) {
      cairo_move_to(cr, to_device(c[0].x), to_device(c[0].y));
      for (size_t i = 1; i < c.size(); ++i) cairo_line_to(cr, to_device(c[i].x), to_device(c[i].y));
      cairo_close_path(cr);
    }
    cairo_fill(cr);
  }
}

struct CairoScene {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  explicit CairoScene(cairo_antialias_t aa) {
    cairo_set_antialias(cr, aa);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  }
  ~CairoScene() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

std::vector<uint8_t> cairo_coverage(const Shape& shape, cairo_antialias_t aa) {
  CairoScene s(aa);
  cairo_set_source_rgb(s.cr, 1, 1, 1);
  draw_cairo(s.cr, shape);
  cairo_surface_flush(s.surface);
  const unsigned char* data = cairo_image_surface_get_data(s.surface);
  const int stride = cairo_image_surface_get_stride(s.surface);
  std::vector<uint8_t> cov(kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      cov[y * kWidth + x] = static_cast<uint8_t>(reinterpret_cast<const uint32_t*>(data + y * stride)[x] >> 24);
  return cov;
}

const cairo_antialias_t kCairoModes[] = {CAIRO_ANTIALIAS_NONE, CAIRO_ANTIALIAS_DEFAULT, CAIRO_ANTIALIAS_FAST};

void run_cairo(benchmark::State& state, int which) {
  const Shape& shape = shape_of(which);
  const int mode = static_cast<int>(state.range(0));
  const cairo_antialias_t aa = kCairoModes[mode];
  // Ours without antialiasing against cairo's none, with it against both of cairo's.
  const std::vector<uint8_t> theirs = cairo_coverage(shape, aa), ours = vg_coverage(shape, mode != 0);
  int union_count = 0, far = 0, pixels = 0;
  double diff = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    pixels += theirs[i] != 0;
    if (!ours[i] && !theirs[i]) continue;
    ++union_count;
    const int d = std::abs(ours[i] - theirs[i]);
    diff += d;
    far += d > 32;
  }
  CairoScene s(aa);
  for (auto _ : state) {
    cairo_set_source_rgb(s.cr, 0.5, 1.0, 0.25);
    draw_cairo(s.cr, shape);
    cairo_surface_flush(s.surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(s.surface));
    benchmark::ClobberMemory();
  }
  state.counters["pixels"] = pixels;
  state.counters["pixels/s"] = benchmark::Counter(static_cast<double>(pixels) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
  state.counters["cov_mean_diff"] = union_count ? diff / union_count : 0.0;
  state.counters["cov_off_32"] = far;
}

void BM_CairoGlyphs(benchmark::State& state) { run_cairo(state, 0); }
void BM_CairoStar(benchmark::State& state) { run_cairo(state, 1); }

// Argument: 0 no antialiasing, 1 cairo's default, 2 CAIRO_ANTIALIAS_FAST.
BENCHMARK(BM_CairoGlyphs)->ArgName("cairo_aa")->Arg(1)->Arg(2)->Arg(0);
BENCHMARK(BM_CairoStar)->ArgName("cairo_aa")->Arg(1)->Arg(2)->Arg(0);

// Prints what the console reporter prints, then a table of our CPU time per frame against
// cairo's (the median over repetitions where there are several).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) times_[r.benchmark_name()].push_back(r.GetAdjustedCPUTime());
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-8s %-6s %12s %12s %8s %12s %8s\n", "shape", "aa", "ours (ns)", "cairo (ns)", "ratio",
                "cairo fast", "ratio");
    const char* shapes[] = {"Glyphs", "Star"};
    for (const char* sh : shapes) {
      for (int aa = 1; aa >= 0; --aa) {
        const double ours = median("BM_" + std::string(sh) + "/antialias:" + std::to_string(aa));
        const double peer = median("BM_Cairo" + std::string(sh) + "/cairo_aa:" + std::to_string(aa));
        const double fast = aa ? median("BM_Cairo" + std::string(sh) + "/cairo_aa:2") : 0;
        if (ours <= 0 || peer <= 0) continue;
        std::printf("%-8s %-6s %12.0f %12.0f %8.2f", sh, aa ? "16x" : "none", ours, peer, ours / peer);
        if (fast > 0)
          std::printf(" %12.0f %8.2f\n", fast, ours / fast);
        else
          std::printf("\n");
      }
    }
    std::printf("ratio = our time / cairo's time (below 1: we are faster)\n");
  }

 private:
  double median(const std::string& name) {
    auto it = times_.find(name);
    if (it == times_.end() || it->second.empty()) return 0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  std::map<std::string, std::vector<double>> times_;
};

#endif

}  // namespace

int main(int argc, char** argv) {
  bool console = true;  // the ratio table goes with the console output only
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind("--benchmark_format=", 0) == 0) console = std::string(argv[i]) == "--benchmark_format=console";
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
#ifdef VG_BENCH_CAIRO
  if (console) {
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
#else
  (void)console;
  benchmark::RunSpecifiedBenchmarks();
#endif
  benchmark::Shutdown();
  return 0;
}
