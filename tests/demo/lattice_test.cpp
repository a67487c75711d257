// The lattice scene's glowing dots and lines, the fractal's hidden children and the two
// read-outs.
#include "demo/scenes/lattice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "demo/random.h"

namespace {

constexpr int32_t kW = 208, kH = 176;
constexpr int64_t kPx = 64;  // 1/64 pixel per pixel

// A frame of opaque black, so that the alpha a routine clears can be told apart.
struct Frame {
  std::vector<uint32_t> px = std::vector<uint32_t>(kW * kH, 0xFF000000u);
  uint32_t at(int x, int y) const { return px[y * kW + x]; }
  int32_t blue(int x, int y) const { return static_cast<int32_t>(at(x, y) & 0xFF); }
  bool touched(int x, int y) const { return at(x, y) != 0xFF000000u; }
};

// What the rules give: the dot adds falloff / 2 of its colour; a line adds the coverage
// (255 - distance) x intensity / 256, times 255 / 256.
double dot_rule(double dist2, int32_t colourByte) {
  const double falloff = 255.0 * (1.0 - std::sqrt(dist2 / 64.0 / 256.0));
  return falloff / 2 * colourByte / 256.0;
}
double line_rule(double distancePixels, int32_t intensity) {
  const double cover = std::max(0.0, (255.0 - 256.0 * distancePixels) * intensity / 256.0);
  return cover * 255.0 / 256.0;
}

TEST(GlowTables, FalloffAndReciprocalRootFollowTheirRules) {
  EXPECT_EQ(glow_falloff(0), 255);
  EXPECT_EQ(glow_falloff(255), 0);
  for (int i = 0; i < 256; ++i)
    EXPECT_NEAR(glow_falloff(i), 255.0 * (1.0 - std::sqrt(i / 256.0)), 1.0) << "entry " << i;
  for (uint32_t v = 1; v < 300000; ++v) {
    const double want = 65516.0 / std::sqrt(double(v));
    ASSERT_NEAR(glow_rsqrt(v), want, want * 0.001 + 0.5) << "v = " << v;
  }
  for (uint32_t v : {1u << 24, 1u << 31, 0xFFFFFFFFu})
    EXPECT_NEAR(glow_rsqrt(v), 65516.0 / std::sqrt(double(v)), 0.5) << "v = " << v;
}

TEST(GlowDot, AddsTheFalloffAroundItsPixelAndClearsAlpha) {
  Frame f;
  glow_dot(f.px.data(), 64 * 50, 64 * 40, kW, kH, 0xFFFFFF);
  struct Probe {
    int dx, dy;
  };
  for (Probe p : {Probe{0, 0}, Probe{1, 0}, Probe{0, -1}, Probe{1, 1}, Probe{-1, 1}}) {
    const uint32_t v = f.at(50 + p.dx, 40 + p.dy);
    const double want = dot_rule(64.0 * 64.0 * (p.dx * p.dx + p.dy * p.dy), 255);
    EXPECT_NEAR(static_cast<double>(v & 0xFF), want, 1.5) << p.dx << "," << p.dy;
    EXPECT_EQ(v >> 24, 0u);
    EXPECT_EQ((v >> 16) & 0xFF, v & 0xFF);
  }
  // Colour by colour, and only the 3 x 3 pixels around the dot.
  Frame g;
  glow_dot(g.px.data(), 64 * 50, 64 * 40, kW, kH, 0x804020);
  EXPECT_NEAR((g.at(50, 40) >> 16) & 0xFF, dot_rule(0, 0x80), 1.5);
  EXPECT_NEAR((g.at(50, 40) >> 8) & 0xFF, dot_rule(0, 0x40), 1.5);
  EXPECT_NEAR(g.at(50, 40) & 0xFF, dot_rule(0, 0x20), 1.5);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if (std::abs(x - 50) > 1 || std::abs(y - 40) > 1) {
        ASSERT_FALSE(g.touched(x, y)) << x << "," << y;
      }
}

TEST(GlowDot, PixelsBeyondTheEdgesAreSkippedNotWrapped) {
  Frame f;
  // Nearest pixel one past the right edge: its column and the next would wrap into row 61.
  glow_dot(f.px.data(), 64 * (kW - 1) + 40, 64 * 60, kW, kH, 0xFFFFFF);
  EXPECT_TRUE(f.touched(kW - 1, 60));
  for (int y = 0; y < kH; ++y) {
    EXPECT_FALSE(f.touched(0, y)) << "row " << y;
    EXPECT_FALSE(f.touched(1, y)) << "row " << y;
  }
  // Corners: nothing is written outside the frame.
  Frame g;
  glow_dot(g.px.data(), -20, -20, kW, kH, 0xFFFFFF);
  glow_dot(g.px.data(), 64 * (kW - 1) + 30, 64 * (kH - 1) + 30, kW, kH, 0xFFFFFF);
  EXPECT_TRUE(g.touched(0, 0));
  EXPECT_TRUE(g.touched(kW - 1, kH - 1));
}

TEST(GlowLine, CoverageFallsLinearlyWithTheDistanceFromTheLine) {
  struct Case {
    const char* name;
    int64_t x0, y0, x1, y1;  // 1/64 pixel
    int32_t intensity;
    int px, py;       // probe pixel
    double distance;  // its centre's distance from the line, pixels
  };
  const Case cases[] = {
      {"on a horizontal line", 64 * 20, 64 * 50, 64 * 100, 64 * 50, 128, 60, 50, 0.0},
      {"a pixel from it", 64 * 20, 64 * 50, 64 * 100, 64 * 50, 128, 60, 51, 1.0},
      {"quarter pixel off", 64 * 20, 64 * 50 + 16, 64 * 100, 64 * 50 + 16, 128, 60, 50, 0.25},
      {"three quarters", 64 * 20, 64 * 50 + 16, 64 * 100, 64 * 50 + 16, 128, 60, 51, 0.75},
      {"half way, above", 64 * 20, 64 * 50 + 32, 64 * 100, 64 * 50 + 32, 128, 60, 50, 0.5},
      {"half way, below", 64 * 20, 64 * 50 + 32, 64 * 100, 64 * 50 + 32, 128, 60, 51, 0.5},
      {"on a diagonal", 64 * 20, 64 * 20, 64 * 100, 64 * 100, 128, 60, 60, 0.0},
      {"beside a diagonal", 64 * 20, 64 * 20, 64 * 100, 64 * 100, 128, 60, 61, std::sqrt(0.5)},
      {"above a diagonal", 64 * 20, 64 * 20, 64 * 100, 64 * 100, 128, 60, 59, std::sqrt(0.5)},
      {"on a steep line", 64 * 20, 64 * 20, 64 * 60, 64 * 100, 128, 40, 60, 0.0},
      {"beside a steep line", 64 * 20, 64 * 20, 64 * 60, 64 * 100, 128, 41, 60, 80.0 / std::sqrt(8000.0)},
      {"half intensity", 64 * 20, 64 * 20, 64 * 100, 64 * 100, 64, 60, 60, 0.0},
      {"drawn backwards", 64 * 100, 64 * 100, 64 * 20, 64 * 20, 128, 60, 61, std::sqrt(0.5)},
  };
  for (const Case& c : cases) {
    Frame f;
    glow_line(f.px.data(), kW, kH, c.x0, c.y0, c.x1, c.y1, c.intensity);
    EXPECT_NEAR(f.blue(c.px, c.py), line_rule(c.distance, c.intensity), 2.0) << c.name;
    if (f.touched(c.px, c.py)) {
      EXPECT_EQ(f.at(c.px, c.py) >> 24, 0u) << c.name;
    }
  }
}

TEST(GlowLine, ThreePixelsAcrossPerStepFromEndToEnd) {
  Frame f;
  glow_line(f.px.data(), kW, kH, 64 * 20, 64 * 20, 64 * 100, 64 * 100, 128);
  for (int k = 20; k <= 100; ++k) {
    EXPECT_TRUE(f.touched(k, k)) << k;
    EXPECT_FALSE(f.touched(k, k + 2)) << k;
    EXPECT_FALSE(f.touched(k, k - 2)) << k;
  }
  EXPECT_FALSE(f.touched(19, 19));
  EXPECT_FALSE(f.touched(101, 101));
}

TEST(GlowLine, ClippedTwoPixelsInsideTheFrameForAnyEndpoints) {
  // A horizontal line across the frame lights columns 2 .. w - 2 whatever its length,
  // including endpoints whose products need more than 64 bits.
  for (int64_t reach : {int64_t{1} << 20, int64_t{1} << 40, int64_t{1} << 56}) {
    Frame f;
    glow_line(f.px.data(), kW, kH, -reach, 64 * 50, reach, 64 * 50, 128);
    for (int x = 0; x < kW; ++x)
      EXPECT_EQ(f.touched(x, 50), x >= 2 && x <= kW - 2) << "reach " << reach << " x " << x;
  }
  for (int64_t reach : {int64_t{1} << 20, int64_t{1} << 40, int64_t{1} << 56}) {
    Frame f;
    glow_line(f.px.data(), kW, kH, -reach, -reach, reach, reach, 128);
    for (int k : {2, 50, 120, kH - 2}) EXPECT_NEAR(f.blue(k, k), line_rule(0, 128), 2.0) << reach << " " << k;
    EXPECT_FALSE(f.touched(1, 1));
    EXPECT_FALSE(f.touched(kH - 1, kH - 1));
  }
  struct Outside {
    const char* name;
    int64_t x0, y0, x1, y1;
  };
  const Outside none[] = {
      {"along the top row", 0, 0, 64 * kW, 0},
      {"left of the frame", -6400, 64 * 10, -64, 64 * 150},
      {"below the frame", 64 * 10, 64 * kH + 64, 64 * 200, 64 * kH + 640},
      {"in the border margin", 64, 64, 64, 64 * 150},
      {"of zero length", 64 * 50, 64 * 50, 64 * 50, 64 * 50},
      {"far away", int64_t{1} << 50, int64_t{1} << 50, (int64_t{1} << 50) + 99, -(int64_t{1} << 50)},
  };
  for (const Outside& o : none) {
    Frame f;
    glow_line(f.px.data(), kW, kH, o.x0, o.y0, o.x1, o.y1, 128);
    int touched = 0;
    for (uint32_t p : f.px) touched += p != 0xFF000000u;
    EXPECT_EQ(touched, 0) << o.name;
  }
}

// Level 0 of a node whose children 0..6 sit in a box left of x = 82 and whose child 7 has
// the homogeneous position (x7, y7, w7). Deeper levels are all behind the viewer, so only
// this level draws.
Frame draw_level0(int64_t x7, int64_t y7, int64_t w7) {
  Frame f;
  Fractal fr = {};
  fr.pixels = f.px.data();
  fr.width = kW;
  fr.height = kH;
  lagrng_seed(&fr.g1, 3);
  lagrng_seed(&fr.g2, 3);
  const int64_t w = 1000;
  for (int k = 0; k < 7; ++k) {
    const int64_t px = 30 + 40 * (k & 1) + 10 * ((k >> 2) & 1);
    const int64_t py = 40 + 40 * ((k >> 1) & 1) + 10 * ((k >> 2) & 1);
    fr.x[0][k] = 8 * px * w;
    fr.y[0][k] = 8 * py * w;
    fr.w[0][k] = w;
  }
  fr.x[0][7] = x7;
  fr.y[0][7] = y7;
  fr.w[0][7] = w7;
  for (int L = 1; L < 6; ++L)
    for (int k = 0; k < 8; ++k) fr.w[L][k] = -(int64_t{1} << 50);
  fractal_node(&fr, FractalPoint{0, 0, 0}, 0, FractalColour{100, 100, 100});
  return f;
}

bool lit_outside_box(const Frame& f) {
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if (f.touched(x, y) && (x < 28 || x > 82 || y < 38 || y > 92)) return true;
  return false;
}

TEST(FractalNode, AChildBehindTheViewerDrawsNoEdgeThatTouchesIt) {
  // In front at depth 1000, child 7 projects to (160, 130) pixels; a wrong projection
  // from behind would put it at (-160, -130), reached across the box's left and top sides.
  const int64_t x7 = 8 * 160 * 1000, y7 = 8 * 130 * 1000;
  struct Case {
    const char* name;
    int64_t x7, y7, w7;
    bool reachesOut;
  };
  const Case cases[] = {
      {"in front", x7, y7, 1000, true},
      {"barely in front, far out", x7, y7, 1, true},
      {"barely in front, beyond 32 bits", int64_t{1} << 40, int64_t{1} << 39, 1, true},
      {"at the viewer", x7, y7, 0, false},
      {"behind", x7, y7, -1000, false},
  };
  for (const Case& c : cases) {
    const Frame f = draw_level0(c.x7, c.y7, c.w7);
    EXPECT_EQ(lit_outside_box(f), c.reachesOut) << c.name;
    EXPECT_TRUE(f.touched(30, 40)) << c.name << ": the visible corners are drawn";
    EXPECT_TRUE(f.touched(50, 40)) << c.name << ": and the edges between them";
  }
}

TEST(LatticeReadout, HighPartsFromTwoDrawsEachHoldForFourSeconds) {
  // Scene start: f = 5, seed 1, count 300. The classic sequence from seed 1 begins
  // 41, 18467, 6334, 26500: each value takes its high half from the first draw.
  uint32_t v[2];
  lattice_readout(0.0, v);
  EXPECT_EQ(v[0], 0x00294823u + 300);
  EXPECT_EQ(v[1], 0x18BE6784u + 300);

  auto high = [](double t, int i) {
    uint32_t out[2];
    lattice_readout(t, out);
    const uint32_t k = static_cast<uint32_t>(static_cast<int32_t>(60.0 * (t + 5.0))) & 0x3FF;
    return out[i] - k;
  };
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(high(3.0, i), high(4.5, i)) << i;
    EXPECT_EQ(high(3.0, i), high(6.99, i)) << i;
    EXPECT_NE(high(6.99, i), high(7.0, i)) << i;
    EXPECT_NE(high(2.99, i), high(3.0, i)) << i;
  }
  // The low bits count at 60 per second.
  uint32_t a[2], b[2];
  lattice_readout(3.5, a);
  lattice_readout(3.75, b);
  EXPECT_EQ(b[0] - a[0], 15u);
  EXPECT_EQ(b[1] - a[1], 15u);
}

}  // namespace
