// The greetings scene: the backdrop's pan keeps the frame covered to the scene's end, the
// objects' start and restart values and the rand draws behind them, frames that depend on
// the time alone, the start-up's last frame, and the ending's vector settings.
#include "demo/scenes/greetings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "assets/assets.h"
#include "demo/alloc.h"
#include "demo/demo.h"
#include "demo/picture.h"
#include "demo/random.h"
#include "demo/scenes/scenes.h"
#include "demo/state.h"
#include "vg/context.h"
#include "tests/demo/started_demo.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

TEST(GreetingsBackdrop, PansRightOver23SecondsAndNeverUncoversTheFramesLeftColumns) {
  const struct {
    double t;
    int32_t x;
  } cases[] = {{0, -48}, {11.5, -24}, {22.99, -1}, {23, 0}, {23.5, 0}, {26.91, 0}, {40, 0}, {-1, -48}};
  for (const auto& c : cases) EXPECT_EQ(greetings_backdrop_x(c.t, 208), c.x) << "t " << c.t;

  // Drawn over a frame of transparent pixels, the opaque backdrop leaves none behind at any
  // time of the scene (it runs from 178.09 s to 205 s, some 26.9 s).
  const RlePicture* backdrop = picture_from_bytes(asset_backdrop[1].m_data);
  for (double t = 0; t <= 27.5; t += 0.05) {
    std::vector<uint32_t> frame(208 * 176, 0x00123456u);
    picture_draw(frame.data(), greetings_backdrop_x(t, 208), 0, 208, 176, backdrop);
    int uncovered = 0;
    for (uint32_t p : frame) uncovered += (p >> 24) == 0;
    ASSERT_EQ(uncovered, 0) << "t " << t;
  }
}

class Greetings : public StartedDemo {
 protected:
  // Scene time t (the start-up ran the scene's set-up with the clock at 0).
  void at(double t) { m_state->m_clock->m_now = m_state->m_clock->m_loopStart + m_state->m_sceneStart + t; }
  // Every object far away and just started, so that no frame before t + 4.8 restarts one.
  void calm(double t) {
    for (int i = 0; i < 3; ++i) {
      m_state->m_objZ[i] = 250.0f;
      m_state->m_objTime[i] = t;
    }
  }
  std::vector<uint32_t> frame_over(uint32_t fill) {
    Surface* f = m_state->m_frame;
    std::fill(f->m_pixels, f->m_pixels + f->m_width * f->m_height, fill);
    greetings_frame(m_state);
    return std::vector<uint32_t>(f->m_pixels, f->m_pixels + f->m_width * f->m_height);
  }
};

TEST_F(Greetings, StartUpEndsWithTheScenesFirstFrame) {
  const Surface* f = m_state->m_frame;
  const std::vector<uint32_t> shown(f->m_pixels, f->m_pixels + f->m_width * f->m_height);
  EXPECT_EQ(m_state->m_sceneStart, 0.0);
  // At scene time 0 no object restarts, so the frame drawn again is the same.
  EXPECT_TRUE(frame_over(0) == shown);
}

TEST_F(Greetings, EveryPixelIsRedrawnEachFrameToTheScenesEnd) {
  // Whatever the frame held before, the greetings frame is the same: nothing of the last
  // frame survives, also once the pan has ended.
  for (double t : {0.5, 12.0, 23.4, 24.0, 26.9}) {
    SCOPED_TRACE(t);
    at(t);
    calm(t);
    const std::vector<uint32_t> overBlack = frame_over(0);
    const std::vector<uint32_t> overWhite = frame_over(0xFFFFFFFFu);
    int differ = 0;
    for (size_t i = 0; i < overBlack.size(); ++i) differ += overBlack[i] != overWhite[i];
    EXPECT_EQ(differ, 0);
  }
}

TEST_F(Greetings, SetUpPutsTheObjectsOnARingAtIncreasingDepths) {
  // The set-up's draws in order: pairs of rand until the pair lies in the unit disc, then
  // the radius, then the angle, object by object.
  demo_srand(1234);
  double want_x[3], want_y[3], want_angle[3];
  for (int i = 0; i < 3; ++i) {
    double a, b, q;
    do {
      a = demo_rand() * 2.0 / 32767.0 - 1.0;
      b = demo_rand() * 2.0 / 32767.0 - 1.0;
      q = a * a + b * b;
    } while (q == 0 || q > 1);
    const double r = demo_rand() * 30.0 / 32767.0 + 40.0;
    want_x[i] = r * a / std::sqrt(q);
    want_y[i] = r * b / std::sqrt(q);
    want_angle[i] = (demo_rand() * 2.0 / 32767.0 - 1.0) * kTwoPi;
  }
  at(3.0);  // any loop time: it becomes the scene's start
  demo_srand(1234);
  scene11_setup(m_state);
  EXPECT_EQ(m_state->m_sceneStart, 3.0);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(m_state->m_objX[i], static_cast<float>(want_x[i]));
    EXPECT_FLOAT_EQ(m_state->m_objY[i], static_cast<float>(want_y[i]));
    EXPECT_EQ(m_state->m_objZ[i], 150.0f + 50.0f * i);
    EXPECT_DOUBLE_EQ(m_state->m_objAngle[i], want_angle[i]);
    EXPECT_EQ(m_state->m_objTime[i], 0.0);
    const double r = std::hypot(m_state->m_objX[i], m_state->m_objY[i]);
    EXPECT_GE(r, 40.0 - 1e-4);
    EXPECT_LE(r, 70.0 + 1e-4);
  }
}

TEST_F(Greetings, AnObjectNearerThan10StartsAgainFarAwayOnTheRing) {
  at(5.0);
  calm(5.0);
  m_state->m_objZ[1] = 100.0f;  // 100 - (5 - 3) x 50 = 0: restarts
  m_state->m_objTime[1] = 3.0;
  m_state->m_objZ[2] = 200.0f;  // 200 - (5 - 4) x 50 = 150: stays
  m_state->m_objTime[2] = 4.0;
  const float x0 = m_state->m_objX[0], x2 = m_state->m_objX[2];
  greetings_frame(m_state);
  EXPECT_EQ(m_state->m_objZ[1], 250.0f);
  EXPECT_EQ(m_state->m_objTime[1], 5.0);
  const double r = std::hypot(m_state->m_objX[1], m_state->m_objY[1]);
  EXPECT_GE(r, 40.0 - 1e-4);
  EXPECT_LE(r, 70.0 + 1e-4);
  EXPECT_GE(m_state->m_objAngle[1], -kTwoPi);
  EXPECT_LE(m_state->m_objAngle[1], kTwoPi);
  // The others keep their start values.
  EXPECT_EQ(m_state->m_objZ[0], 250.0f);
  EXPECT_EQ(m_state->m_objX[0], x0);
  EXPECT_EQ(m_state->m_objZ[2], 200.0f);
  EXPECT_EQ(m_state->m_objTime[2], 4.0);
  EXPECT_EQ(m_state->m_objX[2], x2);
}

TEST_F(Greetings, EndingSetUpLeavesWhiteNonZeroFillsOnTheFrameAndDrawsNothing) {
  Surface* f = m_state->m_frame;
  const std::vector<uint32_t> before(f->m_pixels, f->m_pixels + f->m_width * f->m_height);
  at(27.0);
  ending_setup(m_state);
  EXPECT_EQ(m_state->m_arenaUsed, 0);
  EXPECT_EQ(m_state->m_sceneStart, 27.0);
  const VgContext* vg = m_state->m_vg;
  EXPECT_EQ(vg->pixels, f->m_pixels);
  EXPECT_EQ(vg->paint0.type, VG_PAINT_COLOR);
  EXPECT_EQ(vg->paint0.color.r, 0xFF00);
  EXPECT_EQ(vg->paint0.color.g, 0xFF00);
  EXPECT_EQ(vg->paint0.color.b, 0xFF00);
  EXPECT_EQ(vg->paint0.opacity, FIXED_ONE);
  EXPECT_EQ(vg->fill_rule, VG_FILL_NON_ZERO);
  EXPECT_TRUE(std::vector<uint32_t>(f->m_pixels, f->m_pixels + f->m_width * f->m_height) == before);
}

}  // namespace
