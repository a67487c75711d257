// Runs the solenvar-capture tool and reads back the PNG files it writes.
#include <png.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/demo/started_demo.h"


namespace {


// status is the tool's own exit code, or -1 when the pipe could not be opened or the shell ended
// without a normal exit.
struct ToolRun {
  int status;
  std::string output;  // standard output and standard error together
};

// The command goes through a shell, so args may carry several options at once, and a path with
// spaces would be split. The trailing 2>&1 folds error messages into the one stream that popen
// reads.
ToolRun capture(const std::string& args) {
  const std::string command = std::string(SOLENVAR_CAPTURE) + " " + args + " 2>&1";
  ToolRun r{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return r;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) r.output.append(buf, n);
  // Reading runs to end of file before this, so the tool is not cut off while still writing.
  // pclose then waits for it and yields a wait status, not an exit code: exit code 2 has to be
  // unpacked with WEXITSTATUS.
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class CaptureTool : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/solenvar-capture-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
  }
  void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }
  std::string m_dir;
};

// The sizes are compared too, because pictures of 208 x 176 and 176 x 208 hold equally many
// values.
bool same_pixels(const Image& a, const Image& b) {
  return a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}

TEST_F(CaptureTool, EveryFrameOfTheLoopAcrossTheWrapAndTheSamePictureEachRun) {
  // One shot in every scene, the black ending, and the second pass after the wrap (208 s
  // plus one frame).
  const double shots[] = {1,   43.8, 44,  60,  70,  80,    90,    110,  120,
                          130, 150,  160, 170, 190, 206, 207.9, 208.3, 252.5};
  std::string args = "--rate 10";
  char time[32];
  // All times go into one command, so a single run has to play through the wrap and save every
  // shot on its way.
  for (double t : shots) {
    std::snprintf(time, sizeof time, " %g", t);
    args += time;
  }
  const ToolRun first = capture(args + " --out " + m_dir + " --prefix a-");
  ASSERT_EQ(first.status, 0) << first.output;
  // The last shot, 252.5 s at 10 frames per second, is frame 2525; counting frame 0 makes 2526.
  EXPECT_NE(first.output.find("rendered 2526 frames"), std::string::npos) << first.output;
  EXPECT_NE(first.output.find("frames per second"), std::string::npos) << first.output;
  const ToolRun second = capture(args + " --out " + m_dir + " --prefix b-");
  ASSERT_EQ(second.status, 0) << second.output;

  for (double t : shots) {
    char name[64];
    // The width of eight includes the point and three decimals, so 43.8 becomes 0043.800.png.
    std::snprintf(name, sizeof name, "%08.3f.png", t);
    Image a, b;
    ASSERT_TRUE(read_png(m_dir + "/a-" + name, &a)) << t;
    ASSERT_TRUE(read_png(m_dir + "/b-" + name, &b)) << t;
    ASSERT_EQ(a.width, 208);
    ASSERT_EQ(a.height, 176);
    EXPECT_TRUE(same_pixels(a, b)) << "time " << t << " differs between two runs";
    // Of the shots, 206 and 207.9 fall in this window; 208.3 is already in the second pass.
    if (t > 205 && t < 208) {
      int lit = 0;
      for (size_t i = 0; i < a.rgb.size(); ++i) lit += a.rgb[i] != 0;
      EXPECT_EQ(lit, 0) << "the last three seconds are black, time " << t;
    }
  }
}

TEST_F(CaptureTool, ReadOutAndScale) {
  const ToolRun run = capture("--fps --scale 3 --prefix shot- --out " + m_dir + " 2.5");
  ASSERT_EQ(run.status, 0) << run.output;
  Image image;
  ASSERT_TRUE(read_png(m_dir + "/shot-0002.500.png", &image));
  EXPECT_EQ(image.width, 208 * 3);
  EXPECT_EQ(image.height, 176 * 3);
  int white = 0;
  // The read-out is looked for in the top left 60 x 18 framebuffer pixels. Both bounds are
  // multiples of 3 after scaling, so no 3 x 3 block is cut and the count of white stays divisible
  // by 9.
  for (int y = 0; y < 18 * 3; ++y)
    for (int x = 0; x < 60 * 3; ++x) white += image.at(x, y) == 0xFFFFFF;
  EXPECT_GT(white, 0) << "the read-out is drawn";
  EXPECT_EQ(white % 9, 0) << "each framebuffer pixel becomes 3 x 3";
  const ToolRun plain = capture("--prefix plain- --out " + m_dir + " 2.5");
  ASSERT_EQ(plain.status, 0) << plain.output;
  Image small;
  ASSERT_TRUE(read_png(m_dir + "/plain-0002.500.png", &small));
  // Rows start at 40, below the read-out, because only the scaled run has it. Offsets 1 and 2 pick
  // a pixel inside each block: (13, 40) is compared with (40, 122).
  for (int y = 40; y < 176; y += 17)
    for (int x = 0; x < 208; x += 13)
      ASSERT_EQ(image.at(3 * x + 1, 3 * y + 2), small.at(x, y)) << x << ", " << y;
}

TEST_F(CaptureTool, BadArgumentsAreRefused) {
  struct Case {
    std::string args;
    const char* message;
  };
  // In the third case the double dash ends the options, so -3 is taken as a time and refused for
  // its value.
  const Case cases[] = {
      {"", "no TIME given"},
      {"12x", "'12x' is not a time in seconds"},
      {"-- -3", "before the start"},
      {"--rate -5 1", "--rate needs a positive number"},
      {"--rate 0 1", "--rate needs a positive number"},
      {"--rate abc 1", "--rate needs a positive number"},
      {"--scale 0 1", "--scale needs a whole number"},
      {"--scale 2.5 1", "--scale needs a whole number"},
      {"--rate", "missing value after --rate"},
      {"--bogus 1", "unknown option --bogus"},
      {"--prefix " + m_dir + "/no/such/dir/x 1", "output directory"},
      {"--out " + m_dir + "/plain-file 1", "is not a directory"},
  };
  // This must exist before the loop, since the last case names it as the output directory.
  std::FILE* f = std::fopen((m_dir + "/plain-file").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  for (const Case& c : cases) {
    const ToolRun run = capture(c.args);
    EXPECT_EQ(run.status, 2) << c.args << ": " << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.args << ": " << run.output;
  }
  // A missing --out folder is made, parents included.
  const ToolRun made = capture("--out " + m_dir + "/new/sub 0.5");
  EXPECT_EQ(made.status, 0) << made.output;
  Image image;
  EXPECT_TRUE(read_png(m_dir + "/new/sub/frame-0000.500.png", &image));
  // Here a parent of the folder is a regular file, so creating it has to fail.
  const ToolRun blocked = capture("--out " + m_dir + "/plain-file/sub 0.5");
  EXPECT_EQ(blocked.status, 2) << blocked.output;
  EXPECT_NE(blocked.output.find("cannot make the output directory"), std::string::npos) << blocked.output;

  // Help succeeds without a TIME, unlike the empty command line above.
  const ToolRun help = capture("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("usage: solenvar-capture"), std::string::npos);
}

}  // namespace
