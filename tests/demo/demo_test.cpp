#include "demo/demo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "assets/encode.h"
#include "demo/alloc.h"
#include "demo/frame.h"
#include "demo/picture.h"
#include "demo/random.h"
#include "demo/scenes/placeholder.h"
#include "demo/state.h"
#include "demo/timeline.h"

namespace {

TEST(DemoLifecycle, CleanCreateAndDestroyLeaveNothingBehind) {
  const int32_t blocks = tracked_live_blocks();
  const int32_t bytes = tracked_bytes_in_use();
  testing::internal::CaptureStdout();
  DemoState* s = demo_create(208, 176, false);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(tracked_label(s), "demo:452");
  EXPECT_STREQ(tracked_label(s->m_clock), "demo:459");
  EXPECT_STREQ(tracked_label(s->m_bitplane), "demo:697");
  EXPECT_STREQ(tracked_label(s->m_timeline), "demo:700");
  EXPECT_STREQ(tracked_label(s->m_ripple), "demo:702");
  EXPECT_STREQ(tracked_label(s->m_frame), "demo:708");
  EXPECT_STREQ(tracked_label(s->m_frame->m_pixels), "surface:52");
  EXPECT_EQ(s->m_arenaSize, 0x47800);
  EXPECT_EQ(s->m_frame->m_width, 208);
  EXPECT_EQ(s->m_frame->m_height, 176);
  EXPECT_EQ(s->m_bitplane->m_stride, 30);
  EXPECT_EQ(s->m_bitplane->m_lines, 256);
  EXPECT_EQ(s->m_ripple->m_width, 208);
  // The warm-up pass ends with the greetings scene's first frame.
  EXPECT_EQ(s->m_frame->m_pixels[0], placeholder_colour(11));
  EXPECT_TRUE(s->m_timeline->m_restartPending);
  demo_destroy(s);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(tracked_live_blocks(), blocks);
  EXPECT_EQ(tracked_bytes_in_use(), bytes);
}

class DemoFrames : public testing::Test {
 protected:
  void SetUp() override { m_state = demo_create(208, 176, false); }
  void TearDown() override {
    testing::internal::CaptureStdout();
    demo_destroy(m_state);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
  // One frame `dt` seconds after the last, with the given keys held (FrameControls bytes).
  Surface* frame(std::initializer_list<int> held = {}, bool* restart = nullptr) {
    FrameControls c;
    std::memset(&c, 0, sizeof c);
    for (int k : held) c.m_keys[k] = 1;
    bool r = false;
    Surface* f = demo_frame(m_state, &c, m_now, &r);
    m_now += 1.0 / 32;
    if (restart) *restart = r;
    return f;
  }
  bool overlay_drawn() const {
    // The read-out is the only white in the stand-in scenes.
    const Surface* f = m_state->m_frame;
    for (int y = 0; y < 18; ++y)
      for (int x = 0; x < 60; ++x)
        if ((f->m_pixels[y * f->m_width + x] & 0xFFFFFF) == 0xFFFFFF) return true;
    return false;
  }
  DemoState* m_state = nullptr;
  double m_now = 500.0;
};

TEST_F(DemoFrames, FirstFrameReportsAStart) {
  bool restart = false;
  ASSERT_EQ(frame({}, &restart), m_state->m_frame);
  EXPECT_TRUE(restart);
  frame({}, &restart);
  EXPECT_FALSE(restart);
  EXPECT_EQ(m_state->m_frame->m_pixels[0], placeholder_colour(1));
}

TEST_F(DemoFrames, HeldToggleKeyTogglesOnce) {
  frame();
  EXPECT_FALSE(overlay_drawn());
  const int w = 2;
  frame({w});
  EXPECT_TRUE(overlay_drawn());
  frame({w});
  frame({w});
  EXPECT_TRUE(m_state->m_showOverlay);
  frame();
  EXPECT_TRUE(overlay_drawn());
  frame({w});
  EXPECT_FALSE(m_state->m_showOverlay);
  EXPECT_FALSE(overlay_drawn());
}

TEST_F(DemoFrames, QuitOnlyOnThePressFrame) {
  const int q = 0;
  EXPECT_NE(frame(), nullptr);
  EXPECT_EQ(frame({q}), nullptr);
  EXPECT_NE(frame({q}), nullptr);
  EXPECT_NE(frame({q}), nullptr);
  EXPECT_NE(frame(), nullptr);
  EXPECT_EQ(frame({q}), nullptr);
  // The other keys do nothing visible.
  EXPECT_NE(frame({1, 3, 4, 5, 7}), nullptr);
  EXPECT_EQ(m_state->m_skip, 0.0);
  EXPECT_FALSE(m_state->m_showOverlay);
}

TEST_F(DemoFrames, HoldingUpReachesTheEndEarlyAndTheWrapClearsIt) {
  const int up = 6;
  bool restart = false;
  frame({up}, &restart);
  ASSERT_TRUE(restart);
  int frames = 1;
  for (; frames < 2000; ++frames) {
    frame({up}, &restart);
    if (restart) break;
  }
  ASSERT_TRUE(restart);
  // 0.3 s per frame plus 1/32 s of clock: about 208 / 0.33 frames.
  EXPECT_LT(frames, 700);
  EXPECT_EQ(m_state->m_skip, 0.3);  // cleared at the wrap, then this frame's 0.3
  EXPECT_EQ(m_state->m_frame->m_pixels[0], placeholder_colour(1));
}

TEST(DemoLifecycle, ReadOutFromTheFirstFrameWhenAsked) {
  DemoState* s = demo_create(208, 176, true);
  FrameControls c;
  std::memset(&c, 0, sizeof c);
  bool r = false;
  demo_frame(s, &c, 10.0, &r);
  demo_frame(s, &c, 10.25, &r);
  // "FPS:4.00" at (2, 0): the first glyph's cell is x 2..7, rows 0..7.
  bool lit = false;
  for (int y = 0; y < 8; ++y)
    for (int x = 2; x < 8; ++x) lit |= (s->m_frame->m_pixels[y * 208 + x] & 0xFFFFFF) == 0xFFFFFF;
  EXPECT_TRUE(lit);
  // Second line "292864 / 292864" (nothing used yet) at (2, 10), nothing at x 0..1.
  bool second = false;
  for (int y = 10; y < 18; ++y)
    for (int x = 0; x < 208; ++x) {
      const bool white = (s->m_frame->m_pixels[y * 208 + x] & 0xFFFFFF) == 0xFFFFFF;
      if (x < 2) {
        EXPECT_FALSE(white);
      }
      second |= white;
    }
  EXPECT_TRUE(second);
  testing::internal::CaptureStdout();
  demo_destroy(s);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The glitch overlay with a picture whose pixel (x, y) has blue x >> 1 and green y, so the
// frame shows where the picture landed.
class GlitchOverlay : public testing::Test {
 protected:
  void SetUp() override {
    std::vector<assetenc::PicturePixel> px(512 * 256);
    uint32_t palette[256];
    for (int i = 0; i < 256; ++i) palette[i] = static_cast<uint32_t>(i);
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 512; ++x) px[y * 512 + x] = {static_cast<uint8_t>(x >> 1), 255};
    m_bytes = assetenc::encode_picture(512, 256, palette, px.data());
    std::memset(&m_state, 0, sizeof m_state);
    std::memset(&m_clock, 0, sizeof m_clock);
    m_state.m_clock = &m_clock;
    surface_init(&m_frame, 208, 176);
    m_state.m_frame = &m_frame;
  }
  void TearDown() override { surface_release(&m_frame); }
  // Draws at host time `now` and returns the picture column seen at frame x = 0, or -1.
  int draw(double now, uint32_t randState) {
    surface_clear(&m_frame, 0xFF000000);
    m_clock.m_now = now;
    demo_srand(randState);
    glitch_draw(&m_state, picture_from_bytes(m_bytes.data()), now);
    const uint32_t p = m_frame.m_pixels[0];
    return p == 0xFF000000 ? -1 : static_cast<int>(p & 0xFF);
  }
  std::vector<uint8_t> m_bytes;
  DemoState m_state;
  FrameClock m_clock;
  Surface m_frame;
};

TEST_F(GlitchOverlay, ShiftChangesOncePerSecondAndDrifts) {
  LagRng g;
  lagrng_seed(&g, 1000);
  const int32_t v = static_cast<int32_t>(lagrng_next(&g) % 69) - 256;
  const int32_t sign = (v & 1) ? -1 : 1;
  m_clock.m_loopStart = 900.0;
  m_state.m_glitchShift = 1;  // differs from any shift
  // A rand state whose first value is below 850 keeps y near the top: state 1 gives 41,
  // so y = -41 and the picture still covers row 0.
  EXPECT_EQ(draw(1000.25, 1), (-v) >> 1);
  EXPECT_EQ(m_state.m_glitchShift, v);
  EXPECT_DOUBLE_EQ(m_state.m_glitchSince, 100.25);
  // Half a second later, same second: same shift, drifted by (10 * 0.5)^2 = 25.
  EXPECT_EQ(draw(1000.75, 1), (-(25 * sign + v)) >> 1);
  EXPECT_DOUBLE_EQ(m_state.m_glitchSince, 100.25);
  // A y far up leaves the first rows untouched: state 12345 gives 7584 % 850 = 784.
  EXPECT_EQ(draw(1000.75, 12345), -1);
}

}  // namespace
