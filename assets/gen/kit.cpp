/*
 * Recipes build up a Canvas of straight-alpha floats with paint and blend_over, colour it from
 * ramps and noise, and may soften it with blur. The finished canvas then goes through to_565 or
 * to_4444 for 16-bit words, or through quantise for palette indices with coverage. Colours are not
 * clamped while they are being blended, only when these converters turn them into integers. Rng
 * alone keeps state between calls, so its results depend on the order of draws, while the noise
 * functions hash their coordinates and can be sampled in any order.
 */
#include "assets/gen/kit.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace assetgen {

float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// The edges must differ, since their distance is the divisor. They may be reversed for a falling
// curve: with e0 = 4 and e1 = 2, x = 3 gives t = 0.5 and x = 4 gives 0.
float smoothstep(float e0, float e1, float x) {
  float t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

// t is not clamped, so values outside 0..1 extrapolate past the end colours.
Rgba mix(Rgba a, Rgba b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
          a.a + (b.a - a.a) * t};
}

Canvas::Canvas(int width, int height, Rgba fill)
    : w(width), h(height), px(static_cast<size_t>(width) * height, fill) {}

Rng::Rng(uint32_t seed) : m_state(seed * 2654435761u ^ 0x9E3779B9u) {
  // Zero is a fixed point of the xorshift steps: from there every draw would be zero.
  if (m_state == 0) m_state = 1;
  // The first draws are thrown away so that seeds with few differing bits have time to drift
  // apart.
  for (int i = 0; i < 8; ++i) next();
}

uint32_t Rng::next() {
  m_state ^= m_state << 13;
  m_state ^= m_state >> 17;
  m_state ^= m_state << 5;
  return m_state;
}

// The top 24 bits fit a float exactly, so the largest result is 16777215 / 16777216 and never
// rounds up to 1. That is what keeps below(n) under n.
float Rng::uniform() { return (next() >> 8) * (1.0f / 16777216.0f); }
float Rng::range(float lo, float hi) { return lo + (hi - lo) * uniform(); }
int Rng::below(int n) { return static_cast<int>(uniform() * n); }

namespace {

// Hashes a lattice point to 0..1, here with 1 included. The arithmetic is unsigned, so negative
// coordinates and overflow wrap in a defined way.
float lattice(int x, int y, uint32_t seed) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
               seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return (h & 0xFFFFFF) * (1.0f / 16777215.0f);
}

}  // namespace

float value_noise(float x, float y, uint32_t seed, int period) {
  // floor rather than a plain cast keeps cells continuous below zero: x = -0.25 lies in cell -1 at
  // fraction 0.75.
  float fx = std::floor(x), fy = std::floor(y);
  int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
  float tx = x - fx, ty = y - fy;
  // Easing the fractions makes the slope zero at lattice points, which hides creases between
  // cells.
  tx = tx * tx * (3 - 2 * tx);
  ty = ty * ty * (3 - 2 * ty);
  int x0 = ix, x1 = ix + 1;
  if (period > 0) {
    // The remainder of a negative number is negative in C++, hence the second step: with period 4,
    // cell -1 becomes 3. The right-hand neighbour of cell 3 wraps to 0, which closes the seam.
    // Rows are not wrapped.
    x0 = ((x0 % period) + period) % period;
    x1 = ((x1 % period) + period) % period;
  }
  float a = lattice(x0, iy, seed), b = lattice(x1, iy, seed);
  float c = lattice(x0, iy + 1, seed), d = lattice(x1, iy + 1, seed);
  return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Needs at least one octave, because the sum is divided by the total amplitude; three octaves at
// gain 0.5 divide by 1.75.
float fbm(float x, float y, uint32_t seed, int octaves, float gain, int period) {
  float sum = 0, amp = 1, norm = 0;
  for (int o = 0; o < octaves; ++o) {
    sum += amp * value_noise(x, y, seed + 101u * o, period);
    norm += amp;
    amp *= gain;
    x *= 2;
    y *= 2;
    // The period counts lattice cells, so it must double along with x for every octave to tile
    // over the same width. Zero stays zero and leaves tiling off.
    period *= 2;
  }
  return sum / norm;
}

// Needs at least one stop. Values before the first or after the last take that stop's colour.
Rgba ramp(std::initializer_list<Stop> stops, float t) {
  const Stop* s = stops.begin();
  size_t n = stops.size();
  if (t <= s[0].t) return s[0].c;
  for (size_t i = 1; i < n; ++i) {
    // Two stops at the same position make a hard step without dividing by zero: any t up to that
    // position has already returned in an earlier round.
    if (t <= s[i].t) return mix(s[i - 1].c, s[i].c, (t - s[i - 1].t) / (s[i].t - s[i - 1].t));
  }
  return s[n - 1].c;
}

void blend_over(Rgba& d, Rgba s) {
  float a = s.a + d.a * (1 - s.a);
  // With both layers fully transparent there is no alpha to divide by; the source colour is kept
  // at alpha 0.
  if (a <= 0) {
    d = {s.r, s.g, s.b, 0};
    return;
  }
  // What the source lets through of the destination. Half-opaque over half-opaque gives a = 0.75
  // and k = 0.25, so the source colour weighs two thirds.
  float k = d.a * (1 - s.a);
  d = {(s.r * s.a + d.r * k) / a, (s.g * s.a + d.g * k) / a, (s.b * s.a + d.b * k) / a, a};
}

void paint(Canvas& cv, Rgba c, const std::function<float(float, float)>& coverage) {
  for (int y = 0; y < cv.h; ++y) {
    for (int x = 0; x < cv.w; ++x) {
      float k = coverage(x + 0.5f, y + 0.5f);
      // Skipping also keeps the colour of a fully transparent pixel, which blend_over would
      // replace even at zero alpha.
      if (k <= 0) continue;
      Rgba s = c;
      s.a *= clamp01(k);
      blend_over(cv.at(x, y), s);
    }
  }
}

float disc_coverage(float x, float y, float cx, float cy, float r) {
  float d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
  // The half pixel centres the ramp on the edge: for r = 5, a distance of 4.5 gives 1, 5 gives 0.5
  // and 5.5 gives 0.
  return clamp01(r - d + 0.5f);
}

float segment_coverage(float x, float y, float x0, float y0, float x1, float y1,
                       float halfWidth) {
  float dx = x1 - x0, dy = y1 - y0;
  float len2 = dx * dx + dy * dy;
  // The nearest point is held between the two ends, which makes the caps round. A segment of zero
  // length becomes a disc around (x0, y0).
  float t = len2 > 0 ? clamp01(((x - x0) * dx + (y - y0) * dy) / len2) : 0;
  float px = x0 + t * dx - x, py = y0 + t * dy - y;
  return clamp01(halfWidth - std::sqrt(px * px + py * py) + 0.5f);
}

namespace {

// One box-blur pass along rows (horizontal) or columns, on premultiplied values.
void box_pass(std::vector<Rgba>& v, int w, int h, int radius, bool horizontal) {
  int n = horizontal ? w : h, lines = horizontal ? h : w;
  std::vector<Rgba> line(n), out(n);
  for (int l = 0; l < lines; ++l) {
    // Each line is copied out first, so that results written back never feed into later sums.
    for (int i = 0; i < n; ++i) line[i] = horizontal ? v[l * w + i] : v[i * w + l];
    for (int i = 0; i < n; ++i) {
      Rgba s = {0, 0, 0, 0};
      for (int k = -radius; k <= radius; ++k) {
        // Positions beyond the border repeat the edge pixel, so the sum always has 2 * radius + 1
        // terms and a flat area stays flat up to the border.
        int j = std::min(std::max(i + k, 0), n - 1);
        s.r += line[j].r;
        s.g += line[j].g;
        s.b += line[j].b;
        s.a += line[j].a;
      }
      float inv = 1.0f / (2 * radius + 1);
      out[i] = {s.r * inv, s.g * inv, s.b * inv, s.a * inv};
    }
    for (int i = 0; i < n; ++i) (horizontal ? v[l * w + i] : v[i * w + l]) = out[i];
  }
}

}  // namespace

void blur(Canvas& cv, int radius) {
  if (radius <= 0) return;
  std::vector<Rgba> v(cv.px.size());
  for (size_t i = 0; i < v.size(); ++i) {
    const Rgba& p = cv.px[i];
    // Multiplying by alpha lets a pixel count only as far as it is visible. One opaque white pixel
    // beside two clear ones averages to 1/3 in colour and alpha, and dividing afterwards gives
    // white again.
    v[i] = {p.r * p.a, p.g * p.a, p.b * p.a, p.a};
  }
  for (int pass = 0; pass < 3; ++pass) {
    box_pass(v, cv.w, cv.h, radius, true);
    box_pass(v, cv.w, cv.h, radius, false);
  }
  for (size_t i = 0; i < v.size(); ++i) {
    float a = v[i].a;
    // Almost clear pixels are set to zero, as dividing by a tiny alpha would blow up rounding
    // noise.
    cv.px[i] = a > 1e-6f ? Rgba{v[i].r / a, v[i].g / a, v[i].b / a, a} : Rgba{0, 0, 0, 0};
  }
}

namespace {

const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Quantises v (0..1) to `levels` steps with the ordered threshold of pixel (x, y).
int dither(float v, int levels, int x, int y) {
  // Thresholds run from 1/32 to 31/32, strictly inside 0..1, so pure 0 and pure 1 come out without
  // speckle.
  float t = (kBayer[y & 3][x & 3] + 0.5f) / 16.0f;
  // Example: v = 0.5 at 32 levels is 15.5, which reaches 16 on the eight cells with a threshold
  // above one half and stays 15 on the other eight.
  int q = static_cast<int>(std::floor(clamp01(v) * (levels - 1) + t));
  return std::min(q, levels - 1);
}

}  // namespace

// Alpha is ignored: the colour is stored as it stands, not multiplied by it.
std::vector<uint16_t> to_565(const Canvas& cv) {
  std::vector<uint16_t> out(cv.px.size());
  for (int y = 0; y < cv.h; ++y) {
    for (int x = 0; x < cv.w; ++x) {
      const Rgba& p = cv.at(x, y);
      out[y * cv.w + x] = static_cast<uint16_t>(
          (dither(p.r, 32, x, y) << 11) | (dither(p.g, 64, x, y) << 5) | dither(p.b, 32, x, y));
    }
  }
  return out;
}

std::vector<uint16_t> to_4444(const Canvas& cv) {
  std::vector<uint16_t> out(cv.px.size());
  for (int y = 0; y < cv.h; ++y) {
    for (int x = 0; x < cv.w; ++x) {
      const Rgba& p = cv.at(x, y);
      // All channels of a pixel share one threshold and 16 levels, so a neutral grey stays
      // neutral.
      out[y * cv.w + x] = static_cast<uint16_t>(
          (dither(p.a, 16, x, y) << 12) | (dither(p.r, 16, x, y) << 8) |
          (dither(p.g, 16, x, y) << 4) | dither(p.b, 16, x, y));
    }
  }
  return out;
}

uint32_t expand_word(int format, uint16_t p) {
  if (format == assetenc::kFormat565) {
    // The factors repeat a channel's high bits in its low ones, so full scale reaches 255: 31 * 33
    // >> 2 and 63 * 65 >> 4 are both 255.
    uint32_t r = ((p >> 11) * 33) >> 2, g = (((p >> 5) & 63) * 65) >> 4, b = ((p & 31) * 33) >> 2;
    return (r << 16) | (g << 8) | b;
  }
  return ((p >> 12) * 17u) << 24 | (((p >> 8) & 15) * 17u) << 16 | (((p >> 4) & 15) * 17u) << 8 |
         (p & 15) * 17u;
}

namespace {

struct Col {
  float c[3];
};

float dist2(const Col& a, const Col& b) {
  // Weighted towards green, as the eye is.
  float dr = a.c[0] - b.c[0], dg = a.c[1] - b.c[1], db = a.c[2] - b.c[2];
  return 2 * dr * dr + 4 * dg * dg + 3 * db * db;
}

// Ties go to the lowest index, which keeps results repeatable.
int nearest(const std::vector<Col>& pal, const Col& c) {
  int best = 0;
  float bd = 1e30f;
  for (size_t i = 0; i < pal.size(); ++i) {
    float d = dist2(pal[i], c);
    if (d < bd) {
      bd = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

// Takes the colours by value because splitting reorders them. The list must not be empty, or the
// final average would divide by zero.
std::vector<Col> median_cut(std::vector<Col> cols, size_t want) {
  // A half-open range of cols. Together the boxes cover the list without overlap.
  struct Box {
    size_t begin, end;
  };
  std::vector<Box> boxes = {{0, cols.size()}};
  auto extent = [&](const Box& b, int& axis) {
    float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
    for (size_t i = b.begin; i < b.end; ++i) {
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], cols[i].c[k]);
        hi[k] = std::max(hi[k], cols[i].c[k]);
      }
    }
    axis = 0;
    for (int k = 1; k < 3; ++k) {
      if (hi[k] - lo[k] > hi[axis] - lo[axis]) axis = k;
    }
    return hi[axis] - lo[axis];
  };
  while (boxes.size() < want) {
    int bestBox = -1, bestAxis = 0;
    float bestScore = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
      if (boxes[i].end - boxes[i].begin < 2) continue;
      int axis;
      float e = extent(boxes[i], axis);
      // Weighs spread against population: 400 colours spanning 10 score 200 and are split before
      // 16 colours spanning 40, which score 160.
      float score = e * std::sqrt(static_cast<float>(boxes[i].end - boxes[i].begin));
      if (score > bestScore) {
        bestScore = score;
        bestBox = static_cast<int>(i);
        bestAxis = axis;
      }
    }
    // Each box left holds a single colour or identical ones, so the palette ends up smaller than
    // asked for.
    if (bestBox < 0) break;
    Box b = boxes[bestBox];
    size_t mid = (b.begin + b.end) / 2;
    // Only a partition around the median is needed, not a full sort. With two or more colours in
    // the box, both halves get at least one.
    std::nth_element(cols.begin() + b.begin, cols.begin() + mid, cols.begin() + b.end,
                     [&](const Col& p, const Col& q) { return p.c[bestAxis] < q.c[bestAxis]; });
    boxes[bestBox] = {b.begin, mid};
    boxes.push_back({mid, b.end});
  }
  std::vector<Col> pal;
  for (const Box& b : boxes) {
    Col m = {{0, 0, 0}};
    for (size_t i = b.begin; i < b.end; ++i) {
      for (int k = 0; k < 3; ++k) m.c[k] += cols[i].c[k];
    }
    for (int k = 0; k < 3; ++k) m.c[k] /= static_cast<float>(b.end - b.begin);
    pal.push_back(m);
  }
  return pal;
}

}  // namespace

Picture quantise(const Canvas& cv, uint32_t seed) {
  Picture pic;
  pic.w = cv.w;
  pic.h = cv.h;
  pic.pixels.assign(cv.px.size(), {0, 0});

  std::vector<uint8_t> cover(cv.px.size());
  std::vector<Col> cols;
  std::map<uint32_t, int> distinct;
  for (size_t i = 0; i < cv.px.size(); ++i) {
    const Rgba& p = cv.px[i];
    cover[i] = static_cast<uint8_t>(std::lround(clamp01(p.a) * 255));
    if (!cover[i]) continue;
    Col c = {{clamp01(p.r) * 255, clamp01(p.g) * 255, clamp01(p.b) * 255}};
    cols.push_back(c);
    // Counting stops at 257 entries, which is enough to know that the colours do not fit.
    if (distinct.size() <= 256) {
      uint32_t key = (static_cast<uint32_t>(std::lround(c.c[0])) << 16) |
                     (static_cast<uint32_t>(std::lround(c.c[1])) << 8) |
                     static_cast<uint32_t>(std::lround(c.c[2]));
      distinct.emplace(key, 0);
    }
  }

  std::vector<Col> pal;
  const bool exact = distinct.size() <= 256;
  if (exact) {
    for (auto& kv : distinct) {
      kv.second = static_cast<int>(pal.size());
      pal.push_back({{static_cast<float>(kv.first >> 16), static_cast<float>((kv.first >> 8) & 255),
                      static_cast<float>(kv.first & 255)}});
    }
  } else {
    pal = median_cut(cols, 256);
    // k-means refinement on a deterministic sample.
    Rng rng(seed);
    std::vector<Col> sample;
    // Keeps the sample below 80000 colours: 100000 colours give a step of 2 and 50000 samples.
    size_t step = std::max<size_t>(1, cols.size() / 40000);
    for (size_t i = rng.below(static_cast<int>(step)); i < cols.size(); i += step) {
      sample.push_back(cols[i]);
    }
    for (int iter = 0; iter < 4; ++iter) {
      std::vector<Col> sum(pal.size(), Col{{0, 0, 0}});
      std::vector<int> n(pal.size(), 0);
      for (const Col& c : sample) {
        int k = nearest(pal, c);
        for (int j = 0; j < 3; ++j) sum[k].c[j] += c.c[j];
        ++n[k];
      }
      for (size_t k = 0; k < pal.size(); ++k) {
        // An entry that attracted no samples keeps its previous colour.
        if (n[k]) {
          for (int j = 0; j < 3; ++j) pal[k].c[j] = sum[k].c[j] / n[k];
        }
      }
    }
    // Whole numbers here make the conversion to bytes exact, so the error diffused below is
    // measured against the colour really stored.
    for (Col& c : pal) {
      for (float& v : c.c) v = std::round(v);
    }
  }
  for (size_t i = 0; i < pal.size(); ++i) {
    pic.palette[i] = 0xFF000000u | (static_cast<uint32_t>(pal[i].c[0]) << 16) |
                     (static_cast<uint32_t>(pal[i].c[1]) << 8) | static_cast<uint32_t>(pal[i].c[2]);
  }

  // Floyd-Steinberg over covered pixels; errors do not flow into transparent ones.
  std::vector<Col> work(cv.px.size());
  for (size_t i = 0; i < cv.px.size(); ++i) {
    const Rgba& p = cv.px[i];
    work[i] = {{clamp01(p.r) * 255, clamp01(p.g) * 255, clamp01(p.b) * 255}};
  }
  for (int y = 0; y < cv.h; ++y) {
    for (int x = 0; x < cv.w; ++x) {
      size_t i = static_cast<size_t>(y) * cv.w + x;
      if (!cover[i]) continue;
      Col c = work[i];
      // Clamping before the search drops any error that pushed the value out of range, rather than
      // carrying it on.
      for (float& v : c.c) v = std::min(255.0f, std::max(0.0f, v));
      int k = nearest(pal, c);
      pic.pixels[i] = {static_cast<uint8_t>(k), cover[i]};
      // Here the palette holds each colour to within rounding, and spreading that remainder would
      // only add noise.
      if (exact) continue;
      float err[3];
      for (int j = 0; j < 3; ++j) err[j] = c.c[j] - pal[k].c[j];
      // Targets lie to the right or below, so they are still to be visited. An error of 8 sends
      // 3.5, 1.5, 2.5 and 0.5; shares aimed outside the canvas are lost.
      auto push = [&](int dx, int dy, float wgt) {
        int nx = x + dx, ny = y + dy;
        if (nx < 0 || nx >= cv.w || ny >= cv.h) return;
        size_t n = static_cast<size_t>(ny) * cv.w + nx;
        if (!cover[n]) return;
        for (int j = 0; j < 3; ++j) work[n].c[j] += err[j] * wgt;
      };
      push(1, 0, 7 / 16.0f);
      push(-1, 1, 3 / 16.0f);
      push(0, 1, 5 / 16.0f);
      push(1, 1, 1 / 16.0f);
    }
  }
  return pic;
}

void composite(const Picture& pic, uint32_t* target, int tw, int th, int ox, int oy) {
  for (int y = 0; y < pic.h; ++y) {
    int ty = oy + y;
    if (ty < 0 || ty >= th) continue;
    for (int x = 0; x < pic.w; ++x) {
      int tx = ox + x;
      if (tx < 0 || tx >= tw) continue;
      const assetenc::PicturePixel& p = pic.pixels[static_cast<size_t>(y) * pic.w + x];
      if (!p.coverage) continue;
      uint32_t& t = target[static_cast<size_t>(ty) * tw + tx];
      uint32_t c = pic.palette[p.index];
      // The blend below cannot replace this case: with a = 255 a byte of 255 would come out as 255
      // * 255 >> 8 = 254.
      if (p.coverage == 255) {
        t = c;
        continue;
      }
      uint32_t a = p.coverage, out = t & 0xFF000000u;
      for (int s = 0; s < 24; s += 8) {
        uint32_t tb = (t >> s) & 255, cb = (c >> s) & 255;
        out |= (((tb * (255 - a) + cb * a) >> 8) & 255) << s;
      }
      t = out;
    }
  }
}

std::vector<uint32_t> checkerboard(int w, int h) {
  std::vector<uint32_t> out(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Bit 3 of x and y changes every 8 pixels, and the xor alternates the squares, starting dark
      // at the top left.
      out[static_cast<size_t>(y) * w + x] = (((x >> 3) ^ (y >> 3)) & 1) ? 0xFF9A9A9Au : 0xFF606060u;
    }
  }
  return out;
}

}  // namespace assetgen
