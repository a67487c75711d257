// Lattice: fractal cubes of glowing lines and dots turning in the dark, with two lines of
// hexadecimal read-outs.
#include "demo/scenes/lattice.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "demo/alloc.h"
#include "demo/scenes/scenes.h"
#include "demo/state.h"
#include "demo/surface.h"
#include "demo/text.h"
#include "demo/timeline.h"

namespace {

// ---- row-major 4 x 4 matrices: element (r, k) at index 4r + k, x' = M . v ----------------
struct RowMatrix {
  float m[16];
};

RowMatrix rm_identity() {
  RowMatrix a = {};
  a.m[0] = a.m[5] = a.m[10] = a.m[15] = 1.0f;
  return a;
}

RowMatrix rm_scale(float s) {
  RowMatrix a = rm_identity();
  a.m[0] = a.m[5] = a.m[10] = s;
  return a;
}

void rm_set_translation(RowMatrix* a, float x, float y, float z) {
  a->m[3] = x;
  a->m[7] = y;
  a->m[11] = z;
}

RowMatrix rm_rot_x(double angle) {
  const float c = static_cast<float>(std::cos(angle)), s = static_cast<float>(std::sin(angle));
  RowMatrix a = rm_identity();
  a.m[5] = c;
  a.m[6] = -s;
  a.m[9] = s;
  a.m[10] = c;
  return a;
}

RowMatrix rm_rot_y(double angle) {
  const float c = static_cast<float>(std::cos(angle)), s = static_cast<float>(std::sin(angle));
  RowMatrix a = rm_identity();
  a.m[0] = c;
  a.m[2] = s;
  a.m[8] = -s;
  a.m[10] = c;
  return a;
}

// Depth n maps to 0 and f to 1; w takes the eye depth.
RowMatrix rm_projection(float n, float f) {
  RowMatrix a = rm_identity();
  a.m[10] = f / (f - n);
  a.m[11] = -n * f / (f - n);
  a.m[14] = 1.0f;
  a.m[15] = 0.0f;
  return a;
}

RowMatrix rm_viewport(float width, float height) {
  RowMatrix a = rm_identity();
  a.m[0] = a.m[3] = width / 2;
  a.m[5] = a.m[7] = height / 2;
  return a;
}

RowMatrix rm_mul(const RowMatrix& a, const RowMatrix& b) {
  RowMatrix c;
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) {
      float sum = 0.0f;
      for (int i = 0; i < 4; ++i) sum += a.m[4 * r + i] * b.m[4 * i + k];
      c.m[4 * r + k] = sum;
    }
  return c;
}

// The matrix in 1/2048 units.
struct IntMatrix {
  int32_t m[16];
};

IntMatrix rm_to_int(const RowMatrix& a) {
  IntMatrix out;
  for (int i = 0; i < 16; ++i) out.m[i] = static_cast<int32_t>(a.m[i] * 2048.0f);
  return out;
}

// x, y and w of M . (x, y, z, h).
FractalPoint rm_transform(const IntMatrix& a, int32_t x, int32_t y, int32_t z, int32_t h) {
  auto row = [&](int r) {
    return int64_t{a.m[4 * r]} * x + int64_t{a.m[4 * r + 1]} * y + int64_t{a.m[4 * r + 2]} * z +
           int64_t{a.m[4 * r + 3]} * h;
  };
  return {row(0), row(1), row(3)};
}

// ---- cube -----------------------------------------------------------------------------------
// Corner k sits at (k & 1, (k >> 1) & 1, (k >> 2) & 1).
const int kCubeEdges[12][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}, {4, 5}, {5, 7},
                               {7, 6}, {6, 4}, {0, 4}, {1, 5}, {3, 7}, {2, 6}};

constexpr int32_t kLevels = 6;
constexpr uint32_t kEdgeDotColour = 0x1F1F1F;

// ---- tables ---------------------------------------------------------------------------------
struct FalloffTable {
  uint8_t v[256];
  FalloffTable() {
    for (int i = 0; i < 256; ++i)
      v[i] = static_cast<uint8_t>(std::lround(255.0 * (1.0 - std::sqrt(i / 256.0))));
  }
};

// 65516 x 65536 / sqrt(k) for k in 1024 .. 4095; every argument is brought into that
// range by factors of 4, rounding once, which keeps the result within 0.03%.
constexpr uint32_t kRsqrtLow = 1024, kRsqrtHigh = 4096;
struct RsqrtTable {
  uint32_t v[kRsqrtHigh - kRsqrtLow];
  RsqrtTable() {
    for (uint32_t k = kRsqrtLow; k < kRsqrtHigh; ++k)
      v[k - kRsqrtLow] = static_cast<uint32_t>(std::lround(65516.0 * 65536.0 / std::sqrt(double(k))));
  }
};

const FalloffTable& falloff() {
  static const FalloffTable table;
  return table;
}

const RsqrtTable& rsqrt_table() {
  static const RsqrtTable table;
  return table;
}

inline uint32_t add_saturated(uint32_t pixel, int32_t b, int32_t g, int32_t r) {
  const int32_t nb = std::min<int32_t>(255, static_cast<int32_t>(pixel & 0xFF) + b);
  const int32_t ng = std::min<int32_t>(255, static_cast<int32_t>((pixel >> 8) & 0xFF) + g);
  const int32_t nr = std::min<int32_t>(255, static_cast<int32_t>((pixel >> 16) & 0xFF) + r);
  return static_cast<uint32_t>(nr << 16 | ng << 8 | nb);
}

// a x b / c truncated toward zero, for |b| <= |c| and c != 0 (so the result is at most |a|):
// exact in 64 bits while the product fits, otherwise through extended precision.
int64_t mul_div(int64_t a, int64_t b, int64_t c) {
  constexpr int64_t kExact = int64_t{1} << 31;
  if (std::llabs(a) < kExact && std::llabs(b) < kExact) return a * b / c;
  return static_cast<int64_t>(static_cast<long double>(a) * b / c);
}

// ---- clipping -------------------------------------------------------------------------------
enum : int { kLeft = 1, kRight = 2, kTop = 4, kBottom = 8 };

struct ClipBox {
  int64_t xmin, xmax, ymin, ymax;
  int code(int64_t x, int64_t y) const {
    int c = 0;
    if (x < xmin) c |= kLeft;
    else if (x > xmax) c |= kRight;
    if (y < ymin) c |= kTop;
    else if (y > ymax) c |= kBottom;
    return c;
  }
};

// Cohen-Sutherland with integer intersections; false when the segment lies wholly outside.
bool clip_segment(const ClipBox& box, int64_t* x0, int64_t* y0, int64_t* x1, int64_t* y1) {
  int c0 = box.code(*x0, *y0), c1 = box.code(*x1, *y1);
  for (;;) {
    if (!(c0 | c1)) return true;
    if (c0 & c1) return false;
    const int c = c0 ? c0 : c1;
    const int64_t dx = *x1 - *x0, dy = *y1 - *y0;
    int64_t x, y;
    if (c & kBottom) {
      x = *x0 + mul_div(dx, box.ymax - *y0, dy);
      y = box.ymax;
    } else if (c & kTop) {
      x = *x0 + mul_div(dx, box.ymin - *y0, dy);
      y = box.ymin;
    } else if (c & kRight) {
      y = *y0 + mul_div(dy, box.xmax - *x0, dx);
      x = box.xmax;
    } else {
      y = *y0 + mul_div(dy, box.xmin - *x0, dx);
      x = box.xmin;
    }
    if (c == c0) {
      *x0 = x;
      *y0 = y;
      c0 = box.code(x, y);
    } else {
      *x1 = x;
      *y1 = y;
      c1 = box.code(x, y);
    }
  }
}

// Points further out than this (in 1/64 pixel) are far outside any frame: a dot there
// touches nothing, and skipping it keeps the dot's arithmetic in 32 bits.
constexpr int64_t kDotRange = int64_t{1} << 24;

void dot_at(Fractal* fr, int64_t x, int64_t y, uint32_t colour) {
  if (x < -kDotRange || x > kDotRange || y < -kDotRange || y > kDotRange) return;
  glow_dot(fr->pixels, static_cast<int32_t>(x), static_cast<int32_t>(y), fr->width, fr->height,
           colour);
}

struct ScreenPoint {
  bool visible;
  int64_t x, y;  // 1/8 pixel
};

ScreenPoint project(const FractalPoint& p) {
  if (p.w <= 0) return {false, 0, 0};
  return {true, p.x / p.w, p.y / p.w};
}

uint32_t dot_colour(const FractalColour& c) {
  auto channel = [](int32_t v) { return static_cast<uint32_t>(std::max(0, (v + 128) >> 2)); };
  return channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
}

}  // namespace

int32_t glow_falloff(int32_t i) { return falloff().v[i & 255]; }

int32_t glow_rsqrt(uint32_t value) {
  uint64_t v = value ? value : 1;
  // v = k x 4^e with k in the table's range: the result is table[k] / 2^(16 + e).
  int32_t e = 0;
  while (v < kRsqrtLow) {
    v <<= 2;
    --e;
  }
  uint64_t k = v;
  if (v >= kRsqrtHigh) {
    while ((v >> (2 * e)) >= kRsqrtHigh) ++e;
    k = (v + (uint64_t{1} << (2 * e - 1))) >> (2 * e);
    if (k == kRsqrtHigh) {  // rounded up out of the range
      k = kRsqrtLow;
      ++e;
    }
  }
  const int32_t shift = 16 + e;
  const uint64_t t = rsqrt_table().v[k - kRsqrtLow];
  return static_cast<int32_t>((t + (uint64_t{1} << (shift - 1))) >> shift);
}

void glow_dot(uint32_t* pixels, int32_t x, int32_t y, int32_t width, int32_t height,
              uint32_t colour) {
  const int64_t cx = (int64_t{x} + 32) >> 6, cy = (int64_t{y} + 32) >> 6;
  const int32_t cr = (colour >> 16) & 0xFF, cg = (colour >> 8) & 0xFF, cb = colour & 0xFF;
  for (int64_t py = cy - 1; py <= cy + 1; ++py) {
    for (int64_t px = cx - 1; px <= cx + 1; ++px) {
      const int64_t dx = 64 * px - x, dy = 64 * py - y;
      const int64_t d2 = dy * dy + dx * dx;
      if (d2 >= 16384 || px < 0 || px >= width || py < 0 || py >= height) continue;
      const int32_t a = glow_falloff(static_cast<int32_t>(d2 >> 6)) >> 1;
      uint32_t& p = pixels[py * width + px];
      p = add_saturated(p, (a * cb) >> 8, (a * cg) >> 8, (a * cr) >> 8);
    }
  }
}

void glow_line(uint32_t* pixels, int32_t width, int32_t height, int64_t x0, int64_t y0,
               int64_t x1, int64_t y1, int32_t intensity) {
  const ClipBox box = {128, 64 * int64_t{width} - 128, 128, 64 * int64_t{height} - 128};
  if (!clip_segment(box, &x0, &y0, &x1, &y1)) return;
  auto clamp_x = [&](int64_t v) { return std::min<int64_t>(std::max<int64_t>(v, 64), 64 * width - 65); };
  auto clamp_y = [&](int64_t v) { return std::min<int64_t>(std::max<int64_t>(v, 64), 64 * height - 97); };
  const int32_t ax = static_cast<int32_t>(clamp_x(x0)), ay = static_cast<int32_t>(clamp_y(y0));
  const int32_t bx = static_cast<int32_t>(clamp_x(x1)), by = static_cast<int32_t>(clamp_y(y1));
  const int32_t dx = bx - ax, dy = by - ay;
  if (dx == 0 && dy == 0) return;

  // Unit direction times 65536.
  const int64_t n = glow_rsqrt(static_cast<uint32_t>(((int64_t{dx} * dx + int64_t{dy} * dy) >> 12) + 1));
  const int64_t ux = (n * dx) >> 6, uy = (n * dy) >> 6;

  // Walk the major axis a pixel at a time; across it, the pixel nearest the line and its
  // two neighbours. For a pixel centre (X, Y) the cross product
  // (X - ax) uy - (Y - ay) ux is its distance from the line times 65536 in 1/64 pixel, so
  // >> 14 gives the distance in 1/256 pixel.
  const bool xMajor = std::abs(dx) >= std::abs(dy);
  const int32_t a0 = xMajor ? ax : ay, b0 = xMajor ? ay : ax;
  const int32_t da = xMajor ? dx : dy, db = xMajor ? dy : dx;
  const int64_t ua = xMajor ? uy : -ux;  // cross product change per 1/64 pixel along the major axis
  const int64_t ub = xMajor ? -ux : uy;  // ... and across it
  const int32_t first = (a0 + 32) >> 6, last = (a0 + da + 32) >> 6;
  const int32_t step = last >= first ? 1 : -1;
  int64_t along = (64 * int64_t{first} - a0) * ua;  // major-axis part of the cross product
  for (int32_t pa = first;; pa += step) {
    const int64_t minor = b0 + (64 * int64_t{pa} - a0) * db / da;
    const int32_t pb = static_cast<int32_t>((minor + 32) >> 6);
    for (int32_t o = -1; o <= 1; ++o) {
      const int32_t q = pb + o;
      const int32_t px = xMajor ? pa : q, py = xMajor ? q : pa;
      if (px < 0 || px >= width || py < 0 || py >= height) continue;
      const int64_t cross = along + (64 * int64_t{q} - b0) * ub;
      const int64_t delta = std::llabs(cross) >> 14;
      const int32_t cover = static_cast<int32_t>(std::max<int64_t>(0, (255 - delta) * intensity) >> 8);
      const int32_t e = (cover * 255) >> 8;
      uint32_t& p = pixels[py * width + px];
      p = add_saturated(p, e, e, e);
    }
    if (pa == last) break;
    along += 64 * step * ua;
  }
}

void fractal_node(Fractal* fr, const FractalPoint& parent, int32_t level,
                  const FractalColour& colour) {
  if (level >= kLevels) return;
  const int32_t L = level;

  FractalPoint child[8];
  FractalColour tint[8];
  for (int k = 0; k < 8; ++k) {
    child[k] = {parent.x + (fr->x[L][k] >> L), parent.y + (fr->y[L][k] >> L),
                parent.w + (fr->w[L][k] >> L)};
    int32_t* channels[3] = {&tint[k].r, &tint[k].g, &tint[k].b};
    const int32_t from[3] = {colour.r, colour.g, colour.b};
    for (int c = 0; c < 3; ++c) {
      const int32_t v = static_cast<int32_t>(lagrng_next(&fr->g2) & 0xFF) - 128;
      *channels[c] = from[c] + (v >> (L + 1));
    }
  }

  // Up to level 3 every child is a point; deeper, five of them are picked at random.
  ScreenPoint point[8];
  if (L <= 3) {
    for (int k = 0; k < 8; ++k) point[k] = project(child[k]);
  } else {
    for (int j = 0; j < 5; ++j) point[j] = project(child[lagrng_next(&fr->g2) & 7]);
  }

  if (L <= 2) {
    const int32_t intensity = 1 << (7 - L / 2);
    for (const auto& edge : kCubeEdges) {
      const ScreenPoint& a = point[edge[0]];
      const ScreenPoint& b = point[edge[1]];
      if (!a.visible || !b.visible) continue;
      glow_line(fr->pixels, fr->width, fr->height, a.x * 8, a.y * 8, b.x * 8, b.y * 8, intensity);
      dot_at(fr, a.x * 8, a.y * 8, kEdgeDotColour);
    }
  }
  if (L >= 3) {
    // A picked point takes the colour of the child with its own index.
    for (int j = 0; j < 5; ++j)
      if (point[j].visible) dot_at(fr, point[j].x * 8, point[j].y * 8, dot_colour(tint[j]));
  }

  for (int k = 0; k < 8; ++k)
    if (lagrng_next(&fr->g1) & 1) fractal_node(fr, child[k], L + 1, tint[k]);
}

void fractal_draw(uint32_t* pixels, int32_t width, int32_t height, double x, int32_t seedC,
                  int32_t seedD) {
  const double phase = (seedC & 255) * 1.2 + 0.42 * x;
  demo_srand(static_cast<uint32_t>(static_cast<int32_t>(4.0 * x)));
  const float zoff = static_cast<float>(145.0 - 10.0 * std::fmod(x, 2.0));

  const RowMatrix scale = rm_scale(1.3f);
  RowMatrix toCentre = rm_identity();
  rm_set_translation(&toCentre, -64.0f, -64.0f, -64.0f);
  const RowMatrix view = rm_mul(rm_viewport(8.0f * width, 8.0f * height), rm_projection(1.0f, 200.0f));

  Fractal fr;
  fr.pixels = pixels;
  fr.width = width;
  fr.height = height;
  lagrng_seed_default(&fr.g1);
  const bool flip = seedC & 1;

  FractalPoint centre = {0, 0, 0};
  for (int32_t L = 0; L < kLevels; ++L) {
    const uint32_t k1 = lagrng_next(&fr.g1) & 3;
    const uint32_t k2 = lagrng_next(&fr.g1) & 3;
    const double alpha = 0.3 * k1 - 0.3 + 0.3 * std::sin(phase) + 1.4;
    const double beta = 0.3 * k2 - 0.3 + phase;
    const RowMatrix r = flip ? rm_mul(rm_rot_y(beta), rm_rot_x(alpha))
                             : rm_mul(rm_rot_x(beta), rm_rot_y(alpha));
    RowMatrix m = rm_mul(r, scale);
    rm_set_translation(&m, 0.0f, 0.0f, zoff);
    m = rm_mul(m, toCentre);
    const IntMatrix fi = rm_to_int(rm_mul(view, m));
    if (L == 0) centre = rm_transform(fi, 0, 0, 0, 1);
    for (int k = 0; k < 8; ++k) {
      const FractalPoint v = rm_transform(fi, k & 1, (k >> 1) & 1, (k >> 2) & 1, 0);
      fr.x[L][k] = v.x * 64;
      fr.y[L][k] = v.y * 64;
      fr.w[L][k] = v.w * 64;
    }
  }

  // Seeding replaces a generator's whole state.
  lagrng_seed(&fr.g1, static_cast<uint32_t>(seedC));
  lagrng_seed(&fr.g2, static_cast<uint32_t>(seedD));
  FractalColour colour;
  colour.r = static_cast<int32_t>(lagrng_next(&fr.g2) & 0xFF);
  colour.g = static_cast<int32_t>(lagrng_next(&fr.g2) & 0xFF);
  colour.b = static_cast<int32_t>(lagrng_next(&fr.g2) & 0xFF);

  fractal_node(&fr, centre, 0, colour);
}

void lattice_readout(double t, uint32_t out[2]) {
  const double f = t + 5.0;
  demo_srand(static_cast<uint32_t>(static_cast<int32_t>(f / 4.0)));
  // The two draws of each value are taken high part first.
  const uint32_t aHigh = static_cast<uint32_t>(demo_rand());
  const uint32_t aLow = static_cast<uint32_t>(demo_rand());
  const uint32_t a = aHigh << 16 | aLow;
  const uint32_t k = static_cast<uint32_t>(static_cast<int32_t>(60.0 * f)) & 0x3FF;
  const uint32_t bHigh = static_cast<uint32_t>(demo_rand());
  const uint32_t bLow = static_cast<uint32_t>(demo_rand());
  const uint32_t b = bHigh << 16 | bLow;
  out[0] = a + k;
  out[1] = b + k;
}

void scene8_setup(DemoState* state) {
  arena_reset(state);
  state->m_sceneStart = demo_loop_time(state);
}

void scene8_frame(DemoState* state) {
  Surface* f = state->m_frame;
  const double t = demo_scene_time(state);
  surface_clear(f, 0);
  const double pos = t + 5.0;
  const int32_t g = static_cast<int32_t>(pos / 4.0);
  fractal_draw(f->m_pixels, f->m_width, f->m_height, pos / 2.0, g, g);

  uint32_t value[2];
  lattice_readout(t, value);
  overlay_text(f, 0, 140, "0x%08X", value[0]);
  overlay_text(f, 0, 148, "0x%08X", value[1]);
  title_draw(state);
}
