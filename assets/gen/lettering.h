// Captions, titles and the font's own sheet, set in the outline font through the vector
// engine (antialiased fills of the glyph programs), so that they are drawn exactly as the
// demo draws its greetings.
#pragma once
#include <cstdint>
#include <vector>

#include "assets/gen/font.h"
#include "assets/gen/kit.h"

namespace assetgen {

// One line of lettering: its text, its size as whole pixels per grid cell (the grid lines
// then fall within a tenth of a pixel of pixel edges, which keeps the blocky face crisp;
// half sizes are allowed), the extra letter spacing in font units, and the baseline row.
struct LetterLine {
  const char* text;
  float cell;
  float tracking;
  int baseline;
};

// Width in pixels of a line set at `cell` pixels per cell: from the first glyph's origin to
// the last glyph's right edge.
float lettering_width(const VgFont& font, const char* text, float cell, float tracking);

// Coverage (0 .. 255) of the lines set white on a w x h target, each line centred
// horizontally (x_left < 0) or starting at x_left, through the vector engine.
std::vector<uint8_t> lettering_coverage(const VgFont& font, const std::vector<LetterLine>& lines, int w,
                                        int h, int x_left);

// Caption k (1..9) and title k (1..8): 208 x 176, transparent but for the lettering.
Canvas caption_canvas(const VgFont& font, int k);
Canvas title_canvas(const VgFont& font, int k);
// The words they show, for the contact sheet and the tests.
std::vector<const char*> caption_words(int k);
const char* title_word(int k);

// Glyphs first .. first + count - 1 large, one panel each with the grid, the baseline,
// x-height and cap height, the origin and advance, the horizontal extents and the outline
// points marked: 0xAARRGGBB pixels, *w by *h.
std::vector<uint32_t> font_sheet(const VgFont& font, int first, int count, int* w, int* h);

}  // namespace assetgen
