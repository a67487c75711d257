// Paints and span compositing: the blend arithmetic, both span painters, colour ramps and
// spreads, gradients, patterns, the coverage mask and the image blend hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "tests/vg/vg_fixture.h"

namespace vg {

using namespace vgtest;

namespace {

class VgPaintTest : public VgFixture {
 protected:
  void fill_rect(double x0, double y0, double x1, double y1) {
    vg_begin_path(ctx, 0);
    rect(x0, y0, x1, y1);
    vg_fill_path(ctx);
  }
  static int red(uint32_t p) { return (p >> 16) & 255; }
  static int green(uint32_t p) { return (p >> 8) & 255; }
  static int blue(uint32_t p) { return p & 255; }
  static int alpha(uint32_t p) { return p >> 24; }
};

TEST_F(VgPaintTest, BlendArithmetic) {
  struct Case {
    const char* what;
    uint32_t dst;
    int a, w, r, g, b;
    uint32_t want;
  } cases[] = {
      {"opaque store", 0x12345678u, 255, 255, 1, 2, 3, 0xFF010203u},
      {"zero alpha keeps", 0x12345678u, 0, 0, 255, 255, 255, 0x12345678u},
      {"127 red over blue", 0xFF0000FFu, 127, 127, 255, 0, 0, 0xFF7F0080u},
      {"128 white over black", 0xFF000000u, 128, 128, 255, 255, 255, 0xFF808080u},
      {"128 white over transparent", 0x00000000u, 128, 128, 255, 255, 255, 0x80808080u},
      {"saturates to 255", 0xFFFFFFFFu, 200, 255, 255, 255, 255, 0xFFFFFFFFu},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vg_blend_pixel(c.dst, c.a, c.w, c.r, c.g, c.b), c.want) << c.what << std::hex << " got "
                                                                     << vg_blend_pixel(c.dst, c.a, c.w, c.r, c.g, c.b);
  struct Div {
    int x, want;
  } divs[] = {{0, 0}, {255 * 255, 255}, {255 * 128, 128}, {127, 0}, {128, 1}, {65025 / 2, 127}, {32513, 128}};
  for (const Div& d : divs) EXPECT_EQ(div255(d.x), d.want) << d.x;
  EXPECT_EQ(to_byte(0xFF00), 255);
  EXPECT_EQ(to_byte(FIXED_ONE), 255);
  EXPECT_EQ(to_byte(-5), 0);
  EXPECT_EQ(to_byte(0x8000), 128);
}

TEST_F(VgPaintTest, SolidSpans) {
  // White over anything with full coverage is a plain store.
  pixels.assign(W * H, 0x00123456u);
  vg_set_paint_color(ctx, 0, 0xFF00, 0xFF00, 0xFF00);
  fill_rect(2, 2, 6, 5);
  EXPECT_EQ(px(2, 2), 0xFFFFFFFFu);
  EXPECT_EQ(px(5, 4), 0xFFFFFFFFu);
  EXPECT_EQ(px(6, 4), 0x00123456u);
  EXPECT_EQ(ctx->raster_state->span_fn, paint_spans_solid);

  // Half-pixel edges: coverage 127 of opaque red over opaque blue.
  pixels.assign(W * H, 0xFF0000FFu);
  vg_set_paint_color(ctx, 0, FIXED_ONE, 0, 0);
  fill_rect(2.5, 2, 6.5, 5);
  EXPECT_EQ(px(2, 3), 0xFF7F0080u);
  EXPECT_EQ(px(3, 3), 0xFFFF0000u);
  EXPECT_EQ(px(6, 3), 0xFF7F0080u);

  // Opacity 0.5 with full coverage: store alpha 128.
  pixels.assign(W * H, 0xFF000000u);
  vg_set_paint_color(ctx, 0, FIXED_ONE, FIXED_ONE, FIXED_ONE);
  vg_set_fill_opacity(ctx, 0x8000);
  fill_rect(2, 2, 6, 5);
  EXPECT_EQ(ctx->raster_state->popacity, 128);
  EXPECT_EQ(px(3, 3), vg_blend_pixel(0xFF000000u, 128, 128, 255, 255, 255));
  EXPECT_EQ(px(3, 3), 0xFF808080u);
}

TEST_F(VgPaintTest, RampStopsAndFades) {
  int32_t ramp[256][4];
  VgGradientStop full[9] = {{0, FIXED_ONE, FIXED_ONE, 0, 0}, {FIXED_ONE, FIXED_ONE, 0, 0, FIXED_ONE}};
  build_ramp(2, full, 256, ramp);
  EXPECT_EQ(ramp[0][0], 255);
  EXPECT_EQ(ramp[0][1], 255);
  EXPECT_EQ(ramp[0][3], 0);
  EXPECT_EQ(ramp[255][0], 255);  // no fade to transparent black
  EXPECT_LE(ramp[255][1], 1);
  EXPECT_GE(ramp[255][3], 254);
  for (int i = 1; i < 256; ++i) EXPECT_LE(ramp[i][1], ramp[i - 1][1]) << i;

  VgGradientStop mid[9] = {{FIXED_ONE / 4, FIXED_ONE, FIXED_ONE, FIXED_ONE, FIXED_ONE},
                           {3 * FIXED_ONE / 4, FIXED_ONE, FIXED_ONE, FIXED_ONE, FIXED_ONE}};
  build_ramp(2, mid, 256, ramp);
  EXPECT_EQ(ramp[0][0], 0);  // fades in from transparent black
  EXPECT_EQ(ramp[0][1], 0);
  EXPECT_EQ(ramp[32][0], 128);
  EXPECT_EQ(ramp[64][0], 255);
  EXPECT_EQ(ramp[128][1], 255);
  EXPECT_EQ(ramp[191][0], 255);
  EXPECT_EQ(ramp[192][0], 255);
  EXPECT_LE(ramp[255][0], 4);  // and fades out to it
  EXPECT_EQ(mid[2].offset, FIXED_ONE);  // the closing record written after the stops

  // Offsets beyond 1.0 or out of order never write past the ramp.
  struct Guarded {
    int32_t ramp[256][4];
    int32_t guard[16][4];
  } g;
  std::memset(&g, 0x5A, sizeof(g));
  VgGradientStop bad[9] = {{FIXED_ONE / 2, FIXED_ONE, 0, 0, 0}, {0, FIXED_ONE, 0, 0, 0}, {3 * FIXED_ONE, FIXED_ONE, 0, 0, 0}};
  build_ramp(3, bad, 256, g.ramp);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(g.guard[i][0], 0x5A5A5A5A) << i;
}

// Stop alphas are read unclamped: neighbouring stops at opposite ends of the 32-bit range
// step by more than 2^31 per entry. Entries clamp as for any alpha.
TEST_F(VgPaintTest, RampBetweenAlphasAcrossTheWholeRange) {
  struct Case {
    Fixed a0, a1, offset1;
    int first_opaque;  // entries before it are 0, from it on 255 (the closing record fades to 0)
    int end;           // entries from here on are 0
  } cases[] = {
      {FIXED_MIN, FIXED_MAX, FIXED_ONE / 256, 1, 256},  // one entry from the bottom to the top
      {FIXED_MAX, FIXED_MIN, FIXED_ONE / 256, 0, 1},    // and back
      {FIXED_MIN, FIXED_MAX, FIXED_ONE, 129, 256},      // across the whole ramp
  };
  for (const Case& c : cases) {
    int32_t ramp[256][4];
    VgGradientStop stops[9] = {{0, c.a0, 0, 0, 0}, {c.offset1, c.a1, 0, 0, 0}};
    build_ramp(2, stops, 256, ramp);
    for (int i = 0; i < 256; ++i) {
      int expect = (i >= c.first_opaque && i < c.end) ? 255 : 0;
      EXPECT_EQ(ramp[i][0], expect) << c.a0 << " to " << c.a1 << " at " << c.offset1 << ", entry " << i;
    }
  }
}

TEST_F(VgPaintTest, SpreadModes) {
  int32_t ramp[256][4];
  for (int i = 0; i < 256; ++i) {
    ramp[i][0] = 255;
    ramp[i][1] = i;
    ramp[i][2] = ramp[i][3] = 0;
  }
  ctx->filter = 0;
  struct Case {
    int spread;
    Fixed t;
    int entry;
  } cases[] = {
      {VG_SPREAD_REFLECT, 0x14000, 0xBF}, {VG_SPREAD_REPEAT, 0x14000, 0x40}, {VG_SPREAD_PAD, 0x14000, 0xFF},
      {VG_SPREAD_PAD, -0x4000, 0},        {VG_SPREAD_REPEAT, -0x4000, 0xC0}, {VG_SPREAD_REFLECT, -0x4000, 0x3F},
      {VG_SPREAD_REFLECT, 0x8000, 0x80},  {7, 0x24000, 0x40},  // any other value repeats
  };
  for (const Case& c : cases)
    EXPECT_EQ(static_cast<int>((ramp_lookup(ctx, c.spread, c.t, ramp) >> 16) & 255), c.entry)
        << "spread " << c.spread << " t " << std::hex << c.t;
  // Filtering blends with the next entry, except in the last one.
  ctx->filter = 1;
  EXPECT_EQ((ramp_lookup(ctx, VG_SPREAD_PAD, 0x1080, ramp) >> 16) & 255, 0x10u + 1);
  EXPECT_EQ((ramp_lookup(ctx, VG_SPREAD_PAD, 0x10FF, ramp) >> 16) & 255, 0x11u);
  EXPECT_EQ((ramp_lookup(ctx, VG_SPREAD_PAD, 0xFF80, ramp) >> 16) & 255, 0xFFu);
}

TEST_F(VgPaintTest, LinearGradients) {
  VgPaint* p = &ctx->paint0;
  p->type = VG_PAINT_LINEAR;
  p->stop_count = 2;
  p->stops[0] = {0, FIXED_ONE, FIXED_ONE, 0, 0};
  p->stops[1] = {FIXED_ONE, FIXED_ONE, 0, 0, FIXED_ONE};
  p->linear = {fx(4), 0, fx(28), 0, {FIXED_ONE, 0, 0, 0, FIXED_ONE, 0}, VG_SPREAD_PAD};
  fill_rect(0, 0, 32, 4);
  EXPECT_EQ(ctx->raster_state->span_fn, paint_spans_general);
  EXPECT_EQ(ctx->scratch_bytes, 0u);  // the ramp is released after the fill
  EXPECT_EQ(px(2, 1), 0xFFFF0000u);  // padded before the start
  EXPECT_LE(red(px(30, 1)), 1);  // the ramp's last entry is one step short of the last stop
  EXPECT_GE(blue(px(30, 1)), 254);
  EXPECT_NEAR(red(px(16, 1)), 128, 3);
  EXPECT_NEAR(blue(px(16, 1)), 127, 3);
  for (int x = 5; x < 28; ++x) EXPECT_LT(red(px(x, 1)), red(px(x - 1, 1))) << x;
  EXPECT_EQ(px(16, 1), px(16, 3));  // constant along the perpendicular

  // One stop, or equal end points: the last stop's colour through the solid painter.
  p->stop_count = 1;
  p->stops[0] = {0, FIXED_ONE, 0, FIXED_ONE, 0};
  fill_rect(0, 8, 32, 12);
  EXPECT_EQ(ctx->raster_state->span_fn, paint_spans_solid);
  EXPECT_EQ(px(10, 9), 0xFF00FF00u);
  p->stop_count = 2;
  p->stops[1] = {FIXED_ONE, FIXED_ONE, 0, 0, FIXED_ONE};
  p->linear.x1 = p->linear.x0;
  fill_rect(0, 12, 32, 16);
  EXPECT_EQ(ctx->raster_state->span_fn, paint_spans_solid);
  EXPECT_EQ(px(10, 13), 0xFF0000FFu);

  // No stops at all: nothing is drawn.
  p->stop_count = 0;
  p->linear.x1 = fx(28);
  fill_rect(0, 20, 32, 24);
  EXPECT_EQ(px(10, 21), 0xFF000000u);
}

TEST_F(VgPaintTest, GradientRampThatDoesNotFitGrowsTheBuffer) {
  VgContext* small = vg_create(Errors::callback, Allocs::alloc, Allocs::release, 1024);
  vg_begin_frame(small, pixels.data(), W, H, 1, 1, 1);
  VgPaint* p = &small->paint0;
  p->type = VG_PAINT_LINEAR;
  p->stop_count = 2;
  p->stops[0] = {0, FIXED_ONE, FIXED_ONE, 0, 0};
  p->stops[1] = {FIXED_ONE, FIXED_ONE, 0, 0, FIXED_ONE};
  p->linear = {0, 0, fx(32), 0, {FIXED_ONE, 0, 0, 0, FIXED_ONE, 0}, VG_SPREAD_PAD};
  Errors::codes().clear();
  vg_begin_path(small, 0);
  vg_move_to(small, 0, 0, 1);
  vg_line_to(small, fx(32), 0, 1);
  vg_line_to(small, fx(32), fx(4), 1);
  vg_line_to(small, 0, fx(4), 1);
  vg_close_path(small);
  vg_fill_path(small);
  EXPECT_FALSE(Errors::codes().empty());
  EXPECT_GE(small->buf_capacity, 4096u);
  EXPECT_EQ(px(0, 1), 0xFFFF0000u);
  vg_destroy(small);
}

TEST_F(VgPaintTest, EdgeTableThatDoesNotFitAfterTheRamp) {
  // Commands (64 bytes) and vertices (192) and the ramp fit; the edge table after them does not.
  for (bool grow : {true, false}) {
    std::fill(pixels.begin(), pixels.end(), 0xFF000000u);
    Errors::grow() = grow;
    VgContext* t = vg_create(Errors::callback, Allocs::alloc, Allocs::release, 256 + 4096 + 200);
    vg_begin_frame(t, pixels.data(), W, H, 1, 1, 1);
    VgPaint* p = &t->paint0;
    p->type = VG_PAINT_LINEAR;
    p->stop_count = 2;
    p->stops[0] = {0, FIXED_ONE, FIXED_ONE, 0, 0};
    p->stops[1] = {FIXED_ONE, FIXED_ONE, 0, 0, FIXED_ONE};
    p->linear = {0, 0, fx(32), 0, {FIXED_ONE, 0, 0, 0, FIXED_ONE, 0}, VG_SPREAD_PAD};
    Errors::codes().clear();
    vg_begin_path(t, 0);
    vg_move_to(t, 0, 0, 1);
    vg_line_to(t, fx(32), 0, 1);
    vg_line_to(t, fx(32), fx(4), 1);
    vg_line_to(t, 0, fx(4), 1);
    vg_close_path(t);
    vg_fill_path(t);
    EXPECT_EQ(t->cmd_bytes + 24 * t->vertex_count, 256u);
    EXPECT_EQ(Errors::codes(), std::vector<int>{VG_ERR_OUT_OF_MEMORY}) << grow;
    EXPECT_EQ(t->scratch_bytes, 0u) << grow;  // the ramp is released whether or not the fill ran
    EXPECT_EQ(px(0, 1), grow ? 0xFFFF0000u : 0xFF000000u) << grow;
    EXPECT_EQ(changed(), grow ? 32 * 4 : 0) << grow;
    vg_destroy(t);
  }
}

TEST_F(VgPaintTest, RadialGradient) {
  VgPaint* p = &ctx->paint0;
  p->type = VG_PAINT_RADIAL;
  p->stop_count = 2;
  p->stops[0] = {0, FIXED_ONE, FIXED_ONE, FIXED_ONE, FIXED_ONE};
  p->stops[1] = {FIXED_ONE, FIXED_ONE, 0, 0, 0};
  p->radial = {fx(16), fx(16), fx(16), fx(16), fx(10), {FIXED_ONE, 0, 0, 0, FIXED_ONE, 0}, VG_SPREAD_PAD};
  fill_rect(0, 0, 32, 32);
  EXPECT_GE(red(px(16, 16)), 250);
  EXPECT_NEAR(red(px(21, 16)), 128, 4);  // half the radius
  EXPECT_NEAR(red(px(16, 11)), 128, 4);
  EXPECT_LE(red(px(28, 16)), 1);
  EXPECT_LE(red(px(30, 30)), 1);
  EXPECT_LE(green(px(30, 30)), 1);

  // Focal point off centre: still bright at the focus, dark at the rim.
  p->radial.fx = fx(20);
  fill_rect(0, 0, 32, 32);
  EXPECT_GE(red(px(20, 16)), 245);
  EXPECT_LE(red(px(16, 27)), 8);
  // Focal point outside the circle is pulled to just outside the rim; the fill completes.
  p->radial.fx = fx(40);
  fill_rect(0, 0, 32, 32);
  EXPECT_EQ(alpha(px(16, 16)), 255);
}

TEST_F(VgPaintTest, PatternAndMask) {
  // 2x2 checker covering 16x16 user units per image.
  const uint32_t image[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0x80FFFFFFu};
  VgPaint* p = &ctx->paint0;
  p->type = VG_PAINT_PATTERN;
  p->pattern = {image, 2, 2, {fx(16), 0, 0, 0, fx(16), 0}, 0};
  ctx->filter = 0;
  fill_rect(0, 0, 32, 32);
  EXPECT_EQ(px(2, 2), 0xFFFF0000u);
  EXPECT_EQ(px(10, 2), 0xFF00FF00u);
  EXPECT_EQ(px(2, 10), 0xFF0000FFu);
  EXPECT_EQ(px(18, 18), 0xFFFF0000u);  // repeats
  uint32_t half = px(10, 10);          // alpha 128 white over black
  EXPECT_EQ(half, vg_blend_pixel(0xFF000000u, 128, 128, 255, 255, 255));
  // Premultiplied: the colour weight is the coverage weight alone.
  p->pattern.premultiplied = 1;
  pixels.assign(W * H, 0xFF000000u);
  fill_rect(0, 0, 32, 32);
  EXPECT_EQ(px(10, 10), vg_blend_pixel(0xFF000000u, 128, 255, 255, 255, 255));
  // Filtering blends neighbours: between red and green at a texel boundary.
  p->pattern.premultiplied = 0;
  ctx->filter = 1;
  fill_rect(0, 0, 32, 32);
  EXPECT_GT(green(px(12, 2)), 40);
  EXPECT_GT(red(px(12, 2)), 40);

  // A mask over the left half: 255 there, 0 on the right.
  const uint8_t mask[2] = {255, 0};
  ctx->mask = mask;
  ctx->mask_width = 2;
  ctx->mask_height = 1;
  ctx->mask_matrix = {fx(32), 0, 0, 0, fx(32), 0};
  ctx->mask_enabled = 1;
  ctx->filter = 0;
  vg_set_paint_color(ctx, 0, 0, FIXED_ONE, 0);
  pixels.assign(W * H, 0xFF000000u);
  fill_rect(0, 0, 32, 32);
  EXPECT_EQ(ctx->raster_state->span_fn, paint_spans_general);
  EXPECT_EQ(px(4, 4), 0xFF00FF00u);
  EXPECT_EQ(px(20, 4), 0xFF000000u);
  vg_disable_mask(ctx);
  fill_rect(0, 0, 32, 32);
  EXPECT_EQ(px(20, 4), 0xFF00FF00u);
  EXPECT_EQ(mask_sample(ctx, mask, 0x10000, 0), 0);  // outside the mask
  EXPECT_EQ(mask_sample(ctx, mask, 0x7FFF, 0), 255);
}

TEST_F(VgPaintTest, PaintsWithoutUsableDataDrawNothing) {
  static const uint32_t image[1] = {0xFFFFFFFFu};
  const FixedMatrix id = {FIXED_ONE, 0, 0, 0, FIXED_ONE, 0};
  struct Case {
    const char* what;
    std::function<void(VgContext*)> set;
    std::vector<int> codes;
  } cases[] = {
      {"pattern without image", [&](VgContext* c) {
         c->paint0.type = VG_PAINT_PATTERN;
         c->paint0.pattern = {nullptr, 1, 1, id, 0};
       }, {}},
      {"pattern of width 0", [&](VgContext* c) {
         c->paint0.type = VG_PAINT_PATTERN;
         c->paint0.pattern = {image, 0, 1, id, 0};
       }, {}},
      {"mask enabled without pixels", [&](VgContext* c) {
         vg_set_paint_color(c, 0, FIXED_ONE, FIXED_ONE, FIXED_ONE);
         c->mask = nullptr;
         c->mask_enabled = 1;
       }, {}},
      {"unknown paint type", [&](VgContext* c) { c->paint0.type = 9; }, {}},
      {"linear with 9 stops", [&](VgContext* c) {
         c->paint0.type = VG_PAINT_LINEAR;
         c->paint0.linear = {0, 0, fx(32), 0, id, VG_SPREAD_PAD};
         c->paint0.stop_count = 9;
       }, {VG_ERR_BAD_VALUE}},
      {"radial with -1 stops", [&](VgContext* c) {
         c->paint0.type = VG_PAINT_RADIAL;
         c->paint0.radial = {fx(16), fx(16), fx(16), fx(16), fx(8), id, VG_SPREAD_PAD};
         c->paint0.stop_count = -1;
       }, {VG_ERR_BAD_VALUE}},
      {"linear with equal ends and -3 stops", [&](VgContext* c) {
         c->paint0.type = VG_PAINT_LINEAR;
         c->paint0.linear = {0, 0, 0, 0, id, VG_SPREAD_PAD};
         c->paint0.stop_count = -3;
       }, {VG_ERR_BAD_VALUE}},
  };
  for (const Case& c : cases) {
    std::fill(pixels.begin(), pixels.end(), 0xFF000000u);
    VgContext* t = vg_create(Errors::callback, Allocs::alloc, Allocs::release, 0x4000);
    vg_begin_frame(t, pixels.data(), W, H, 1, 1, 1);
    for (VgGradientStop& s : t->paint0.stops) s = {0, FIXED_ONE, FIXED_ONE, FIXED_ONE, FIXED_ONE};
    c.set(t);
    const VgPaint before = t->paint0;
    Errors::codes().clear();
    vg_begin_path(t, 0);
    vg_move_to(t, 0, 0, 1);
    vg_line_to(t, fx(32), 0, 1);
    vg_line_to(t, fx(32), fx(32), 1);
    vg_fill_path(t);
    EXPECT_EQ(changed(), 0) << c.what;
    EXPECT_EQ(Errors::codes(), c.codes) << c.what;
    EXPECT_EQ(std::memcmp(&before, &t->paint0, sizeof(VgPaint)), 0) << c.what << ": the paint record was written";
    vg_destroy(t);
  }
}

TEST_F(VgPaintTest, StateHooksAndImageBlend) {
  uint32_t dst[4] = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
  const uint32_t src[4] = {0xFFFFFFFFu, 0x80FFFFFFu, 0xFF00FF00u, 0x00FFFFFFu};
  ctx->hooks.blend_image_hook(ctx, dst, 2, 0, 0, src, 2, 0, 0, 2, 2, FIXED_ONE, 0);
  EXPECT_EQ(dst[0], 0xFFFFFFFFu);
  EXPECT_EQ(dst[1], vg_blend_pixel(0xFF000000u, 128, 128, 255, 255, 255));
  EXPECT_EQ(dst[2], 0xFF00FF00u);
  EXPECT_EQ(dst[3], 0xFF000000u);
  uint32_t one = 0xFF000000u;
  ctx->hooks.blend_image_hook(ctx, &one, 1, 0, 0, src, 2, 1, 0, 1, 1, 0x8000, 1);  // premultiplied, half opacity
  EXPECT_EQ(one, vg_blend_pixel(0xFF000000u, div255(128 * 128), 128, 255, 255, 255));

  VgContext* copy = vg_create(nullptr, Allocs::alloc, Allocs::release, 256);
  ctx->raster_state->pr = 77;
  ASSERT_EQ(ctx->hooks.clone_state_hook(copy, ctx), 1);
  EXPECT_EQ(copy->raster_state->pr, 77);
  EXPECT_EQ(copy->raster_state->span_user, copy);
  vg_destroy(copy);
}

}  // namespace

}  // namespace vg
