// The demo's pictures against the reference frames kept in tests/reference: the capture
// tool renders each listed time and every pixel must match. A frame that differs leaves
// the new capture and a picture of the difference (changed pixels bright, the rest dimmed)
// in the build's reference-diff folder for a person to look at. scripts/reference-frames
// writes the references anew when a change is intended.
#include <png.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/demo/started_demo.h"

namespace {


bool write_png(const std::string& path, const Image& im) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(im.width);
  image.height = static_cast<png_uint_32>(im.height);
  image.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&image, path.c_str(), 0, im.rgb.data(), 0, nullptr) != 0;
}

std::vector<std::string> reference_times() {
  std::ifstream in(std::string(SOLENVAR_REFERENCE_DIR) + "/times.txt");
  std::vector<std::string> times;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') times.push_back(line);
  return times;
}

std::string frame_name(const std::string& time) {
  char name[64];
  std::snprintf(name, sizeof name, "frame-%08.3f.png", std::atof(time.c_str()));
  return name;
}

TEST(ReferenceFrames, EveryListedFrameMatchesItsReference) {
  const std::vector<std::string> times = reference_times();
  ASSERT_FALSE(times.empty()) << "no times in " << SOLENVAR_REFERENCE_DIR << "/times.txt";
  const std::string out = std::string(SOLENVAR_DIFF_DIR);
  ASSERT_EQ(std::system(("rm -rf '" + out + "' && mkdir -p '" + out + "'").c_str()), 0);

  std::string command = std::string(SOLENVAR_CAPTURE) + " --rate 30 --out '" + out + "'";
  for (const std::string& t : times) command += " " + t;
  command += " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;

  int differing = 0;
  for (const std::string& t : times) {
    const std::string name = frame_name(t);
    Image want, got;
    ASSERT_TRUE(read_png(std::string(SOLENVAR_REFERENCE_DIR) + "/" + name, &want))
        << "missing reference " << name << ": run scripts/reference-frames";
    ASSERT_TRUE(read_png(out + "/" + name, &got)) << name;
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    Image diff = got;
    int changed = 0;
    for (size_t i = 0; i < got.rgb.size(); i += 3) {
      const bool same = got.rgb[i] == want.rgb[i] && got.rgb[i + 1] == want.rgb[i + 1] &&
                        got.rgb[i + 2] == want.rgb[i + 2];
      changed += !same;
      for (int c = 0; c < 3; ++c) {
        const int d = std::abs(got.rgb[i + c] - want.rgb[i + c]);
        diff.rgb[i + c] = same ? static_cast<uint8_t>(want.rgb[i + c] / 4)
                               : static_cast<uint8_t>(d * 4 > 191 ? 255 : 64 + d * 4);
      }
    }
    if (changed) {
      ++differing;
      write_png(out + "/diff-" + name, diff);
      ADD_FAILURE() << "time " << t << ": " << changed << " pixels differ; see " << out << "/diff-"
                    << name << " and " << out << "/" << name;
    } else {
      std::remove((out + "/" + name).c_str());
    }
  }
  EXPECT_EQ(differing, 0);
}

}  // namespace
