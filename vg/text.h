// Outline text through the vector engine: glyph programs run into paths, characters set
// one after another along the context's current path by arc length, and the clipped
// scroller that shows the part of a line lying on the path.
//
// Every outline point goes through a point function before it becomes a path point, so a
// glyph is filled as an already transformed (for the scroller: perspective-projected)
// polygon. The functions keep no state between calls; they use and replace the context's
// current path and user matrix.
#pragma once
#include "vg/font.h"
#include "vg/vg.h"

// Maps a font point (x, y), y already pointing down, to path coordinates.
typedef FixedVec2 (*VgPointFn)(Fixed x, Fixed y, const FixedMatrix* m);

// At most this many characters are placed by one call of draw_text_on_path.
constexpr int VG_TEXT_MAX_CHARS = 32;

// The float to Fixed rule of the text functions: 32767.0 and above give 0x7FFFFFFF,
// -32768.0 and below 0x80000000, anything else v x 65536 truncated toward zero. NaN gives 0.
Fixed fixed_from_float(float v);

// (X, Y) = m (x, y); k = 1.0 - Y / 96 (the raw value divided as an integer, truncating);
// the result is (X / k + 104.0, Y / k + 190.0): the plane y = 0 lands on screen row 190 and
// y = 96 at infinity, 104 being half the framebuffer's width. Saturates, never wraps.
FixedVec2 project_point(Fixed x, Fixed y, const FixedMatrix* m);

// Begins a path and runs glyph g's program into it, passing every font point (x, y) as
// point_fn(x, -y, m) and using the results as absolute coordinates. Fills the path when the
// program holds at least one "L" or "Q" op. A program that would read past the font's
// tables is reported as VG_ERR_BAD_VALUE and draws nothing.
void draw_glyph(VgContext* ctx, const VgFont* font, int g, VgPointFn point_fn, const FixedMatrix* m);

// One glyph placed along a path: its font origin lands on `origin` and its x axis runs
// along `direction` (the unit direction of its chord on the path, times the scale).
struct VgPlacedGlyph {
  int glyph;
  FixedVec2 direction;
  FixedVec2 origin;
};

// The placement pass of draw_text_on_path: up to 32 characters of text, the first at
// distance start along the current path, each measured at its left and right extents and at
// its half width. Characters without a glyph are skipped and take no space. A glyph that
// crosses the path's end is measured partly from its start, since distances wrap around the
// path. Returns the number of glyphs written to out.
int text_place_glyphs(VgContext* ctx, const VgFont* font, const char* text, float size, float start,
                      VgPlacedGlyph out[VG_TEXT_MAX_CHARS]);

// The part of a scrolling line that lies on the current path: the first character at or
// beyond distance 0, up to (not including) the first one at or beyond the path's length,
// at most 32 characters and never past the text's end. False when nothing is visible.
struct VgScrollWindow {
  int first;    // index in the text of the first visible character
  int count;    // characters from there on, glyph-less ones included
  Fixed start;  // distance of the first visible character along the path
};
bool text_scroller_window(VgContext* ctx, const VgFont* font, const char* text, float size, float offset,
                          VgScrollWindow* out);

// Places up to 32 characters of text along the current path, the first at distance start,
// each turned to follow the path and projected with project_point. size is in pixels per
// 48 font units. The current path must be the one to follow; it is replaced by the glyphs.
void draw_text_on_path(VgContext* ctx, const VgFont* font, const char* text, float size, float start);

// Draws the part of text that lies on the current path when its first character sits at
// distance offset along it: characters before distance 0 and from the path's length on are
// cut off, and at most 32 visible characters are drawn.
void draw_text_scroller(VgContext* ctx, const VgFont* font, const char* text, float size, float offset);
