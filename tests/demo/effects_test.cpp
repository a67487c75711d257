#include "demo/effects.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "demo/state.h"
#include "demo/surface.h"
#include "gl3d/gl3d.h"

namespace {

// A surface over a vector of exactly width x height pixels, so that the address sanitizer
// reports any read or write beyond the last row.
struct Pic {
  std::vector<uint32_t> px;
  Surface s;
  Pic(int32_t w, int32_t h, std::vector<uint32_t> pixels) : px(std::move(pixels)) {
    px.resize(static_cast<size_t>(w) * h);
    s = Surface{px.data(), w, h};
  }
};

// A deterministic picture with every byte in use, for effects compared against themselves.
std::vector<uint32_t> noise(int32_t w, int32_t h) {
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  uint32_t v = 12345;
  for (uint32_t& p : px) {
    v = v * 1103515245u + 12345u;
    p = v ^ (v >> 13);
  }
  return px;
}

void expect_pixels(const Pic& pic, const std::vector<uint32_t>& want, const char* what) {
  ASSERT_EQ(pic.px.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(pic.px[i], want[i]) << std::hex << what << ": pixel (" << std::dec
                                  << i % pic.s.m_width << ", " << i / pic.s.m_width << ")";
}

// ---- projection and render target ------------------------------------------------------

TEST(EffectsTarget, ProjectionValues) {
  struct Case {
    int32_t w, h;
    bool unit;
    float e, f;
  };
  const Case cases[] = {
      {208, 176, false, 0.6153846f, 0.7272727f},  // focal length 64 pixels both ways
      {208, 176, true, 1.0f, 1.0f},
      {256, 64, false, 0.5f, 2.0f},
  };
  for (const Case& c : cases) {
    float m[16];
    demo_projection(m, c.w, c.h, c.unit);
    const float q = 1.0041841f;
    const float want[16] = {c.e, 0, 0, 0, 0, c.f, 0, 0, 0, 0, q, 1, 0, 0, -q, 0};
    for (int i = 0; i < 16; ++i)
      EXPECT_FLOAT_EQ(m[i], want[i]) << c.w << "x" << c.h << " unit " << c.unit << " [" << i << "]";
  }
}

TEST(EffectsTarget, DepthRunsFromZeroAtOneToOneAt240) {
  float m[16];
  demo_projection(m, 208, 176, false);
  EXPECT_EQ(m[10], static_cast<float>(240.0 / 239.0));
  // Column-major: clip z = m[10] z + m[14], clip w = m[11] z.
  for (float z : {1.0f, 240.0f}) {
    const float depth = (m[10] * z + m[14]) / (m[11] * z);
    EXPECT_NEAR(depth, z == 1.0f ? 0.0f : 1.0f, 1e-6f) << "z " << z;
  }
}

class EffectsBind : public ::testing::Test {
 protected:
  void SetUp() override {
    m_gl = rcCreateContext(nullptr);
    ASSERT_NE(m_gl, nullptr);
    m_state.m_gl = m_gl;
  }
  void TearDown() override { rcDestroyContext(m_gl); }

  std::vector<float> matrix(GLenum which) {
    std::vector<float> m(16);
    glGetFloatv(m_gl, which, m.data());
    return m;
  }

  RenderContext* m_gl = nullptr;
  DemoState m_state{};
};

TEST_F(EffectsBind, LoadsProjectionAndIdentityModelview) {
  Pic a(208, 176, {}), b(64, 32, {});
  // Something other than identity in the modelview, which the bind must reset.
  glMatrixMode(m_gl, GL_MODELVIEW);
  glTranslatef(m_gl, 3, 4, 5);
  target_bind(&m_state, &a.s, false);
  glGetError(m_gl);  // a fresh context has no target to release; that error is the library's
  target_bind(&m_state, &b.s, true);
  EXPECT_EQ(glGetError(m_gl), static_cast<GLenum>(GL_NO_ERROR));

  float mode = 0;
  glGetFloatv(m_gl, GL_MATRIX_MODE, &mode);
  EXPECT_EQ(mode, static_cast<float>(GL_PROJECTION));
  const std::vector<float> mv = matrix(GL_MODELVIEW_MATRIX);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(mv[i], i % 5 == 0 ? 1.0f : 0.0f) << "modelview " << i;
  std::vector<float> p = matrix(GL_PROJECTION_MATRIX);
  EXPECT_FLOAT_EQ(p[0], 1.0f);
  EXPECT_FLOAT_EQ(p[5], 1.0f);

  target_bind(&m_state, &a.s, false);
  p = matrix(GL_PROJECTION_MATRIX);
  const float want[16] = {0.6153846f, 0, 0, 0, 0, 0.7272727f, 0, 0,
                          0, 0, 1.0041841f, 1, 0, 0, -1.0041841f, 0};
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(p[i], want[i]) << "projection " << i;
}

TEST_F(EffectsBind, AttachesTheSurfaceAsColourBuffer) {
  // A clear through the context reaches every pixel of the bound surface and no other.
  Pic other(5, 3, std::vector<uint32_t>(15, 0x00ABCDEF));
  Pic pic(7, 5, std::vector<uint32_t>(35, 0x00123456));
  target_bind(&m_state, &other.s, false);
  target_bind(&m_state, &pic.s, false);
  glClear(m_gl, GL_COLOR_BUFFER_BIT);
  for (uint32_t p : pic.px) EXPECT_EQ(p & 0x00FFFFFFu, 0u) << std::hex << p;
  for (uint32_t p : other.px) EXPECT_EQ(p, 0x00ABCDEFu);
}

// ---- smear -------------------------------------------------------------------------------

TEST(EffectsSmear, FullWeightKeepsColoursAndClearsAlpha) {
  const std::vector<uint32_t> before = noise(9, 4);
  Pic pic(9, 4, before);
  fx_smear(&pic.s, 64);
  std::vector<uint32_t> want(before);
  for (uint32_t& p : want) p &= 0x00FFFFFFu;
  expect_pixels(pic, want, "a = 64");
}

TEST(EffectsSmear, HandComputedRows) {
  // a = 16, k = 48: each byte becomes cur + (((from - cur) * 48) >> 6), first from the left
  // neighbour going right, then from the right neighbour going left.
  //   red   100   0   0   0 -> right: 100  75  56  42 -> left:  64  52  45  42
  //   blue    0   0 200   0 -> right:   0   0  50  37 -> left:  22  30  40  37
  // (for instance blue at x = 2 going left: 50 + ((-13 * 48) >> 6) = 50 + (-624 >> 6)
  // = 50 - 10, the shift rounding toward minus infinity). Green is constant and stays.
  // The second row is dark and stays dark: rows do not mix.
  Pic pic(4, 2,
          {0xFF641000, 0xFF001000, 0xFF0010C8, 0xFF001000,  //
           0x80000000, 0x80000000, 0x80000000, 0x80000000});
  fx_smear(&pic.s, 16);
  expect_pixels(pic,
                {0x00401016, 0x0034101E, 0x002D1028, 0x002A1025,  //
                 0x00000000, 0x00000000, 0x00000000, 0x00000000},
                "a = 16");
}

TEST(EffectsSmear, ZeroWeightSpreadsTheFirstPixel) {
  // a = 0: every pixel takes its left neighbour's colour, so the row becomes its first pixel.
  Pic pic(5, 1, {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00, 0x12345678});
  fx_smear(&pic.s, 0);
  expect_pixels(pic, std::vector<uint32_t>(5, 0x00223344), "a = 0");
}

// ---- glow --------------------------------------------------------------------------------

TEST(EffectsGlow, NothingBrightAddsNothing) {
  // No pixel's brightness exceeds the threshold: every colour stays and every alpha becomes
  // 0, whatever the alpha bytes held before (opaque picture runs leave 0xFF in them).
  struct Case {
    uint32_t fill;
    int32_t threshold;
  };
  const Case cases[] = {
      {0x00FFFFFF, 721},  // 3 x 0xF0 = 720 is the greatest brightness
      {0xFFFFFFFF, 721},
      {0xFF202020, 500},  // dark frame of opaque pixels
      {0xFF0F0F0F, 0},    // only the top four bits of each colour count
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> before(16 * 12, c.fill);
    Pic pic(16, 12, before);
    fx_glow(&pic.s, 5, c.threshold);
    for (uint32_t& p : before) p &= 0x00FFFFFFu;
    expect_pixels(pic, before, "no glow");
  }
}

TEST(EffectsGlow, StaleAlphaMakesNoBandAlongTheTopAndLeft) {
  // A dark picture with one bright pixel in the middle: with every alpha byte at 0xFF
  // beforehand the result is the same as with them at 0, so no band grows along the top
  // row and left column and the bloom itself is not lifted.
  std::vector<uint32_t> dark(20 * 14, 0x00181818);
  dark[7 * 20 + 10] = 0x00FFFFFF;
  std::vector<uint32_t> opaque(dark);
  for (uint32_t& p : opaque) p |= 0xFF000000u;
  Pic clean(20, 14, dark), stale(20, 14, opaque);
  fx_glow(&clean.s, 5, 600);
  fx_glow(&stale.s, 5, 600);
  expect_pixels(stale, clean.px, "stale alpha");
}

TEST(EffectsGlow, HandComputedBloom) {
  // b = 32, so w = 32 and each blend is (sum * 32) >> 7, a quarter rounded down. One bright
  // pixel at (1, 1): 0xF7FAFF counts as 3 x 0xF0 = 720, g = (720 - 660) * 4 = 240; all
  // others have g = 0. The alpha bytes start at 0xFF and are not read.
  // Forward (row 0 and column 0 take their own g = 0):
  //   row 1:  0  240 + (-480 >> 2) = 120   30   7
  //   row 2:  0  30                        15   5     ((30 + 30) >> 2, (15 + 7) >> 2)
  // Backward over rows 1, 0 and columns 2, 1, 0:
  //   (2,1) 30 + ((15 + 7 - 60) >> 2) = 20    (1,1) 120 + ((30 + 20 - 240) >> 2) = 72
  //   (0,1) (0 + 72) >> 2 = 18                (2,0) (20 + 0) >> 2 = 5
  //   (1,0) (72 + 5) >> 2 = 19                (0,0) (18 + 19) >> 2 = 9
  // Each height is added to the colours (saturating) and kept as alpha; the last row and
  // column keep their forward heights and colours.
  const uint32_t k = 0xFF000000;
  Pic pic(4, 3, {k, k, k, k, k, 0xFFF7FAFF, k, k, k, k, k, k});
  fx_glow(&pic.s, 32, 660);
  expect_pixels(pic,
                {0x09090909, 0x13131313, 0x05050505, 0x00000000,  //
                 0x12121212, 0x48FFFFFF, 0x14141414, 0x07000000,  //
                 0x00000000, 0x1E000000, 0x0F000000, 0x05000000},
                "bloom");
}

// ---- rays --------------------------------------------------------------------------------

TEST(EffectsRays, NoStrengthOnlyAddsEachPixelsOwnHeight) {
  // Strength 0 samples every pixel at its own position, so each pixel's height
  // clamp((R + G + B - 100) * 4, 0, 255) is added to its own colours, wherever the centre is.
  //   0x203040: 144 -> 176 (0xB0)     0x000070: 112 -> 48 (0x30)    0xFF0000: 255 -> 255
  //   0x000019:  25 -> 0              0x102030:  96 -> 0            0x000000: 0
  const std::vector<uint32_t> before = {0x00203040, 0x00000070, 0x00FF0000,
                                        0x7F000019, 0x00102030, 0x00000000};
  const std::vector<uint32_t> want = {0xB0D0E0F0, 0x303030A0, 0xFFFFFFFF,
                                      0x00000019, 0x00102030, 0x00000000};
  struct Case {
    int32_t cx, cy, strength;
  };
  // The far corner and the clamped centres put samples on the last column and row.
  const Case cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 1, 0}, {-5, 99, 0}, {1, 0, -300}};
  for (const Case& c : cases) {
    Pic pic(3, 2, before);
    fx_rays(&pic.s, c.cx, c.cy, c.strength, 100);
    SCOPED_TRACE(testing::Message() << "centre " << c.cx << ", " << c.cy);
    expect_pixels(pic, want, "strength 0");
  }
}

TEST(EffectsRays, HandComputedStreaks) {
  // Strength 32768: samples sit halfway to each pass's first pixel. Threshold 0, so white
  // pixels have height 255 and black ones 0. Along one line, the pixel next to a white one
  // samples 255 + ((0 - 255) * 32768 >> 16) = 127 and moves 7/8 of the way there:
  // (127 * 7) >> 3 = 111 (0x6F). Diagonally, the sample between 255, 111, 111 and 0 is
  // lerp(lerp(255, 111), lerp(111, 0)) = lerp(183, 55) = 119, giving (119 * 7) >> 3 = 104.
  const uint32_t W = 0x00FFFFFF, B = 0;
  struct Case {
    const char* what;
    int32_t w, h, cx, cy;
    std::vector<uint32_t> before, after;
  };
  const Case cases[] = {
      // Only the pass to the right and down runs; further out the sample reaches the
      // updated 111 (0x61 = (111 * 7) >> 3) and the updated diagonal 104 (0x5D, 0x5B).
      {"corner", 3, 3, 0, 0, {W, B, B, B, B, B, B, B, B},
       {0xFFFFFFFF, 0x6F6F6F6F, 0x61616161,  //
        0x6F6F6F6F, 0x68686868, 0x5D5D5D5D,  //
        0x61616161, 0x5D5D5D5D, 0x5B5B5B5B}},
      // All four passes, each starting at its own pixel of the white block around (2, 2).
      {"four ways", 4, 4, 2, 2, {B, B, B, B, B, W, W, B, B, W, W, B, B, B, B, B},
       {0x68686868, 0x6F6F6F6F, 0x6F6F6F6F, 0x68686868,  //
        0x6F6F6F6F, 0xFFFFFFFF, 0xFFFFFFFF, 0x6F6F6F6F,  //
        0x6F6F6F6F, 0xFFFFFFFF, 0xFFFFFFFF, 0x6F6F6F6F,  //
        0x68686868, 0x6F6F6F6F, 0x6F6F6F6F, 0x68686868}},
      {"row", 4, 1, 2, 0, {B, W, W, B}, {0x6F6F6F6F, 0xFFFFFFFF, 0xFFFFFFFF, 0x6F6F6F6F}},
      {"column", 1, 4, 0, 2, {B, W, W, B}, {0x6F6F6F6F, 0xFFFFFFFF, 0xFFFFFFFF, 0x6F6F6F6F}},
  };
  for (const Case& c : cases) {
    Pic pic(c.w, c.h, c.before);
    fx_rays(&pic.s, c.cx, c.cy, 32768, 0);
    expect_pixels(pic, c.after, c.what);
  }
}

TEST(EffectsRays, OutOfRangeArgumentsAreClamped) {
  // A centre outside the surface acts as the nearest edge pixel; strength above 65535 acts
  // as 65535.
  const int32_t w = 11, h = 7;
  struct Case {
    int32_t cx, cy, strength;
    int32_t ecx, ecy, estrength;
  };
  const Case cases[] = {
      {-20, 3, 9000, 0, 3, 9000},      {50, 3, 9000, w - 1, 3, 9000},
      {4, -1, 9000, 4, 0, 9000},       {4, 700, 9000, 4, h - 1, 9000},
      {99, 99, 30000, w - 1, h - 1, 30000}, {-1, -1, 30000, 0, 0, 30000},
      {5, 3, 70000, 5, 3, 65535},
  };
  for (const Case& c : cases) {
    Pic got(w, h, noise(w, h)), want(w, h, noise(w, h));
    fx_rays(&got.s, c.cx, c.cy, c.strength, 200);
    fx_rays(&want.s, c.ecx, c.ecy, c.estrength, 200);
    SCOPED_TRACE(testing::Message() << "centre " << c.cx << ", " << c.cy << " strength " << c.strength);
    expect_pixels(got, want.px, "clamped");
  }
}

}  // namespace
