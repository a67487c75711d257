#include "platform/platform.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/host/mp3_fixture.h"

namespace {

// A scratch folder per test, removed afterwards.
class MusicFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/solenvar-host-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The tests must work on machines without sound, as CI is.
    FSOUND_Init(44100, 1, 0);
  }
  void TearDown() override {
    const std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F(MusicFiles, ValidStreamOpensRewindsAndPlays) {
  ASSERT_TRUE(write_file(path("Solenvar.mp3"), silent_mp3(200)));
  FSOUND_STREAM* stream = FSOUND_Stream_OpenFile(path("Solenvar.mp3").c_str(), FSOUND_LOOP_NORMAL, 0);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(platform_music_problem(), nullptr);
  EXPECT_TRUE(FSOUND_Stream_SetPosition(stream, 0));
  EXPECT_EQ(FSOUND_Stream_Play(0, stream), 0);
  // Rewinding and playing again while it plays, as at every wrap of the demo.
  EXPECT_TRUE(FSOUND_Stream_SetPosition(stream, 0));
  EXPECT_EQ(FSOUND_Stream_Play(0, stream), 0);
}

TEST_F(MusicFiles, BadFilesGiveNullStreamAndSayWhy) {
  ASSERT_TRUE(write_file(path("text.mp3"), not_mp3()));
  ASSERT_TRUE(write_file(path("tagged.mp3"), id3_then_noise()));
  ASSERT_TRUE(write_file(path("empty.mp3"), {}));
  ASSERT_TRUE(write_file(path("good.mp3"), silent_mp3(20)));
  ASSERT_EQ(mkdir(path("folder.mp3").c_str(), 0700), 0);
  struct Case {
    const char* name;
    const char* problem;  // null: the file is missing, the warning says all
  } cases[] = {
      {"missing.mp3", nullptr},
      {"text.mp3", "the decoder finds no MP3 audio in it"},
      {"tagged.mp3", "the decoder finds no MP3 audio in it"},
      {"empty.mp3", "it is empty"},
      {"folder.mp3", "it is a directory"},
      {"good.mp3/inside.mp3", nullptr},  // a path through a file: not there either
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FSOUND_Stream_OpenFile(path(c.name).c_str(), FSOUND_LOOP_NORMAL, 0), nullptr) << c.name;
    if (c.problem == nullptr) {
      EXPECT_EQ(platform_music_problem(), nullptr) << c.name;
    } else {
      ASSERT_NE(platform_music_problem(), nullptr) << c.name;
      EXPECT_STREQ(platform_music_problem(), c.problem) << c.name;
    }
  }
  // A good open clears the reason of the failure before it.
  ASSERT_NE(FSOUND_Stream_OpenFile(path("good.mp3").c_str(), FSOUND_LOOP_NORMAL, 0), nullptr);
  EXPECT_EQ(platform_music_problem(), nullptr);
  EXPECT_EQ(FSOUND_Stream_OpenFile(nullptr, FSOUND_LOOP_NORMAL, 0), nullptr);
}

TEST_F(MusicFiles, AFifoWithoutWriterIsRefusedAtOnce) {
  // Opening it for reading in the usual way would wait for a writer for ever.
  ASSERT_EQ(mkfifo(path("Solenvar.mp3").c_str(), 0600), 0);
  EXPECT_EQ(FSOUND_Stream_OpenFile(path("Solenvar.mp3").c_str(), FSOUND_LOOP_NORMAL, 0), nullptr);
  EXPECT_EQ(FSOUND_Stream_OpenFile("/dev/null", FSOUND_LOOP_NORMAL, 0), nullptr) << "a device";
  ASSERT_NE(platform_music_problem(), nullptr);
  EXPECT_STREQ(platform_music_problem(), "it is not a regular file");
}

TEST_F(MusicFiles, UnreadableFileGivesNullStream) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  ASSERT_TRUE(write_file(path("locked.mp3"), silent_mp3(20)));
  ASSERT_EQ(chmod(path("locked.mp3").c_str(), 0), 0);
  EXPECT_EQ(FSOUND_Stream_OpenFile(path("locked.mp3").c_str(), FSOUND_LOOP_NORMAL, 0), nullptr);
  ASSERT_NE(platform_music_problem(), nullptr);
  EXPECT_STREQ(platform_music_problem(), "Permission denied");
}

// Compiled span routines keep data below the stack pointer, so no signal handler may ever
// run on the main thread: the music layer must leave every handler at its default.
TEST_F(MusicFiles, MusicLayerInstallsNoSignalHandlers) {
  ASSERT_TRUE(write_file(path("Solenvar.mp3"), silent_mp3(50)));
  FSOUND_STREAM* stream = FSOUND_Stream_OpenFile(path("Solenvar.mp3").c_str(), FSOUND_LOOP_NORMAL, 0);
  ASSERT_NE(stream, nullptr);
  FSOUND_Stream_Play(0, stream);
  // (SIGSEGV and its kin are left out: sanitizer builds handle those themselves.)
  for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGPIPE}) {
    struct sigaction current;
    ASSERT_EQ(sigaction(sig, nullptr, &current), 0);
    EXPECT_TRUE(current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN) << "signal " << sig;
  }
}

// What the sound system's and the decoder's libraries print goes nowhere; a machine without
// a sound device gets one line of the layer's own. These run in a fresh process each, since
// the audio layer opens only once per process. The ALSA driver is pointed at a device that
// does not exist, which makes ALSA report its errors as on a machine without a sound card.
TEST(MusicQuietDeathTest, NoSoundDeviceGivesOneLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("SDL_AUDIODRIVER", "alsa", 1);
        setenv("AUDIODEV", "solenvar-no-such-device", 1);
        FSOUND_Init(44100, 1, 0);
        std::fprintf(stderr, "end\n");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^No sound device could be opened \\([^\n]*\\): playing without sound\\.\nend\n$");
}

TEST(MusicQuietDeathTest, DecoderSaysNothingAboutABadFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  char pattern[] = "/tmp/solenvar-quiet-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string file = std::string(pattern) + "/Solenvar.mp3";
  ASSERT_TRUE(write_file(file, id3_then_noise()));
  EXPECT_EXIT(
      {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        FSOUND_Init(44100, 1, 0);
        std::fprintf(stderr, "start\n");
        const bool refused = FSOUND_Stream_OpenFile(file.c_str(), FSOUND_LOOP_NORMAL, 0) == nullptr;
        std::fprintf(stderr, "end\n");
        std::exit(refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^start\nend\n$");
  unlink(file.c_str());
  rmdir(pattern);
}

TEST(MusicCalls, NullStreamIsRefused) {
  EXPECT_FALSE(FSOUND_Stream_SetPosition(nullptr, 0));
  EXPECT_EQ(FSOUND_Stream_Play(0, nullptr), -1);
}

TEST(Clock, MillisecondsMoveForward) {
  const uint32_t start = GetTickCount();
  usleep(20000);
  const uint32_t later = GetTickCount();
  EXPECT_GE(static_cast<uint32_t>(later - start), 15u);
  EXPECT_LT(static_cast<uint32_t>(later - start), 5000u);
}

TEST(FatalDeathTest, PrintsCaptionAndTextAndExitsWithMinusOne) {
  EXPECT_EXIT(platform_fatal("Out of memory error", "There is not enough memory."),
              ::testing::ExitedWithCode(255), "Out of memory error: There is not enough memory.");
}

}  // namespace
