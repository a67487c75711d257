// The program and the tools as a user meets them on the command line: --help answers with
// the usage, a bad argument is refused with it and leaves no file behind, and the
// soundtrack the build plays comes out at its loudness without clipping. None of these
// needs a display: the program's usage is printed before it opens one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A scratch folder, removed afterwards; commands run inside it without a display.
class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/solenvar-tools-XXXXXX";
    if (mkdtemp(pattern) != nullptr) m_dir = pattern;
  }
  ~Scratch() {
    if (!m_dir.empty()) {
      const std::string cmd = "rm -rf '" + m_dir + "'";
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", m_dir.c_str());
    }
  }
  const std::string& dir() const { return m_dir; }

  struct Result {
    int m_status;
    std::string m_out, m_err;
  };
  // Runs a shell command line in the folder, stdin from /dev/null, DISPLAY unset.
  Result run(const std::string& command) const {
    const std::string line = "cd '" + m_dir + "' && env -u DISPLAY " + command +
                             " </dev/null >.out 2>.err";
    const int status = std::system(line.c_str());
    Result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(m_dir + "/.out"),
             read_text(m_dir + "/.err")};
    unlink((m_dir + "/.out").c_str());
    unlink((m_dir + "/.err").c_str());
    return r;
  }
  // The names in the folder, sorted, joined by spaces.
  std::string listing() const {
    std::FILE* p = popen(("ls -A '" + m_dir + "'").c_str(), "r");
    std::string names;
    char line[512];
    while (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) {
      std::string name = line;
      if (!name.empty() && name.back() == '\n') name.pop_back();
      names += (names.empty() ? "" : " ") + name;
    }
    if (p != nullptr) pclose(p);
    return names;
  }

 private:
  std::string m_dir;
};

std::string quoted(const char* path) { return std::string("'") + path + "'"; }

struct CommandCase {
  const char* what;
  std::string command;
  int status;
  // Texts the usage or the error must hold: on standard output when the status is 0, on
  // standard error otherwise, where standard output stays empty.
  std::vector<const char*> texts;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.what; }

std::vector<CommandCase> command_cases() {
  const std::string demo = quoted(SOLENVAR_PROGRAM), music = quoted(SOLENVAR_MUSIC),
                    capture = quoted(SOLENVAR_CAPTURE);
  const std::vector<const char*> demoUsage = {"usage: solenvar [GAME-MODE] [-fps]", "Alt+F4",
                                              "1024x768:32@60", "Solenvar.mp3", "0.3 s",
                                              "SOLENVAR_STEP_CLOCK=RATE:TIME"};
  std::vector<CommandCase> cases = {
      {"DemoHelp", demo + " --help", 0, demoUsage},
      {"DemoShortHelp", demo + " -h", 0, demoUsage},
      {"DemoHelpAfterOtherArguments", demo + " 1024x768 -fps --help", 0, demoUsage},
      // The developer setting that steps the clock is refused before a display is opened.
      {"DemoStepClockNotANumber", "SOLENVAR_STEP_CLOCK=fast " + demo, 2,
       {"solenvar: SOLENVAR_STEP_CLOCK='fast' is not RATE or RATE:TIME", "frames per second"}},
      {"DemoStepClockZeroRate", "SOLENVAR_STEP_CLOCK=0:5 " + demo, 2, {"'0:5' is not RATE or RATE:TIME"}},
      {"DemoStepClockJunkAfterRate", "SOLENVAR_STEP_CLOCK=30fps " + demo, 2, {"'30fps' is not RATE"}},
      {"DemoStepClockNegativeTime", "SOLENVAR_STEP_CLOCK=30:-1 " + demo, 2,
       {"'30:-1' is not RATE or RATE:TIME", "TIME: seconds from the start"}},
      {"DemoStepClockNoTime", "SOLENVAR_STEP_CLOCK=30: " + demo, 2, {"TIME: seconds"}},
      {"MusicHelp", music + " --help", 0, {"usage: solenvar-music OUTPUT.wav"}},
      {"MusicShortHelp", music + " -h", 0, {"usage: solenvar-music OUTPUT.wav"}},
      {"MusicDashName", music + " -out.wav", 2,
       {"'-out.wav' is not an output file name", "usage: solenvar-music"}},
      {"MusicDashAlone", music + " -", 2, {"'-' is not an output file name"}},
      {"MusicNoName", music, 2, {"no output file given", "usage: solenvar-music"}},
      {"MusicTwoNames", music + " a.wav b.wav", 2, {"one output file only"}},
      {"MusicOptionBeforeName", music + " --out a.wav", 2, {"'--out' is not an output file name"}},
      {"CaptureHelp", capture + " --help", 0, {"usage: solenvar-capture", "--out DIR"}},
      {"CaptureDashDirectory", capture + " --out -frames 1", 2,
       {"--out needs a name, not '-frames'", "usage: solenvar-capture"}},
      {"CaptureHelpAsDirectory", capture + " --out --help 1", 2, {"--out needs a name, not '--help'"}},
      {"CaptureDashPrefix", capture + " --prefix -shot 1", 2, {"--prefix needs a name, not '-shot'"}},
  };
  // The scripts refuse what they cannot read before they build anything.
  const std::string scripts = std::string("'") + SOLENVAR_SOURCE_DIR + "/scripts/";
  cases.push_back({"TestScriptUnknownArgument", scripts + "test' foo", 2,
                   {"unknown argument 'foo'", "usage: scripts/test"}});
  cases.push_back({"TestScriptUnknownArgumentAfterOptions", scripts + "test' debug -R e2e foo", 2,
                   {"unknown argument 'foo'"}});
  cases.push_back({"TestScriptHelp", scripts + "test' --help", 0, {"usage: scripts/test", "-R REGEX"}});
  cases.push_back({"BuildScriptUnknownBuild", scripts + "build' fast", 2,
                   {"unknown build 'fast'", "usage: scripts/build"}});
#ifdef SPANCC_DUMP
  const std::string dump = quoted(SPANCC_DUMP);
  cases.push_back({"DumpHelp", dump + " --help", 0, {"usage: spancc-dump", "depth=N"}});
  cases.push_back({"DumpBadSwitch", dump + " --out", 2, {"cannot read '--out'", "usage: spancc-dump"}});
#endif
  return cases;
}

class Commands : public ::testing::TestWithParam<CommandCase> {};

TEST_P(Commands, AnswerWithUsageOrRefuseAndWriteNothing) {
  const CommandCase& c = GetParam();
  Scratch scratch;
  ASSERT_FALSE(scratch.dir().empty());
  const Scratch::Result r = scratch.run(c.command);
  EXPECT_EQ(r.m_status, c.status) << "stdout:\n" << r.m_out << "stderr:\n" << r.m_err;
  const std::string& text = c.status == 0 ? r.m_out : r.m_err;
  for (const char* t : c.texts) EXPECT_NE(text.find(t), std::string::npos) << "no \"" << t << "\" in:\n" << text;
  if (c.status == 0) {
    EXPECT_EQ(r.m_err, "");
  } else {
    EXPECT_EQ(r.m_out, "");
  }
  EXPECT_EQ(scratch.listing(), "") << "files left behind";
}

INSTANTIATE_TEST_SUITE_P(Tools, Commands, ::testing::ValuesIn(command_cases()),
                         [](const ::testing::TestParamInfo<CommandCase>& info) {
                           return std::string(info.param.what);
                         });

// A 16-bit PCM WAV file as the synthesiser writes it.
struct Wav {
  int m_channels = 0, m_rate = 0;
  std::vector<int16_t> m_samples;
};

bool read_wav(const std::string& path, Wav* out, std::string* error) {
  const std::string data = read_text(path);
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(data[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(data[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(data[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(data[at + 3])) << 24;
  };
  auto u16 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(data[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(data[at + 1])) << 8;
  };
  if (data.size() < 44 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WAVE") != 0 ||
      data.compare(12, 4, "fmt ") != 0 || data.compare(36, 4, "data") != 0) {
    *error = "not a plain WAV file";
    return false;
  }
  if (u16(20) != 1 || u16(34) != 16) {
    *error = "not 16-bit PCM";
    return false;
  }
  const uint32_t bytes = u32(40);
  if (data.size() < 44 + size_t{bytes}) {
    *error = "data shorter than its header says";
    return false;
  }
  out->m_channels = static_cast<int>(u16(22));
  out->m_rate = static_cast<int>(u32(24));
  out->m_samples.resize(bytes / 2);
  for (size_t i = 0; i < out->m_samples.size(); ++i) {
    out->m_samples[i] = static_cast<int16_t>(u16(44 + 2 * i));
  }
  return true;
}

// The soundtrack is mastered to -14 dBFS RMS over the whole track, its peaks kept at or
// under -1 dBFS, so that it is neither quiet beside other music nor clipped.
TEST(Soundtrack, MasteredToItsLoudnessWithoutClipping) {
  Scratch scratch;
  ASSERT_FALSE(scratch.dir().empty());
  const Scratch::Result r = scratch.run(quoted(SOLENVAR_MUSIC) + " track.wav");
  ASSERT_EQ(r.m_status, 0) << r.m_err;
  Wav wav;
  std::string error;
  ASSERT_TRUE(read_wav(scratch.dir() + "/track.wav", &wav, &error)) << error;
  EXPECT_EQ(wav.m_channels, 2);
  EXPECT_EQ(wav.m_rate, 44100);
  ASSERT_GT(wav.m_samples.size(), size_t{2 * 44100 * 200});
  double sum = 0;
  int peak = 0;
  for (int16_t v : wav.m_samples) {
    sum += static_cast<double>(v) * v;
    peak = std::max(peak, std::abs(static_cast<int>(v)));
  }
  const double rmsDb = 20.0 * std::log10(std::sqrt(sum / wav.m_samples.size()) / 32768.0);
  const double peakDb = 20.0 * std::log10(peak / 32768.0);
  EXPECT_NEAR(rmsDb, -14.0, 0.3);
  EXPECT_LE(peakDb, -0.99);
}

}  // namespace
