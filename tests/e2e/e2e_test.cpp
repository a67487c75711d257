// End-to-end tests of the real program under X: its window, what it shows, its keys, its
// music warning and its exit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/host/mp3_fixture.h"

namespace {

constexpr int kFrameW = 208;
constexpr int kFrameH = 176;
const char kWarning[] = "WARNING: music file 'Solenvar.mp3' not found!\n";

double seconds_now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// A number as the shortest decimal that reads back the same (for command lines and names).
std::string format_number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", v);
  for (int digits = 1; digits <= 17; ++digits) {
    char shorter[32];
    std::snprintf(shorter, sizeof shorter, "%.*g", digits, v);
    if (std::strtod(shorter, nullptr) == v) return shorter;
  }
  return text;
}

// A frame as the capture tool renders it without a window.
struct Frame {
  std::vector<uint32_t> m_pixels;
  std::string m_error;
  uint32_t at(int x, int y) const { return m_pixels[static_cast<size_t>(y) * kFrameW + x]; }
};

// The capture tool's frame for each of `times` with its clock stepped at `rate` frames per
// second; one run of the tool renders all that are not at hand yet. Kept for the whole run.
std::map<std::pair<double, double>, Frame>& frame_cache() {
  static std::map<std::pair<double, double>, Frame> cache;
  return cache;
}

void capture_frames(double rate, const std::vector<double>& times) {
  std::vector<double> missing;
  for (double t : times) {
    if (frame_cache().count({rate, t}) == 0) missing.push_back(t);
  }
  if (missing.empty()) return;
  char pattern[] = "/tmp/solenvar-capture-XXXXXX";
  const bool haveDir = mkdtemp(pattern) != nullptr;
  const std::string dir = pattern;
  std::string command = std::string("'") + SOLENVAR_CAPTURE + "' --rate " + format_number(rate) +
                        " --out '" + dir + "' --prefix shot-";
  for (double t : missing) command += " " + format_number(t);
  const CommandResult r = haveDir ? run_command(command + " 2>&1") : CommandResult{-1, "no scratch folder"};
  for (double t : missing) {
    Frame f;
    char name[64];
    std::snprintf(name, sizeof name, "/shot-%08.3f.png", t);
    Screenshot png;
    std::string error;
    if (r.m_status != 0) {
      f.m_error = "capture failed: " + r.m_output;
    } else if (!read_png(dir + name, &png, &error)) {
      f.m_error = error + "; capture printed: " + r.m_output;
    } else if (png.m_width != kFrameW || png.m_height != kFrameH) {
      f.m_error = "captured frame is " + std::to_string(png.m_width) + "x" + std::to_string(png.m_height);
    } else {
      f.m_pixels = png.m_pixels;
    }
    frame_cache()[{rate, t}] = f;
  }
  if (haveDir) run_command("rm -rf '" + dir + "'");
}

const Frame& captured(double rate, double time) {
  capture_frames(rate, {time});
  return frame_cache()[{rate, time}];
}

// The demo's first frame: the same at every rate.
const Frame& first_frame() { return captured(30, 0); }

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
  // and is then made full screen) and, unless `anyPicture` is false, to show a picture.
  void start(const std::vector<std::string>& args = {}, bool anyPicture = true) {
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
    if (!anyPicture) return;
    ASSERT_TRUE(wait_for([&](const Screenshot& s) { return centre_pixel(s, m_geometry) != 0; },
                         &shot, 20.0))
        << "the window stays black";
  }

  // Takes screenshots until `ready` holds or the timeout (in seconds of real time) passes;
  // *last is the last one. `interval` is the pause between two.
  template <typename Pred>
  bool wait_for(Pred ready, Screenshot* last, double timeoutSeconds, double interval = 0.1) {
    const double end = seconds_now() + timeoutSeconds;
    for (;;) {
      std::string error;
      if (!m_program.screenshot(last, &error)) {
        ADD_FAILURE() << error;
        return false;
      }
      if (ready(*last)) return true;
      if (seconds_now() >= end) return false;
      usleep(static_cast<useconds_t>(interval * 1e6));
    }
  }

  // Starts the program with its clock stepped at `rate` frames per second and stopped at
  // the frame for `time`: it plays the frames up to that one as fast as it can and then
  // keeps showing it.
  void start_stopped_at(double rate, double time, const std::vector<std::string>& args = {}) {
    ASSERT_TRUE(captured(rate, time).m_error.empty()) << captured(rate, time).m_error;
    m_program.set_env("SOLENVAR_STEP_CLOCK", format_number(rate) + ":" + format_number(time));
    start(args, false);
  }

  // Waits until the window shows `frame` at this zoom.
  void expect_picture(const Frame& frame, int zoom, const std::string& what) {
    expect_picture_within(frame, zoom, what, 10.0, 0.1);
  }
  // The same after a stop: the program first plays every frame up to it, so a loaded machine
  // gets a long while, and the screenshots come seldom to leave it the processor.
  void expect_stopped_picture(const Frame& frame, const std::string& what) {
    expect_picture_within(frame, 4, what, 80.0, 0.5);
  }
  void expect_picture_within(const Frame& frame, int zoom, const std::string& what,
                             double timeoutSeconds, double interval) {
    Screenshot shot;
    const bool ok = wait_for(
        [&](const Screenshot& s) { return compare_picture(s, m_geometry, frame, zoom).m_mismatches == 0; },
        &shot, timeoutSeconds, interval);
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

// The picture moves with the clock, so these tests step it as the capture tool does and
// stop it at a frame the tool has written.
TEST_F(ProgramTest, OpensTitledFullScreenWindowShowingFramebufferFourTimesCentred) {
  // start() waits for a window with the whole title that covers the screen.
  start_stopped_at(30, 0);
  expect_picture(first_frame(), 4, "start");
  expect_quits_with("Escape");
}

TEST_F(ProgramTest, PlusAndMinusChangeMagnification) {
  // Six seconds into the second scene, its title shown: detail at every zoom.
  const double rate = 10, time = 50;
  start_stopped_at(rate, time);
  expect_stopped_picture(captured(rate, time), "start");
  struct Step {
    const char* key;
    int zoom;
  } steps[] = {{"minus", 2}, {"minus", 1}, {"minus", 1}, {"plus", 2},
               {"plus", 4},  {"plus", 8},  {"plus", 16}, {"plus", 16}};
  for (const Step& s : steps) {
    ASSERT_TRUE(m_program.key(s.key));
    expect_picture(captured(rate, time), s.zoom, std::string(s.key) + "-to-" + std::to_string(s.zoom));
  }
  expect_quits_with("Escape");
}

struct ChosenTime {
  const char* name;
  double rate;  // of the stepped clock; a low one reaches a late time in fewer frames
  double time;
};

void PrintTo(const ChosenTime& c, std::ostream* os) { *os << c.name; }

// Times in several scenes, the glitch overlay's random shifts among them, and one in the
// second pass, after the script has wrapped.
const ChosenTime kChosenTimes[] = {
    {"DawnCaption", 30, 12.0},  {"EmberGlitch", 10, 60.0}, {"Aurora", 5, 110.0},
    {"Rain", 4, 150.0},         {"Greetings", 3, 190.0},   {"DawnAfterTheWrap", 2, 215.0},
};

class ChosenTimes : public ProgramTest, public ::testing::WithParamInterface<ChosenTime> {
 protected:
  static void SetUpTestSuite() {
    std::map<double, std::vector<double>> byRate;
    for (const ChosenTime& c : kChosenTimes) byRate[c.rate].push_back(c.time);
    for (const auto& r : byRate) capture_frames(r.first, r.second);
  }
};

// What the window shows at a time is the capture tool's frame for it: the program, its
// clock stepped at the tool's rate, plays every frame up to that time and stops there.
// Once stopped, "q" still quits.
TEST_P(ChosenTimes, WindowShowsTheCaptureToolsFrame) {
  const ChosenTime& c = GetParam();
  start_stopped_at(c.rate, c.time);
  expect_stopped_picture(captured(c.rate, c.time), c.name);
  expect_quits_with("q");
}

INSTANTIATE_TEST_SUITE_P(
    Script, ChosenTimes, ::testing::ValuesIn(kChosenTimes),
    [](const ::testing::TestParamInfo<ChosenTime>& info) { return std::string(info.param.name); });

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

// The largest difference of two colours in one channel.
int colour_distance(uint32_t a, uint32_t b) {
  int most = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    most = std::max(most, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
  }
  return most;
}

// Holding Up moves the timeline 0.3 s ahead per frame; "e" shares its key slot. The clock
// is stepped by a millisecond a frame, so that without the key the script would stay in its
// first seconds for minutes, where the centre of the picture keeps within a few steps of
// its first colour (it drifts by 10 in ten seconds of the script).
class FastForward : public ProgramTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FastForward, HoldingTheKeyLeavesTheOpeningScene) {
  constexpr int kNear = 16;
  m_program.set_env("SOLENVAR_STEP_CLOCK", "1000");
  start();
  const uint32_t opening = first_frame().at(kFrameW / 2, kFrameH / 2);
  Screenshot shot;
  std::string error;
  ASSERT_TRUE(m_program.screenshot(&shot, &error)) << error;
  ASSERT_LE(colour_distance(centre_pixel(shot, m_geometry), opening), kNear) << "moved before the key";
  ASSERT_TRUE(m_program.key(GetParam(), "keydown"));
  const bool moved = wait_for(
      [&](const Screenshot& s) {
        const uint32_t c = centre_pixel(s, m_geometry);
        return c != 0 && colour_distance(c, opening) > kNear;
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

// 16-bit stereo sound at 44100 Hz, samples left and right in turn.
struct Sound {
  std::vector<int16_t> m_samples;
  size_t frames() const { return m_samples.size() / 2; }
  const int16_t* frame(size_t k) const { return m_samples.data() + 2 * k; }
};

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::vector<uint8_t> data;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + n);
    std::fclose(f);
  }
  return data;
}

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Little-endian 16-bit samples, as SDL's disk audio driver writes them on this machine.
Sound sound_from(const uint8_t* bytes, size_t size) {
  Sound sound;
  sound.m_samples.resize(size / 4 * 2);
  for (size_t i = 0; i < sound.m_samples.size(); ++i) {
    sound.m_samples[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  return sound;
}

// The samples of a 16-bit stereo PCM WAV file at 44100 Hz; false when it is not one.
bool read_wav_sound(const std::string& path, Sound* out, std::string* error) {
  const std::vector<uint8_t> data = read_bytes(path);
  if (data.size() < 12 || std::memcmp(data.data(), "RIFF", 4) != 0 ||
      std::memcmp(data.data() + 8, "WAVE", 4) != 0) {
    *error = path + " is not a WAV file";
    return false;
  }
  bool format = false;
  for (size_t at = 12; at + 8 <= data.size();) {
    const uint32_t size = le32(&data[at + 4]);
    const uint8_t* body = &data[at + 8];
    const size_t room = data.size() - at - 8;
    if (std::memcmp(&data[at], "fmt ", 4) == 0 && size >= 16 && room >= 16) {
      format = (body[0] | body[1] << 8) == 1 && (body[2] | body[3] << 8) == 2 &&
               le32(body + 4) == 44100 && (body[14] | body[15] << 8) == 16;
    } else if (std::memcmp(&data[at], "data", 4) == 0) {
      if (!format) break;
      *out = sound_from(body, std::min<size_t>(size, room));
      return true;
    }
    at += 8 + size + (size & 1);
  }
  *error = path + " holds no 16-bit stereo 44100 Hz PCM";
  return false;
}

// Two decoders of one MP3 file round some samples apart by one step.
constexpr int kDecoderTolerance = 2;

bool sounds_alike(const int16_t* a, const int16_t* b, size_t frames) {
  for (size_t i = 0; i < 2 * frames; ++i) {
    if (std::abs(a[i] - b[i]) > kDecoderTolerance) return false;
  }
  return true;
}

// The first frame at or after `from` where `heard` holds `length` frames of `track` from
// its frame `at`; npos when there is none.
size_t find_in(const Sound& heard, size_t from, const Sound& track, size_t at, size_t length) {
  if (heard.frames() < length || track.frames() < at + length) return std::string::npos;
  const int16_t* want = track.frame(at);
  for (size_t p = from; p + length <= heard.frames(); ++p) {
    const int16_t* got = heard.frame(p);
    if (std::abs(got[0] - want[0]) <= kDecoderTolerance &&
        std::abs(got[1] - want[1]) <= kDecoderTolerance && sounds_alike(got, want, length)) {
      return p;
    }
  }
  return std::string::npos;
}

#if defined(SOLENVAR_MUSIC_FILE) && defined(SOLENVAR_LAME)
// SDL's disk audio driver writes to a file what the sound card would have played, at the
// pace of a sound card. With the build's soundtrack in its folder the program plays it from
// its first frame; Up held makes the script (0.3 s of it per frame) wrap within seconds,
// and the wrap plays the track again from its start. The track as decoded by lame is the
// reference for what is heard.
TEST_F(ProgramTest, MusicStartsWithTheFirstFrameAndAgainFromItsStartAtTheWrap) {
  const std::string dir = m_program.dir(), heardFile = dir + "/heard.raw";
  ASSERT_EQ(run_command(std::string("ln -s '") + SOLENVAR_MUSIC_FILE + "' '" + dir +
                        "/Solenvar.mp3' && '" + SOLENVAR_LAME + "' --quiet --decode '" +
                        SOLENVAR_MUSIC_FILE + "' '" + dir + "/track.wav' 2>&1")
                .m_status,
            0);
  Sound track;
  std::string error;
  ASSERT_TRUE(read_wav_sound(dir + "/track.wav", &track, &error)) << error;
  // Where the opening is loud enough not to be found in any quiet stretch.
  size_t loud = 0;
  while (loud < track.frames() && std::abs(track.frame(loud)[0]) < 1024) ++loud;
  constexpr size_t kRate = 44100, kBlock = kRate;  // one second of the opening is compared
  ASSERT_LT(loud + kBlock, track.frames()) << "the track has no loud opening";

  m_program.set_env("SDL_AUDIODRIVER", "disk");
  m_program.set_env("SDL_DISKAUDIOFILE", heardFile);
  start();  // returns once a picture is on the screen
  // What has been written by then; the frame that put the picture up had started the music.
  const size_t framesAtFirstPicture = read_bytes(heardFile).size() / 4;

  ASSERT_TRUE(m_program.key("Up", "keydown"));
  // The track's opening at two places in what is heard: its start and the wrap's restart.
  // Each look searches only where a whole block has newly come in.
  size_t first = std::string::npos, again = std::string::npos, searched = 0;
  for (int poll = 0; poll < 160 && again == std::string::npos && m_program.running(); ++poll) {
    usleep(500000);
    const std::vector<uint8_t> bytes = read_bytes(heardFile);
    const Sound heard = sound_from(bytes.data(), bytes.size());
    if (first == std::string::npos) {
      first = find_in(heard, searched, track, loud, kBlock);
      if (first != std::string::npos) searched = first + kBlock;
    }
    if (first != std::string::npos) again = find_in(heard, searched, track, loud, kBlock);
    if (again == std::string::npos && heard.frames() >= kBlock) {
      searched = std::max(searched, heard.frames() - kBlock + 1);
    }
  }
  ASSERT_TRUE(m_program.key("Up", "keyup"));
  expect_quits_with("Escape");
  ASSERT_NE(first, std::string::npos) << "the track's opening is never heard";
  ASSERT_NE(again, std::string::npos) << "the track's opening is not heard again after the wrap";

  const std::vector<uint8_t> bytes = read_bytes(heardFile);
  const Sound heard = sound_from(bytes.data(), bytes.size());
  const size_t start = first - loud, restart = again - loud;  // where the track's frame 0 fell
  std::printf("heard %.2f s: the track from %.3f s (%zu frames had been written when the "
              "first picture was seen), again from %.3f s\n",
              static_cast<double>(heard.frames()) / kRate, static_cast<double>(start) / kRate,
              framesAtFirstPicture, static_cast<double>(restart) / kRate);
  ASSERT_GE(first, loud) << "the track is heard from past its start";
  // Silence before the music, which starts with the first frame: the mixer writes in
  // buffers of 4096 frames, the file lags its writer by a stdio buffer, so the start lies
  // within a few buffers of what had been written when the first picture was there.
  size_t noise = 0;
  for (size_t i = 0; i < 2 * start; ++i) noise += heard.m_samples[i] != 0;
  EXPECT_EQ(noise, 0u) << "sound before the music started";
  EXPECT_LE(start, framesAtFirstPicture + 4 * 4096) << "the music starts long after the first frame";
  // From its start to the wrap the track plays on unbroken (the last buffer before the
  // restart may be cut), and the restart comes before the track would have looped by itself.
  ASSERT_LT(restart, start + track.frames()) << "the opening came back only as the track looped";
  ASSERT_GT(restart, start + 4096);
  const size_t stretch = restart - start - 4096;
  size_t off = 0;
  for (size_t i = 0; i < stretch; ++i) off += !sounds_alike(heard.frame(start + i), track.frame(i), 1);
  EXPECT_EQ(off, 0u) << "of " << stretch << " frames from the start to the wrap, " << off
                     << " are not the track's";
}
#endif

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
