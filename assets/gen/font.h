// The outline font of the demo, built from its design: every character is drawn as a grid
// of cells (font_design.cpp), traced into rectilinear contours and stored as glyph
// programs of "B", "L" and "E" ops over a table of points (the format of vg/font.h).
//
// Cells sit on the lines round(k x 19 / 3) font units: 0, 6, 13, 19, 25, 32, 38, 44, 51 for
// k = 0 .. 8 and -6, -13 below the baseline. Capitals stand six cells high (38 units),
// lower case five (32), descenders go one or two cells down. A design may move its leftmost
// and rightmost edges to the exact extents of the metric table, and a few glyphs carry
// their outlines point by point instead of as cells.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vg/font.h"

namespace assetgen {

// The font's tables in their stored form. glyph g is the character 32 + g.
struct GenFont {
  std::vector<int16_t> char_map;  // VG_FONT_CODES entries
  std::vector<int32_t> ops_start, ops_count, counts_start, points_start;
  std::vector<Fixed> advance;
  std::vector<Fixed> bbox;  // four per glyph
  std::vector<uint8_t> ops;
  std::vector<uint8_t> counts;
  std::vector<FixedVec2> points;

  // A VgFont pointing into these tables (valid while the GenFont lives and is not changed).
  VgFont view() const;
};

constexpr int kFontFirstCode = 32;
constexpr int kFontGlyphs = 95;  // codes 32 to 126

// One character of the design.
struct GlyphDesign {
  char code;
  double advance;       // font units
  double x_min, x_max;  // the extents the outline is given, font units
  int top;              // grid row of the first row of `cells` (5: the capitals' top row)
  int column;           // grid column of the first character of each row
  const char* cells;    // rows of '#' (filled) and '.' (empty) from the top, separated by spaces
};

// A contour given point by point, for the glyphs whose outlines are fixed exactly.
struct PinnedContour {
  char code;
  std::vector<std::pair<double, double>> points;
};

// The design tables: one entry per character 32 .. 126 in code order, and the pinned
// contours in glyph order.
const std::vector<GlyphDesign>& font_design();
const std::vector<PinnedContour>& font_pinned_contours();

// Grid line k in font units: round(k x 19 / 3), symmetric about 0.
int font_grid_line(int k);

// Traces a cell design into contours in font units: filled area on the left of every edge
// (outer contours counter-clockwise, holes clockwise, y up), only corner points kept, two
// cells touching at a corner joined into one contour, each contour starting at its lowest,
// then leftmost point, contours ordered by that start point.
std::vector<std::vector<std::pair<double, double>>> font_trace(const GlyphDesign& design);

GenFont make_font();

// The font's tables as C++ source defining the names declared in assets/assets.h.
std::string emit_font_source(const GenFont& font);

}  // namespace assetgen
