// Builds the font's tables from its design: cells traced into contours, contours stored as
// glyph programs.
#include "assets/gen/font.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>

namespace assetgen {

namespace {

using Cell = std::pair<int, int>;   // grid column, grid row
using Point = std::pair<int, int>;  // grid line x, grid line y
using Outline = std::vector<std::vector<std::pair<double, double>>>;

// The most points one "L" op carries: its count is a byte.
constexpr size_t kMaxLineCount = 255;

[[noreturn]] void design_error(char code, const char* what) {
  std::fprintf(stderr, "font design of '%c': %s\n", code, what);
  std::exit(1);
}

// Reads the rows from the top: a space goes one row down and back to the first column, any other
// character advances one column. "#.# ###" with top 5 and column 0 fills (0,5), (2,5), (0,4),
// (1,4) and (2,4).
std::set<Cell> design_cells(const GlyphDesign& d) {
  std::set<Cell> cells;
  int row = d.top, col = d.column;
  for (const char* c = d.cells; *c; ++c) {
    if (*c == ' ') {
      --row;
      col = d.column;
      continue;
    }
    if (*c == '#') cells.insert({col, row});
    else if (*c != '.') design_error(d.code, "cells hold only '#', '.' and spaces");
    ++col;
  }
  return cells;
}

// Signed turn of a -> b -> c: 0 when the three points are collinear.
long turn(Point a, Point b, Point c) {
  return static_cast<long>(b.first - a.first) * (c.second - b.second) -
         static_cast<long>(b.second - a.second) * (c.first - b.first);
}

// Boundary loops of the cells in grid lines, filled area on the left of every edge.
std::vector<std::vector<Point>> trace_cells(const std::set<Cell>& cells) {
  // Each cell contributes its four edges counter-clockwise; an edge shared by two cells
  // appears once in each direction and cancels.
  std::set<std::pair<Point, Point>> edges;
  auto add = [&](Point a, Point b) {
    auto back = edges.find({b, a});
    if (back != edges.end()) edges.erase(back);
    else edges.insert({a, b});
  };
  for (const Cell& c : cells) {
    const int x = c.first, y = c.second;
    add({x, y}, {x + 1, y});
    add({x + 1, y}, {x + 1, y + 1});
    add({x + 1, y + 1}, {x, y + 1});
    add({x, y + 1}, {x, y});
  }
  std::multimap<Point, Point> out;
  for (const auto& e : edges) out.insert({e.first, e.second});

  // Edges in order of their start point, lowest row first.
  std::vector<std::pair<Point, Point>> order(edges.begin(), edges.end());
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return std::make_pair(a.first.second, a.first.first) < std::make_pair(b.first.second, b.first.first);
  });

  std::set<std::pair<Point, Point>> used;
  std::vector<std::vector<Point>> loops;
  for (const auto& first : order) {
    // An edge belongs to one loop, so one already walked in an earlier contour must not start
    // another.
    if (used.count(first)) continue;
    std::vector<Point> loop;
    std::pair<Point, Point> e = first;
    for (;;) {
      used.insert(e);
      loop.push_back(e.first);
      const Point a = e.first, b = e.second;
      // Where two cells touch only at a corner, two edges leave b: the right turn keeps
      // the two cells in one contour.
      Point next = b;
      int found = 0;
      auto range = out.equal_range(b);
      for (auto it = range.first; it != range.second; ++it) {
        // The starting edge is let through although it is used, since meeting it again is what
        // closes the loop.
        if (used.count({b, it->second}) && !(std::make_pair(b, it->second) == first)) continue;
        const Point c = it->second;
        // For example, cells (0,0) and (1,1) meet at (1,1). Coming up from (1,0), the walk can go
        // left to (0,1), where turn gives +1, or right to (2,1), where it gives -1; the right turn
        // wins and leads on to the second cell.
        if (found == 0 || turn(a, b, c) < 0) next = c;
        ++found;
      }
      if (found == 0) break;
      if (std::make_pair(b, next) == first) break;
      e = {b, next};
    }
    // Only the corners stay.
    bool changed = true;
    while (changed && loop.size() > 2) {
      changed = false;
      // The modulo makes the last and first points neighbours, so a straight run across the start
      // is thinned too. Erasing shifts the indices, hence a new scan after each removal.
      for (size_t i = 0; i < loop.size(); ++i) {
        const Point& p = loop[(i + loop.size() - 1) % loop.size()];
        const Point& s = loop[(i + 1) % loop.size()];
        if (turn(p, loop[i], s) == 0) {
          loop.erase(loop.begin() + static_cast<long>(i));
          changed = true;
          break;
        }
      }
    }
    const auto start = std::min_element(loop.begin(), loop.end(), [](const Point& a, const Point& b) {
      return std::make_pair(a.second, a.first) < std::make_pair(b.second, b.first);
    });
    std::rotate(loop.begin(), start, loop.end());
    loops.push_back(loop);
  }
  std::sort(loops.begin(), loops.end(), [](const auto& a, const auto& b) {
    return std::make_pair(a[0].second, a[0].first) < std::make_pair(b[0].second, b[0].first);
  });
  return loops;
}

// Rounds to the nearest 1/65536 of a unit: 12.5 becomes 819200.
Fixed to_fixed(double v) { return static_cast<Fixed>(std::lround(v * 65536.0)); }

// A null cells pointer, not an empty string, selects the pinned contours. Cells without any '#'
// yield an empty outline, which make_font stores as a glyph without ops.
Outline glyph_outline(const GlyphDesign& d) {
  if (!d.cells) {
    Outline pinned;
    for (const PinnedContour& c : font_pinned_contours())
      if (c.code == d.code) pinned.push_back(c.points);
    return pinned;
  }
  return font_trace(d);
}

}  // namespace

int font_grid_line(int k) {
  // 19k / 3 leaves 0, 1 or 2 thirds, so adding 1 before the integer division rounds to the nearest
  // without ties: k = 2 gives 39 / 3 = 13, k = 4 gives 77 / 3 = 25. Working on the absolute value
  // keeps negative lines symmetric, as the division truncates towards zero.
  const int r = (std::abs(k) * 19 + 1) / 3;
  return k < 0 ? -r : r;
}

Outline font_trace(const GlyphDesign& d) {
  const std::set<Cell> cells = design_cells(d);
  // A blank design has no loops, and loops[0][0] below needs one.
  if (cells.empty()) return {};
  const std::vector<std::vector<Point>> loops = trace_cells(cells);
  int lo = loops[0][0].first, hi = lo;
  for (const auto& loop : loops) {
    for (const Point& p : loop) {
      lo = std::min(lo, p.first);
      hi = std::max(hi, p.first);
    }
  }
  // The extents of the metric table replace the outermost grid lines; they may differ from
  // them by a fraction of a cell only.
  if (std::fabs(d.x_min - font_grid_line(lo)) > 2.0 || std::fabs(d.x_max - font_grid_line(hi)) > 2.0)
    design_error(d.code, "the cells' extent does not match x_min and x_max");
  Outline out;
  for (const auto& loop : loops) {
    std::vector<std::pair<double, double>> contour;
    for (const Point& p : loop) {
      const double x = p.first == lo ? d.x_min : p.first == hi ? d.x_max : font_grid_line(p.first);
      contour.push_back({x, static_cast<double>(font_grid_line(p.second))});
    }
    out.push_back(contour);
  }
  return out;
}

VgFont GenFont::view() const {
  VgFont f;
  f.char_map = char_map.data();
  f.ops_start = ops_start.data();
  f.ops_count = ops_count.data();
  f.counts_start = counts_start.data();
  f.points_start = points_start.data();
  f.advance = advance.data();
  f.bbox = bbox.data();
  f.ops = ops.data();
  f.counts = counts.data();
  f.points = points.data();
  f.glyph_count = static_cast<int32_t>(advance.size());
  f.op_total = static_cast<int32_t>(ops.size());
  f.count_total = static_cast<int32_t>(counts.size());
  f.point_total = static_cast<int32_t>(points.size());
  return f;
}

GenFont make_font() {
  const std::vector<GlyphDesign>& design = font_design();
  if (design.size() != kFontGlyphs) design_error('?', "the design needs one entry per code 32 to 126");
  GenFont font;
  font.char_map.assign(VG_FONT_CODES, -1);
  for (int g = 0; g < kFontGlyphs; ++g) {
    const GlyphDesign& d = design[g];
    // Glyph g has to be character 32 + g, because the per-glyph tables are filled by position and
    // the map stores g under that code.
    if (d.code != kFontFirstCode + g) design_error(d.code, "the design is not in code order");
    font.char_map[kFontFirstCode + g] = static_cast<int16_t>(g);
    // The offsets are taken before this glyph appends anything, so they mark where its ops, counts
    // and points begin in the shared tables. Only the ops also get a stored length.
    font.ops_start.push_back(static_cast<int32_t>(font.ops.size()));
    font.counts_start.push_back(static_cast<int32_t>(font.counts.size()));
    font.points_start.push_back(static_cast<int32_t>(font.points.size()));

    // Holds min x, min y, max x, max y. The flag lets the first point set the box, since growing
    // it from zeros would always include the origin; a blank glyph keeps the four zeros.
    Fixed box[4] = {0, 0, 0, 0};
    bool first = true;
    for (const auto& contour : glyph_outline(d)) {
      font.ops.push_back(VG_GLYPH_BEGIN);
      for (size_t i = 0; i < contour.size(); ++i) {
        const FixedVec2 p = {to_fixed(contour[i].first), to_fixed(contour[i].second)};
        font.points.push_back(p);
        if (first) {
          box[0] = box[2] = p.x;
          box[1] = box[3] = p.y;
          first = false;
        }
        box[0] = std::min(box[0], p.x);
        box[1] = std::min(box[1], p.y);
        box[2] = std::max(box[2], p.x);
        box[3] = std::max(box[3], p.y);
        if (i == 0) continue;
        // Point 0 goes with the begin op, and the rest are split into line ops of at most 255
        // points. A contour of 300 points has 299 left: i = 1 writes the count 255, and i = 256
        // writes min(255, 300 - 256) = 44.
        const size_t line = (i - 1) % kMaxLineCount;
        if (line == 0) {
          font.ops.push_back(VG_GLYPH_LINES);
          font.counts.push_back(static_cast<uint8_t>(std::min(kMaxLineCount, contour.size() - i)));
        }
      }
      font.ops.push_back(VG_GLYPH_END);
    }
    // Traced outlines already end at x_min and x_max, so this matters for pinned contours, whose
    // points are taken as given. Both sides go through to_fixed, which allows an exact comparison.
    // Blank glyphs have no extent to compare.
    if (!first && (box[0] != to_fixed(d.x_min) || box[2] != to_fixed(d.x_max)))
      design_error(d.code, "the outline's extent differs from the metric table");
    font.ops_count.push_back(static_cast<int32_t>(font.ops.size()) - font.ops_start.back());
    font.advance.push_back(to_fixed(d.advance));
    font.bbox.insert(font.bbox.end(), box, box + 4);
  }
  return font;
}

// A const at namespace scope is local to its source file unless an extern declaration precedes it,
// so the emitted text has to come after an include of assets/assets.h.
std::string emit_font_source(const GenFont& font) {
  std::string out;
  char buf[64];
  auto ints = [&](const char* decl, const auto& v) {
    out += decl;
    out += " = {";
    for (size_t i = 0; i < v.size(); ++i) {
      if (i % 12 == 0) out += "\n ";
      std::snprintf(buf, sizeof buf, " %ld,", static_cast<long>(v[i]));
      out += buf;
    }
    out += "\n};\n";
  };
  ints("const int16_t font_char_map[VG_FONT_CODES]", font.char_map);
  ints("const int32_t glyph_ops_start[kFontGlyphCount]", font.ops_start);
  ints("const int32_t glyph_ops_count[kFontGlyphCount]", font.ops_count);
  ints("const int32_t glyph_counts_start[kFontGlyphCount]", font.counts_start);
  ints("const int32_t glyph_points_start[kFontGlyphCount]", font.points_start);
  ints("const Fixed glyph_advance[kFontGlyphCount]", font.advance);
  ints("const Fixed glyph_bbox[4 * kFontGlyphCount]", font.bbox);
  out += "const uint8_t font_ops[] = {";
  for (size_t i = 0; i < font.ops.size(); ++i) {
    if (i % 24 == 0) out += "\n ";
    // Ops are written as character literals, so every op code has to be a printable character.
    std::snprintf(buf, sizeof buf, " '%c',", font.ops[i]);
    out += buf;
  }
  out += "\n};\n";
  ints("const uint8_t font_counts[]", font.counts);
  out += "const FixedVec2 font_points[] = {";
  for (size_t i = 0; i < font.points.size(); ++i) {
    if (i % 6 == 0) out += "\n ";
    std::snprintf(buf, sizeof buf, " {%ld, %ld},", static_cast<long>(font.points[i].x),
                  static_cast<long>(font.points[i].y));
    out += buf;
  }
  out += "\n};\n";
  // Has to come after the arrays: the header declares font_ops, font_counts and font_points
  // without a size, and sizeof needs their complete types. For the two byte arrays sizeof is
  // already the element count, while the points need the division. The values are positional and
  // depend on the field order of VgFont.
  out +=
      "const VgFont asset_font = {font_char_map, glyph_ops_start, glyph_ops_count,\n"
      "    glyph_counts_start, glyph_points_start, glyph_advance, glyph_bbox, font_ops,\n"
      "    font_counts, font_points, kFontGlyphCount, sizeof font_ops, sizeof font_counts,\n"
      "    sizeof font_points / sizeof font_points[0]};\n";
  return out;
}

}  // namespace assetgen
