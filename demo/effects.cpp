#include "demo/effects.h"

#include "demo/state.h"
#include "demo/surface.h"
#include "gl3d/gl3d.h"

namespace {

// Depth scale of the projection: the float nearest to 240 / 239, so that eye z = 1 lands on
// depth 0 and z = 240 on depth 1.
constexpr float kDepthScale = 1.0041841f;

inline int32_t clamp_i32(int64_t v, int32_t lo, int32_t hi) {
  return v < lo ? lo : v > hi ? hi : static_cast<int32_t>(v);
}

inline int32_t channel(uint32_t p, int shift) { return static_cast<int32_t>((p >> shift) & 0xFF); }

// Adds `add` (0..255) to the blue, green and red bytes, each saturating at 255, and stores
// `alpha` as the new alpha byte.
inline uint32_t add_colour(uint32_t p, int32_t add, int32_t alpha) {
  uint32_t out = static_cast<uint32_t>(alpha & 0xFF) << 24;
  for (int shift = 0; shift < 24; shift += 8) {
    int32_t c = channel(p, shift) + add;
    if (c > 255) c = 255;
    out |= static_cast<uint32_t>(c) << shift;
  }
  return out;
}

inline uint32_t with_alpha(uint32_t p, int32_t alpha) {
  return (p & 0x00FFFFFFu) | (static_cast<uint32_t>(alpha & 0xFF) << 24);
}

inline int32_t alpha_of(uint32_t p) { return static_cast<int32_t>(p >> 24); }

// One smear step: each colour byte moves k/64 of the way from `cur` toward `from`; alpha 0.
inline uint32_t smear_step(uint32_t cur, uint32_t from, int32_t k) {
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int32_t c = channel(cur, shift);
    const int32_t v = c + (((channel(from, shift) - c) * k) >> 6);
    out |= static_cast<uint32_t>(v & 0xFF) << shift;
  }
  return out;
}

// Glow height of one pixel: its brightness from the top four bits of each colour byte,
// above the threshold, times 4, clamped to a byte.
inline int32_t glow_height(uint32_t p, int32_t threshold) {
  const int64_t sum = (channel(p, 16) & 0xF0) + (channel(p, 8) & 0xF0) + (channel(p, 0) & 0xF0);
  return clamp_i32((sum - threshold) * 4, 0, 255);
}

// Bilinear sample of the alpha channel at the 16.16 position (sx, sy): two lerps along x,
// then one along y, each shifted right by 16. A neighbour whose weight is 0 is not read, so
// a position on the last column or row reads nothing beyond the surface.
int32_t sample_alpha(const Surface* s, int32_t sx, int32_t sy) {
  const int32_t ix = sx >> 16, fx = sx & 0xFFFF;
  const int32_t iy = sy >> 16, fy = sy & 0xFFFF;
  const uint32_t* row = s->m_pixels + static_cast<size_t>(iy) * s->m_width;
  auto lerp_row = [&](const uint32_t* r) {
    const int32_t a = alpha_of(r[ix]);
    if (fx == 0) return a;
    return a + (((alpha_of(r[ix + 1]) - a) * fx) >> 16);
  };
  const int32_t top = lerp_row(row);
  if (fy == 0) return top;
  const int32_t bottom = lerp_row(row + s->m_width);
  return top + (((bottom - top) * fy) >> 16);
}

// One quadrant of the ray pass: columns from x0 by dx for nx columns, rows from y0 by dy for
// ny rows. The sample starts on the first pixel and moves by `step` (16.16) per pixel.
void rays_quadrant(Surface* s, int32_t x0, int32_t dx, int32_t nx, int32_t y0, int32_t dy,
                   int32_t ny, int32_t step) {
  const int32_t w = s->m_width;
  for (int32_t j = 0; j < ny; ++j) {
    const int32_t y = y0 + j * dy;
    const int32_t sy = (y0 << 16) + j * dy * step;
    uint32_t* row = s->m_pixels + static_cast<size_t>(y) * w;
    for (int32_t i = 0; i < nx; ++i) {
      const int32_t x = x0 + i * dx;
      const int32_t sx = (x0 << 16) + i * dx * step;
      const int32_t S = sample_alpha(s, sx, sy);
      const int32_t cur = alpha_of(row[x]);
      const int32_t v = cur + (((S - cur) * 7) >> 3);
      row[x] = add_colour(row[x], v, v);
    }
  }
}

}  // namespace

void demo_projection(float out[16], int32_t width, int32_t height, bool unit) {
  for (int i = 0; i < 16; ++i) out[i] = 0.0f;
  out[0] = unit ? 1.0f : 128.0f / static_cast<float>(width);
  out[5] = unit ? 1.0f : 128.0f / static_cast<float>(height);
  out[10] = kDepthScale;
  out[11] = 1.0f;
  out[14] = -kDepthScale;
}

void target_bind(DemoState* state, Surface* surface, bool unit) {
  RenderContext* gl = state->m_gl;
  const int32_t w = surface->m_width, h = surface->m_height;
  rcReleaseTarget(gl);
  rcSetTargetSize(gl, w, h);
  rcAttachBuffer(gl, GL_COLOR_BUFFER_BIT, GL_UNSIGNED_INT_8_8_8_8_REV, GL_BGR,
                 surface->m_pixels, w * 4);
  glViewport(gl, 0, 0, w, h);
  float m[16];
  demo_projection(m, w, h, unit);
  glMatrixMode(gl, GL_MODELVIEW);
  glLoadIdentity(gl);
  glMatrixMode(gl, GL_PROJECTION);
  glLoadMatrixf(gl, m);
}

void fx_smear(Surface* s, int32_t a) {
  const int32_t w = s->m_width, h = s->m_height;
  const int32_t k = 64 - a;
  for (int32_t y = 0; y < h; ++y) {
    uint32_t* row = s->m_pixels + static_cast<size_t>(y) * w;
    for (int32_t x = 1; x < w; ++x) row[x] = smear_step(row[x], row[x - 1], k);
    for (int32_t x = w - 2; x >= 0; --x) row[x] = smear_step(row[x], row[x + 1], k);
  }
}

void fx_glow(Surface* s, int32_t spread, int32_t threshold) {
  const int32_t w = s->m_width, h = s->m_height;
  if (w <= 0 || h <= 0) return;
  const int32_t k = 64 - spread;
  uint32_t* px = s->m_pixels;

  // Forward pass, spreading down and right. Row 0 and column 0 have no upper or left
  // neighbour and take their own height, so that nothing left in their alpha bytes by an
  // earlier writer leaks into the pass or into the backward pass.
  for (int32_t x = 0; x < w; ++x) px[x] = with_alpha(px[x], glow_height(px[x], threshold));
  for (int32_t y = 1; y < h; ++y) {
    uint32_t* row = px + static_cast<size_t>(y) * w;
    const uint32_t* up = row - w;
    row[0] = with_alpha(row[0], glow_height(row[0], threshold));
    for (int32_t x = 1; x < w; ++x) {
      const int32_t g = glow_height(row[x], threshold);
      const int32_t v = g + (((alpha_of(row[x - 1]) + alpha_of(up[x]) - 2 * g) * k) >> 7);
      row[x] = with_alpha(row[x], v);
    }
  }

  // Backward pass, spreading up and left, adding the height to the colours. The last row
  // and column keep their forward heights and colours.
  for (int32_t y = h - 2; y >= 0; --y) {
    uint32_t* row = px + static_cast<size_t>(y) * w;
    const uint32_t* down = row + w;
    for (int32_t x = w - 2; x >= 0; --x) {
      const int32_t a = alpha_of(row[x]);
      const int32_t v = a + (((alpha_of(down[x]) + alpha_of(row[x + 1]) - 2 * a) * k) >> 7);
      row[x] = add_colour(row[x], v, v);
    }
  }
}

void fx_rays(Surface* s, int32_t cx, int32_t cy, int32_t strength, int32_t threshold) {
  const int32_t w = s->m_width, h = s->m_height;
  if (w <= 0 || h <= 0) return;
  cx = clamp_i32(cx, 0, w - 1);
  cy = clamp_i32(cy, 0, h - 1);
  strength = clamp_i32(strength, 0, 65535);

  const size_t n = static_cast<size_t>(w) * h;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t p = s->m_pixels[i];
    const int64_t sum = channel(p, 16) + channel(p, 8) + channel(p, 0);
    s->m_pixels[i] = with_alpha(p, clamp_i32((sum - threshold) * 4, 0, 255));
  }

  const int32_t step = 65536 - strength;
  rays_quadrant(s, cx, 1, w - cx, cy, 1, h - cy, step);
  rays_quadrant(s, cx - 1, -1, cx, cy, 1, h - cy, step);
  rays_quadrant(s, cx - 1, -1, cx, cy - 1, -1, cy, step);
  rays_quadrant(s, cx, 1, w - cx, cy - 1, -1, cy, step);
}
