// Lettering through the vector engine: each glyph program is run with an affine point
// function into an antialiased fill, white over a transparent target, whose alpha is then
// the coverage. Captions and titles colour that coverage and lay a dark halo under it.
#include "assets/gen/lettering.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "vg/text.h"
#include "vg/vg.h"

namespace assetgen {

namespace {

constexpr int kWidth = 208, kHeight = 176;

// Pixels per font unit for `cell` pixels per grid cell (a cell is 19 / 3 units).
float unit_scale(float cell) { return cell * 3.0f / 19.0f; }

Fixed to_fixed(double v) { return static_cast<Fixed>(std::lround(v * 65536.0)); }

FixedVec2 affine_point(Fixed x, Fixed y, const FixedMatrix* m) {
  const FixedVec2 p = {x, y};
  FixedVec2 q;
  fixed_matrix_transform_point(&q, m, &p);
  return q;
}

// A vector context drawing white, non-zero, onto `pixels`.
VgContext* white_context(uint32_t* pixels, int w, int h) {
  VgContext* ctx = vg_create(nullptr, nullptr, nullptr, 0x4000);
  if (!ctx) {
    std::fprintf(stderr, "lettering: no vector context\n");
    std::exit(1);
  }
  vg_begin_frame(ctx, pixels, w, h, 1, 1, 1);
  vg_set_paint_color(ctx, 0, FIXED_ONE, FIXED_ONE, FIXED_ONE);
  vg_set_fill_opacity(ctx, FIXED_ONE);
  vg_set_fill_rule(ctx, VG_FILL_NON_ZERO);
  const FixedMatrix identity = {FIXED_ONE, 0, 0, 0, FIXED_ONE, 0};
  vg_set_user_matrix(ctx, &identity);
  vg_set_view_matrix(ctx, &identity);
  return ctx;
}

// Draws one glyph with its origin at (x, baseline) pixels, `scale` pixels per font unit.
void draw_at(VgContext* ctx, const VgFont& font, int g, double x, double baseline, double scale) {
  const FixedMatrix m = {to_fixed(scale), 0, to_fixed(x), 0, to_fixed(scale), to_fixed(baseline)};
  draw_glyph(ctx, &font, g, affine_point, &m);
}

struct Lettering {
  std::vector<LetterLine> lines;
  uint32_t colour;  // of the letters
  uint32_t shadow;  // of the dark halo under them
};

// Captions of the dawn scene: warm white over the pale sky, a plum halo to hold them.
const Lettering& caption(int k) {
  static const Lettering kCaptions[9] = {
      {{{"a vexa-tundrel-basalt", 1.5f, 4, 50}, {"production", 1.5f, 4, 66}}, 0xFFF8EC, 0x2A1830},
      {{{"presents", 2.5f, 6, 58}}, 0xFFF8EC, 0x2A1830},
      {{{"all in software", 2, 5, 58}}, 0xFFF8EC, 0x2A1830},
      {{{"one small sun", 2, 5, 58}}, 0xFFF8EC, 0x2A1830},
      {{{"one day", 2.5f, 6, 58}}, 0xFFF8EC, 0x2A1830},
      {{{"solenvar", 4, 3, 66}}, 0xFFFFFF, 0x2A1830},
      {{{"code", 2.5f, 6, 46}, {"engines of our own", 1.5f, 4, 64}}, 0xFFF8EC, 0x2A1830},
      {{{"pixels", 2.5f, 6, 46}, {"grown from recipes", 1.5f, 4, 64}}, 0xFFF8EC, 0x2A1830},
      {{{"sound", 2.5f, 6, 46}, {"synthesised here", 1.5f, 4, 64}}, 0xFFF8EC, 0x2A1830},
  };
  return kCaptions[k - 1];
}

// One word per later scene, low on the left, tinted toward the scene's light. The lattice
// scene prints its read-out low on the left, so its title sits on the right.
struct Title {
  const char* word;
  uint32_t colour;
  bool right;
};
const Title kTitles[8] = {
    {"lilac", 0xF4E8FF, false}, {"ember", 0xFFD2A0, false}, {"three", 0xD2F6FF, false},
    {"drift", 0xE4EEFF, false}, {"flock", 0xECF0F8, false}, {"lattice", 0xFFF4C0, true},
    {"rain", 0xD0E8FF, false},  {"noon", 0xFFFFFF, false},
};
constexpr LetterLine kTitleLine = {nullptr, 3, 6, 160};
constexpr int kTitleLeft = 14;
constexpr float kHaloOpacity = 0.6f;

Canvas colour_lettering(const std::vector<uint8_t>& cov, int w, int h, uint32_t colour, uint32_t shadow) {
  // A dark halo holds the letters against the bright light of the scenes: the coverage
  // grown by a pixel on every side and one more down and right, then softened.
  Canvas shade(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t c = 0;
      for (int dy = -2; dy <= 1; ++dy) {
        for (int dx = -2; dx <= 1; ++dx) {
          const int sx = x + dx, sy = y + dy;
          if (sx >= 0 && sy >= 0 && sx < w && sy < h) c = std::max(c, cov[static_cast<size_t>(sy) * w + sx]);
        }
      }
      shade.at(x, y) = rgb(shadow, c / 255.0f);
    }
  }
  blur(shade, 1);
  Canvas cv(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      Rgba s = shade.at(x, y);
      s.a = clamp01(s.a * kHaloOpacity);
      blend_over(cv.at(x, y), s);
      blend_over(cv.at(x, y), rgb(colour, cov[static_cast<size_t>(y) * w + x] / 255.0f));
    }
  }
  return cv;
}

// A few pixel-drawing helpers for the font sheet.
void put(std::vector<uint32_t>& img, int w, int h, int x, int y, uint32_t c) {
  if (x >= 0 && y >= 0 && x < w && y < h) img[static_cast<size_t>(y) * w + x] = c;
}
void hline(std::vector<uint32_t>& img, int w, int h, int x0, int x1, int y, uint32_t c) {
  for (int x = x0; x <= x1; ++x) put(img, w, h, x, y, c);
}
void vline(std::vector<uint32_t>& img, int w, int h, int x, int y0, int y1, uint32_t c) {
  for (int y = y0; y <= y1; ++y) put(img, w, h, x, y, c);
}

}  // namespace

float lettering_width(const VgFont& font, const char* text, float cell, float tracking) {
  const double scale = unit_scale(cell);
  double x = 0, right = 0;
  for (const char* c = text; *c; ++c) {
    const int g = font_glyph(&font, *c);
    if (g < 0) continue;
    if (font.ops_count[g] > 0) right = x + font_x_max(&font, g) / 65536.0 * scale;
    x += (font.advance[g] / 65536.0 + tracking) * scale;
  }
  return static_cast<float>(right);
}

std::vector<uint8_t> lettering_coverage(const VgFont& font, const std::vector<LetterLine>& lines, int w,
                                        int h, int x_left) {
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, 0);
  VgContext* ctx = white_context(pixels.data(), w, h);
  for (const LetterLine& line : lines) {
    const double scale = unit_scale(line.cell);
    const float width = lettering_width(font, line.text, line.cell, line.tracking);
    if (width > w - 16) {
      std::fprintf(stderr, "lettering: \"%s\" is %.1f pixels wide, more than fits\n", line.text, width);
      std::exit(1);
    }
    // Whole pixels for the origin, so that the grid lines stay on pixel edges.
    double x = x_left >= 0 ? x_left : std::floor((w - width) / 2);
    for (const char* c = line.text; *c; ++c) {
      const int g = font_glyph(&font, *c);
      if (g < 0) continue;
      draw_at(ctx, font, g, x, line.baseline, scale);
      x += (font.advance[g] / 65536.0 + line.tracking) * scale;
    }
  }
  vg_destroy(ctx);
  std::vector<uint8_t> cov(pixels.size());
  for (size_t i = 0; i < pixels.size(); ++i) cov[i] = static_cast<uint8_t>(pixels[i] >> 24);
  return cov;
}

Canvas caption_canvas(const VgFont& font, int k) {
  const Lettering& c = caption(k);
  return colour_lettering(lettering_coverage(font, c.lines, kWidth, kHeight, -1), kWidth, kHeight,
                          c.colour, c.shadow);
}

Canvas title_canvas(const VgFont& font, int k) {
  const Title& title = kTitles[k - 1];
  LetterLine line = kTitleLine;
  line.text = title.word;
  const int left =
      title.right ? kWidth - kTitleLeft - static_cast<int>(std::ceil(lettering_width(font, line.text, line.cell, line.tracking)))
                  : kTitleLeft;
  return colour_lettering(lettering_coverage(font, {line}, kWidth, kHeight, left), kWidth, kHeight, title.colour,
                          0x100818);
}

std::vector<const char*> caption_words(int k) {
  std::vector<const char*> words;
  for (const LetterLine& l : caption(k).lines) words.push_back(l.text);
  return words;
}

const char* title_word(int k) { return kTitles[k - 1].word; }

std::vector<uint32_t> font_sheet(const VgFont& font, int first, int count, int* w, int* h) {
  // One panel per glyph: font x from -20 to 66 and y from -20 to 44 units, at 3 pixels per
  // unit, five panels to a row.
  const int scale = 3, columns = 5, left = 20, right = 66, top = 44, bottom = 20;
  const int pw = (left + right) * scale, ph = (top + bottom) * scale;
  const int rows = (count + columns - 1) / columns;
  *w = columns * pw;
  *h = rows * ph;
  const int W = *w, H = *h;
  std::vector<uint32_t> img(static_cast<size_t>(W) * H, 0xFF181820u);
  auto origin = [&](int i, int* ox, int* oy) {
    *ox = (i % columns) * pw + left * scale;  // pixel of font x = 0
    *oy = (i / columns) * ph + top * scale;   // pixel of font y = 0
  };
  for (int i = 0; i < count; ++i) {
    const int g = first + i;
    int ox, oy;
    origin(i, &ox, &oy);
    const int px0 = (i % columns) * pw, py0 = (i / columns) * ph;
    // Grid lines faint; the baseline, x-height and cap height brighter.
    for (int k = -3; k <= 9; ++k) vline(img, W, H, ox + font_grid_line(k) * scale, py0 + 4, py0 + ph - 4, 0xFF2A2A36u);
    for (int k = -3; k <= 6; ++k) hline(img, W, H, px0 + 4, px0 + pw - 4, oy - font_grid_line(k) * scale, 0xFF2A2A36u);
    hline(img, W, H, px0 + 4, px0 + pw - 4, oy, 0xFF6A6A8Au);
    hline(img, W, H, px0 + 4, px0 + pw - 4, oy - 32 * scale, 0xFF44445Au);
    hline(img, W, H, px0 + 4, px0 + pw - 4, oy - 38 * scale, 0xFF44445Au);
    // The origin and the advance in green, the glyph's horizontal extents in orange.
    const int adv = static_cast<int>(std::lround(font.advance[g] / 65536.0 * scale));
    vline(img, W, H, ox, py0 + 4, py0 + ph - 4, 0xFF30A050u);
    vline(img, W, H, ox + adv, py0 + 4, py0 + ph - 4, 0xFF30A050u);
    if (font.ops_count[g] > 0) {
      for (Fixed x : {font_x_min(&font, g), font_x_max(&font, g)}) {
        vline(img, W, H, ox + static_cast<int>(std::lround(x / 65536.0 * scale)), oy - 42 * scale, oy + 15 * scale,
              0xFFD08030u);
      }
    }
  }
  // The glyphs, filled white over the marks.
  std::vector<uint32_t> glyphs(img.size(), 0);
  VgContext* ctx = white_context(glyphs.data(), W, H);
  for (int i = 0; i < count; ++i) {
    int ox, oy;
    origin(i, &ox, &oy);
    draw_at(ctx, font, first + i, ox, oy, scale);
  }
  vg_destroy(ctx);
  for (size_t i = 0; i < img.size(); ++i) {
    const uint32_t a = glyphs[i] >> 24, d = img[i];
    uint32_t out = 0xFF000000u;
    for (int s = 0; s < 24; s += 8) out |= ((((d >> s) & 255) * (255 - a) + 225 * a) / 255) << s;
    img[i] = out;
  }
  // The outline points: the first of each contour red, the others blue.
  for (int i = 0; i < count; ++i) {
    const int g = first + i;
    int ox, oy;
    origin(i, &ox, &oy);
    int32_t pi = font.points_start[g], ci = font.counts_start[g];
    for (int32_t k = 0; k < font.ops_count[g]; ++k) {
      const uint8_t op = font.ops[font.ops_start[g] + k];
      int n = 0;
      uint32_t colour = 0xFF3C78F0u;
      if (op == VG_GLYPH_BEGIN) {
        n = 1;
        colour = 0xFFF03C3Cu;
      } else if (op == VG_GLYPH_LINES || op == VG_GLYPH_QUADS) {
        n = font.counts[ci++];
      }
      for (int j = 0; j < n; ++j, ++pi) {
        const int x = ox + static_cast<int>(std::lround(font.points[pi].x / 65536.0 * scale));
        const int y = oy - static_cast<int>(std::lround(font.points[pi].y / 65536.0 * scale));
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) put(img, W, H, x + dx, y + dy, colour);
      }
    }
  }
  return img;
}

}  // namespace assetgen
