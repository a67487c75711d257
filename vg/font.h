// The outline font format: every glyph is a small program of contours over a table of
// points in font units (y pointing up).
//
//   "B"  consumes 1 point              begin a contour: move to the point
//   "L"  consumes 1 count n, n points  a line to each point in turn
//   "Q"  consumes 1 count n, n points  n - 1 quadratics of an implied-on-curve spline: for
//                                      k = 0 .. n - 2 the control is point k, the end the
//                                      midpoint of points k and k + 1, and point n - 1 for
//                                      the last curve
//   "E"  consumes nothing              close the contour
//
// A glyph's ops start at ops[ops_start[g]] (ops_count[g] letters), its counts at
// counts[counts_start[g]] and its points at points[points_start[g]]. The tables themselves
// are data (the demo's are generated with its other assets); a VgFont only points at them,
// together with their lengths, so that a program is never read past its tables.
#pragma once
#include <cstdint>

#include "vg/fixed.h"

constexpr int VG_FONT_CODES = 256;  // entries of the character map, one per byte value

enum : uint8_t { VG_GLYPH_BEGIN = 'B', VG_GLYPH_LINES = 'L', VG_GLYPH_QUADS = 'Q', VG_GLYPH_END = 'E' };

struct VgFont {
  const int16_t* char_map;       // VG_FONT_CODES entries: glyph number, -1 for none
  const int32_t* ops_start;      // per glyph: index of its first op letter
  const int32_t* ops_count;      // per glyph: number of op letters (0 for an empty glyph)
  const int32_t* counts_start;   // per glyph: index of its first count byte
  const int32_t* points_start;   // per glyph: index of its first point
  const Fixed* advance;          // per glyph: advance width, font units
  const Fixed* bbox;             // per glyph: x_min, y_min, x_max, y_max, font units
  const uint8_t* ops;            // op letters of all glyphs
  const uint8_t* counts;         // one count per "L" or "Q" op
  const FixedVec2* points;       // outline points of all glyphs
  int32_t glyph_count;           // entries of the per-glyph tables
  int32_t op_total, count_total, point_total;  // lengths of ops, counts and points
};

// The glyph of character code c (taken as an unsigned byte), or -1 when it has none.
inline int font_glyph(const VgFont* font, char c) {
  const int g = font->char_map[static_cast<unsigned char>(c)];
  return g >= 0 && g < font->glyph_count ? g : -1;
}

inline Fixed font_x_min(const VgFont* font, int g) { return font->bbox[4 * g]; }
inline Fixed font_x_max(const VgFont* font, int g) { return font->bbox[4 * g + 2]; }

// True when glyph g's program stays inside the font's tables: every op is one of the four
// letters and every count and point it consumes exists.
bool font_program_valid(const VgFont* font, int g);
