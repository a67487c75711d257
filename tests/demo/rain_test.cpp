// The rain scene's water: the wave step, the refraction, and the scene's fields and drops
// (including a drop on the border, which only the 16-bit add ever changes).
#include "demo/scenes/rain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "demo/alloc.h"
#include "demo/random.h"
#include "demo/scenes/scenes.h"
#include "demo/state.h"
#include "demo/surface.h"

namespace {

TEST(RippleStep, HalfTheNeighboursMinusTheOldValueDampedAndSaturated) {
  // A 3 x 3 field has one interior point; its four neighbours in the previous field all
  // hold `n`, and the newest field holds `old` there.
  struct Case {
    int32_t n, old, want;
  };
  const Case cases[] = {
      {320, 0, 630},           // (4 x 320) / 2 = 640, less 640 / 64
      {0, 640, -630},          // -640 less (-640 >> 6) = -10
      {0, 1, 0},               // -1 - (-1 >> 6): the arithmetic shift rounds toward -inf
      {1, 1, 1},               // 2 - 1 = 1, too small to damp
      {32767, -32768, 32767},  // 98302 saturates
      {-32768, 32767, -32768},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> prev(9, static_cast<int16_t>(c.n)), next(9, 7);
    prev[4] = 12345;  // the point's own previous height plays no part
    next[4] = static_cast<int16_t>(c.old);
    ripple_step(next.data(), prev.data(), 3, 3);
    EXPECT_EQ(next[4], c.want) << "neighbours " << c.n << ", old " << c.old;
    for (int i : {0, 1, 2, 3, 5, 6, 7, 8}) EXPECT_EQ(next[i], 7) << "border " << i;
  }
}

TEST(RippleStep, AnImpulseSpreadsToItsFourNeighbours) {
  const int w = 5, h = 5;
  std::vector<int16_t> prev(w * h, 0), next(w * h, 0);
  prev[2 * w + 2] = 1000;
  ripple_step(next.data(), prev.data(), w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool beside = std::abs(x - 2) + std::abs(y - 2) == 1;
      EXPECT_EQ(next[y * w + x], beside ? 500 - 7 : 0) << x << "," << y;
    }
}

TEST(RippleRefract, TakesThePixelTheHeightPointsToClampedToTheFrame) {
  const int count = 16;
  std::vector<uint32_t> backdrop(count), out(count, 0);
  for (int i = 0; i < count; ++i) backdrop[i] = 0x100 + i;
  std::vector<int16_t> height(count, 0);
  height[1] = -32768;  // -128 places: clamped to 0
  height[3] = 512;     // 2 places on
  height[5] = 255;     // below one place
  height[6] = -1;      // the arithmetic shift: one place back
  height[8] = -512;
  height[14] = 32767;  // 127 places: clamped to the last pixel
  ripple_refract(out.data(), backdrop.data(), height.data(), count);
  const int source[count] = {0, 0, 2, 5, 4, 5, 5, 7, 6, 9, 10, 11, 12, 13, 15, 15};
  for (int i = 0; i < count; ++i) EXPECT_EQ(out[i], backdrop[source[i]]) << "pixel " << i;
}

// The scene needs only the clock, the arena, the ripple record and a framebuffer.
class RainScene : public testing::Test {
 protected:
  void SetUp() override {
    std::memset(&m_state, 0, sizeof m_state);
    std::memset(&m_clock, 0, sizeof m_clock);
    m_state.m_clock = &m_clock;
    surface_init(&m_frame, 208, 176);
    m_state.m_frame = &m_frame;
    m_ripple = {208, 176, 0, 0};
    m_state.m_ripple = &m_ripple;
    arena_init(&m_state, 1024);
    // An earlier scene leaves its data in the arena.
    const int32_t at = arena_alloc(&m_state, 300000);
    std::memset(arena_ptr(&m_state, at), 0x5A, 300000);
    arena_reset(&m_state);
  }
  void TearDown() override {
    arena_free(&m_state);
    surface_release(&m_frame);
  }
  void frame_at(double t) {
    m_clock.m_now = t;
    scene9_frame(&m_state);
  }
  int16_t* newest() { return reinterpret_cast<int16_t*>(arena_ptr(&m_state, m_ripple.m_newest)); }
  int16_t* previous() { return reinterpret_cast<int16_t*>(arena_ptr(&m_state, m_ripple.m_previous)); }

  DemoState m_state;
  FrameClock m_clock;
  Surface m_frame;
  Ripple m_ripple;
};

TEST_F(RainScene, SetUpStartsFromCalmWater) {
  scene9_setup(&m_state);
  EXPECT_EQ(m_state.m_arenaUsed, 2 * 208 * 176 * 2 + 208 * 176 * 4);
  EXPECT_EQ(m_state.m_rippleFrames, 0);
  EXPECT_EQ(m_state.m_dropX, 70);
  EXPECT_EQ(m_state.m_dropY, 50);
  for (int i = 0; i < 208 * 176; ++i) {
    ASSERT_EQ(newest()[i], 0) << i;
    ASSERT_EQ(previous()[i], 0) << i;
  }
}

TEST_F(RainScene, DropsMoveInTheSecondHalfOfEveryHalfSecond) {
  scene9_setup(&m_state);
  demo_srand(1);  // the classic sequence starts 41, 18467
  frame_at(0.3);
  EXPECT_EQ(m_state.m_dropX, 41);
  EXPECT_EQ(m_state.m_dropY, 18467 % 176);
  EXPECT_EQ(m_state.m_rippleFrames, 1);
  for (int i = 0; i < 208 * 176; ++i) ASSERT_EQ(newest()[i], 0) << "no drop yet, pixel " << i;

  frame_at(0.55);  // first half: the drop falls where it was placed
  EXPECT_EQ(newest()[163 * 208 + 41], 30000);
  EXPECT_EQ(m_state.m_dropX, 41);
}

TEST_F(RainScene, ADropOnTheBorderSpreadsOnlyThroughItsNeighbours) {
  scene9_setup(&m_state);
  m_state.m_dropX = 0;
  m_state.m_dropY = 50;
  const int at = 50 * 208;

  frame_at(0.05);
  EXPECT_EQ(newest()[at], 30000);
  EXPECT_EQ(newest()[at + 1], 0);

  frame_at(0.10);  // the other field: its border point had nothing yet
  EXPECT_EQ(newest()[at], 30000);
  EXPECT_EQ(newest()[at + 1], 15000 - (15000 >> 6)) << "the neighbour takes half, damped";

  frame_at(0.15);  // back to the first field: the wave step never touched its border point
  EXPECT_EQ(newest()[at], static_cast<int16_t>(60000 - 65536)) << "16-bit wrap-around";
}

}  // namespace
