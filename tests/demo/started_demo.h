// Test fixtures shared by the demo's tests.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <png.h>

#include "demo/demo.h"

// A demo made with demo_create for each test and destroyed after it; the shutdown must
// print no leak line.
class StartedDemo : public testing::Test {
 protected:
  void SetUp() override { m_state = demo_create(208, 176, false); }
  void TearDown() override {
    testing::internal::CaptureStdout();
    demo_destroy(m_state);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no leak lines";
  }
  DemoState* m_state = nullptr;
};

// An RGB picture read back from a PNG file the capture tool wrote.
struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  uint32_t at(int x, int y) const {
    const uint8_t* p = &rgb[3 * (static_cast<size_t>(y) * width + x)];
    return (p[0] << 16) | (p[1] << 8) | p[2];
  }
};

inline bool read_png(const std::string& path, Image* out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->rgb.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, out->rgb.data(), 0, nullptr) != 0;
}
