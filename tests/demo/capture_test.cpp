// Runs the solenvar-capture tool and reads back the PNG files it writes.
#include <png.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "demo/scenes/placeholder.h"

namespace {

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  uint32_t at(int x, int y) const {
    const uint8_t* p = &rgb[3 * (static_cast<size_t>(y) * width + x)];
    return (p[0] << 16) | (p[1] << 8) | p[2];
  }
};

bool read_png(const std::string& path, Image* out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->rgb.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, out->rgb.data(), 0, nullptr) != 0;
}

struct ToolRun {
  int status;
  std::string output;  // standard output and standard error together
};

ToolRun capture(const std::string& args) {
  const std::string command = std::string(SOLENVAR_CAPTURE) + " " + args + " 2>&1";
  ToolRun r{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return r;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) r.output.append(buf, n);
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class CaptureTool : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/solenvar-capture-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
  }
  void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }
  std::string m_dir;
};

// Samples on a 25-pixel grid: how many carry `colour`.
int matches(const Image& image, uint32_t colour, int* samples) {
  int n = 0;
  *samples = 0;
  for (int y = 0; y < image.height; y += 25)
    for (int x = 0; x < image.width; x += 25) {
      ++*samples;
      n += image.at(x, y) == (colour & 0xFFFFFF);
    }
  return n;
}

std::string file_name(const std::string& dir, double time) {
  char name[64];
  std::snprintf(name, sizeof name, "/frame-%08.3f.png", time);
  return dir + name;
}

TEST_F(CaptureTool, ScenesAppearAtTheirTimesAcrossTheWrap) {
  struct Shot {
    double time;
    uint32_t colour;
    bool glitch;  // the glitch overlay may cover parts of the frame
  };
  // The wrap comes 208 s in (plus one frame); after it the script starts again.
  const Shot shots[] = {
      {1, placeholder_colour(1), false},      {43.8, placeholder_colour(1), false},
      {44, placeholder_colour(2), false},     {60, placeholder_colour(3), true},
      {70, placeholder_colour(4), true},      {80, placeholder_colour(5), false},
      {90, placeholder_colour(6), false},     {110, placeholder_colour(7), false},
      {120, placeholder_colour(7), true},     {130, placeholder_colour(8), false},
      {150, placeholder_colour(9), false},    {160, placeholder_colour(10), false},
      {170, placeholder_colour(10), true},    {190, placeholder_colour(11), false},
      {206, 0x000000, false},                 {207.9, 0x000000, false},
      {208.3, placeholder_colour(1), false},  {252.5, placeholder_colour(2), false},
  };
  std::string args = "--rate 10 --out " + m_dir;
  char time[32];
  for (const Shot& s : shots) {
    std::snprintf(time, sizeof time, " %g", s.time);
    args += time;
  }
  // A run of frames through scene 3, where the glitch overlay is on.
  std::vector<double> glitchRun;
  for (double t = 55.05; t < 65.5; t += 0.5) {
    glitchRun.push_back(t);
    std::snprintf(time, sizeof time, " %g", t);
    args += time;
  }
  const ToolRun run = capture(args);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("rendered 2526 frames"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("frames per second"), std::string::npos) << run.output;

  for (const Shot& s : shots) {
    Image image;
    ASSERT_TRUE(read_png(file_name(m_dir, s.time), &image)) << s.time;
    ASSERT_EQ(image.width, 208);
    ASSERT_EQ(image.height, 176);
    int samples = 0;
    const int n = matches(image, s.colour, &samples);
    if (s.glitch)
      EXPECT_GT(n, 0) << "time " << s.time;
    else
      EXPECT_EQ(n, samples) << "time " << s.time;
  }

  int glitched = 0;
  for (double t : glitchRun) {
    Image image;
    ASSERT_TRUE(read_png(file_name(m_dir, t), &image)) << t;
    int samples = 0;
    const int n = matches(image, placeholder_colour(3), &samples);
    EXPECT_GT(n, 0) << "time " << t;
    glitched += n < samples;
  }
  EXPECT_GT(glitched, 0) << "the glitch overlay shows in some frames of scene 3";
}

TEST_F(CaptureTool, ReadOutAndScale) {
  const ToolRun run = capture("--fps --scale 3 --prefix shot- --out " + m_dir + " 2.5");
  ASSERT_EQ(run.status, 0) << run.output;
  Image image;
  ASSERT_TRUE(read_png(m_dir + "/shot-0002.500.png", &image));
  EXPECT_EQ(image.width, 208 * 3);
  EXPECT_EQ(image.height, 176 * 3);
  int white = 0;
  for (int y = 0; y < 18 * 3; ++y)
    for (int x = 0; x < 60 * 3; ++x) white += image.at(x, y) == 0xFFFFFF;
  EXPECT_GT(white, 0) << "the read-out is drawn";
  EXPECT_EQ(white % 9, 0) << "each framebuffer pixel becomes 3 x 3";
  EXPECT_EQ(image.at(300, 300), placeholder_colour(1) & 0xFFFFFF);
}

TEST_F(CaptureTool, BadArgumentsAreRefused) {
  struct Case {
    std::string args;
    const char* message;
  };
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
      {"--out " + m_dir + "/missing 1", "output directory"},
      {"--prefix " + m_dir + "/no/such/dir/x 1", "output directory"},
      {"--out " + m_dir + "/plain-file 1", "is not a directory"},
  };
  std::FILE* f = std::fopen((m_dir + "/plain-file").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  for (const Case& c : cases) {
    const ToolRun run = capture(c.args);
    EXPECT_EQ(run.status, 2) << c.args << ": " << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.args << ": " << run.output;
  }
  const ToolRun help = capture("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("usage: solenvar-capture"), std::string::npos);
}

}  // namespace
