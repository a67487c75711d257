// End-to-end tests of the real program under X: its window, what it shows, its keys, its
// music warning and its exit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/host/mp3_fixture.h"

namespace {

constexpr int kFrameW = 208;
constexpr int kFrameH = 176;
const char kWarning[] = "WARNING: music file 'Solenvar.mp3' not found!\n";

// The demo's first frame, as the capture tool renders it without a window.
struct Frame {
  std::vector<uint32_t> m_pixels;
  std::string m_error;
  uint32_t at(int x, int y) const { return m_pixels[static_cast<size_t>(y) * kFrameW + x]; }
};

const Frame& first_frame() {
  static const Frame frame = [] {
    Frame f;
    char pattern[] = "/tmp/solenvar-capture-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      f.m_error = "no scratch folder";
      return f;
    }
    const std::string dir = pattern;
    const CommandResult r = run_command(std::string("'") + SOLENVAR_CAPTURE + "' --out '" + dir +
                                        "' --prefix first 0 2>&1");
    Screenshot png;
    std::string error;
    if (r.m_status != 0) {
      f.m_error = "capture failed: " + r.m_output;
    } else if (!read_png(dir + "/first0000.000.png", &png, &error)) {
      f.m_error = error + "; capture printed: " + r.m_output;
    } else if (png.m_width != kFrameW || png.m_height != kFrameH) {
      f.m_error = "captured frame is " + std::to_string(png.m_width) + "x" + std::to_string(png.m_height);
    } else {
      f.m_pixels = png.m_pixels;
    }
    run_command("rm -rf '" + dir + "'");
    return f;
  }();
  return frame;
}

struct Comparison {
  int m_mismatches = 0;
  int m_x = -1, m_y = -1;  // first mismatch, window coordinates
  uint32_t m_got = 0, m_want = 0;
};

// Compares the window with the framebuffer magnified `zoom` times and centred, and black
// all around it.
Comparison compare_picture(const Screenshot& shot, const WindowGeometry& g, const Frame& frame,
                           int zoom) {
  Comparison c;
  const int left = (g.m_width - kFrameW * zoom) / 2;
  const int top = (g.m_height - kFrameH * zoom) / 2;
  for (int wy = 0; wy < g.m_height; ++wy) {
    for (int wx = 0; wx < g.m_width; ++wx) {
      const int x = g.m_x + wx, y = g.m_y + wy;
      if (!shot.inside(x, y)) continue;
      const int dx = wx - left, dy = wy - top;
      const bool inPicture = dx >= 0 && dy >= 0 && dx < kFrameW * zoom && dy < kFrameH * zoom;
      const uint32_t want = inPicture ? frame.at(dx / zoom, dy / zoom) : 0;
      const uint32_t got = shot.at(x, y);
      if (got != want) {
        if (c.m_mismatches == 0) c = {0, wx, wy, got, want};
        ++c.m_mismatches;
      }
    }
  }
  return c;
}

// White read-out pixels in the picture's top left corner (its two text lines).
int readout_pixels(const Screenshot& shot, const WindowGeometry& g, int zoom) {
  const int left = (g.m_width - kFrameW * zoom) / 2;
  const int top = (g.m_height - kFrameH * zoom) / 2;
  int white = 0;
  for (int fy = 0; fy < 18; ++fy) {
    for (int fx = 0; fx < 80; ++fx) {
      const int x = g.m_x + left + fx * zoom + zoom / 2, y = g.m_y + top + fy * zoom + zoom / 2;
      if (shot.inside(x, y) && shot.at(x, y) == 0xFFFFFFu) ++white;
    }
  }
  return white;
}

uint32_t centre_pixel(const Screenshot& shot, const WindowGeometry& g) {
  return shot.at(g.m_x + g.m_width / 2, g.m_y + g.m_height / 2);
}

void save_failure(const Screenshot& shot, const std::string& what) {
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  name += "-" + what;
  for (char& ch : name) {
    if (ch == '/') ch = '_';
  }
  const std::string path = std::string(SOLENVAR_FAILURE_DIR) + "/" + name + ".png";
  if (write_png(path, shot)) std::printf("screenshot saved as %s\n", path.c_str());
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    ASSERT_FALSE(m_program.dir().empty());
    ASSERT_TRUE(first_frame().m_error.empty()) << first_frame().m_error;
  }

  // Starts the program and waits for its window to cover the screen (it opens at 832 by 704
  // and is then made full screen) and to show its first picture.
  void start(const std::vector<std::string>& args = {}) {
    ASSERT_TRUE(m_program.start(args));
    ASSERT_TRUE(m_program.wait_window(30.0))
        << "no window; stderr:\n" << m_program.stderr_text();
    Screenshot shot;
    std::string error;
    ASSERT_TRUE(m_program.screenshot(&shot, &error)) << error;
    bool full = false;
    for (int i = 0; i < 200 && !full; ++i) {
      ASSERT_TRUE(m_program.geometry(&m_geometry));
      full = m_geometry.m_width >= shot.m_width - 2 && m_geometry.m_height >= shot.m_height - 2;
      if (!full) usleep(50000);
    }
    ASSERT_TRUE(full) << "window stays " << m_geometry.m_width << "x" << m_geometry.m_height
                      << " on a " << shot.m_width << "x" << shot.m_height << " screen";
    ASSERT_TRUE(wait_for([&](const Screenshot& s) { return centre_pixel(s, m_geometry) != 0; },
                         &shot, 20.0))
        << "the window stays black";
  }

  // Takes screenshots until `ready` holds or the timeout passes; *last is the last one.
  template <typename Pred>
  bool wait_for(Pred ready, Screenshot* last, double timeoutSeconds) {
    for (double waited = 0; waited < timeoutSeconds; waited += 0.1) {
      std::string error;
      if (!m_program.screenshot(last, &error)) {
        ADD_FAILURE() << error;
        return false;
      }
      if (ready(*last)) return true;
      usleep(100000);
    }
    return false;
  }

  // Waits until the window shows the first frame at this zoom.
  void expect_picture(int zoom, const std::string& what) {
    Screenshot shot;
    const Frame& frame = first_frame();
    const bool ok = wait_for(
        [&](const Screenshot& s) { return compare_picture(s, m_geometry, frame, zoom).m_mismatches == 0; },
        &shot, 10.0);
    if (!ok) {
      const Comparison c = compare_picture(shot, m_geometry, frame, zoom);
      ADD_FAILURE() << what << ": zoom " << zoom << ": " << c.m_mismatches
                    << " pixels differ, first at (" << c.m_x << ", " << c.m_y << "): 0x"
                    << std::hex << c.m_got << " instead of 0x" << c.m_want;
      save_failure(shot, what);
    }
  }

  void expect_readout(bool shown, const std::string& what) {
    Screenshot shot;
    const bool ok = wait_for(
        [&](const Screenshot& s) { return (readout_pixels(s, m_geometry, 4) > 0) == shown; }, &shot,
        10.0);
    if (!ok) {
      ADD_FAILURE() << what << ": read-out " << (shown ? "missing" : "still shown");
      save_failure(shot, what);
    }
  }

  // Sends `keys` (pressed and released at once) and expects a clean exit: status 0 and no
  // leak report. "q" is seen by the frame step, which still sees a press released before
  // its frame.
  void expect_quits_with(const std::string& keys) {
    ASSERT_TRUE(m_program.key(keys));
    int status = 0;
    ASSERT_TRUE(m_program.wait_exit(15.0, &status)) << keys << " did not end the program";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(count_occurrences(m_program.stdout_text(), "numBlocks"), 0u) << m_program.stdout_text();
  }

  bool still_running_after(double seconds) {
    usleep(static_cast<useconds_t>(seconds * 1e6));
    return m_program.running();
  }

  Program m_program;
  WindowGeometry m_geometry{};
};

TEST_F(ProgramTest, OpensTitledFullScreenWindowShowingFramebufferFourTimesCentred) {
  // start() waits for a window with the whole title that covers the screen.
  start();
  expect_picture(4, "start");
  expect_quits_with("Escape");
}

TEST_F(ProgramTest, PlusAndMinusChangeMagnification) {
  start();
  expect_picture(4, "start");
  struct Step {
    const char* key;
    int zoom;
  } steps[] = {{"minus", 2}, {"minus", 1}, {"minus", 1}, {"plus", 2},
               {"plus", 4},  {"plus", 8},  {"plus", 16}, {"plus", 16}};
  for (const Step& s : steps) {
    ASSERT_TRUE(m_program.key(s.key));
    expect_picture(s.zoom, std::string(s.key) + "-to-" + std::to_string(s.zoom));
  }
  expect_quits_with("Escape");
}

TEST_F(ProgramTest, WTogglesReadout) {
  start();
  expect_readout(false, "start");
  ASSERT_TRUE(m_program.tap("w"));
  expect_readout(true, "first-w");
  ASSERT_TRUE(m_program.tap("w"));
  expect_readout(false, "second-w");
  expect_quits_with("Escape");
}

// A press and release sent at once mostly both arrive between two frames; the read-out
// still toggles on every one.
TEST_F(ProgramTest, QuickTapsOfWToggleReadout) {
  start();
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(m_program.key("w"));
    expect_readout(i % 2 == 0, "tap-" + std::to_string(i + 1));
  }
  expect_quits_with("Escape");
}

// "-fps" is also the first argument, so it becomes the game-mode string; where the screen
// mode cannot be switched (as under Xvfb) the program falls back to its full-screen window.
// It cannot be a mode string, so it is not handed to GLUT, which would complain about it.
TEST_F(ProgramTest, FpsArgumentShowsReadoutFromTheFirstPicture) {
  start({"-fps"});
  Screenshot shot;
  std::string error;
  ASSERT_TRUE(m_program.screenshot(&shot, &error)) << error;
  EXPECT_GT(readout_pixels(shot, m_geometry, 4), 0);
  expect_quits_with("Escape");
  EXPECT_EQ(count_occurrences(m_program.stderr_text(), "game mode"), 0u) << m_program.stderr_text();
  EXPECT_EQ(count_occurrences(m_program.stderr_text(), "screen settings"), 0u) << m_program.stderr_text();
}

TEST_F(ProgramTest, UnusableGameModeFallsBackToFullScreenWindow) {
  start({"640x480:16@60", "-fps"});
  expect_readout(true, "fallback");
  expect_quits_with("q");
}

// Holding Up moves the timeline 0.3 s ahead per frame; "e" shares its key slot.
class FastForward : public ProgramTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FastForward, HoldingTheKeyLeavesTheOpeningScene) {
  start();
  const uint32_t opening = first_frame().at(kFrameW / 2, kFrameH / 2);
  ASSERT_TRUE(m_program.key(GetParam(), "keydown"));
  Screenshot shot;
  const bool moved = wait_for(
      [&](const Screenshot& s) {
        const uint32_t c = centre_pixel(s, m_geometry);
        return c != 0 && c != opening;
      },
      &shot, 10.0);
  ASSERT_TRUE(m_program.key(GetParam(), "keyup"));
  if (!moved) save_failure(shot, "held");
  EXPECT_TRUE(moved) << "the opening scene stays";
  expect_quits_with("Escape");
}

INSTANTIATE_TEST_SUITE_P(Keys, FastForward, ::testing::Values("Up", "e"));

class QuitKeys : public ProgramTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(QuitKeys, EndWithStatusZeroAndNoLeakReport) {
  start();
  expect_quits_with(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Keys, QuitKeys, ::testing::Values("Escape", "alt+F4", "q"));

// F4 without Alt, Ctrl+Alt+F4 and the modifier keys on their own (which freeglut reports
// as special keys sharing slots with "q" and "w") neither quit nor toggle the read-out.
TEST_F(ProgramTest, F4AloneAndModifierKeysDoNotQuit) {
  start();
  for (const char* keys : {"F4", "ctrl+alt+F4"}) ASSERT_TRUE(m_program.key(keys)) << keys;
  // Held across frames, as a real key press is, so the frame step would see them.
  for (const char* key : {"Shift_R", "Shift_L", "Control_L", "Control_R", "Alt_L", "Alt_R",
                          "Super_L", "Super_R"}) {
    ASSERT_TRUE(m_program.tap(key, 0.1)) << key;
  }
  EXPECT_TRUE(still_running_after(1.5)) << "stdout:\n" << m_program.stdout_text();
  expect_readout(false, "after-modifiers");
  expect_quits_with("Escape");
}

enum class MusicKind { kNone, kText, kEmpty, kValid, kDirectory, kTaggedNoise };

struct MusicCase {
  const char* name;
  MusicKind file;
  size_t warnings;
  const char* reason;  // the line on standard error that says why, or null for none
};

void PrintTo(const MusicCase& c, std::ostream* os) { *os << c.name; }

class MusicFile : public ProgramTest, public ::testing::WithParamInterface<MusicCase> {};

// The warning stays as it is for every file that cannot be played; one line of our own on
// standard error says why when the file is there, and the decoder's and the sound
// libraries' own lines stay off it.
TEST_P(MusicFile, WarningPrintedOnceWhenMissingOrBad) {
  const MusicCase& c = GetParam();
  const std::string path = m_program.dir() + "/Solenvar.mp3";
  switch (c.file) {
    case MusicKind::kNone: break;
    case MusicKind::kText: ASSERT_TRUE(write_file(path, not_mp3())); break;
    case MusicKind::kEmpty: ASSERT_TRUE(write_file(path, {})); break;
    case MusicKind::kValid: ASSERT_TRUE(write_file(path, silent_mp3(400))); break;
    case MusicKind::kDirectory: ASSERT_EQ(mkdir(path.c_str(), 0700), 0); break;
    case MusicKind::kTaggedNoise: ASSERT_TRUE(write_file(path, id3_then_noise())); break;
  }
  start();  // plays: the window shows a picture
  expect_quits_with("Escape");
  const std::string out = m_program.stdout_text(), err = m_program.stderr_text();
  EXPECT_EQ(count_occurrences(out, kWarning), c.warnings) << out;
  const std::string because = "Solenvar.mp3 cannot be played: ";
  if (c.reason == nullptr) {
    EXPECT_EQ(count_occurrences(err, because), 0u) << err;
  } else {
    EXPECT_EQ(count_occurrences(err, because + c.reason + "; the demo plays without music.\n"), 1u)
        << err;
  }
  for (const char* chatter : {"ALSA lib", "MPEG", "Xing", "Note:", "resync"}) {
    EXPECT_EQ(count_occurrences(err, chatter), 0u) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Music, MusicFile,
    ::testing::Values(MusicCase{"Missing", MusicKind::kNone, 1, nullptr},
                      MusicCase{"Text", MusicKind::kText, 1, "the decoder finds no MP3 audio in it"},
                      MusicCase{"Empty", MusicKind::kEmpty, 1, "it is empty"},
                      MusicCase{"Directory", MusicKind::kDirectory, 1, "it is a directory"},
                      MusicCase{"TaggedNoise", MusicKind::kTaggedNoise, 1,
                                "the decoder finds no MP3 audio in it"},
                      MusicCase{"ValidMp3", MusicKind::kValid, 0, nullptr}),
    [](const ::testing::TestParamInfo<MusicCase>& info) { return std::string(info.param.name); });

}  // namespace
