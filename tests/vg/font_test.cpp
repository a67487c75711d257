// Outline text: the float to Fixed rule, the projection, the glyph interpreter (lines,
// quadratic splines, unfilled and malformed programs), placement along a path and the
// scroller's window, on small fonts built here.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/vg/vg_fixture.h"
#include "vg/text.h"

namespace vg {

namespace {

using vgtest::fx;
using vgtest::VgFixture;

// A font of a few glyphs, built from programs written as op letters.
struct TestFont {
  std::vector<int16_t> map = std::vector<int16_t>(VG_FONT_CODES, -1);
  std::vector<int32_t> ops_start, ops_count, counts_start, points_start;
  std::vector<Fixed> advance, bbox;
  std::vector<uint8_t> ops, counts;
  std::vector<FixedVec2> points;

  int add(char code, const char* program, std::vector<int> lineCounts, std::vector<std::pair<double, double>> pts,
          double adv, double xMin, double xMax) {
    const int g = static_cast<int>(advance.size());
    map[static_cast<unsigned char>(code)] = static_cast<int16_t>(g);
    ops_start.push_back(static_cast<int32_t>(ops.size()));
    ops_count.push_back(static_cast<int32_t>(std::strlen(program)));
    counts_start.push_back(static_cast<int32_t>(counts.size()));
    points_start.push_back(static_cast<int32_t>(points.size()));
    for (const char* c = program; *c; ++c) ops.push_back(static_cast<uint8_t>(*c));
    for (int n : lineCounts) counts.push_back(static_cast<uint8_t>(n));
    for (const auto& p : pts) points.push_back({fx(p.first), fx(p.second)});
    advance.push_back(fx(adv));
    bbox.insert(bbox.end(), {fx(xMin), 0, fx(xMax), fx(38)});
    return g;
  }
  // A solid box glyph from x0 to x1, 0 to `height` units high.
  int box(char code, double x0, double x1, double adv, double height = 38) {
    return add(code, "BLE", {3}, {{x0, 0}, {x0, height}, {x1, height}, {x1, 0}}, adv, x0, x1);
  }
  VgFont view() const {
    return {map.data(),   ops_start.data(), ops_count.data(), counts_start.data(),
            points_start.data(), advance.data(),   bbox.data(),      ops.data(),
            counts.data(), points.data(), static_cast<int32_t>(advance.size()),
            static_cast<int32_t>(ops.size()), static_cast<int32_t>(counts.size()),
            static_cast<int32_t>(points.size())};
  }
};

const FixedMatrix kIdentity = {FIXED_ONE, 0, 0, 0, FIXED_ONE, 0};

// Point function that records its arguments and maps them by m.
std::vector<FixedVec2>& point_calls() {
  static std::vector<FixedVec2> calls;
  return calls;
}
FixedVec2 recording_point(Fixed x, Fixed y, const FixedMatrix* m) {
  point_calls().push_back({x, y});
  const FixedVec2 p = {x, y};
  FixedVec2 q;
  fixed_matrix_transform_point(&q, m, &p);
  return q;
}

TEST(TextFixed, FloatToFixedSaturatesAtTheLimitsAndTruncatesTowardZero) {
  const struct {
    float in;
    Fixed want;
  } cases[] = {
      {0.0f, 0},
      {1.5f, 0x18000},
      {-1.5f, -0x18000},
      {120.0f * 0.020833334f, 0x28000},  // the greetings' size 120 over 48 units
      {1.0f / 131072, 0},               // half a unit of the last place truncates to 0
      {-1.0f / 131072, 0},              // toward zero, not down
      {32766.5f, 0x7FFE8000},
      {32767.0f, FIXED_MAX},
      {1e9f, FIXED_MAX},
      {-32767.5f, static_cast<Fixed>(0x80008000u)},
      {-32768.0f, FIXED_MIN},
      {-1e9f, FIXED_MIN},
      {std::nanf(""), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(fixed_from_float(c.in), c.want);
  }
}

TEST(TextProject, ThePlaneRecedesFromRow190TowardTheHorizon) {
  FixedMatrix shifted;
  fixed_matrix_translate(&shifted, &kIdentity, fx(100), 0);
  const struct {
    double x, y;
    const FixedMatrix* m;
    Fixed want_x, want_y;
  } cases[] = {
      {0, 0, &kIdentity, 104 * FIXED_ONE, 190 * FIXED_ONE},
      // k = 1.625: 190 - 60 / 1.625 = 153.0769..., truncated by the division.
      {0, -60, &kIdentity, 104 * FIXED_ONE, 10032050},
      {65, -60, &kIdentity, 144 * FIXED_ONE, 10032050},
      {-35, -60, &shifted, 144 * FIXED_ONE, 10032050},
      // Y / 96 divides the raw value: -1 / 96 truncates to 0, so k stays 1.0.
      {0, -1.0 / 65536, &kIdentity, 104 * FIXED_ONE, 190 * FIXED_ONE - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    const FixedVec2 p = project_point(fx(c.x), fx(c.y), c.m);
    EXPECT_EQ(p.x, c.want_x);
    EXPECT_EQ(p.y, c.want_y);
  }
  // The line y = 96 is at infinity: the results saturate instead of wrapping.
  const FixedVec2 far = project_point(fx(10), fx(96), &kIdentity);
  EXPECT_EQ(far.x, FIXED_MAX);
  EXPECT_EQ(far.y, FIXED_MAX);
  const FixedVec2 far_left = project_point(fx(-10), fx(96), &kIdentity);
  EXPECT_LT(far_left.x, fx(-32000));
}

class TextGlyph : public VgFixture {
 protected:
  void SetUp() override {
    VgFixture::SetUp();
    point_calls().clear();
  }
};

TEST_F(TextGlyph, LinesGetEveryPointWithYNegatedAndAreFilled) {
  vg_set_paint_color(ctx, 0, FIXED_ONE, FIXED_ONE, FIXED_ONE);
  TestFont f;
  const int g = f.box('a', 0, 4, 6, 4);
  const VgFont font = f.view();
  // Font y points up: with y negated and the glyph moved down by 10, it covers rows 6 to 9.
  FixedMatrix m;
  fixed_matrix_translate(&m, &kIdentity, fx(2), fx(10));
  draw_glyph(ctx, &font, g, recording_point, &m);

  const std::vector<FixedVec2> want = {{0, 0}, {0, fx(-4)}, {fx(4), fx(-4)}, {fx(4), 0}};
  ASSERT_EQ(point_calls().size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(point_calls()[i].x, want[i].x) << i;
    EXPECT_EQ(point_calls()[i].y, want[i].y) << i;
  }
  EXPECT_EQ(changed(), 16);
  for (int y = 6; y < 10; ++y)
    for (int x = 2; x < 6; ++x) EXPECT_EQ(px(x, y), 0xFFFFFFFFu) << x << ", " << y;
}

TEST_F(TextGlyph, OnlyBeginAndEndIsBegunAndClosedButNotFilled) {
  vg_set_paint_color(ctx, 0, FIXED_ONE, FIXED_ONE, FIXED_ONE);
  TestFont f;
  const int be = f.add('x', "BE", {}, {{1, 1}}, 6, 0, 1);
  const int l0 = f.add('y', "BLE", {0}, {{1, 1}}, 6, 0, 1);
  const int empty = f.add(' ', "", {}, {}, 6, 0, 0);
  const VgFont font = f.view();

  draw_glyph(ctx, &font, be, recording_point, &kIdentity);
  const auto cmds = commands();
  ASSERT_EQ(cmds.size(), 2u);  // the move, and the close of a lone move: a line back to it
  EXPECT_EQ(cmds[0][0], VG_CMD_MOVE);
  EXPECT_EQ(cmds[1][0], VG_CMD_LINE);
  EXPECT_EQ(ctx->path_open, 1) << "an unfilled path stays open";

  // An "L" op, even with count 0, asks for the fill (which closes the path for appending).
  draw_glyph(ctx, &font, l0, recording_point, &kIdentity);
  EXPECT_EQ(ctx->path_open, 0);

  // A glyph without ops begins a path and stops.
  draw_glyph(ctx, &font, empty, recording_point, &kIdentity);
  EXPECT_EQ(ctx->cmd_bytes, 0u);
  EXPECT_EQ(ctx->path_open, 1);
  EXPECT_EQ(changed(), 0);
  EXPECT_TRUE(vgtest::Errors::codes().empty());
}

TEST_F(TextGlyph, QuadraticsFollowTheImpliedOnCurveSplineOfProjectedPoints) {
  TestFont f;
  // B P0; Q 4: P1 P2 P3 P4; Q 1: P5 (no curve, one point consumed); Q 2: P6 P7; L 1: P8; E.
  const int g = f.add('q', "BQQQLE", {4, 1, 2, 1},
                      {{0, 0}, {2, 0}, {4, 2}, {4, 6}, {2, 8}, {9, 9}, {0, 8}, {0, 4}, {0, 1}}, 10, 0, 4);
  const VgFont font = f.view();
  // Points are mapped first (x2, then shifted), the midpoints taken of the mapped points.
  const FixedMatrix m = {2 * FIXED_ONE, 0, fx(1), 0, 2 * FIXED_ONE, fx(20)};
  draw_glyph(ctx, &font, g, recording_point, &m);
  EXPECT_EQ(point_calls().size(), 9u);

  auto at = [](double x, double y) { return std::vector<int32_t>{fx(2 * x + 1), fx(-2 * y + 20)}; };
  auto mid = [&](std::pair<double, double> a, std::pair<double, double> b) {
    return at((a.first + b.first) / 2, (a.second + b.second) / 2);
  };
  auto rec = [](int op, std::vector<int32_t> a, std::vector<int32_t> b = {}) {
    std::vector<int32_t> r = {op};
    r.insert(r.end(), a.begin(), a.end());
    r.insert(r.end(), b.begin(), b.end());
    return r;
  };
  const std::vector<std::vector<int32_t>> want = {
      rec(VG_CMD_MOVE, at(0, 0)),
      rec(VG_CMD_QUAD, at(2, 0), mid({2, 0}, {4, 2})),
      rec(VG_CMD_QUAD, at(4, 2), mid({4, 2}, {4, 6})),
      rec(VG_CMD_QUAD, at(4, 6), at(2, 8)),
      rec(VG_CMD_QUAD, at(0, 8), at(0, 4)),  // the two-point spline is one curve
      rec(VG_CMD_LINE, at(0, 1)),
      rec(VG_CMD_LINE, at(0, 0)),  // the close returns to the start
      {VG_CMD_CLOSE},
  };
  EXPECT_EQ(commands(), want);
  EXPECT_EQ(ctx->path_open, 0) << "a program with \"Q\" ops is filled";
}

TEST_F(TextGlyph, AProgramReachingPastItsTablesIsRefusedWithoutReadingThem) {
  TestFont f;
  const int ok = f.box('a', 0, 4, 6);
  f.add('b', "BLE", {200}, {{0, 0}, {1, 1}}, 6, 0, 1);  // 200 points announced, 2 stored
  f.add('c', "BLLE", {1}, {{0, 0}, {1, 1}}, 6, 0, 1);   // a second "L" without its count
  f.add('d', "BXE", {}, {{0, 0}}, 6, 0, 0);              // not an op letter
  const VgFont font = f.view();
  EXPECT_TRUE(font_program_valid(&font, ok));
  for (char c : {'b', 'c', 'd'}) {
    SCOPED_TRACE(c);
    vgtest::Errors::codes().clear();
    const int g = font_glyph(&font, c);
    EXPECT_FALSE(font_program_valid(&font, g));
    draw_glyph(ctx, &font, g, recording_point, &kIdentity);
    EXPECT_EQ(vgtest::Errors::codes(), std::vector<int>{VG_ERR_BAD_VALUE});
    EXPECT_EQ(ctx->cmd_bytes, 0u);
  }
  EXPECT_TRUE(point_calls().empty());
  EXPECT_EQ(changed(), 0);
}

TEST(TextFont, CodesWithoutAGlyphMapToNone) {
  TestFont f;
  f.box('a', 0, 4, 6);
  VgFont font = f.view();
  EXPECT_EQ(font_glyph(&font, 'a'), 0);
  for (char c : {'b', '\x7F', '\x1F', '\x80', '\xFF'}) EXPECT_EQ(font_glyph(&font, c), -1) << int(c);
  // A map entry past the glyph tables counts as none.
  f.map['z'] = 7;
  font = f.view();
  EXPECT_EQ(font_glyph(&font, 'z'), -1);
}

// Text along a straight path 200 units long from (0, 0) to (200, 0), with glyphs 48 units
// apart at size 48 (one pixel per font unit).
class TextOnPath : public VgFixture {
 protected:
  void SetUp() override {
    VgFixture::SetUp();
    m_font.box('a', 0, 40, 48);
    m_font.box('b', -8, 40, 48);
    m_font.box('w', 0, 40, 48);  // placed only: shows wrapping at the path's end
    vg_begin_path(ctx, 0);
    vg_move_to(ctx, 0, 0, 1);
    vg_line_to(ctx, fx(200), 0, 1);
  }
  int place(const char* text, float start, VgPlacedGlyph out[VG_TEXT_MAX_CHARS]) {
    const VgFont font = m_font.view();
    return text_place_glyphs(ctx, &font, text, 48.0f, start, out);
  }
  bool window(const char* text, float size, float offset, VgScrollWindow* w) {
    const VgFont font = m_font.view();
    return text_scroller_window(ctx, &font, text, size, offset, w);
  }
  TestFont m_font;
};

// Normalised directions are just below unit length (within about 22 / 65536 a component),
// so an origin found half a glyph's width back from its centre lands a little to the right.
constexpr Fixed kNear = 32;
constexpr Fixed kNearOrigin = FIXED_ONE / 100;

TEST_F(TextOnPath, GlyphsFollowEachOtherByTheirAdvancesAndGlyphlessCharactersTakeNoSpace) {
  VgPlacedGlyph out[VG_TEXT_MAX_CHARS];
  ASSERT_EQ(place("a\x7F\x01" "ba", 10.0f, out), 3);
  const Fixed want_x[3] = {fx(10), fx(58), fx(106)};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out[i].glyph, i == 1 ? 1 : 0);
    EXPECT_NEAR(out[i].origin.x, want_x[i], kNearOrigin);
    EXPECT_NEAR(out[i].origin.y, 0, kNear);
    EXPECT_NEAR(out[i].direction.x, FIXED_ONE, kNear);
    EXPECT_EQ(out[i].direction.y, 0);
  }
  // No more than 32 characters are placed, however long the text.
  const std::string many(40, 'a');
  EXPECT_EQ(place(many.c_str(), 0.0f, out), VG_TEXT_MAX_CHARS);
}

TEST_F(TextOnPath, AGlyphCrossingThePathsEndIsMeasuredFromItsStart) {
  // At 180 the glyph's right edge falls at 220, which wraps to 20 on this 200-unit path:
  // its chord points backwards. The scroller keeps such a glyph (its start lies on the path).
  VgPlacedGlyph out[VG_TEXT_MAX_CHARS];
  ASSERT_EQ(place("w", 180.0f, out), 1);
  EXPECT_NEAR(out[0].direction.x, -FIXED_ONE, kNear);
  VgScrollWindow w;
  ASSERT_TRUE(window("w", 48.0f, 180.0f, &w));
  EXPECT_EQ(w.count, 1);
}

TEST_F(TextOnPath, TheScrollerWindowCutsAtDistanceZeroAndAtThePathsLength) {
  const std::string forty(40, 'a');
  const struct {
    const char* name;
    const char* text;
    float size, offset;
    bool visible;
    int first, count;
    double start;
  } cases[] = {
      {"all on the path, no end mark: the text's own length", "aaaa", 48, 0, true, 0, 4, 0},
      {"the fifth character sits exactly at the length: cut", "aaaaa", 48, 8, true, 0, 4, 8},
      {"the second character sits exactly at 0: the first visible", "aaaa", 48, -48, true, 1, 3, 0},
      {"the first character is just before 0: cut", "aaaa", 48, -0.5f, true, 1, 3, 47.5},
      {"starts at the path's length: nothing", "aaaa", 48, 200, false, 0, 0, 0},
      {"starts beyond it: nothing", "aaaa", 48, 1000, false, 0, 0, 0},
      {"ends before distance 0: nothing", "aaaa", 48, -192, false, 0, 0, 0},
      {"forty small characters fit: only 32 drawn", forty.c_str(), 4.8f, 0, true, 0, 32, 0},
      {"glyphless characters take no space", "a\x01\x02" "aaaa", 48, 8, true, 0, 6, 8},
      {"a leading glyphless character is not the first visible", "\x01" "aa", 48, 0, true, 1, 2, 0},
      {"an empty text: nothing", "", 48, 0, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VgScrollWindow w = {-1, -1, -1};
    ASSERT_EQ(window(c.text, c.size, c.offset, &w), c.visible);
    if (!c.visible) continue;
    EXPECT_EQ(w.first, c.first);
    EXPECT_EQ(w.count, c.count);
    EXPECT_EQ(w.start, fx(c.start));
  }
}

// The scroller over the demo's baseline: a straight path 800 units long at y = -60 of the
// plane, drawn into a frame of the demo's size.
class TextScroller : public testing::Test {
 protected:
  static constexpr int W = 208, H = 176;
  void SetUp() override {
    m_font.box('a', 0, 38, 45);
    ctx = vg_create(nullptr, nullptr, nullptr, 0x4000);
    ASSERT_NE(ctx, nullptr);
  }
  void TearDown() override { vg_destroy(ctx); }
  // The frame drawn with `draw` after the baseline path has been built.
  template <typename F>
  std::vector<uint32_t> frame(F draw) {
    std::vector<uint32_t> px(W * H, 0xFF000000u);
    vg_begin_frame(ctx, px.data(), W, H, 1, 1, 1);
    vg_set_paint_color(ctx, 0, FIXED_ONE, FIXED_ONE, FIXED_ONE);
    vg_begin_path(ctx, 0);
    vg_move_to(ctx, fx(-400), fx(-60), 1);
    vg_line_to(ctx, fx(400), fx(-60), 1);
    const VgFont font = m_font.view();
    draw(&font);
    return px;
  }
  static int lit(const std::vector<uint32_t>& px) {
    int n = 0;
    for (uint32_t p : px) n += p != 0xFF000000u;
    return n;
  }
  TestFont m_font;
  VgContext* ctx = nullptr;
};

TEST_F(TextScroller, DrawsWhatTheWindowHoldsAsTextOnThePath) {
  // Size 120: glyphs 112.5 units apart. At 380 the first glyph lies on the centre of the
  // plane; the second, at 492.5, is still on the path, and only glyphs up to distance 800
  // are drawn.
  const auto scrolled = frame([&](const VgFont* font) { draw_text_scroller(ctx, font, "aaaaaaaa", 120.0f, 380.0f); });
  const auto placed = frame([&](const VgFont* font) { draw_text_on_path(ctx, font, "aaaa", 120.0f, 380.0f); });
  EXPECT_GT(lit(scrolled), 500);
  EXPECT_EQ(scrolled, placed);
  // The glyph at the plane's centre spans the screen's centre column just above row 153.
  EXPECT_NE(scrolled[150 * W + 104], 0xFF000000u);
  EXPECT_EQ(scrolled[160 * W + 104], 0xFF000000u);

  // The same line moved past the path's end, or before its start, draws nothing.
  EXPECT_EQ(lit(frame([&](const VgFont* font) { draw_text_scroller(ctx, font, "aaaaaaaa", 120.0f, 800.0f); })), 0);
  EXPECT_EQ(lit(frame([&](const VgFont* font) { draw_text_scroller(ctx, font, "aaaa", 120.0f, -460.0f); })), 0);
}

TEST_F(TextScroller, AShortTextIsNotReadPastItsEnd) {
  // The text lives in a block of exactly its own size, so reading a 32-character window
  // from it would leave the block (the sanitizer build reports that).
  const char text[] = "aa";
  std::unique_ptr<char[]> exact(new char[sizeof text]);
  std::memcpy(exact.get(), text, sizeof text);
  const auto drawn = frame([&](const VgFont* font) { draw_text_scroller(ctx, font, exact.get(), 120.0f, 380.0f); });
  const auto placed = frame([&](const VgFont* font) { draw_text_on_path(ctx, font, "aa", 120.0f, 380.0f); });
  EXPECT_EQ(drawn, placed);
}

}  // namespace

}  // namespace vg
