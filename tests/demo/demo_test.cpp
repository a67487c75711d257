#include "demo/demo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "assets/encode.h"
#include "demo/alloc.h"
#include "demo/frame.h"
#include "demo/picture.h"
#include "demo/random.h"
#include "demo/scenes/scenes.h"
#include "demo/state.h"
#include "demo/surface.h"
#include "demo/text.h"
#include "demo/timeline.h"
#include "tests/demo/started_demo.h"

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
  // The warm-up pass ends with the greetings scene's first frame: drawing that frame again
  // (same clock, no object due to restart, so no random draw) changes no pixel.
  const std::vector<uint32_t> warm(s->m_frame->m_pixels, s->m_frame->m_pixels + 208 * 176);
  EXPECT_NE(std::count(warm.begin(), warm.end(), warm[0]), 208 * 176) << "a picture, not a fill";
  greetings_frame(s);
  EXPECT_TRUE(std::equal(warm.begin(), warm.end(), s->m_frame->m_pixels));
  EXPECT_TRUE(s->m_timeline->m_restartPending);
  demo_destroy(s);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(tracked_live_blocks(), blocks);
  EXPECT_EQ(tracked_bytes_in_use(), bytes);
}

class DemoFrames : public StartedDemo {
 protected:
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
  double m_now = 500.0;
};

TEST_F(DemoFrames, FirstFrameReportsAStart) {
  bool restart = false;
  ASSERT_EQ(frame({}, &restart), m_state->m_frame);
  EXPECT_TRUE(restart);
  EXPECT_EQ(m_state->m_timeline->m_next, 2) << "entries 0, 1 and 2 ran; scene 1's frame stays current";
  frame({}, &restart);
  EXPECT_FALSE(restart);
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
  EXPECT_EQ(m_state->m_timeline->m_next, 2) << "the script starts again with scene 1";
}

// Plays frames at host times 10.0 and 10.25 and returns a copy of the second one.
std::vector<uint32_t> second_frame(bool showOverlay, int32_t* arenaUsed, int32_t* arenaSize) {
  demo_srand(1);
  DemoState* s = demo_create(208, 176, showOverlay);
  FrameControls c;
  std::memset(&c, 0, sizeof c);
  bool r = false;
  demo_frame(s, &c, 10.0, &r);
  const Surface* f = demo_frame(s, &c, 10.25, &r);
  std::vector<uint32_t> out(f->m_pixels, f->m_pixels + 208 * 176);
  *arenaUsed = s->m_arenaUsed;
  *arenaSize = s->m_arenaSize;
  testing::internal::CaptureStdout();
  demo_destroy(s);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  return out;
}

TEST(DemoLifecycle, ReadOutFromTheFirstFrameWhenAsked) {
  // The read-out is the scene's frame with exactly two lines on top: the frame rate of a
  // quarter-second frame at (2, 0) and the arena's use and size at (2, 10).
  int32_t used = 0, size = 0;
  const std::vector<uint32_t> plain = second_frame(false, &used, &size);
  const std::vector<uint32_t> shown = second_frame(true, &used, &size);
  EXPECT_EQ(size, 0x47800);
  Surface want;
  surface_init(&want, 208, 176);
  std::copy(plain.begin(), plain.end(), want.m_pixels);
  overlay_text(&want, 2, 0, "FPS:4.00");
  char line[64];
  std::snprintf(line, sizeof line, "%d / %d", static_cast<int>(used), static_cast<int>(size));
  overlay_text(&want, 2, 10, "%s", line);
  EXPECT_NE(plain, std::vector<uint32_t>(want.m_pixels, want.m_pixels + 208 * 176));
  for (int i = 0; i < 208 * 176; ++i)
    ASSERT_EQ(shown[i], want.m_pixels[i]) << "pixel " << i % 208 << ", " << i / 208;
  surface_release(&want);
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
  // The base shifts v = (first LagRng value for the whole second) % 69 - 256, worked out
  // from the generator's rule: second 995 gives -193 (odd: the drift runs left), 996 gives
  // -235 (odd), 1000 gives -250 (even: the drift runs right).
  struct Case {
    double now;
    uint32_t randState;  // state 1 gives 41 first, so y = -41 and row 0 stays covered
    int32_t shift;
    double since;  // loop time of the last change of shift
    int column;    // picture column seen at frame x = 0, or -1 when nothing covers it
  };
  const Case cases[] = {
      {995.25, 1, -193, 95.25, 193 >> 1},
      {995.75, 1, -193, 95.25, (193 + 25) >> 1},  // drift (10 * 0.5)^2 = 25, leftwards
      {996.5, 1, -235, 96.5, 235 >> 1},           // new second, new shift, drift restarts
      {996.75, 1, -235, 96.5, (235 + 6) >> 1},    // (10 * 0.25)^2 = 6.25, truncated to 6
      {1000.25, 1, -250, 100.25, 250 >> 1},
      {1000.75, 1, -250, 100.25, (250 - 25) >> 1},  // even shift drifts rightwards
      {1000.75, 12345, -250, 100.25, -1},  // state 12345 gives 7584 % 850 = 784: y far up
  };
  m_clock.m_loopStart = 900.0;
  m_state.m_glitchShift = 1;  // differs from any shift
  for (const Case& c : cases) {
    EXPECT_EQ(draw(c.now, c.randState), c.column) << "now " << c.now;
    EXPECT_EQ(m_state.m_glitchShift, c.shift) << "now " << c.now;
    EXPECT_DOUBLE_EQ(m_state.m_glitchSince, c.since) << "now " << c.now;
  }
}

}  // namespace
