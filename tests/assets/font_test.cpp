// The embedded outline font against the face it must be: its totals, the metric table of
// advances and horizontal extents, the outlines fixed point by point, the vertical metrics,
// programs that stay in their tables, and contours that fill the same with either rule
// (holes wound against their outlines, nothing overlapping).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "assets/assets.h"
#include "assets/gen/font.h"
#include "vg/text.h"
#include "vg/vg.h"

namespace {

// Converts to 16.16 fixed point, truncating toward zero. The metrics in these tests are multiples
// of 1/64, so nothing is lost and exact comparison works: 0.203125 becomes 13312.
Fixed fx(double v) { return static_cast<Fixed>(v * 65536.0); }

int glyph_of(char c) { return font_glyph(&asset_font, c); }

TEST(AssetFont, EveryPrintableCodeHasItsGlyphAndNoOtherCodeHasOne) {
  for (int code = 0; code < VG_FONT_CODES; ++code) {
    SCOPED_TRACE(code);
    // Glyph numbers are the character code less 32, so the space is glyph 0, 'A' (65) is glyph 33
    // and '~' (126) is glyph 94.
    EXPECT_EQ(font_char_map[code], code >= 32 && code <= 126 ? code - 32 : -1);
  }
}

// Walks each glyph's program and tallies what its operations consume. A 'B' takes one point and no
// count, an 'L' takes one count and that many points, and an 'E' takes neither. The totals
// therefore tie together: 133 starting points plus 1399 line points make 1532.
TEST(AssetFont, HoldsTheFacesTotalsOfContoursAndPointsInClosedLineContours) {
  int contours = 0, points = 0, linePoints = 0;
  for (int g = 0; g < kFontGlyphCount; ++g) {
    SCOPED_TRACE(g);
    // This has to pass before the walk, which indexes the operation and count tables straight from
    // the glyph's own start values.
    ASSERT_TRUE(font_program_valid(&asset_font, g));
    // The running total from the earlier glyphs must equal this glyph's start, so the point table
    // has neither gaps nor shared points.
    EXPECT_EQ(glyph_points_start[g], points) << "points follow each other glyph by glyph";
    // Each contour: "B", one or more "L", "E".
    const uint8_t* op = font_ops + glyph_ops_start[g];
    const uint8_t* end = op + glyph_ops_count[g];
    int count = glyph_counts_start[g];
    while (op < end) {
      ASSERT_EQ(*op++, 'B');
      ++contours;
      ++points;
      ASSERT_LT(op, end);
      ASSERT_EQ(*op, 'L');
      // Several 'L' operations in a row extend the same contour, each with its own entry in the
      // count table.
      while (op < end && *op == 'L') {
        linePoints += font_counts[count];
        points += font_counts[count++];
        ++op;
      }
      ASSERT_LT(op, end);
      ASSERT_EQ(*op++, 'E');
    }
  }
  EXPECT_EQ(contours, 133);
  EXPECT_EQ(points, 1532);
  EXPECT_EQ(linePoints, 1399);
  EXPECT_EQ(glyph_ops_count[glyph_of(' ')], 0) << "the space has no outline";
}

TEST(AssetFont, AdvancesAndHorizontalExtentsFollowTheMetricTable) {
  // The columns give x_max before x_min, whereas a glyph's four box values are stored as x_min,
  // y_min, x_max, y_max; the checks below therefore read offset 2 for the maximum and offset 0 for
  // the minimum.
  const struct {
    char c;
    double advance, x_max, x_min;
  } table[] = {
      {' ', 19, 0, 0},       {'!', 32, 6, 0},       {'"', 26, 19, 0},          {'#', 38, 31.40625, 0.59375},
      {'$', 38, 32, 0},      {'%', 51, 42, 0},      {'&', 45, 37, 0},          {'\'', 13, 6, 0},
      {'(', 19, 12, 0},      {')', 19, 12, 0},      {'*', 26, 18, 0},          {'+', 38, 31.796875, 0.203125},
      {',', 19, 12, 0},      {'-', 32, 25.59375, 0}, {'.', 13, 6, 0},          {'/', 32, 24, 0},
      {'0', 38, 32, 0},      {'1', 26, 19, 0},      {'2', 32, 31, 0},          {'3', 38, 32, 0.40625},
      {'4', 38, 32, 0},      {'5', 38, 32, 0},      {'6', 38, 32, 0},          {'7', 32, 25, -0.203125},
      {'8', 38, 32, 0},      {'9', 38, 32, 0},      {':', 13, 6, 0},           {';', 19, 12, 0},
      {'<', 26, 18, 0},      {'=', 32, 25.59375, 0}, {'>', 26, 18, 0},         {'?', 32, 25, -0.203125},
      {'@', 58, 51, 0},      {'A', 45, 38, 0},      {'B', 45, 38, 0},          {'C', 45, 38, 0},
      {'D', 45, 38, 0},      {'E', 45, 38, 0},      {'F', 45, 38, 0},          {'G', 45, 38, 0},
      {'H', 45, 38, 0},      {'I', 13, 6, 0},       {'J', 32, 25, -0.203125},  {'K', 45, 38, 0},
      {'L', 38, 31.59375, 0}, {'M', 51, 44, 0},     {'N', 45, 38, 0},          {'O', 45, 38, 0},
      {'P', 45, 38, 0},      {'Q', 45, 38, 0},      {'R', 45, 38, 0},          {'S', 45, 38, 0},
      {'T', 38, 31.796875, 0.203125}, {'U', 45, 38, 0}, {'V', 45, 37, 0},      {'W', 51, 44, 0},
      {'X', 45, 37, 0},      {'Y', 38, 30, 0},      {'Z', 38, 38, 0},          {'[', 19, 13, 0},
      {'\\', 32, 24, 0},     {']', 19, 13, 0},      {'^', 38, 30, 0},          {'_', 32, 25.59375, 0},
      {'`', 19, 12, 0},      {'a', 38, 32, 0},      {'b', 38, 32, 0},          {'c', 38, 31.59375, 0},
      {'d', 38, 32, 0},      {'e', 38, 32, 0},      {'f', 26, 19, 0.59375},    {'g', 38, 32, 0},
      {'h', 38, 32, 0},      {'i', 13, 6, 0},       {'j', 19, 13, -7},         {'k', 38, 31, 0},
      {'l', 13, 6, 0},       {'m', 51, 44, 0},      {'n', 38, 32, 0},          {'o', 38, 32, 0},
      {'p', 38, 32, 0},      {'q', 38, 32, 0},      {'r', 32, 25.1875, 0},     {'s', 38, 32, 0},
      {'t', 26, 19, 0.59375}, {'u', 38, 32, 0},     {'v', 38, 30, 0},          {'w', 51, 44, 0},
      {'x', 38, 30, 0},      {'y', 38, 32, 0},      {'z', 38, 32, 0},          {'{', 26, 18, 0},
      {'|', 13, 6, 0},       {'}', 26, 18, 0},      {'~', 45, 38, 0},
  };
  // One row for each of the codes 32 to 126.
  ASSERT_EQ(sizeof table / sizeof table[0], 95u);
  for (const auto& row : table) {
    SCOPED_TRACE(row.c);
    const int g = glyph_of(row.c);
    ASSERT_GE(g, 0);
    EXPECT_EQ(glyph_advance[g], fx(row.advance));
    // The minimum may be negative, as for 'j', whose tail reaches 7 units left of the origin.
    EXPECT_EQ(glyph_bbox[4 * g], fx(row.x_min));
    EXPECT_EQ(glyph_bbox[4 * g + 2], fx(row.x_max));
  }
}

// The contours of glyph g as lists of points.
std::vector<std::vector<FixedVec2>> contours(int g) {
  std::vector<std::vector<FixedVec2>> out;
  int p = glyph_points_start[g], c = glyph_counts_start[g];
  for (int i = 0; i < glyph_ops_count[g]; ++i) {
    const uint8_t op = font_ops[glyph_ops_start[g] + i];
    // A 'B' opens a new list with its single point, and an 'L' appends to the latest list, so it
    // relies on a 'B' having come first. The full stop has four points: one from 'B' and three
    // from lines. An 'E' adds nothing, so the closing edge back to the first point stays implicit.
    if (op == 'B') out.push_back({font_points[p++]});
    if (op == 'L')
      for (int n = font_counts[c++]; n > 0; --n) out.back().push_back(font_points[p++]);
  }
  return out;
}

TEST(AssetFont, TheFixedOutlinesAreExactlyAsGiven) {
  using Contour = std::vector<std::pair<double, double>>;
  // Point order matters as well as position, since it sets the winding. With y upwards, the outer
  // contour of 'A' runs anticlockwise and its hole clockwise.
  const struct {
    char c;
    std::vector<Contour> want;
  } glyphs[] = {
      {'!', {{{0, 0}, {0, 6}, {6, 6}, {6, 0}}, {{0, 12.390625}, {0, 38}, {6, 38}, {6, 12.390625}}}},
      {'.', {{{0, 6}, {0, 0}, {6, 0}, {6, 6}}}},
      {'A',
       {{{6, 0}, {6, 19}, {32, 19}, {32, -0.203125}, {38, -0.203125}, {38, 32}, {32, 32}, {32, 38}, {6, 38},
         {6, 32}, {0, 32}, {0, 0}},
        {{32, 32}, {32, 25}, {6, 25}, {6, 32}}}},
  };
  for (const auto& glyph : glyphs) {
    SCOPED_TRACE(glyph.c);
    const auto got = contours(glyph_of(glyph.c));
    // The sizes are asserted, not merely expected, because the loops below index both lists with
    // the same counters.
    ASSERT_EQ(got.size(), glyph.want.size());
    for (size_t k = 0; k < got.size(); ++k) {
      ASSERT_EQ(got[k].size(), glyph.want[k].size()) << "contour " << k;
      for (size_t i = 0; i < got[k].size(); ++i) {
        EXPECT_EQ(got[k][i].x, fx(glyph.want[k][i].first)) << "contour " << k << " point " << i;
        EXPECT_EQ(got[k][i].y, fx(glyph.want[k][i].second)) << "contour " << k << " point " << i;
      }
    }
  }
}

TEST(AssetFont, CapitalsStandSixCellsLowerCaseFiveAndDescendersReachOneOrTwoBelow) {
  auto box = [](char c, int i) {
    const int g = glyph_of(c);
    // A character without a glyph yields FIXED_MIN, which matches none of the expected heights, so
    // the check fails instead of indexing before the start of the box table.
    return g < 0 ? FIXED_MIN : glyph_bbox[4 * g + i];
  };
  auto y_min = [&](char c) { return box(c, 1); };
  auto y_max = [&](char c) { return box(c, 3); };
  for (char c = 'A'; c <= 'Z'; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(y_max(c), fx(38));
    // 'A' is the one capital that dips below the baseline: its right leg ends at -0.203125, as in
    // the fixed outline above.
    EXPECT_EQ(y_min(c), c == 'A' ? fx(-0.203125) : 0);
  }
  for (char c : std::string("acemnorsuvwxz")) {
    SCOPED_TRACE(c);
    EXPECT_EQ(y_max(c), fx(32));
    EXPECT_EQ(y_min(c), 0);
  }
  for (char c : std::string("bdfhiklt")) EXPECT_EQ(y_max(c), fx(38)) << c;
  for (char c : std::string("gjpqy")) {
    SCOPED_TRACE(c);
    // Two depths are accepted, and a descender at any other depth fails.
    EXPECT_TRUE(y_min(c) == fx(-6) || y_min(c) == fx(-13));
  }
  for (char c = '0'; c <= '9'; ++c) EXPECT_EQ(y_max(c), fx(38)) << c;
}

// Coverage of glyph g filled with the given rule at 2 pixels per unit into a 160 x 140 frame.
std::vector<uint32_t> filled(int g, int rule) {
  std::vector<uint32_t> px(160 * 140, 0);
  VgContext* ctx = vg_create(nullptr, nullptr, nullptr, 0x4000);
  vg_begin_frame(ctx, px.data(), 160, 140, 1, 1, 1);
  vg_set_paint_color(ctx, 0, FIXED_ONE, FIXED_ONE, FIXED_ONE);
  vg_set_fill_rule(ctx, rule);
  // Scales by 2 and moves the origin to (30, 100). Horizontal extents in the metric table run from
  // -7 to 51, which land at 16 and 132, inside the 160 pixel width.
  const FixedMatrix m = {2 * FIXED_ONE, 0, fx(30), 0, 2 * FIXED_ONE, fx(100)};
  // The lambda captures nothing; the matrix reaches it through the pointer passed as the last
  // argument, so m has to live until the call returns.
  draw_glyph(ctx, &asset_font, g, [](Fixed x, Fixed y, const FixedMatrix* mm) {
    const FixedVec2 p = {x, y};
    FixedVec2 q;
    fixed_matrix_transform_point(&q, mm, &p);
    return q;
  }, &m);
  vg_destroy(ctx);
  return px;
}

// A hole wound against its outline brings the winding number to 0, which both rules leave empty.
// Wound the same way, it would reach 2, which non-zero fills and even-odd clears, and the two
// images would differ.
TEST(AssetFont, HolesWindAgainstTheirOutlinesSoBothFillRulesAgree) {
  // Starts at 1 because glyph 0 is the space, which has no outline and would fail the coverage
  // check.
  for (int g = 1; g < kFontGlyphCount; ++g) {
    SCOPED_TRACE(static_cast<char>(32 + g));
    const std::vector<uint32_t> nonZero = filled(g, VG_FILL_NON_ZERO);
    const std::vector<uint32_t> evenOdd = filled(g, VG_FILL_EVEN_ODD);
    int covered = 0;
    // Counts just the pixels that came out fully white, leaving out partly covered edges. The full
    // stop, 6 by 6 units, spans 12 by 12 pixels at this scale, or 144, which clears the threshold
    // of 100.
    for (uint32_t p : nonZero) covered += p == 0xFFFFFFFFu;
    EXPECT_GT(covered, 100) << "every glyph but the space shows";
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing the contents of two 22400 pixel
    // vectors.
    EXPECT_TRUE(nonZero == evenOdd);
  }
}

TEST(AssetFont, IsTheFontTheGeneratorBuildsFromItsDesign) {
  const assetgen::GenFont font = assetgen::make_font();
  const VgFont v = font.view();
  // The totals must agree first, since they set how many bytes each memcmp below reads from both
  // fonts.
  ASSERT_EQ(v.glyph_count, asset_font.glyph_count);
  ASSERT_EQ(v.op_total, asset_font.op_total);
  ASSERT_EQ(v.count_total, asset_font.count_total);
  ASSERT_EQ(v.point_total, asset_font.point_total);
  EXPECT_EQ(0, std::memcmp(v.ops, asset_font.ops, v.op_total));
  EXPECT_EQ(0, std::memcmp(v.counts, asset_font.counts, v.count_total));
  EXPECT_EQ(0, std::memcmp(v.points, asset_font.points, sizeof(FixedVec2) * v.point_total));
  // Four box values for each glyph. Advances are not compared here; the metric table test fixes
  // those.
  EXPECT_EQ(0, std::memcmp(v.bbox, asset_font.bbox, sizeof(Fixed) * 4 * v.glyph_count));
}

}  // namespace
