#include "demo/text.h"

#include <gtest/gtest.h>

#include <string>

#include "demo/surface.h"

namespace {

constexpr uint32_t kGround = 0x80102030;  // alpha 0x80 must survive
constexpr uint32_t kLit = 0x80FFFFFF;

// The surface as rows of '#' (lit) and '.' (untouched), for readable expectations.
std::string picture(const Surface& s, int x0, int y0, int w, int h) {
  std::string out;
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) {
      const uint32_t p = s.m_pixels[y * s.m_width + x];
      out += p == kLit ? '#' : p == kGround ? '.' : '?';
    }
    out += '\n';
  }
  return out;
}

class OverlayText : public testing::Test {
 protected:
  void SetUp() override {
    surface_init(&m_s, 20, 12);
    surface_clear(&m_s, kGround);
  }
  void TearDown() override { surface_release(&m_s); }
  Surface m_s;
};

// Code 127 is a box that fills all six columns, so the edges of a cell are visible.
TEST_F(OverlayText, BoxGlyphFillsItsCellAndKeepsAlpha) {
  overlay_text(&m_s, 1, 1, "\x7f");
  EXPECT_EQ(picture(m_s, 0, 0, 8, 10),
            "........\n"
            ".######.\n"
            ".#....#.\n"
            ".#....#.\n"
            ".#....#.\n"
            ".#....#.\n"
            ".#....#.\n"
            ".######.\n"
            "........\n"
            "........\n");
}

TEST_F(OverlayText, LeftEdgeClipping) {
  overlay_text(&m_s, -5, 0, "\x7f\x7f");
  // Only the rightmost column of the first box, then the whole second box at x = 1.
  EXPECT_EQ(picture(m_s, 0, 0, 8, 3),
            "#######.\n"
            "##....#.\n"
            "##....#.\n");
}

TEST_F(OverlayText, ACharacterWhollyLeftOfTheSurfaceIsSkipped) {
  overlay_text(&m_s, -6, 0, "\x7f\x7f");
  EXPECT_EQ(picture(m_s, 0, 0, 7, 3),
            "######.\n"
            "#....#.\n"
            "#....#.\n");
}

TEST_F(OverlayText, RightEdgeStopsAfterTheLastCharacterStartingInside) {
  // Cells at 8 and 14 fill the 20-wide surface exactly; the third would start at 20 and
  // is not drawn. A cell starting at 16 is cut after four columns.
  overlay_text(&m_s, 8, 0, "\x7f\x7f\x7f\x7f");
  EXPECT_EQ(picture(m_s, 8, 0, 12, 2),
            "############\n"
            "#....##....#\n");
  overlay_text(&m_s, 16, 8, "\x7f\x7f");
  EXPECT_EQ(picture(m_s, 16, 8, 4, 2),
            "####\n"
            "#...\n");
  EXPECT_EQ(picture(m_s, 0, 8, 16, 1), std::string(16, '.') + "\n");
}

TEST_F(OverlayText, TopAndBottomClipping) {
  overlay_text(&m_s, 0, -4, "\x7f");
  EXPECT_EQ(picture(m_s, 0, 0, 6, 4),
            "#....#\n"
            "#....#\n"
            "######\n"
            "......\n");
  overlay_text(&m_s, 10, 10, "\x7f");
  EXPECT_EQ(picture(m_s, 10, 10, 6, 2),
            "######\n"
            "#....#\n");
}

TEST_F(OverlayText, StartOutsideDrawsNothing) {
  overlay_text(&m_s, 20, 0, "\x7f");
  overlay_text(&m_s, 0, 12, "\x7f");
  overlay_text(&m_s, 0, -8, "\x7f");
  overlay_text(&m_s, -60, 0, "\x7f\x7f");
  for (int i = 0; i < 20 * 12; ++i) ASSERT_EQ(m_s.m_pixels[i], kGround);
}

TEST_F(OverlayText, FormatsItsArguments) {
  overlay_text(&m_s, 0, 0, "%c%d", 127, 1);
  Surface expected;
  surface_init(&expected, 20, 12);
  surface_clear(&expected, kGround);
  overlay_text(&expected, 0, 0, "\x7f" "1");
  for (int i = 0; i < 20 * 12; ++i) ASSERT_EQ(m_s.m_pixels[i], expected.m_pixels[i]) << i;
  surface_release(&expected);
}

TEST(OverlayFont, PackedLayout) {
  // Box glyph: row 0 all six bits (23..18), rows 1-3 bits 17/12, 11/6, 5/0.
  const uint8_t* box = overlay_glyph(127);
  const uint32_t top = (box[0] << 16) | (box[1] << 8) | box[2];
  const uint32_t bottom = (box[3] << 16) | (box[4] << 8) | box[5];
  EXPECT_EQ(top, 0xFE1861u);
  EXPECT_EQ(bottom, 0x861FC0u);  // rows 4-5 sides, row 6 full, row 7 empty
}

TEST(OverlayFont, PrintableCodesHaveGlyphsAndTheRestAreBlank) {
  for (int code = 0; code < 128; ++code) {
    const uint8_t* g = overlay_glyph(code);
    const bool lit = g[0] | g[1] | g[2] | g[3] | g[4] | g[5];
    EXPECT_EQ(lit, code >= 33) << "code " << code;
  }
}

}  // namespace
