// Aurora: a feedback pattern of two-bit pixels under a slowly cycling palette, one sprite
// rising in front of it, and light rays.
#include "demo/scenes/aurora.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "demo/alloc.h"
#include "demo/effects.h"
#include "demo/scenes/kit.h"
#include "demo/scenes/scenes.h"
#include "demo/state.h"

namespace {

// Five palettes of four colours, 0x00RRGGBB.
const uint32_t kPalettes[5][4] = {
    {0x040409, 0x24204E, 0x24204E, 0x24204E},
    {0x011806, 0x3DAC55, 0x3AA4AC, 0x61AC3D},
    {0x02040E, 0x2B3464, 0x4F2B64, 0x2B5564},
    {0xCF9300, 0xA67300, 0x674900, 0x392800},
    {0xBC2600, 0x8E0D00, 0x650000, 0x230000},
};

// Phase of frame counter c is kPhase[c & 15]: the bit-reversed cycle, with entry 12 at 5
// (not 3) as the pattern was designed.
const int32_t kPhase[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 5, 11, 7, 15};

constexpr uint32_t kNoiseSeed = 0x5962397D;
constexpr uint32_t kNoiseMix = 0x1D872B41;

uint16_t* plane(DemoState* state, int32_t offset) {
  return reinterpret_cast<uint16_t*>(arena_ptr(state, offset));
}

// Pixel values 0..3 from the low byte of the noise: every set bit k lights bit 2k + 1.
uint32_t spread_bits(uint32_t byte) {
  uint32_t w = 0;
  for (int k = 0; k < 8; ++k)
    if (byte & (1u << k)) w |= 1u << (2 * k + 1);
  return w;
}

void inject_noise(BitPlanes* b, uint16_t* dst) {
  uint32_t x = static_cast<uint32_t>(b->m_noise) + static_cast<uint32_t>(b->m_count);
  x = ((x << 1) | (x >> 31)) ^ kNoiseMix;
  b->m_noise = static_cast<int32_t>(x);
  const uint32_t w = spread_bits(x & 0xFF);
  const uint32_t xw = (w ^ 0x8283u) >> 1;
  const int32_t at = bitplanes_noise_index(b, b->m_count, b->m_phase);
  const int32_t e = b->m_stride;
  dst[at] = static_cast<uint16_t>(xw | w);
  dst[at + e] = static_cast<uint16_t>(w);
  dst[at - e] = static_cast<uint16_t>(xw);
}

// Shows the plane through the palette: the window starts a phase-dependent number of lines
// down and pixels to the left, so the picture drifts with the phase.
void display(const BitPlanes* b, const uint16_t* src, Surface* frame, const uint32_t colours[4]) {
  const int32_t q = b->m_prevPhase, e = b->m_stride, w = frame->m_width;
  const int32_t words = std::min(e, (w >> 3) + 1);
  const int32_t rows = std::min(b->m_lines, frame->m_height);
  const uint16_t* line = src + (q + 16) * e + (q >> 3) + 1;
  uint32_t* out = frame->m_pixels;
  for (int32_t r = 0; r < rows; ++r, line += e, out += w) {
    int32_t x = -(q & 7);
    for (int32_t k = 0; k < words; ++k) {
      const uint32_t word = line[k];
      for (int32_t p = 0; p < 8; ++p, ++x)
        if (x >= 0 && x < w) out[x] = colours[(word >> (14 - 2 * p)) & 3];
    }
  }
}

}  // namespace

void aurora_palette(double t, uint32_t out[4]) {
  const int32_t v = static_cast<int32_t>(16384.0 * t);
  int32_t j = (v >> 16) % 5;
  if (j < 0) j += 5;
  const int32_t f = v & 0xFFFF;
  for (int c = 0; c < 4; ++c) {
    const uint32_t from = kPalettes[j][c], to = kPalettes[(j + 1) % 5][c];
    uint32_t colour = 0;
    for (int shift = 0; shift < 24; shift += 8) {
      const int32_t p = static_cast<int32_t>((from >> shift) & 0xFF);
      const int32_t q = static_cast<int32_t>((to >> shift) & 0xFF);
      colour |= static_cast<uint32_t>(p + (((q - p) * f) >> 16)) << shift;
    }
    out[c] = colour;
  }
}

BitplaneBlock bitplanes_block(const BitPlanes* b, int32_t p, int32_t q, int32_t i, int32_t n) {
  const int32_t e = b->m_stride, half = b->m_cols >> 1;
  const int32_t g = q - n - p;
  const int32_t h = g + half + i - 7;
  BitplaneBlock block;
  block.dst = 2 * n + 16 * e * (i + 1);
  block.src = block.dst + (h >> 3) + (g + half - i - 2) * e;
  block.shift = 2 * (1 + (h & 7));
  return block;
}

void bitplanes_copy_block(uint16_t* dst, const uint16_t* src, int32_t stride,
                          const BitplaneBlock& block) {
  const uint16_t* in = src + block.src;
  uint16_t* out = dst + block.dst;
  const int32_t s = block.shift;
  uint32_t carry = 0;
  for (int line = 0; line < 16; ++line, in += stride, out += stride) {
    const uint32_t a1 = static_cast<uint32_t>(in[0]) << s;
    const uint32_t a2 = static_cast<uint32_t>(in[1]) << s;
    const uint32_t a3 = static_cast<uint32_t>(in[2]) << s;
    out[0] = static_cast<uint16_t>(carry | (a1 >> 16));
    out[1] = static_cast<uint16_t>((a2 >> 16) | (a1 & 0xFFFF));
    out[2] = static_cast<uint16_t>((a3 >> 16) | (a2 & 0xFFFF));
    carry = a3 & 0xFFFF;
  }
}

int32_t bitplanes_noise_index(const BitPlanes* b, int32_t count, int32_t p) {
  return ((count & 7) + p + 110) * b->m_stride + (p >> 4) - 14;
}

void bitplanes_reset(DemoState* state) {
  BitPlanes* b = state->m_bitplane;
  b->m_phase = 0;
  b->m_prevPhase = 0;
  b->m_count = 0;
  b->m_noise = static_cast<int32_t>(kNoiseSeed);
  const int32_t bytes = b->m_stride * b->m_lines * 2;
  b->m_planeA = arena_alloc(state, bytes);
  b->m_planeB = arena_alloc(state, bytes);
  std::memset(arena_ptr(state, b->m_planeA), 0, static_cast<size_t>(bytes));
  std::memset(arena_ptr(state, b->m_planeB), 0, static_cast<size_t>(bytes));
  b->m_src = b->m_planeA;
  b->m_dst = b->m_planeB;
}

void bitplanes_step(DemoState* state, const uint32_t colours[4]) {
  BitPlanes* b = state->m_bitplane;
  b->m_prevPhase = b->m_phase;
  b->m_phase = kPhase[b->m_count & 15];
  const int32_t p = b->m_phase, q = b->m_prevPhase;
  const uint16_t* src = plane(state, b->m_src);
  uint16_t* dst = plane(state, b->m_dst);

  // Blocks are copied right to left within a band: each one's first word is overwritten by
  // the last word of the block to its left.
  for (int32_t i = 0; i <= b->m_bands - 3; ++i)
    for (int32_t n = (b->m_cols >> 1) - 2; n >= 0; --n)
      bitplanes_copy_block(dst, src, b->m_stride, bitplanes_block(b, p, q, i, n));

  if ((b->m_count & 127) < 4) inject_noise(b, dst);

  display(b, src, state->m_frame, colours);

  b->m_count += 1;
  std::swap(b->m_src, b->m_dst);
}

void scene7_setup(DemoState* state) {
  // The sprite set-up starts with its own arena reset, so it comes before the planes are
  // taken: the arena then accounts for them while the scene runs.
  scene_setup_sprites(state);
  bitplanes_reset(state);
  state->m_sceneStart = demo_loop_time(state);
}

void scene7_frame(DemoState* state) {
  const double t = demo_scene_time(state);
  uint32_t colours[4];
  aurora_palette(t, colours);
  bitplanes_step(state, colours);

  const double d = 1.5 * t;
  const float y = static_cast<float>((std::sin(2.5 * d + 2.0) + d) * 0.5 - 55.0);
  const float z = static_cast<float>(140.0 - 3.75 * d);
  const float corners[12] = {
      25, y - 40, z,  //
      65, y - 40, z,  //
      65, y + 40, z,  //
      25, y + 40, z,
  };
  scene_sprite(state, corners);

  fx_rays(state->m_frame, 112, 96, 4000, 150);
}
