// Outline text: the glyph interpreter, text along a path and the clipped scroller.
//
// Layout works in 16.16 path units. A glyph's scale is size / 48 (size in pixels per 48
// font units); its placement along the path is measured with vg_point_at_length at its
// left edge, right edge and half width, all before the first glyph is drawn, because every
// glyph replaces the current path.
#include "vg/text.h"

#include <cstring>

namespace {

const FixedMatrix kIdentity = {FIXED_ONE, 0, 0, 0, FIXED_ONE, 0};

// 1 / 48, the factor from pixels per 48 font units to pixels per font unit.
constexpr float kPerFontUnit = 0.020833334f;

constexpr Fixed kScreenCentreX = 104 * FIXED_ONE;
constexpr Fixed kHorizonRow = 190 * FIXED_ONE;
constexpr int32_t kPlaneDepth = 96;  // the plane line y = 96 projects to infinity

FixedVec2 sub_sat(FixedVec2 a, FixedVec2 b) { return {fixed_sub_sat(a.x, b.x), fixed_sub_sat(a.y, b.y)}; }

FixedVec2 point_at(VgContext* ctx, Fixed distance) {
  FixedVec2 p = {0, 0};
  Fixed tx = 0, ty = 0;
  vg_point_at_length(ctx, &p.x, &p.y, &tx, &ty, distance);
  return p;
}

FixedVec2 font_point(const VgFont* font, int32_t index, VgPointFn point_fn, const FixedMatrix* m) {
  const FixedVec2& p = font->points[index];
  return point_fn(p.x, fixed_neg_sat(p.y), m);
}

FixedVec2 midpoint(FixedVec2 a, FixedVec2 b) {
  return {fixed_mul(FIXED_ONE / 2, fixed_add_sat(a.x, b.x)), fixed_mul(FIXED_ONE / 2, fixed_add_sat(a.y, b.y))};
}

}  // namespace

Fixed fixed_from_float(float v) {
  if (v >= 32767.0f) return FIXED_MAX;
  if (v <= -32768.0f) return FIXED_MIN;
  if (!(v == v)) return 0;
  return static_cast<Fixed>(v * 65536.0f);
}

FixedVec2 project_point(Fixed x, Fixed y, const FixedMatrix* m) {
  const FixedVec2 p = {x, y};
  FixedVec2 q;
  fixed_matrix_transform_point(&q, m, &p);
  const Fixed k = fixed_sub_sat(FIXED_ONE, q.y / kPlaneDepth);
  return {fixed_add_sat(fixed_div(q.x, k), kScreenCentreX), fixed_add_sat(fixed_div(q.y, k), kHorizonRow)};
}

void draw_glyph(VgContext* ctx, const VgFont* font, int g, VgPointFn point_fn, const FixedMatrix* m) {
  vg_begin_path(ctx, 0);
  if (!font || g < 0 || g >= font->glyph_count || font->ops_count[g] == 0) return;
  if (!font_program_valid(font, g)) {
    vg_report_error(ctx, VG_ERR_BAD_VALUE);
    return;
  }
  int32_t pi = font->points_start[g], ci = font->counts_start[g];
  bool fill = false;
  const int32_t end = font->ops_start[g] + font->ops_count[g];
  for (int32_t i = font->ops_start[g]; i < end; ++i) {
    switch (font->ops[i]) {
      case VG_GLYPH_BEGIN: {
        const FixedVec2 p = font_point(font, pi++, point_fn, m);
        vg_move_to(ctx, p.x, p.y, 1);
        break;
      }
      case VG_GLYPH_LINES: {
        const int n = font->counts[ci++];
        for (int k = 0; k < n; ++k) {
          const FixedVec2 p = font_point(font, pi++, point_fn, m);
          vg_line_to(ctx, p.x, p.y, 1);
        }
        fill = true;
        break;
      }
      case VG_GLYPH_QUADS: {
        // Curve k has control P(k) and ends at the midpoint of P(k) and P(k + 1), the last
        // one at P(n - 1); the points are projected before the midpoints are taken.
        const int n = font->counts[ci++];
        FixedVec2 prev = {0, 0};
        for (int k = 0; k < n; ++k) {
          const FixedVec2 p = font_point(font, pi++, point_fn, m);
          if (k > 0) {
            const FixedVec2 e = k < n - 1 ? midpoint(prev, p) : p;
            vg_quad_to(ctx, prev.x, prev.y, e.x, e.y, 1);
          }
          prev = p;
        }
        fill = true;
        break;
      }
      case VG_GLYPH_END:
        vg_close_path(ctx);
        break;
    }
  }
  if (fill) vg_fill_path(ctx);
}

int text_place_glyphs(VgContext* ctx, const VgFont* font, const char* text, float size, float start,
                      VgPlacedGlyph out[VG_TEXT_MAX_CHARS]) {
  int count = 0;
  const int n = static_cast<int>(strnlen(text, VG_TEXT_MAX_CHARS));
  const Fixed scale = fixed_from_float(size * kPerFontUnit);
  Fixed d = fixed_from_float(start);
  for (int i = 0; i < n; ++i) {
    const int g = font_glyph(font, text[i]);
    if (g < 0) continue;
    const Fixed l = fixed_mul(font_x_min(font, g), scale);
    const Fixed r = fixed_mul(font_x_max(font, g), scale);
    const Fixed h = fixed_sub_sat(r, l) >> 1;
    const FixedVec2 pl = point_at(ctx, fixed_add_sat(d, l));
    const FixedVec2 pr = point_at(ctx, fixed_add_sat(d, r));
    const FixedVec2 pc = point_at(ctx, fixed_add_sat(d, h));
    FixedVec2 u;
    const FixedVec2 chord = sub_sat(pr, pl);
    fixed_normalize(&u, &chord);
    VgPlacedGlyph& p = out[count++];
    p.glyph = g;
    p.direction = {fixed_mul(u.x, scale), fixed_mul(u.y, scale)};
    p.origin = sub_sat(pc, {fixed_mul(u.x, h), fixed_mul(u.y, h)});
    d = fixed_add_sat(d, fixed_mul(font->advance[g], scale));
  }
  return count;
}

void draw_text_on_path(VgContext* ctx, const VgFont* font, const char* text, float size, float start) {
  VgPlacedGlyph placed[VG_TEXT_MAX_CHARS];
  const int count = text_place_glyphs(ctx, font, text, size, start, placed);
  vg_set_user_matrix(ctx, &kIdentity);
  for (int i = 0; i < count; ++i) {
    const VgPlacedGlyph& p = placed[i];
    const Fixed a = p.direction.x, b = p.direction.y;
    const FixedMatrix turn = {a, fixed_neg_sat(b), 0, b, a, 0};
    FixedMatrix m;
    fixed_matrix_translate(&m, &kIdentity, p.origin.x, p.origin.y);
    fixed_matrix_multiply(&m, &m, &turn);
    draw_glyph(ctx, font, p.glyph, project_point, &m);
  }
}

bool text_scroller_window(VgContext* ctx, const VgFont* font, const char* text, float size, float offset,
                          VgScrollWindow* out) {
  const Fixed scale = fixed_from_float(size * kPerFontUnit);
  const Fixed length = vg_path_length(ctx);
  Fixed e = fixed_from_float(offset);

  int first = -1, end = -1;
  Fixed first_distance = 0;
  int i = 0;
  for (; text[i]; ++i) {
    const int g = font_glyph(font, text[i]);
    if (g < 0) continue;
    if (first < 0 && e >= 0) {
      first = i;
      first_distance = e;
    }
    if (end < 0 && e >= length) end = i;
    e = fixed_add_sat(e, fixed_mul(font->advance[g], scale));
  }
  if (first < 0 || end == first) return false;

  int count = end < 0 ? VG_TEXT_MAX_CHARS : end - first;
  if (count > VG_TEXT_MAX_CHARS) count = VG_TEXT_MAX_CHARS;
  // A text that ends before the limit ends the window: nothing is read past its terminator.
  if (count > i - first) count = i - first;
  out->first = first;
  out->count = count;
  out->start = first_distance;
  return true;
}

void draw_text_scroller(VgContext* ctx, const VgFont* font, const char* text, float size, float offset) {
  VgScrollWindow window;
  if (!text_scroller_window(ctx, font, text, size, offset, &window)) return;
  char visible[VG_TEXT_MAX_CHARS + 1];
  std::memcpy(visible, text + window.first, static_cast<size_t>(window.count));
  visible[window.count] = '\0';
  draw_text_on_path(ctx, font, visible, size, static_cast<float>(window.start) / 65536.0f);
}
