// Scanline fill: exact spans of simple shapes, fill rules, clipping, batching, the edge
// table limits, and the antialiased coverage of random polygons against the exact area.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <tuple>

#include "tests/vg/vg_fixture.h"

namespace vg {

using namespace vgtest;

namespace {

struct SpanLog {
  std::vector<VgSpan> spans;
  std::vector<int> batches;
  static void capture(VgRasterState*, void* user, const VgSpan* s, int n) {
    SpanLog* log = static_cast<SpanLog*>(user);
    log->batches.push_back(n);
    log->spans.insert(log->spans.end(), s, s + n);
  }
  std::vector<std::tuple<int, int, int, int>> rows() const {  // (row, x, length, coverage)
    std::vector<std::tuple<int, int, int, int>> out;
    for (const VgSpan& s : spans) out.emplace_back(s.row, s.x, s.length, s.coverage);
    return out;
  }
};

typedef std::vector<std::pair<double, double>> Poly;

// Drives the rasteriser directly with edges in pixels.
class Raster {
 public:
  VgRasterState st;
  SpanLog log;
  std::vector<uint8_t> mem = std::vector<uint8_t>(1 << 16);

  void begin(int w, int h, bool aa, bool even_odd) {
    std::memset(&st, 0, sizeof(st));
    raster_begin_frame(&st, w, h);
    st.antialias = aa;
    st.even_odd = even_odd;
  }
  void prepare() {
    ASSERT_EQ(raster_prepare(&st, mem.data(), static_cast<int32_t>(mem.size())), 0);
    st.span_fn = SpanLog::capture;
    st.span_user = &log;
  }
  void poly(const Poly& p) {
    for (size_t i = 0; i < p.size(); ++i) {
      const auto& a = p[i];
      const auto& b = p[(i + 1) % p.size()];
      ASSERT_EQ(raster_add_edge(&st, static_cast<int32_t>(std::lround(a.first * 256)),
                                static_cast<int32_t>(std::lround(a.second * 256)),
                                static_cast<int32_t>(std::lround(b.first * 256)),
                                static_cast<int32_t>(std::lround(b.second * 256)), 1),
                0);
    }
  }
  void fill(int w, int h, bool aa, bool even_odd, const std::vector<Poly>& polys) {
    begin(w, h, aa, even_odd);
    prepare();
    for (const Poly& p : polys) poly(p);
    raster_render(&st);
  }
  std::vector<int> coverage(int w, int h) const {
    std::vector<int> c(w * h, 0);
    for (const VgSpan& s : log.spans)
      for (int k = 0; k < s.length; ++k) c[s.row * w + s.x + k] = s.coverage;
    return c;
  }
};

Poly rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

TEST(VgRaster, RectangleSpansWholeAndHalfPixel) {
  Raster r;
  r.fill(16, 8, true, false, {rect(2, 2, 6, 5)});
  EXPECT_EQ(r.log.rows(), (std::vector<std::tuple<int, int, int, int>>{{2, 2, 4, 255}, {3, 2, 4, 255}, {4, 2, 4, 255}}));

  Raster h;
  h.fill(16, 8, true, false, {rect(2.5, 2, 6.5, 5)});
  std::vector<std::tuple<int, int, int, int>> want;
  for (int row = 2; row <= 4; ++row) {
    want.emplace_back(row, 2, 1, 127);
    want.emplace_back(row, 3, 3, 255);
    want.emplace_back(row, 6, 1, 127);
  }
  EXPECT_EQ(h.log.rows(), want);

  // Without antialiasing the whole-pixel rectangle is the same.
  Raster n;
  n.fill(16, 8, false, false, {rect(2, 2, 6, 5)});
  EXPECT_EQ(n.log.rows(), (std::vector<std::tuple<int, int, int, int>>{{2, 2, 4, 255}, {3, 2, 4, 255}, {4, 2, 4, 255}}));
}

TEST(VgRaster, SingleSampleUsesTheLowerRightCorner) {
  struct Case {
    double left;
    int first_pixel;
  } cases[] = {{3.8, 3}, {4.0, 4}, {3.0, 3}, {4.01, 4}};
  for (const Case& c : cases) {
    Raster r;
    r.fill(16, 4, false, false, {rect(c.left, 0, 10, 4)});
    ASSERT_FALSE(r.log.spans.empty());
    for (const VgSpan& s : r.log.spans) {
      EXPECT_EQ(s.x, c.first_pixel) << c.left;
      EXPECT_EQ(s.x + s.length, 10) << c.left;
    }
  }
}

TEST(VgRaster, SingleSampleShapeCrossingTheLeftClip) {
  // An edge whose crossing lies left of the clip is counted once, so the fill stops at the right side.
  Raster r;
  r.fill(16, 4, false, false, {{{-3.5, 0}, {5, 0}, {5, 4}, {-6, 4}}});
  ASSERT_EQ(r.log.spans.size(), 4u);
  for (const VgSpan& s : r.log.spans) {
    EXPECT_EQ(s.x, 0);
    EXPECT_EQ(s.length, 5);
    EXPECT_EQ(s.coverage, 255);
  }
}

TEST(VgRaster, NonZeroAgainstEvenOdd) {
  for (bool aa : {true, false}) {
    Raster nz, eo;
    const std::vector<Poly> squares = {rect(2, 2, 10, 10), rect(6, 6, 14, 14)};
    nz.fill(16, 16, aa, false, squares);
    eo.fill(16, 16, aa, true, squares);
    auto a = nz.coverage(16, 16), b = eo.coverage(16, 16);
    EXPECT_EQ(a[8 * 16 + 8], 255) << aa;
    EXPECT_EQ(b[8 * 16 + 8], 0) << aa;
    EXPECT_EQ(a[3 * 16 + 3], 255) << aa;
    EXPECT_EQ(b[3 * 16 + 3], 255) << aa;
    EXPECT_EQ(b[12 * 16 + 12], 255) << aa;
  }
  // Opposite directions cancel under non-zero too.
  Raster opp;
  Poly second = rect(6, 6, 14, 14);
  std::reverse(second.begin(), second.end());
  opp.fill(16, 16, true, false, {rect(2, 2, 10, 10), second});
  EXPECT_EQ(opp.coverage(16, 16)[8 * 16 + 8], 0);
}

TEST(VgRaster, SpansComeInOrderAndInBatchesOfSixteen) {
  Raster r;
  std::vector<Poly> teeth;
  for (int i = 0; i < 20; ++i) teeth.push_back(rect(2 + 3 * i, 1, 3 + 3 * i, 2));  // one row, 20 runs
  r.fill(64, 4, true, false, teeth);
  ASSERT_EQ(r.log.spans.size(), 20u);
  EXPECT_EQ(r.log.batches, (std::vector<int>{16, 4}));
  for (size_t i = 0; i < r.log.spans.size(); ++i) {
    EXPECT_EQ(r.log.spans[i].x, 2 + 3 * static_cast<int>(i));
    EXPECT_EQ(r.log.spans[i].length, 1);
  }
}

TEST(VgRaster, ClipQuadAndOutsidePaths) {
  Raster r;
  r.begin(32, 32, true, false);
  const int32_t xs[4] = {8 * 256, 20 * 256, 20 * 256, 8 * 256}, ys[4] = {4 * 256, 4 * 256, 12 * 256, 12 * 256};
  raster_set_clip_quad(&r.st, xs, ys);
  EXPECT_EQ(r.st.clip_min_x, 8);
  EXPECT_EQ(r.st.clip_max_y, 12);
  r.prepare();
  r.poly(rect(22, 2, 30, 30));  // right of the clip
  r.poly(rect(0, 14, 30, 20));  // below it
  raster_render(&r.st);
  EXPECT_TRUE(r.log.batches.empty());

  Raster in;
  in.begin(32, 32, true, false);
  raster_set_clip_quad(&in.st, xs, ys);
  in.prepare();
  in.poly(rect(0, 0, 32, 32));
  raster_render(&in.st);
  auto c = in.coverage(32, 32);
  int total = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      bool inside = x >= 8 && x < 20 && y >= 4 && y < 12;
      EXPECT_EQ(c[y * 32 + x], inside ? 255 : 0) << x << "," << y;
      total += c[y * 32 + x];
    }
  EXPECT_EQ(total, 255 * 12 * 8);

  // A clip quadrilateral that is not axis-aligned: a diamond.
  Raster d;
  d.begin(32, 32, true, false);
  const int32_t dx[4] = {16 * 256, 26 * 256, 16 * 256, 6 * 256}, dy[4] = {4 * 256, 14 * 256, 24 * 256, 14 * 256};
  raster_set_clip_quad(&d.st, dx, dy);
  d.prepare();
  d.poly(rect(0, 0, 32, 32));
  raster_render(&d.st);
  auto dc = d.coverage(32, 32);
  double area = 0;
  for (int v : dc) area += v / 255.0;
  EXPECT_NEAR(area, 200.0, 2.0);  // the diamond's area
  EXPECT_EQ(dc[14 * 32 + 16], 255);
  EXPECT_EQ(dc[5 * 32 + 8], 0);
}

TEST(VgRaster, EdgeTableLimits) {
  VgRasterState st;
  std::memset(&st, 0, sizeof(st));
  raster_begin_frame(&st, 32, 32);
  std::vector<uint8_t> mem(4 * 32 + 32 + 36 * 6);
  EXPECT_EQ(raster_prepare(&st, mem.data(), static_cast<int32_t>(mem.size())), -1);  // room for 6 edges
  mem.resize(4 * 32 + 32 + 36 * 8);
  ASSERT_EQ(raster_prepare(&st, mem.data(), static_cast<int32_t>(mem.size())), 0);
  EXPECT_EQ(st.edge_capacity, 8);
  EXPECT_EQ(st.edge_count, 1);  // of the four clip edges only the left one is stored
  for (int i = 0; i < 7; ++i) EXPECT_EQ(raster_add_edge(&st, 256, 256 * i, 512, 256 * (i + 1), 1), 0);
  EXPECT_EQ(raster_add_edge(&st, 256, 0, 512, 256, 1), -1);
  EXPECT_EQ(raster_add_edge(&st, 0, 0, 0, 0, 1), -1);
}

// The step per sub-scanline is (width * 256) / height truncated, the sign of the width; it
// takes a 32-bit division below 2^24 (24.8) and a 64-bit one above: widths on both sides of
// that bound, and steps too large for an int32, which stay at its largest value.
TEST(VgRaster, EdgeStepsOnBothSidesOfTheDivisionWidth) {
  const int32_t widths[] = {1, 255, 0x00FFFFFF, 0x01000000, 0x01000001, 0x7FFFF000};
  const int32_t heights[] = {16, 48, 17 * 16, 31 * 16};  // 24.8, whole sub-scanlines: 1, 3, 17 and 31
  for (int32_t w : widths)
    for (int32_t h : heights)
      for (int dir = 0; dir < 2; ++dir) {
        VgRasterState st;
        std::memset(&st, 0, sizeof(st));
        raster_begin_frame(&st, 32, 32);
        std::vector<uint8_t> mem(1 << 12);
        ASSERT_EQ(raster_prepare(&st, mem.data(), static_cast<int32_t>(mem.size())), 0);
        const int32_t x0 = dir ? 256 + w : 256, x1 = dir ? 256 : 256 + w;  // top at x0
        const int before = st.edge_count;
        ASSERT_EQ(raster_add_edge(&st, x0, 256, x1, 256 + h, 1), 0);
        ASSERT_EQ(st.edge_count, before + 1) << w << " " << h;
        const uint64_t q = (static_cast<uint64_t>(w) * 256) / static_cast<uint32_t>(h >> 4);
        const int32_t mag = q > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(q);
        EXPECT_EQ(st.edges[before].dx, dir ? -mag : mag) << "width " << w << " height " << h;
      }
}

TEST(VgRaster, TableOverflowInAFillGrowsTheBufferAndRetries) {
  std::vector<uint32_t> px(64 * 64, 0xFF000000u);
  Errors::codes().clear();
  Errors::grow() = true;
  VgContext* ctx = vg_create(Errors::callback, nullptr, nullptr, 2048);
  vg_begin_frame(ctx, px.data(), 64, 64, 1, 1, 1);
  vg_set_paint_color(ctx, 0, FIXED_ONE, FIXED_ONE, FIXED_ONE);
  vg_begin_path(ctx, 0);
  vg_move_to(ctx, fx(32), fx(2), 1);
  for (int i = 1; i < 60; ++i) {
    double a = 6.283185307179586 * i / 60;
    vg_line_to(ctx, fx(32 + 30 * std::sin(a)), fx(32 - 30 * std::cos(a)), 1);
  }
  vg_close_path(ctx);
  vg_fill_path(ctx);
  EXPECT_FALSE(Errors::codes().empty());
  EXPECT_EQ(px[32 * 64 + 32], 0xFFFFFFFFu);
  EXPECT_EQ(px[1 * 64 + 1], 0xFF000000u);
  vg_destroy(ctx);
}

// ---- Coverage accuracy against the exact area ----

struct Edge {
  double x0, y0, x1, y1;
};

// Exact fraction of pixel (px, py) inside the polygon under the fill rule: between
// consecutive critical heights the covered width is linear in y, so the midpoint rule is exact.
// The pixel's rows may be shifted by oy to model where the samples sit.
double exact_coverage(const std::vector<Edge>& edges, bool even_odd, int px, int py_row, double oy = 0) {
  const double py = py_row + oy;
  std::vector<double> ys = {py, py + 1.0};
  auto add_y = [&](double y) {
    if (y > py && y < py + 1) ys.push_back(y);
  };
  for (const Edge& e : edges) {
    add_y(e.y0);
    if (e.y1 != e.y0) {
      for (double xc : {static_cast<double>(px), px + 1.0}) {
        double t = (xc - e.x0) / (e.x1 - e.x0);
        if (e.x1 != e.x0 && t > 0 && t < 1) add_y(e.y0 + t * (e.y1 - e.y0));
      }
    }
  }
  for (size_t i = 0; i < edges.size(); ++i)
    for (size_t j = i + 1; j < edges.size(); ++j) {
      const Edge &a = edges[i], &b = edges[j];
      double d = (a.x1 - a.x0) * (b.y1 - b.y0) - (a.y1 - a.y0) * (b.x1 - b.x0);
      if (d == 0) continue;
      double t = ((b.x0 - a.x0) * (b.y1 - b.y0) - (b.y0 - a.y0) * (b.x1 - b.x0)) / d;
      double u = ((b.x0 - a.x0) * (a.y1 - a.y0) - (b.y0 - a.y0) * (a.x1 - a.x0)) / d;
      if (t > 0 && t < 1 && u > 0 && u < 1) add_y(a.y0 + t * (a.y1 - a.y0));
    }
  std::sort(ys.begin(), ys.end());
  double area = 0;
  std::vector<std::pair<double, int>> cross;
  for (size_t k = 0; k + 1 < ys.size(); ++k) {
    double h = ys[k + 1] - ys[k];
    if (h <= 0) continue;
    double y = 0.5 * (ys[k] + ys[k + 1]);
    cross.clear();
    for (const Edge& e : edges) {
      double lo = std::min(e.y0, e.y1), hi = std::max(e.y0, e.y1);
      if (y < lo || y >= hi) continue;
      cross.emplace_back(e.x0 + (y - e.y0) / (e.y1 - e.y0) * (e.x1 - e.x0), e.y1 < e.y0 ? 1 : -1);
    }
    std::sort(cross.begin(), cross.end());
    int w = 0;
    double width = 0;
    for (size_t c = 0; c + 1 <= cross.size(); ++c) {
      w += cross[c].second;
      if (c + 1 == cross.size()) break;
      bool inside = even_odd ? (w & 1) != 0 : w != 0;
      if (!inside) continue;
      double a = std::max(cross[c].first, static_cast<double>(px));
      double b = std::min(cross[c + 1].first, px + 1.0);
      if (b > a) width += b - a;
    }
    area += width * h;
  }
  return area;
}

// The coverage 16 point samples give: sample k of pixel (px, py) at
// (px + aa_sample_x[k] / 65536, py + k / 16); an edge counts when the sample's height lies in
// [top, bottom) and the edge crosses that height left of the sample.
int sample_model(const std::vector<Edge>& edges, bool even_odd, int px, int py) {
  int inside = 0;
  for (int k = 0; k < 16; ++k) {
    double sx = px + aa_sample_x[k] / 65536.0, sy = py + k / 16.0;
    int w = 0;
    for (const Edge& e : edges) {
      double lo = std::min(e.y0, e.y1), hi = std::max(e.y0, e.y1);
      if (sy < lo || sy >= hi) continue;
      double xc = e.x0 + (sy - e.y0) / (e.y1 - e.y0) * (e.x1 - e.x0);
      if (xc < sx) w += e.y1 < e.y0 ? 1 : -1;
    }
    inside += even_odd ? (w & 1) : (w != 0);
  }
  return (inside * 255) >> 4;
}

struct Accuracy {
  double sum = 0, max = 0;
  long pixels = 0;
  double edge_sum = 0;
  long edge_pixels = 0;
  double bias = 0;       // signed error sum on edge pixels
  long model_pixels = 0;  // pixels compared with the 16-point sample model
  long model_off = 0;     // of those, pixels that differ from it
  int model_worst = 0;    // largest difference, in coverage units
  void merge(const Accuracy& o) {
    sum += o.sum;
    max = std::max(max, o.max);
    pixels += o.pixels;
    edge_sum += o.edge_sum;
    edge_pixels += o.edge_pixels;
    bias += o.bias;
    model_pixels += o.model_pixels;
    model_off += o.model_off;
    model_worst = std::max(model_worst, o.model_worst);
  }
};

SpanLog* g_log;

class VgCoverage : public VgFixture {
 protected:
  // Fills the polygon through the whole engine and compares every pixel with the exact area.
  void measure(const std::vector<FixedVec2>& pts, bool even_odd, Accuracy* acc) {
    static int (*real)(VgContext*, int);
    real = vg_prepare_fill_hook;
    ctx->hooks.prepare_fill_hook = [](VgContext* c, int rule) {
      int ok = real(c, rule);
      c->raster_state->span_fn = SpanLog::capture;
      c->raster_state->span_user = g_log;
      return ok;
    };
    SpanLog log;
    g_log = &log;
    vg_set_fill_rule(ctx, even_odd ? 0 : 1);
    vg_begin_path(ctx, 0);
    vg_move_to(ctx, pts[0].x, pts[0].y, 1);
    for (size_t i = 1; i < pts.size(); ++i) vg_line_to(ctx, pts[i].x, pts[i].y, 1);
    vg_close_path(ctx);
    vg_fill_path(ctx);
    std::vector<int> got(W * H, 0);
    int last_row = -1, last_end = -1;
    for (const VgSpan& s : log.spans) {
      if (s.row == last_row) {
        ASSERT_GE(s.x, last_end) << "spans of a row out of order";
      }
      last_row = s.row;
      last_end = s.x + s.length;
      for (int k = 0; k < s.length; ++k) got[s.row * W + s.x + k] = s.coverage;
    }
    std::vector<Edge> edges;
    for (size_t i = 0; i < pts.size(); ++i) {
      const FixedVec2 &a = pts[i], &b = pts[(i + 1) % pts.size()];
      edges.push_back({a.x / 65536.0, a.y / 65536.0, b.x / 65536.0, b.y / 65536.0});
    }
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        double exact = exact_coverage(edges, even_odd, x, y);
        double v = got[y * W + x] / 255.0;
        double err = std::fabs(v - exact);
        acc->sum += err;
        acc->max = std::max(acc->max, err);
        acc->pixels++;
        if (exact > 1e-9 && exact < 1 - 1e-9) {
          acc->edge_sum += err;
          acc->edge_pixels++;
          acc->bias += v - exact;
        }
        int model = sample_model(edges, even_odd, x, y);
        acc->model_pixels++;
        if (model != got[y * W + x]) {
          acc->model_off++;
          acc->model_worst = std::max(acc->model_worst, std::abs(model - got[y * W + x]));
        }
      }
  }
};

// Points on the grid the filler works on: x in 1/256 pixel, y in 1/16 pixel.
FixedVec2 grid_point(double x, double y) {
  return {static_cast<Fixed>(std::lround(x * 256)) * 256, static_cast<Fixed>(std::lround(y * 16)) * 4096};
}

TEST_F(VgCoverage, RandomPolygonsMatchExactAreaCoverage) {
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> pos(1.0, 31.0), unit(0.0, 1.0);
  struct Kind {
    const char* name;
    int count;
    bool even_odd;
  } kinds[] = {{"triangles", 40, false}, {"stars non-zero", 20, false}, {"stars even-odd", 20, true},
               {"slivers", 40, false}};
  Accuracy all;
  for (const Kind& k : kinds) {
    Accuracy acc;
    for (int n = 0; n < k.count; ++n) {
      std::vector<FixedVec2> pts;
      if (k.name[0] == 't') {
        for (int i = 0; i < 3; ++i) pts.push_back(grid_point(pos(rng), pos(rng)));
      } else if (k.name[0] == 's' && k.name[1] == 't') {
        static const int stars[][2] = {{5, 2}, {7, 2}, {7, 3}, {9, 4}};
        const int* s = stars[n % 4];
        double cx = 16 + 4 * (unit(rng) - 0.5), cy = 16 + 4 * (unit(rng) - 0.5), r = 8 + 6 * unit(rng);
        double rot = 6.283185307179586 * unit(rng);
        for (int i = 0; i < s[0]; ++i) {
          double a = rot + 6.283185307179586 * s[1] * i / s[0];
          pts.push_back(grid_point(cx + r * std::cos(a), cy + r * std::sin(a)));
        }
      } else {
        double x0 = pos(rng), y0 = pos(rng), x1 = pos(rng), y1 = pos(rng);
        double len = std::hypot(x1 - x0, y1 - y0);
        if (len < 8) {
          --n;
          continue;
        }
        double w = 0.05 + 0.45 * unit(rng), t = unit(rng);
        double mx = x0 + t * (x1 - x0) - (y1 - y0) / len * w, my = y0 + t * (y1 - y0) + (x1 - x0) / len * w;
        pts = {grid_point(x0, y0), grid_point(mx, my), grid_point(x1, y1)};
      }
      measure(pts, k.even_odd, &acc);
    }
    double mean = acc.sum / acc.pixels, edge_mean = acc.edge_sum / acc.edge_pixels;
    std::printf("[coverage] %-15s pixels %6ld  mean error %.5f  edge pixels %5ld: mean %.5f bias %+.5f  max %.4f  "
                "off the sample model %ld (worst %d)\n",
                k.name, acc.pixels, mean, acc.edge_pixels, edge_mean, acc.bias / acc.edge_pixels, acc.max,
                acc.model_off, acc.model_worst);
    // One sample is 1/16 of a pixel: on edge pixels the mean error stays well below that and
    // shows no bias; pixels differ from the exact 16-point model only where an edge passes
    // within rounding of a sample point, and then by one sample.
    EXPECT_LT(edge_mean, 1.0 / 24) << k.name;
    EXPECT_LT(std::fabs(acc.bias / acc.edge_pixels), 1.0 / 128) << k.name;
    EXPECT_LE(acc.model_off * 100, acc.edge_pixels) << k.name;
    EXPECT_LE(acc.model_worst, 16) << k.name;
    all.merge(acc);
  }
  RecordProperty("mean_error", std::to_string(all.sum / all.pixels));
  RecordProperty("mean_error_edge_pixels", std::to_string(all.edge_sum / all.edge_pixels));
  RecordProperty("max_error", std::to_string(all.max));
  std::printf("[coverage] all             mean error %.5f  edge pixels %5ld: mean %.5f  max %.4f  off the sample "
              "model %ld of %ld pixels\n",
              all.sum / all.pixels, all.edge_pixels, all.edge_sum / all.edge_pixels, all.max, all.model_off,
              all.model_pixels);
  EXPECT_LT(all.max, 0.5);
}

// Nearly horizontal edges thousands of pixels long whose crossings are exact in the
// filler's number formats (a whole number of 1/65536 pixel per sub-scanline): a band across
// the surface, its two long edges crossing each row in the surface once. Their step times 16
// is beyond 32 bits for the first two slopes.
TEST(VgRaster, LongNearlyHorizontalEdgesMatchTheSampleModel) {
  const int w = 32, h = 24;
  struct Case {
    const char* what;
    double run;  // pixels the band's edges travel in x per pixel in y
  } cases[] = {{"step 2^28", 65536}, {"step 3 * 2^26", 49152}, {"step 2^22", 1024}};
  for (const Case& c : cases) {
    const double half = c.run / 4, x0 = 10.25;  // half a pixel of height each side of x0
    std::vector<Edge> band = {{x0 - half, 10, x0 + half, 10.5},
                              {x0 + half, 10.5, x0 + half, 12.5},
                              {x0 + half, 12.5, x0 - half, 12},
                              {x0 - half, 12, x0 - half, 10}};
    Poly p;
    for (const Edge& e : band) p.emplace_back(e.x0, e.y0);
    Raster r;
    r.fill(w, h, true, false, {p});
    std::vector<int> got = r.coverage(w, h);
    int covered = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        EXPECT_EQ(got[y * w + x], sample_model(band, false, x, y)) << c.what << " pixel " << x << ", " << y;
        covered += got[y * w + x] != 0;
      }
    EXPECT_GT(covered, 2 * (w - 11)) << c.what;
  }
}

// A sliver reaching thousands of pixels left and right of the surface fills exactly as the
// same sliver cut down to just beyond the surface, with and without antialiasing.
TEST(VgRaster, FarReachingSliverMatchesItsClippedVersion) {
  const int w = 32, h = 32;
  // Edges of slope 1/1024: a whole number of 1/256 pixel per 1/16 pixel of height.
  auto band = [](double xa, double xb) {
    auto y = [](double x) { return 10 + x / 1024; };
    return Poly{{xa, y(xa)}, {xb, y(xb)}, {xb, y(xb) + 2}, {xa, y(xa) + 2}};
  };
  for (int aa = 0; aa <= 1; ++aa) {
    for (int even_odd = 0; even_odd <= 1; ++even_odd) {
      Raster far, near;
      far.fill(w, h, aa, even_odd, {band(-7168, 7168)});
      near.fill(w, h, aa, even_odd, {band(-1024, 2048)});
      std::vector<int> a = far.coverage(w, h), b = near.coverage(w, h);
      EXPECT_EQ(a, b) << "antialias " << aa << " even-odd " << even_odd;
      EXPECT_EQ(far.log.rows(), near.log.rows()) << "antialias " << aa << " even-odd " << even_odd;
      EXPECT_GE(std::count(a.begin(), a.end(), 255), w) << "antialias " << aa;
    }
  }
}

TEST_F(VgCoverage, ExactReferenceSelfCheck) {
  // The reference itself on shapes with known areas.
  std::vector<Edge> sq = {{2, 2, 4.5, 2}, {4.5, 2, 4.5, 3}, {4.5, 3, 2, 3}, {2, 3, 2, 2}};
  EXPECT_DOUBLE_EQ(exact_coverage(sq, false, 4, 2), 0.5);
  EXPECT_DOUBLE_EQ(exact_coverage(sq, false, 3, 2), 1.0);
  std::vector<Edge> tri = {{0, 0, 1, 0}, {1, 0, 0, 1}, {0, 1, 0, 0}};
  EXPECT_NEAR(exact_coverage(tri, false, 0, 0), 0.5, 1e-12);
  // Two overlapping squares counted once (non-zero) or not at all in the overlap (even-odd).
  std::vector<Edge> two = sq;
  for (Edge e : sq) two.push_back({e.x0 + 0.5, e.y0, e.x1 + 0.5, e.y1});
  EXPECT_NEAR(exact_coverage(two, false, 4, 2), 1.0, 1e-12);
  EXPECT_NEAR(exact_coverage(two, true, 3, 2), 0.0, 1e-12);
  EXPECT_NEAR(exact_coverage(two, true, 2, 2), 0.5, 1e-12);
  EXPECT_NEAR(exact_coverage(two, true, 4, 2), 0.5, 1e-12);
  EXPECT_NEAR(exact_coverage(sq, false, 3, 2, -0.25), 0.75, 1e-12);
}

}  // namespace

namespace {

// Saturated and far-away coordinates (a projection near its horizon produces them) must
// never write outside the surface: guard words around it stay untouched.
TEST(VgRasterExtremes, FarCoordinatesStayInsideTheSurface) {
  std::mt19937 rng(99);
  const Fixed far[] = {FIXED_MAX, FIXED_MIN, fx(30000), fx(-30000), fx(5), fx(20), fx(-3), fx(40), fx(1000)};
  for (int aa = 0; aa <= 1; ++aa) {
    for (int n = 0; n < 300; ++n) {
      const int guard = 64;
      std::vector<uint32_t> px(24 * 20 + 2 * guard, 0xA5A5A5A5u);
      std::fill(px.begin() + guard, px.end() - guard, 0xFF000000u);
      VgContext* ctx = vg_create(nullptr, nullptr, nullptr, 0x4000);
      vg_begin_frame(ctx, px.data() + guard, 24, 20, aa, 1, 1);
      if (n % 3 == 1) {
        const FixedMatrix rot = {fx(0.8), fx(-0.6), fx(12), fx(0.6), fx(0.8), fx(-2)};
        vg_set_clip(ctx, 0, 0, fx(14), fx(14), &rot);
      }
      vg_set_paint_color(ctx, 0, FIXED_ONE, FIXED_ONE, FIXED_ONE);
      vg_begin_path(ctx, 0);
      int k = 3 + static_cast<int>(rng() % 5);
      for (int i = 0; i < k; ++i) {
        Fixed x = far[rng() % 9], y = far[rng() % 9];
        if (i == 0)
          vg_move_to(ctx, x, y, 1);
        else if (rng() % 4 == 0)
          vg_quad_to(ctx, far[rng() % 9], far[rng() % 9], x, y, 1);
        else
          vg_line_to(ctx, x, y, 1);
      }
      vg_close_path(ctx);
      vg_fill_path(ctx);
      vg_destroy(ctx);
      for (int i = 0; i < guard; ++i) {
        ASSERT_EQ(px[i], 0xA5A5A5A5u) << "write before the surface, case " << n;
        ASSERT_EQ(px[px.size() - 1 - i], 0xA5A5A5A5u) << "write after the surface, case " << n;
      }
    }
  }
}

}  // namespace

}  // namespace vg
