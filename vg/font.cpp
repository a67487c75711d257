/*
 * Checks one glyph's drawing program before use by walking its ops and adding up the counts and
 * points they consume, and rejects unknown ops and indices past the font's totals.
 */
#include "vg/font.h"

bool font_program_valid(const VgFont* font, int g) {
  if (g < 0 || g >= font->glyph_count) return false;
  const int32_t start = font->ops_start[g], count = font->ops_count[g];
  if (count == 0) return true;
  // Comparing with op_total - count avoids the overflow that start + count could cause.
  if (start < 0 || count < 0 || start > font->op_total - count) return false;
  int32_t ci = font->counts_start[g], pi = font->points_start[g];
  if (ci < 0 || pi < 0) return false;
  for (int32_t i = start; i < start + count; ++i) {
    switch (font->ops[i]) {
      case VG_GLYPH_BEGIN:
        ++pi;
        break;
      case VG_GLYPH_LINES:
      case VG_GLYPH_QUADS:
        if (ci >= font->count_total) return false;
        pi += font->counts[ci++];
        break;
      case VG_GLYPH_END:
        break;
      default:
        return false;
    }
    if (pi > font->point_total) return false;
  }
  return true;
}
