/*
 * Checks how a surface gets its pixels and gives its memory back. Most decoding tests make 16-bit
 * words, pack them with the asset encoder, let surface_init_image unpack and widen them to 32-bit
 * pixels, then compare and release. The resize and allocation tests watch the tracked allocator's
 * counters, which are shared by the whole process, so they compare against a count read
 * beforehand. Fatal paths end the process and therefore run inside EXPECT_EXIT, which matches the
 * exit code and the text on stderr.
 */
#include "demo/surface.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <vector>

#include "assets/encode.h"
#include "demo/alloc.h"

namespace {

// Full-scale fields must reach 255 while small ones keep their plain shift: 0x0821 holds 1 in each
// 565 field and gives 8, 4, 8. A 4444 nibble is doubled, so 0x1234 becomes 0x11223344. The 565
// format leaves alpha 0.
TEST(DemoSurface, PixelExpansions) {
  struct Case {
    int format;
    uint16_t word;
    uint32_t pixel;
  };
  const Case cases[] = {
      {kImageRgb565, 0xFFFF, 0x00FFFFFF}, {kImageRgb565, 0xF800, 0x00FF0000},
      {kImageRgb565, 0x07E0, 0x0000FF00}, {kImageRgb565, 0x001F, 0x000000FF},
      {kImageRgb565, 0x0000, 0x00000000}, {kImageRgb565, 0x0821, 0x00080408},
      {kImageArgb4444, 0xF000, 0xFF000000}, {kImageArgb4444, 0x0F00, 0x00FF0000},
      {kImageArgb4444, 0x1234, 0x11223344}, {kImageArgb4444, 0xFFFF, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    // Decoded through a real stream, so the in-place widening is covered as well.
    const uint16_t words[3] = {0, c.word, 0xFFFF};
    const std::vector<uint8_t> stream = assetenc::encode_image(words, 3, 1);
    Surface s;
    surface_init_image(&s, stream.data(), stream.size(), c.format, 3, 1);
    EXPECT_EQ(s.m_pixels[1], c.pixel) << std::hex << "format " << c.format << " word " << c.word;
    EXPECT_EQ(s.m_pixels[2], c.format == kImageRgb565 ? 0x00FFFFFFu : 0xFFFFFFFFu);
    surface_release(&s);
  }
}

TEST(DemoSurface, DecodesAWholeImageInPlace) {
  const int w = 37, h = 23;
  std::vector<uint16_t> words(w * h);
  // The unsigned product wraps and its upper 16 bits are kept, so neighbouring words differ widely
  // (word 1 is 0x9E37) and a misplaced pixel shows.
  for (int i = 0; i < w * h; ++i) words[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
  const std::vector<uint8_t> stream = assetenc::encode_image(words.data(), w, h);
  for (int format : {kImageRgb565, kImageArgb4444}) {
    Surface s;
    surface_init_image(&s, stream.data(), stream.size(), format, w, h);
    for (int i = 0; i < w * h; ++i) {
      const uint32_t want = format == kImageRgb565 ? expand_565(words[i]) : expand_4444(words[i]);
      ASSERT_EQ(s.m_pixels[i], want) << "pixel " << i;
    }
    surface_release(&s);
  }
}

// With no widening, both words stay packed in the first pixel, the earlier one in the low half on
// a little-endian machine, and the second pixel stays zero.
TEST(DemoSurface, OtherFormatCodesKeepTheRawWords) {
  const uint16_t words[2] = {0x1234, 0xABCD};
  const std::vector<uint8_t> stream = assetenc::encode_image(words, 2, 1);
  Surface s;
  surface_init_image(&s, stream.data(), stream.size(), 7, 2, 1);
  EXPECT_EQ(s.m_pixels[0], 0xABCD1234u);
  EXPECT_EQ(s.m_pixels[1], 0u);
  surface_release(&s);
}

// Two words for a 3 x 2 image: a stream that ends cleanly but early is accepted, unlike a
// truncated one, and the other four pixels read as 0.
TEST(DemoSurface, ShortStreamLeavesTheRestExpandedFromZero) {
  const uint16_t words[2] = {0xFFFF, 0xFFFF};
  const std::vector<uint8_t> stream = assetenc::encode_image(words, 2, 1);
  Surface s;
  surface_init_image(&s, stream.data(), stream.size(), kImageArgb4444, 3, 2);
  EXPECT_EQ(s.m_pixels[0], 0xFFFFFFFFu);
  EXPECT_EQ(s.m_pixels[1], 0xFFFFFFFFu);
  for (int i = 2; i < 6; ++i) EXPECT_EQ(s.m_pixels[i], 0u);
  surface_release(&s);
}

TEST(DemoSurface, ResizeKeepsOrClears) {
  Surface s;
  surface_init(&s, 4, 3);
  EXPECT_STREQ(tracked_label(s.m_pixels), "surface:52");
  surface_clear(&s, 0x12345678);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(s.m_pixels[i], 0x12345678u);
  surface_resize(&s, 4, 3);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(s.m_pixels[i], 0x12345678u);
  // 3 x 4 also has 12 pixels, so this shows that clearing depends on the dimensions and not on the
  // pixel count.
  surface_resize(&s, 3, 4);
  EXPECT_EQ(s.m_width, 3);
  EXPECT_EQ(s.m_height, 4);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(s.m_pixels[i], 0u);
  const int32_t blocks = tracked_live_blocks();
  surface_release(&s);
  EXPECT_EQ(tracked_live_blocks(), blocks - 1);
}

using DemoSurfaceDeathTest = testing::Test;

// The exit happens in a child process, so the parent's surface is never initialised and must not
// be released.
TEST_F(DemoSurfaceDeathTest, TruncatedStreamEndsWithTheCorruptDataBox) {
  std::vector<uint16_t> words(64 * 64);
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(i * 7919);
  std::vector<uint8_t> stream = assetenc::encode_image(words.data(), 64, 64);
  stream.resize(stream.size() / 2);
  Surface s;
  EXPECT_EXIT(surface_init_image(&s, stream.data(), stream.size(), kImageRgb565, 64, 64),
              testing::ExitedWithCode(255),
              "Corrupt application error: Cannot run the application because the application "
              "data is corrupt\\.");
}

TEST_F(DemoSurfaceDeathTest, GarbageAndOversizedStreamsAreCorrupt) {
  const uint8_t garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
  Surface s;
  EXPECT_EXIT(surface_init_image(&s, garbage, sizeof garbage, kImageRgb565, 2, 2),
              testing::ExitedWithCode(255), "Corrupt application error");
  // More data than the whole 32-bit buffer can take.
  const uint16_t words[16] = {};
  // Sixteen words are 32 bytes, while a 2 x 2 surface has only 16 bytes of pixels.
  const std::vector<uint8_t> big = assetenc::encode_image(words, 16, 1);
  EXPECT_EXIT(surface_init_image(&s, big.data(), big.size(), kImageRgb565, 2, 2),
              testing::ExitedWithCode(255), "Corrupt application error");
}

TEST_F(DemoSurfaceDeathTest, OutOfMemoryBox) {
  EXPECT_EXIT(fatal_out_of_memory(), testing::ExitedWithCode(255),
              "Out of memory error: There is not enough memory for this application to run\\.");
}

TEST_F(DemoSurfaceDeathTest, SizesNoBlockCanHoldAreRefusedBeforeAnyAllocation) {
  struct Case {
    int32_t width, height;
  };
  // 32768 x 32768 x 4 bytes wraps a 32-bit count to 0; negative sizes wrap the header sum.
  const Case cases[] = {{32768, 32768}, {-1, 1}, {1, -1}, {-208, -176}, {65536, 8192}};
  for (const Case& c : cases) {
    Surface s;
    // If surface_init returns, the child exits with 0, which fails the expectation and leaves the
    // block count in the output.
    EXPECT_EXIT(
        {
          const int32_t blocks = tracked_live_blocks();
          surface_init(&s, c.width, c.height);
          std::fprintf(stderr, "made a surface, %d new blocks\n", tracked_live_blocks() - blocks);
          std::exit(0);
        },
        testing::ExitedWithCode(255), "Out of memory error")
        << c.width << " x " << c.height;
  }
}

TEST(TrackedAlloc, RefusesASizeWhoseHeaderSumWraps) {
  const int32_t blocks = tracked_live_blocks();
  const int32_t bytes = tracked_bytes_in_use();
  // SIZE_MAX - 27 wraps to 0 once 28 bytes are added; -4 is the byte count a -1 x 1 surface would
  // ask for.
  for (size_t size : {SIZE_MAX, SIZE_MAX - 27, static_cast<size_t>(-4)})
    EXPECT_EQ(tracked_alloc(size, "test"), nullptr) << size;
  EXPECT_EQ(tracked_live_blocks(), blocks);
  EXPECT_EQ(tracked_bytes_in_use(), bytes);
}

}  // namespace
