/*
 * Drives the demo's timeline with made-up host times and checks which table entries run, in what
 * order, and when the script starts over. The timeline tests keep the real start times and names
 * but swap in a recording handler, so a frame yields entry indices instead of pictures. Calls to
 * step() build on one another, because the clock, the current entry and the start of the pass
 * carry over between them. A second fixture calls a few real handlers directly and checks flags
 * and pixels on a tiny surface.
 */
#include "demo/timeline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "demo/picture.h"
#include "demo/state.h"

namespace {

// Runs the demo's own start times with handlers that only record which entry ran.
std::vector<int>* g_calls = nullptr;

// A handler receives only the state, so the recorder reaches the fixture's list through a global.
// While a handler runs, m_next is the index of its own entry.
void record(DemoState* s) { g_calls->push_back(s->m_timeline->m_next); }

class TimelineScript : public testing::Test {
 protected:
  void SetUp() override {
    std::memset(&m_state, 0, sizeof m_state);
    std::memset(&m_clock, 0, sizeof m_clock);
    m_state.m_clock = &m_clock;
    m_state.m_timeline = &m_timeline;
    timeline_init(&m_timeline);
    const TimelineEvent* real = timeline_events();
    for (int i = 0; i < kTimelineEvents; ++i) m_events[i] = {real[i].m_start, record, real[i].m_name};
    g_calls = &m_calls;
  }
  void TearDown() override { g_calls = nullptr; }

  // One frame at host time `now`; returns the entries run and the restart flag.
  std::vector<int> step(double now, bool* restart = nullptr) {
    m_calls.clear();
    m_clock.m_prev = m_clock.m_now;
    m_clock.m_now = now;
    bool r = false;
    EXPECT_TRUE(timeline_step_table(&m_timeline, &m_state, &r, m_events, kTimelineEvents));
    if (restart) *restart = r;
    return m_calls;
  }
  std::vector<std::string> names(const std::vector<int>& entries) const {
    std::vector<std::string> out;
    for (int e : entries) out.push_back(m_events[e].m_name);
    return out;
  }

  DemoState m_state;
  FrameClock m_clock;
  Timeline m_timeline;
  TimelineEvent m_events[kTimelineEvents];
  std::vector<int> m_calls;
};

using V = std::vector<int>;

TEST_F(TimelineScript, FirstFrameRestartsAndRunsTheOpeningEntries) {
  bool restart = false;
  EXPECT_EQ(step(1234.5, &restart), V({0, 1, 2}));
  EXPECT_TRUE(restart);
  EXPECT_EQ(m_clock.m_loopStart, 1234.5);
  EXPECT_EQ(names({0, 1, 2}), std::vector<std::string>({"scene1_setup", "caption_clear", "scene1_frame"}));
  // Entry 2 stays current and runs again on the next frame; the entries before it have had their
  // single run.
  EXPECT_EQ(step(1235.0, &restart), V({2}));
  EXPECT_FALSE(restart);
}

TEST_F(TimelineScript, CoincidentStartTimes) {
  step(100.0);
  EXPECT_EQ(step(102.9), V({2}));
  EXPECT_EQ(step(103.0), V({2, 3, 4}));  // demo time exactly 3.0: the current entry first
  EXPECT_EQ(step(103.1), V({4}));
  // Scene 3 starts at 54.8; the entry after its followers carries an earlier time (54.25)
  // and runs in the same frame.
  step(154.7);
  EXPECT_EQ(names(step(154.8)),
            std::vector<std::string>({"scene2_frame", "scene3_setup", "glitch_on", "scene2_frame", "scene3_frame",
                                      "title_show 2", "scene3_frame"}));
  EXPECT_EQ(step(154.9), V({34}));
}

TEST_F(TimelineScript, AJumpRunsEverySkippedEntryOnceInOrder) {
  step(0.0);
  std::vector<int> got = step(100.0);  // demo time 100: scene 7 is current
  ASSERT_FALSE(got.empty());
  // Entry 2 was still current, so it leads: the result is 2, 3, up to 52, which is 51 entries in
  // one frame.
  for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], static_cast<int>(k) + 2);
  EXPECT_EQ(got.back(), 52);
  EXPECT_EQ(m_events[got.back()].m_name, std::string("scene7_frame"));
}

TEST_F(TimelineScript, EveryEntryRunsInOrderAtAnyFrameRateAndTheScriptWraps) {
  for (double rate : {30.0, 7.0, 0.25}) {
    // Resets the timeline and clock, so that each rate begins with its own first-frame restart.
    SetUp();
    std::vector<int> firstRuns;
    int restarts = 0;
    double now = 50.0;
    // Time is computed from the frame number, so rounding errors do not add up over thousands of
    // frames.
    for (int frame = 0; now < 50.0 + 215.0; ++frame, now = 50.0 + frame / rate) {
      bool restart = false;
      // The current entry repeats frame after frame; dropping equal neighbours leaves one record
      // of it.
      for (int e : step(now, &restart))
        if (firstRuns.empty() || e != firstRuns.back()) firstRuns.push_back(e);
      restarts += restart;
      if (restarts == 2) break;
    }
    ASSERT_EQ(restarts, 2) << "rate " << rate;
    ASSERT_GE(firstRuns.size(), 81u);
    for (int i = 0; i < 80; ++i) EXPECT_EQ(firstRuns[i], i) << "rate " << rate;
    EXPECT_EQ(firstRuns[80], 0) << "the second pass starts at the top";
    // The wrap comes on the frame after the last entry ran, 208 s into the pass.
    EXPECT_GE(m_clock.m_loopStart, 50.0 + 208.0);
    // One frame period may pass before a frame reaches the last entry, and one more before the
    // wrap: 8 s at a rate of 0.25. The 1e-9 absorbs rounding.
    EXPECT_LE(m_clock.m_loopStart, 50.0 + 208.0 + 2.0 / rate + 1e-9);
  }
}

TEST_F(TimelineScript, WrapClearsTheFastForward) {
  step(0.0);
  // The skip adds to the time since the pass began: 1 - 0 + 300 = 301.
  m_state.m_skip = 300.0;
  std::vector<int> got = step(1.0);  // demo time 301: everything runs
  EXPECT_EQ(got.size(), 78u);
  EXPECT_EQ(got.back(), 79);
  bool restart = false;
  EXPECT_EQ(step(2.0, &restart), V({0, 1, 2}));
  EXPECT_TRUE(restart);
  // A skip that survived the wrap would open the new pass 300 s in.
  EXPECT_EQ(m_state.m_skip, 0.0);
  EXPECT_EQ(m_clock.m_loopStart, 2.0);
}

// The small handlers, on a real framebuffer.
class TimelineHandlers : public testing::Test {
 protected:
  void SetUp() override {
    std::memset(&m_state, 0, sizeof m_state);
    std::memset(&m_clock, 0, sizeof m_clock);
    m_state.m_clock = &m_clock;
    surface_init(&m_frame, 4, 2);
    m_state.m_frame = &m_frame;
  }
  void TearDown() override { surface_release(&m_frame); }
  DemoState m_state;
  FrameClock m_clock;
  Surface m_frame;
};

TEST_F(TimelineHandlers, GlitchAndEnding) {
  glitch_on(&m_state);
  EXPECT_TRUE(m_state.m_glitchOn);
  glitch_off(&m_state);
  EXPECT_FALSE(m_state.m_glitchOn);
  // Starts from white, so a pixel the ending leaves alone would show.
  surface_clear(&m_frame, 0xFFFFFFFF);
  ending_frame(&m_state);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(m_frame.m_pixels[i], 0u);
}

TEST_F(TimelineHandlers, TitleFadesInTwoSecondsIntoTheScene) {
  // One opaque white pixel at (0, 0).
  std::vector<uint8_t> pic = {1, 0, 1, 0};
  for (int i = 0; i < 256; ++i)
    for (int k = 0; k < 4; ++k) pic.push_back(i == 1 ? 0xFF : 0);
  const uint8_t runs[] = {0, 0, 1, 0, 1, 0, 0x00, 0x80, 0, 0};
  pic.insert(pic.end(), runs, runs + sizeof runs);
  m_state.m_title = picture_from_bytes(pic.data());
  m_clock.m_loopStart = 10.0;
  m_state.m_sceneStart = 40.0;
  struct Case {
    double sceneTime;
    uint32_t pixel;
  };
  // Opacity grows by 250 per second from scene time 2. Blending leaves the top byte at 0x10, while
  // drawing as stored replaces it too.
  const Case cases[] = {
      {1.9, 0x10101010},    // not yet
      {2.5, 0x10848484},    // opacity 125: (0x10 * 130 + 255 * 125) >> 8 per byte
      {3.0, 0x10F9F9F9},    // opacity 250
      {3.1, 0xFFFFFFFF},    // opacity 275: drawn as stored
  };
  for (const Case& c : cases) {
    // Blending reads the pixel beneath, so each case needs a fresh background.
    surface_clear(&m_frame, 0x10101010);
    m_clock.m_now = 10.0 + 40.0 + c.sceneTime;
    title_draw(&m_state);
    EXPECT_EQ(m_frame.m_pixels[0], c.pixel) << std::hex << "scene time " << c.sceneTime;
    EXPECT_EQ(m_frame.m_pixels[1], 0x10101010u);
  }
  // The clock still stands at scene time 3.1, when a title would be drawn, so only the null
  // pointer keeps the pixel unchanged.
  m_state.m_title = nullptr;
  surface_clear(&m_frame, 0x10101010);
  title_draw(&m_state);
  EXPECT_EQ(m_frame.m_pixels[0], 0x10101010u);
}

}  // namespace
