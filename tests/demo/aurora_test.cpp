// The aurora scene's bit-plane feedback: palette blend, fresh planes, noise frames, the
// block copy as one bit string, the display window and the plane bounds.
#include "demo/scenes/aurora.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "demo/alloc.h"
#include "demo/state.h"
#include "demo/surface.h"

namespace {

constexpr int32_t kW = 208, kH = 176;

// A demo state with just what the bit planes use: the arena, the record and a framebuffer.
class Planes : public testing::Test {
 protected:
  void SetUp() override {
    std::memset(&m_state, 0, sizeof m_state);
    surface_init(&m_frame, kW, kH);
    m_state.m_frame = &m_frame;
    arena_init(&m_state, 0x10000);
    std::memset(&m_planes, 0, sizeof m_planes);
    m_planes.m_width = kW;
    m_planes.m_height = kH;
    m_planes.m_cols = (kW + 32) >> 3;
    m_planes.m_bands = (kH + 80) >> 4;
    m_planes.m_stride = (kW + 32) >> 3;
    m_planes.m_lines = ((kH + 80) >> 4) << 4;
    m_state.m_bitplane = &m_planes;
  }
  void TearDown() override {
    arena_free(&m_state);
    surface_release(&m_frame);
  }
  // Leaves garbage where the planes will be taken, as an earlier scene would.
  void dirty_arena() {
    const int32_t at = arena_alloc(&m_state, 2 * plane_words() * 2);
    std::memset(arena_ptr(&m_state, at), 0xA5, static_cast<size_t>(4 * plane_words()));
    arena_reset(&m_state);
  }
  int32_t plane_words() const { return m_planes.m_stride * m_planes.m_lines; }
  uint16_t* plane(int32_t offset) { return reinterpret_cast<uint16_t*>(arena_ptr(&m_state, offset)); }
  uint32_t pixel(int x, int y) const { return m_frame.m_pixels[y * kW + x]; }

  DemoState m_state;
  Surface m_frame;
  BitPlanes m_planes;
};

const uint32_t kColours[4] = {0x000010, 0x002000, 0x300000, 0x404040};

TEST(AuroraPalette, BlendsTowardTheNextPaletteEveryFourSeconds) {
  struct Case {
    double t;
    uint32_t colour0, colour3;
  };
  const Case cases[] = {
      {0.0, 0x040409, 0x24204E},   // palette 0
      {4.0, 0x011806, 0x61AC3D},   // palette 1
      {20.0, 0x040409, 0x24204E},  // the cycle starts again
      // Half way from palette 0 to 1: 0x04 -> 0x01 moves by (-3 * 32768) >> 16 = -2.
      {2.0, 0x020E07, 0x426645},
      // Half way from palette 4 back to palette 0.
      {18.0, 0x601504, 0x231027},
  };
  for (const Case& c : cases) {
    uint32_t out[4];
    aurora_palette(c.t, out);
    EXPECT_EQ(out[0], c.colour0) << "t = " << c.t;
    EXPECT_EQ(out[3], c.colour3) << "t = " << c.t;
  }
}

TEST_F(Planes, FreshPlanesShowColourZeroUntilTheNoiseComesIntoView) {
  dirty_arena();
  bitplanes_reset(&m_state);
  EXPECT_EQ(m_state.m_arenaUsed, 2 * plane_words() * 2);
  EXPECT_EQ(m_planes.m_src, m_planes.m_planeA);
  EXPECT_EQ(m_planes.m_dst, m_planes.m_planeB);

  surface_clear(&m_frame, 0xFFFFFFFF);
  bitplanes_step(&m_state, kColours);
  for (int i = 0; i < kW * kH; ++i) ASSERT_EQ(m_frame.m_pixels[i], kColours[0]) << "pixel " << i;

  // The next frame shows the plane written by the first one, with its noise.
  bitplanes_step(&m_state, kColours);
  int lit = 0;
  for (int i = 0; i < kW * kH; ++i) lit += m_frame.m_pixels[i] != kColours[0];
  EXPECT_GT(lit, 0);
}

TEST_F(Planes, NoiseOnlyOnTheFirstFourFramesOfEvery128) {
  for (int32_t count : {0, 1, 2, 3, 4, 5, 64, 127, 128, 131, 132, 255, 256, 259, 260}) {
    arena_reset(&m_state);
    bitplanes_reset(&m_state);
    m_planes.m_count = count;
    const int32_t written = m_planes.m_dst;
    bitplanes_step(&m_state, kColours);
    ASSERT_EQ(m_planes.m_src, written) << "the plane written is read next";

    const bool noise = (count & 127) < 4;
    const int32_t at = bitplanes_noise_index(&m_planes, count, m_planes.m_phase);
    const int32_t e = m_planes.m_stride;
    const uint16_t* p = plane(written);
    for (int32_t i = 0; i < plane_words(); ++i) {
      if (noise && (i == at || i == at - e || i == at + e)) continue;
      ASSERT_EQ(p[i], 0) << "count " << count << " word " << i;
    }
    if (noise) {
      EXPECT_NE(p[at], 0) << "count " << count;
      // The word between carries the bits of both neighbours.
      EXPECT_EQ(p[at], p[at - e] | p[at + e]) << "count " << count;
    }
  }
  // The first noise lands in the middle of the plane.
  EXPECT_EQ(bitplanes_noise_index(&m_planes, 0, 0), 109 * 30 + 16);
}

TEST(BitplaneCopy, ShiftsThreeWordsAsOneBitStringAndCarriesIntoTheNextLine) {
  const int32_t stride = 3;
  std::vector<uint16_t> src(16 * stride, 0), dst(16 * stride, 0xFFFF);
  src[0] = 0x8000;  // line 0: the leftmost pixel ...
  src[2] = 0x0001;  // ... and the lowest bit of the last word
  src[3 * stride + 1] = 0x1234;

  // Shift 2: the bits move right by 14.
  bitplanes_copy_block(dst.data(), src.data(), stride, {0, 0, 2});
  EXPECT_EQ(dst[0], 0x0002);
  EXPECT_EQ(dst[1], 0x0000);
  EXPECT_EQ(dst[2], 0x0000);
  EXPECT_EQ(dst[stride], 0x0004) << "carried from line 0";
  EXPECT_EQ(dst[3 * stride + 1], 0x0000);
  EXPECT_EQ(dst[3 * stride + 2], (0x1234 << 2) & 0xFFFF);
  EXPECT_EQ(dst[4 * stride], 0) << "line 3 has nothing to carry";

  // Shift 16 copies unchanged.
  bitplanes_copy_block(dst.data(), src.data(), stride, {0, 0, 16});
  EXPECT_EQ(dst, src);
}

TEST(BitplaneCopy, EveryBlockAndTheNoiseStayInsideThePlane) {
  BitPlanes b = {};
  b.m_cols = b.m_stride = (kW + 32) >> 3;
  b.m_bands = (kH + 80) >> 4;
  b.m_lines = b.m_bands << 4;
  const int32_t words = b.m_stride * b.m_lines;
  const int32_t last = 15 * b.m_stride + 2;  // last word of a block relative to its first
  for (int32_t p = 0; p < 16; ++p) {
    for (int32_t q = 0; q < 16; ++q)
      for (int32_t i = 0; i <= b.m_bands - 3; ++i)
        for (int32_t n = 0; n <= (b.m_cols >> 1) - 2; ++n) {
          const BitplaneBlock k = bitplanes_block(&b, p, q, i, n);
          ASSERT_GE(k.src, 0);
          ASSERT_LT(k.src + last, words);
          ASSERT_GE(k.dst, 0);
          ASSERT_LT(k.dst + last, words);
          ASSERT_GE(k.shift, 2);
          ASSERT_LE(k.shift, 16);
        }
    for (int32_t c = 0; c < 8; ++c) {
      const int32_t at = bitplanes_noise_index(&b, c, p);
      ASSERT_GE(at - b.m_stride, 0);
      ASSERT_LT(at + b.m_stride, words);
    }
  }
}

TEST_F(Planes, DisplayWindowFollowsThePreviousPhase) {
  std::mt19937 rng(7);
  for (int32_t phase : {0, 5, 8, 13, 15}) {
    arena_reset(&m_state);
    bitplanes_reset(&m_state);
    uint16_t* src = plane(m_planes.m_src);
    for (int32_t i = 0; i < plane_words(); ++i) src[i] = static_cast<uint16_t>(rng());
    const std::vector<uint16_t> shown(src, src + plane_words());
    m_planes.m_phase = phase;  // becomes the previous phase of the step
    m_planes.m_count = 10;     // no noise
    bitplanes_step(&m_state, kColours);

    // Row y shows line phase + 16 + y from pixel 8 ((phase >> 3) + 1) + (phase & 7) on.
    const int32_t e = m_planes.m_stride;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int32_t pos = x + (phase & 7) + 8 * ((phase >> 3) + 1);
        const uint16_t word = shown[(phase + 16 + y) * e + (pos >> 3)];
        const uint32_t want = kColours[(word >> (14 - 2 * (pos & 7))) & 3];
        ASSERT_EQ(pixel(x, y), want) << "phase " << phase << " at " << x << "," << y;
      }
  }
}

}  // namespace
