// Context, error protocol, setters, path building, flattening and measuring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "tests/vg/vg_fixture.h"

namespace vg {

using namespace vgtest;

namespace {

class VgPath : public VgFixture {};

TEST_F(VgPath, CreationDefaultsAndFailedAllocations) {
  EXPECT_EQ(ctx->fill_rule, 1);
  EXPECT_EQ(ctx->miter_limit, 4 * FIXED_ONE);
  EXPECT_EQ(ctx->line_width, FIXED_ONE);
  EXPECT_EQ(ctx->paint0.opacity, FIXED_ONE);
  EXPECT_EQ(ctx->paint1.type, VG_PAINT_COLOR);
  EXPECT_EQ(ctx->flat_tolerance, 13107);
  EXPECT_EQ(ctx->flat_cos_limit, 59404);
  EXPECT_EQ(ctx->flat_max_depth, 8);
  EXPECT_EQ(ctx->buf_capacity, 0x4000u);
  EXPECT_EQ(vg_path_buffer_capacity(ctx), 0x4000u);
  vg_begin_frame(ctx, pixels.data(), W, H, 1, 0, 1);
  EXPECT_EQ(ctx->flat_tolerance, 26214);
  EXPECT_EQ(ctx->flat_cos_limit, 42157);
  EXPECT_EQ(ctx->flat_max_depth, 6);
  EXPECT_EQ(ctx->clip_enabled, 0);

  EXPECT_EQ(vg_create(nullptr, Allocs::alloc, Allocs::release, 0), nullptr);
  for (int fail = 0; fail < 3; ++fail) {  // context, path buffer, rasteriser state
    int before = Allocs::live();
    Allocs::fail_after() = fail;
    EXPECT_EQ(vg_create(nullptr, Allocs::alloc, Allocs::release, 64), nullptr) << "failing allocation " << fail;
    EXPECT_EQ(Allocs::live(), before) << "failing allocation " << fail;
  }
  Allocs::fail_after() = -1;
  VgContext* heap = vg_create(nullptr, nullptr, nullptr, 64);  // standard heap
  ASSERT_NE(heap, nullptr);
  vg_destroy(heap);
}

TEST_F(VgPath, NullContextIsReportedAndHarmless) {
  EXPECT_EQ(vg_report_error(nullptr, VG_ERR_OUT_OF_MEMORY), 0);
  EXPECT_EQ(vg_grow_path_buffer(nullptr, 100), 0);
  EXPECT_EQ(vg_path_buffer_capacity(nullptr), 0u);
  EXPECT_EQ(vg_set_fill_rule(nullptr, 1), 0);
  EXPECT_EQ(vg_set_paint_color(nullptr, 0, 0, 0, 0), nullptr);
  vg_begin_path(nullptr, 0);
  vg_move_to(nullptr, 0, 0, 1);
  vg_fill_path(nullptr);
  vg_destroy(nullptr);
  EXPECT_EQ(vg_path_length(nullptr), 0);
}

TEST_F(VgPath, SetterValidation) {
  const FixedMatrix id = {FIXED_ONE, 0, 0, 0, FIXED_ONE, 0};
  const Fixed dash9[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const Fixed dash16[16] = {1};
  const Fixed dash_neg[2] = {FIXED_ONE, -1};
  struct Case {
    const char* what;
    std::function<void()> call;
    int code;  // 0: accepted
  } cases[] = {
      {"frame width 0", [&] { vg_begin_frame(ctx, pixels.data(), 0, H, 1, 1, 1); }, VG_ERR_BAD_VALUE},
      {"frame height -1", [&] { vg_begin_frame(ctx, pixels.data(), W, -1, 1, 1, 1); }, VG_ERR_BAD_VALUE},
      {"frame antialias 2", [&] { vg_begin_frame(ctx, pixels.data(), W, H, 2, 1, 1); }, VG_ERR_BAD_ENUM},
      {"frame filter -1", [&] { vg_begin_frame(ctx, pixels.data(), W, H, 1, 1, -1); }, VG_ERR_BAD_ENUM},
      {"user matrix null", [&] { vg_set_user_matrix(ctx, nullptr); }, VG_ERR_NULL_POINTER},
      {"view matrix null", [&] { vg_set_view_matrix(ctx, nullptr); }, VG_ERR_NULL_POINTER},
      {"clip x1 < x0", [&] { vg_set_clip(ctx, 5, 0, 4, 10, &id); }, VG_ERR_BAD_VALUE},
      {"clip null matrix", [&] { vg_set_clip(ctx, 0, 0, 4, 10, nullptr); }, VG_ERR_NULL_POINTER},
      {"clip empty is fine", [&] { vg_set_clip(ctx, 4, 4, 4, 4, &id); }, 0},
      {"fill rule 2", [&] { vg_set_fill_rule(ctx, 2); }, VG_ERR_BAD_ENUM},
      {"line width -1", [&] { vg_set_line_width(ctx, -1); }, VG_ERR_BAD_VALUE},
      {"line width 0", [&] { vg_set_line_width(ctx, 0); }, 0},
      {"line cap 3", [&] { vg_set_line_cap(ctx, 3); }, VG_ERR_BAD_ENUM},
      {"line join -1", [&] { vg_set_line_join(ctx, -1); }, VG_ERR_BAD_ENUM},
      {"miter 0xFFFF", [&] { vg_set_miter_limit(ctx, 0xFFFF); }, VG_ERR_BAD_VALUE},
      {"miter 1.0", [&] { vg_set_miter_limit(ctx, 0x10000); }, 0},
      {"dash count -1", [&] { vg_set_dash(ctx, dash9, -1); }, VG_ERR_BAD_VALUE},
      {"dash negative entry", [&] { vg_set_dash(ctx, dash_neg, 2); }, VG_ERR_BAD_VALUE},
      {"dash 9 doubled", [&] { vg_set_dash(ctx, dash9, 9); }, VG_ERR_BAD_DASH_COUNT},
      {"dash 16", [&] { vg_set_dash(ctx, dash16, 16); }, 0},
      {"paint which 2", [&] { vg_set_paint_color(ctx, 2, 0, 0, 0); }, VG_ERR_BAD_ENUM},
      {"clear stops 5", [&] { vg_clear_gradient_stops(ctx, 5); }, VG_ERR_BAD_ENUM},
      {"begin path negative", [&] { vg_begin_path(ctx, -1); }, VG_ERR_BAD_VALUE},
  };
  for (const Case& c : cases) {
    Errors::codes().clear();
    c.call();
    if (c.code)
      EXPECT_EQ(Errors::codes(), std::vector<int>{c.code}) << c.what;
    else
      EXPECT_TRUE(Errors::codes().empty()) << c.what;
  }
  EXPECT_EQ(ctx->miter_limit, 0x10000);
  EXPECT_EQ(ctx->dash_count, 16);
  EXPECT_EQ(ctx->path_error, VG_ERR_BAD_VALUE);  // from the refused begin_path
}

TEST_F(VgPath, SettersStoreValues) {
  const Fixed dash3[3] = {FIXED_ONE, 2 * FIXED_ONE, 3 * FIXED_ONE};
  vg_set_dash(ctx, dash3, 3);
  ASSERT_EQ(ctx->dash_count, 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ctx->dash[i], dash3[i % 3]);
  vg_set_dash(ctx, nullptr, 0);
  EXPECT_EQ(ctx->dash_count, 0);

  EXPECT_EQ(vg_set_fill_rule(ctx, 0), 0);
  EXPECT_EQ(ctx->fill_rule, 0);
  VgPaint* p = vg_set_paint_color(ctx, 1, 1, 2, 3);
  EXPECT_EQ(p, &ctx->paint1);
  EXPECT_EQ(p->color.b, 3);
  EXPECT_EQ(vg_set_paint_color(ctx, 2, 0, 0, 0), nullptr);  // a bad selector yields no paint to write through

  const FixedMatrix view = {2 * FIXED_ONE, 0, 0, 0, 2 * FIXED_ONE, 0};
  const FixedMatrix user = {FIXED_ONE, 0, 3 * FIXED_ONE, 0, FIXED_ONE, 0};
  vg_set_view_matrix(ctx, &view);
  vg_set_user_matrix(ctx, &user);
  EXPECT_EQ(ctx->ctm.xx, 2 * FIXED_ONE);
  EXPECT_EQ(ctx->ctm.tx, 6 * FIXED_ONE);  // user applied first

  const FixedMatrix shift = {FIXED_ONE, 0, -4 * FIXED_ONE, 0, FIXED_ONE, 50 * FIXED_ONE};
  vg_set_clip(ctx, 0, 0, 10 * FIXED_ONE, 10 * FIXED_ONE, &shift);
  EXPECT_EQ(ctx->clip_enabled, 1);
  EXPECT_EQ(ctx->clip_corners[2].x, 6 * FIXED_ONE);
  EXPECT_EQ(ctx->clip_corners[2].y, 60 * FIXED_ONE);
  // The clip box starts from the surface and widens to include the corners.
  EXPECT_EQ(ctx->clip_box[0], -4 * FIXED_ONE);
  EXPECT_EQ(ctx->clip_box[1], 0);
  EXPECT_EQ(ctx->clip_box[2], W * FIXED_ONE);
  EXPECT_EQ(ctx->clip_box[3], 60 * FIXED_ONE);
}

TEST_F(VgPath, PathStateErrors) {
  struct Case {
    const char* what;
    std::function<void()> build;
    std::vector<int> codes;
    int path_error;
  } cases[] = {
      {"line before move", [&] { vg_line_to(ctx, 1, 1, 1); }, {VG_ERR_BAD_STATE}, 0},
      {"quad before move", [&] { vg_quad_to(ctx, 1, 1, 2, 2, 1); }, {VG_ERR_BAD_STATE}, 0},
      {"close before move", [&] { vg_close_path(ctx); }, {VG_ERR_BAD_STATE}, 0},
      {"move twice",
       [&] {
         vg_move_to(ctx, 0, 0, 1);
         vg_move_to(ctx, 1, 1, 1);
       },
       {VG_ERR_BAD_STATE},
       VG_ERR_BAD_STATE},
      {"close twice",
       [&] {
         vg_move_to(ctx, 0, 0, 1);
         vg_line_to(ctx, FIXED_ONE, 0, 1);
         vg_close_path(ctx);
         vg_close_path(ctx);
       },
       {VG_ERR_BAD_STATE},
       0},
      {"move after close is fine",
       [&] {
         vg_move_to(ctx, 0, 0, 1);
         vg_line_to(ctx, FIXED_ONE, 0, 1);
         vg_close_path(ctx);
         vg_move_to(ctx, 0, 0, 1);
       },
       {},
       0},
  };
  for (const Case& c : cases) {
    vg_begin_path(ctx, 0);
    Errors::codes().clear();
    c.build();
    EXPECT_EQ(Errors::codes(), c.codes) << c.what;
    EXPECT_EQ(ctx->path_error, c.path_error) << c.what;
  }

  // Appending after the path was ended by a fill or a measurement is refused.
  vg_begin_path(ctx, 0);
  rect(2, 2, 6, 6);
  vg_fill_path(ctx);
  Errors::codes().clear();
  vg_line_to(ctx, 0, 0, 1);
  vg_move_to(ctx, 0, 0, 1);
  EXPECT_EQ(Errors::codes(), (std::vector<int>{VG_ERR_BAD_STATE, VG_ERR_BAD_STATE}));

  // Filling needs commands and a target.
  vg_begin_path(ctx, 0);
  Errors::codes().clear();
  vg_fill_path(ctx);
  EXPECT_EQ(Errors::codes(), std::vector<int>{VG_ERR_BAD_STATE});
  EXPECT_EQ(vg_path_length(ctx), 0);
  VgContext* bare = vg_create(Errors::callback, Allocs::alloc, Allocs::release, 1024);
  vg_begin_path(bare, 0);
  vg_move_to(bare, 0, 0, 1);
  vg_line_to(bare, FIXED_ONE, FIXED_ONE, 1);
  Errors::codes().clear();
  vg_fill_path(bare);
  EXPECT_EQ(Errors::codes(), std::vector<int>{VG_ERR_BAD_STATE});
  vg_destroy(bare);
}

TEST_F(VgPath, MoveTwiceDrawsNothing) {
  vg_begin_path(ctx, 0);
  vg_move_to(ctx, fx(2), fx(2), 1);
  vg_move_to(ctx, fx(3), fx(3), 1);
  vg_line_to(ctx, fx(20), fx(2), 1);
  vg_line_to(ctx, fx(20), fx(20), 1);
  vg_close_path(ctx);
  vg_fill_path(ctx);
  EXPECT_EQ(changed(), 0);
}

TEST_F(VgPath, QuadraticDegeneraciesAndRelativeForms) {
  const Fixed A = fx(10), B = fx(20), C = fx(30);
  struct Case {
    const char* what;
    FixedVec2 k, e;
    std::vector<std::vector<int32_t>> after_move;
  } cases[] = {
      {"start = end", {B, C}, {A, A}, {{VG_CMD_LINE, fx(15), fx(20)}, {VG_CMD_LINE, A, A}}},
      {"control = start", {A, A}, {C, B}, {{VG_CMD_LINE, C, B}}},
      {"control = end", {C, B}, {C, B}, {{VG_CMD_LINE, C, B}}},
      {"all equal", {A, A}, {A, A}, {{VG_CMD_LINE, A, A}}},
      {"proper curve", {B, A}, {C, B}, {{VG_CMD_QUAD, B, A, C, B}}},
  };
  for (const Case& c : cases) {
    vg_begin_path(ctx, 0);
    vg_move_to(ctx, A, A, 1);
    vg_quad_to(ctx, c.k.x, c.k.y, c.e.x, c.e.y, 1);
    auto cmds = commands();
    cmds.erase(cmds.begin());
    EXPECT_EQ(cmds, c.after_move) << c.what;
    EXPECT_EQ(ctx->path_state, VG_PATH_QUAD) << c.what;
    EXPECT_EQ(ctx->current_point.x, c.e.x) << c.what;
  }

  vg_begin_path(ctx, 0);
  vg_move_to(ctx, fx(10), fx(10), 1);
  vg_quad_to(ctx, fx(5), 0, fx(5), fx(5), 0);
  EXPECT_EQ(commands().back(), (std::vector<int32_t>{VG_CMD_QUAD, fx(15), fx(10), fx(20), fx(15)}));
  vg_move_to(ctx, fx(1), fx(-2), 0);
  vg_line_to(ctx, fx(1), fx(1), 0);
  auto cmds = commands();
  EXPECT_EQ(cmds[2], (std::vector<int32_t>{VG_CMD_MOVE, fx(21), fx(13)}));
  EXPECT_EQ(cmds[3], (std::vector<int32_t>{VG_CMD_LINE, fx(22), fx(14)}));
  EXPECT_EQ(ctx->path_bbox[0], fx(10));
  EXPECT_EQ(ctx->path_bbox[3], fx(15));
}

TEST_F(VgPath, ClosingPaths) {
  vg_begin_path(ctx, 0);
  vg_move_to(ctx, fx(3), fx(4), 1);
  vg_close_path(ctx);  // only a move: a zero-length line, no close command
  EXPECT_EQ(commands(), (std::vector<std::vector<int32_t>>{{VG_CMD_MOVE, fx(3), fx(4)}, {VG_CMD_LINE, fx(3), fx(4)}}));
  EXPECT_EQ(ctx->path_state, VG_PATH_CLOSED);

  vg_begin_path(ctx, 0);
  vg_move_to(ctx, 0, 0, 1);
  vg_line_to(ctx, fx(5), 0, 1);
  vg_line_to(ctx, 0, 0, 1);
  vg_close_path(ctx);  // already back at the start: no extra line
  auto cmds = commands();
  ASSERT_EQ(cmds.size(), 4u);
  EXPECT_EQ(cmds[3], std::vector<int32_t>{VG_CMD_CLOSE});
}

TEST_F(VgPath, BufferGrowthMarksThePathThenItDrawsWhenBuiltAgain) {
  // 1364 lines after the move fit in 16384 bytes; the next one reports the full buffer.
  auto build = [&](int lines, bool first) {
    vg_begin_path(ctx, 0);
    vg_move_to(ctx, fx(16), fx(4), 1);
    for (int i = 1; i < lines; ++i) {
      double a = 6.283185307179586 * i / lines;
      vg_line_to(ctx, fx(16 + 12 * std::sin(a)), fx(16 - 12 * std::cos(a)), 1);
      if (first && i == 1364) {
        EXPECT_TRUE(Errors::codes().empty());
      }
      if (first && i == 1365) {
        EXPECT_EQ(Errors::codes(), std::vector<int>{VG_ERR_OUT_OF_MEMORY});
      }
    }
    vg_close_path(ctx);  // the last line back to the start, then the close
  };
  build(1400, true);
  EXPECT_EQ(ctx->path_error, VG_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(ctx->buf_capacity, 0x8000u);
  EXPECT_EQ(commands().size(), 1402u);  // every command is there
  vg_fill_path(ctx);
  EXPECT_EQ(changed(), 0);
  EXPECT_EQ(vg_path_length(ctx), 0);

  Errors::codes().clear();
  build(1400, false);
  EXPECT_EQ(ctx->path_error, 0);
  vg_fill_path(ctx);  // vertices and edges need more room: growth while filling does not mark the path
  EXPECT_FALSE(Errors::codes().empty());
  EXPECT_GT(ctx->buf_capacity, 0x8000u);
  int inside = 0;
  vg_set_paint_color(ctx, 0, FIXED_ONE, FIXED_ONE, FIXED_ONE);
  vg_fill_path(ctx);  // the same path fills again
  for (uint32_t p : pixels) inside += p == 0xFFFFFFFFu;
  EXPECT_NEAR(inside, 3.14159 * 12 * 12, 40);
}

TEST_F(VgPath, RefusedGrowthDrawsNothingAndLeaksNothing) {
  Errors::grow() = false;
  vg_begin_path(ctx, 0);
  vg_move_to(ctx, fx(16), fx(4), 1);
  for (int i = 1; i <= 1400; ++i) {
    double a = 6.283185307179586 * i / 1400;
    vg_line_to(ctx, fx(16 + 12 * std::sin(a)), fx(16 - 12 * std::cos(a)), 1);
  }
  vg_close_path(ctx);
  EXPECT_EQ(ctx->buf_capacity, 0x4000u);
  EXPECT_EQ(ctx->cmd_bytes, 12u * 1365);  // the move and 1364 lines
  vg_set_paint_color(ctx, 0, FIXED_ONE, FIXED_ONE, FIXED_ONE);
  vg_fill_path(ctx);
  EXPECT_EQ(changed(), 0);

  // A path that fits but whose vertices do not: flattening fails, nothing is drawn.
  vg_begin_path(ctx, 0);
  vg_move_to(ctx, fx(16), fx(4), 1);
  for (int i = 1; i <= 900; ++i) {
    double a = 6.283185307179586 * i / 900;
    vg_line_to(ctx, fx(16 + 12 * std::sin(a)), fx(16 - 12 * std::cos(a)), 1);
  }
  vg_fill_path(ctx);
  EXPECT_EQ(ctx->flattened, 0);
  EXPECT_EQ(changed(), 0);
  // TearDown checks that destroy released every allocation.
}

TEST_F(VgPath, WithoutCallbackTheEngineGrowsTheBuffer) {
  VgContext* c = vg_create(nullptr, Allocs::alloc, Allocs::release, 64);
  vg_begin_frame(c, pixels.data(), W, H, 1, 1, 1);
  vg_begin_path(c, 0);
  vg_move_to(c, 0, 0, 1);
  for (int i = 0; i < 10; ++i) vg_line_to(c, fx(i), fx(1), 1);
  EXPECT_EQ(c->buf_capacity, 256u);
  EXPECT_EQ(c->cmd_bytes, 132u);
  vg_destroy(c);
}

TEST_F(VgPath, FlatteningVertexFlags) {
  auto flags_of = [&]() {
    EXPECT_EQ(vg_flatten(ctx), 1);
    std::vector<int> f;
    for (uint32_t i = 0; i < ctx->vertex_count; ++i) f.push_back(vg_vertices(ctx)[i].flags);
    return f;
  };
  vg_begin_path(ctx, 0);
  vg_move_to(ctx, 0, 0, 1);
  vg_line_to(ctx, fx(10), 0, 1);
  EXPECT_EQ(flags_of(), (std::vector<int>{0x05, 0x0A}));

  vg_begin_path(ctx, 0);
  polygon({{0, 0}, {10, 0}, {0, 10}});
  EXPECT_EQ(flags_of(), (std::vector<int>{0x05, 0x02, 0x01, 0x02, 0x01, 0x1A}));

  // Two open subpaths: the move ends the first one.
  vg_begin_path(ctx, 0);
  vg_move_to(ctx, 0, 0, 1);
  vg_line_to(ctx, fx(10), 0, 1);
  vg_move_to(ctx, fx(20), 0, 1);
  vg_line_to(ctx, fx(30), 0, 1);
  EXPECT_EQ(flags_of(), (std::vector<int>{0x05, 0x0A, 0x05, 0x0A}));

  // A curve split into pieces: start flag first, end flag last, zero in between.
  vg_begin_path(ctx, 0);
  vg_move_to(ctx, 0, 0, 1);
  vg_quad_to(ctx, fx(16), fx(30), fx(30), 0, 1);
  auto f = flags_of();
  ASSERT_GT(f.size(), 4u);
  EXPECT_EQ(f.front(), 0x05);
  EXPECT_EQ(f.back(), 0x0A);
  for (size_t i = 1; i + 1 < f.size(); ++i) EXPECT_EQ(f[i], 0) << i;
  // Zero-length line: tangent (1.0, 0).
  vg_begin_path(ctx, 0);
  vg_move_to(ctx, fx(3), fx(3), 1);
  vg_line_to(ctx, fx(3), fx(3), 1);
  ASSERT_EQ(vg_flatten(ctx), 1);
  EXPECT_EQ(vg_vertices(ctx)[0].tangent.x, FIXED_ONE);
  EXPECT_EQ(vg_vertices(ctx)[0].tangent.y, 0);
}

TEST_F(VgPath, CurveFlatteningFollowsQualityLimits) {
  auto pieces = [&](int quality, double kx, double ky, double ex, double ey, double scale) {
    vg_begin_frame(ctx, pixels.data(), W, H, 1, quality, 1);
    const FixedMatrix m = {fx(scale), 0, 0, 0, fx(scale), 0};
    vg_set_user_matrix(ctx, &m);
    vg_begin_path(ctx, 0);
    vg_move_to(ctx, 0, 0, 1);
    vg_quad_to(ctx, fx(kx), fx(ky), fx(ex), fx(ey), 1);
    EXPECT_EQ(vg_flatten(ctx), 1);
    return static_cast<int>(ctx->vertex_count) - 1;
  };
  // Control point 0.1 pixel off the chord, tangents 1.1 degrees apart: one piece.
  EXPECT_EQ(pieces(1, 5, 0.1, 10, 0, 1), 1);
  // A sharp hairpin scaled up a thousand times hits the depth limit.
  int q1 = pieces(1, 10, 30, 20, 0, 1000), q0 = pieces(0, 10, 30, 20, 0, 1000);
  EXPECT_LE(q1, 512);
  EXPECT_GT(q1, 128);
  EXPECT_EQ(q0, 128);
  int mid1 = pieces(1, 10, 10, 20, 0, 2), mid0 = pieces(0, 10, 10, 20, 0, 2);
  EXPECT_GT(mid1, mid0);
  EXPECT_LE(mid1, 512);
  // Every vertex of a flattened curve lies on the curve within the tolerance.
  pieces(1, 10, 30, 20, 0, 1);
  const VgVertex* v = vg_vertices(ctx);
  for (uint32_t i = 0; i < ctx->vertex_count; ++i) {
    double x = v[i].point.x / 65536.0, y = v[i].point.y / 65536.0;
    double t = x / 20.0;  // x(t) = 20 t for this symmetric curve
    EXPECT_NEAR(y, 60 * t * (1 - t), 0.01) << i;
  }
}

TEST_F(VgPath, CubicAndArcCommandsFlatten) {
  vg_begin_path(ctx, 0);
  vg_move_to(ctx, fx(70), fx(50), 1);
  const FixedVec2 arc[5] = {{fx(50), fx(50)}, {fx(20), 0}, {0, fx(20)}, {0, 205887}, {fx(30), fx(50)}};
  ASSERT_EQ(vg_append_command(ctx, VG_CMD_ARC_REVERSED, arc, 5), 1);
  ASSERT_EQ(vg_flatten(ctx), 1);
  const VgVertex* v = vg_vertices(ctx);
  ASSERT_GE(ctx->vertex_count, 5u);  // at least four pieces
  EXPECT_EQ(v[0].flags, 0x21 | VG_VTX_SUBPATH_START);
  EXPECT_EQ(v[ctx->vertex_count - 1].flags, 0x22 | VG_VTX_SUBPATH_END);
  for (uint32_t i = 1; i + 1 < ctx->vertex_count; ++i) {
    EXPECT_EQ(v[i].flags, VG_VTX_REVERSED) << i;
    double r = std::hypot(v[i].point.x / 65536.0 - 50, v[i].point.y / 65536.0 - 50);
    EXPECT_NEAR(r, 20, 0.01) << i;
    EXPECT_GT(v[i].point.y, fx(50));  // through the lower half: angle 0 to pi
  }
  // Reversed: the tangent at the start points against the direction of increasing angle.
  EXPECT_NEAR(v[0].tangent.y, -FIXED_ONE, 40);

  vg_begin_path(ctx, 0);
  vg_move_to(ctx, 0, 0, 1);
  const FixedVec2 cubic[3] = {{0, 0}, {fx(10), fx(10)}, {fx(10), 0}};  // first control on the start
  ASSERT_EQ(vg_append_command(ctx, VG_CMD_CUBIC, cubic, 3), 1);
  ASSERT_EQ(vg_flatten(ctx), 1);
  v = vg_vertices(ctx);
  ASSERT_GT(ctx->vertex_count, 2u);
  EXPECT_NEAR(v[0].tangent.x, 46341, 40);  // falls back to the direction of the second control
  EXPECT_NEAR(v[0].tangent.y, 46341, 40);
  EXPECT_EQ(v[ctx->vertex_count - 1].point.x, fx(10));
}

TEST_F(VgPath, MeasuringAndLookupWrapAround) {
  vg_begin_path(ctx, 0);
  vg_move_to(ctx, 0, fx(5), 1);
  vg_line_to(ctx, fx(100), fx(5), 1);
  EXPECT_EQ(vg_path_length(ctx), fx(100));
  struct Case {
    double d, want_x;
  } cases[] = {{0, 0}, {25, 25}, {-1, 99}, {250, 50}, {-250, 50}, {99.5, 99.5}};
  for (const Case& c : cases) {
    Fixed x, y, tx, ty;
    vg_point_at_length(ctx, &x, &y, &tx, &ty, fx(c.d));
    EXPECT_NEAR(x, fx(c.want_x), 100) << c.d;  // the segment fraction is a 16.16 value
    EXPECT_EQ(y, fx(5)) << c.d;
    EXPECT_NEAR(tx, FIXED_ONE, 40) << c.d;
    EXPECT_EQ(ty, 0) << c.d;
  }
  Fixed x, y, tx, ty;
  Errors::codes().clear();
  vg_point_at_length(ctx, nullptr, &y, &tx, &ty, 0);
  EXPECT_EQ(Errors::codes(), std::vector<int>{VG_ERR_NULL_POINTER});

  // The gap between two subpaths counts; lookups cache the segment they ended in.
  vg_begin_path(ctx, 0);
  vg_move_to(ctx, 0, 0, 1);
  vg_line_to(ctx, fx(10), 0, 1);
  vg_move_to(ctx, fx(20), 0, 1);
  vg_line_to(ctx, fx(30), 0, 1);
  EXPECT_EQ(vg_path_length(ctx), fx(30));
  vg_point_at_length(ctx, &x, &y, &tx, &ty, fx(25));
  EXPECT_EQ(x, fx(25));
  EXPECT_EQ(ctx->last_segment, 2);
  vg_point_at_length(ctx, &x, &y, &tx, &ty, fx(15));
  EXPECT_EQ(x, fx(15));
  EXPECT_EQ(ctx->last_segment, 1);

  // A nominal length rescales distances.
  vg_begin_path(ctx, fx(50));
  vg_move_to(ctx, 0, 0, 1);
  vg_line_to(ctx, fx(100), 0, 1);
  EXPECT_EQ(vg_path_length(ctx), fx(50));
  vg_point_at_length(ctx, &x, &y, &tx, &ty, fx(25));
  EXPECT_NEAR(x, fx(50), fx(0.05));  // the scale 100/50 carries the truncated reciprocal of 50

  // A path of one point: the current point and tangent (1, 0).
  vg_begin_path(ctx, 0);
  vg_move_to(ctx, fx(7), fx(8), 1);
  vg_point_at_length(ctx, &x, &y, &tx, &ty, fx(3));
  EXPECT_EQ(x, fx(7));
  EXPECT_EQ(y, fx(8));
  EXPECT_EQ(tx, FIXED_ONE);
  EXPECT_EQ(ty, 0);
}

TEST_F(VgPath, LaterSubpathStartCountsForTheVisibleArea) {
  // The second subpath starts on the surface and runs off it; filled as if closed, it covers
  // pixels near its start whether or not the path was flattened before the fill.
  vg_set_paint_color(ctx, 0, FIXED_ONE, FIXED_ONE, FIXED_ONE);
  auto build = [&] {
    vg_begin_path(ctx, 0);
    polygon({{100, 100}, {110, 100}, {110, 110}});
    vg_move_to(ctx, fx(16), fx(16), 1);
    vg_line_to(ctx, fx(200), fx(16), 1);
    vg_line_to(ctx, fx(200), fx(-50), 1);
  };
  build();
  EXPECT_EQ(ctx->path_bbox[0], fx(16));
  EXPECT_EQ(ctx->path_bbox[1], fx(-50));
  vg_fill_path(ctx);
  const int direct = changed();
  std::fill(pixels.begin(), pixels.end(), 0xFF000000u);
  build();
  EXPECT_GT(vg_path_length(ctx), 0);  // flattens: the box becomes that of the vertices
  vg_fill_path(ctx);
  EXPECT_GT(direct, 0);
  EXPECT_EQ(direct, changed());
}

TEST_F(VgPath, LookupAfterAFillGivesWhatItGivesWithout) {
  // A fill flattens the path for itself; measuring and lookups by length afterwards, with or
  // without a length asked first, see the same points and tangents as on a path never filled.
  vg_set_paint_color(ctx, 0, FIXED_ONE, FIXED_ONE, FIXED_ONE);
  auto build = [&] {
    vg_begin_path(ctx, 0);
    vg_move_to(ctx, fx(10), fx(10), 1);
    vg_line_to(ctx, fx(60), fx(14), 1);
    vg_quad_to(ctx, fx(90), fx(30), fx(70), fx(60), 1);
    vg_line_to(ctx, fx(20), fx(50), 1);
    vg_close_path(ctx);
  };
  auto lookups_only = [&] {
    std::vector<Fixed> out;
    for (int d = -30; d < 260; d += 7) {
      Fixed x, y, tx, ty;
      vg_point_at_length(ctx, &x, &y, &tx, &ty, fx(d));
      out.insert(out.end(), {x, y, tx, ty});
    }
    return out;
  };
  auto probe = [&] {  // the length first, then the lookups
    std::vector<Fixed> out = {vg_path_length(ctx)};
    const std::vector<Fixed> points = lookups_only();
    out.insert(out.end(), points.begin(), points.end());
    return out;
  };
  build();
  const std::vector<Fixed> unfilled = probe();
  build();
  const std::vector<Fixed> unfilled_lookups = lookups_only();
  build();
  vg_fill_path(ctx);
  EXPECT_GT(changed(), 0);
  EXPECT_EQ(probe(), unfilled);
  build();
  vg_fill_path(ctx);
  EXPECT_EQ(lookups_only(), unfilled_lookups);
  vg_fill_path(ctx);  // filling again after the lookups reuses the vertices
  EXPECT_EQ(lookups_only(), unfilled_lookups);
}

TEST_F(VgPath, FillOutsideTheSurfaceSkipsTheRasteriser) {
  static int prepares;
  prepares = 0;
  static int (*real)(VgContext*, int);
  real = ctx->hooks.prepare_fill_hook;
  ctx->hooks.prepare_fill_hook = [](VgContext* c, int rule) {
    ++prepares;
    return real(c, rule);
  };
  vg_begin_path(ctx, 0);
  rect(40, 2, 50, 10);
  vg_fill_path(ctx);
  EXPECT_EQ(prepares, 0);
  vg_begin_path(ctx, 0);
  rect(2, 2, 10, 10);
  vg_set_fill_opacity(ctx, 0);
  vg_fill_path(ctx);
  EXPECT_EQ(prepares, 0);
  vg_set_fill_opacity(ctx, FIXED_ONE);
  vg_fill_path(ctx);
  EXPECT_EQ(prepares, 1);
}


// The case: a triangle in a 256-byte buffer whose path was ended, then raw cubic
// appends until the commands reach the end of the buffer. Every append is refused and the
// ended path keeps its commands, its vertices and its drawing.
TEST_F(VgPath, RawAppendsAfterThePathEndedAreRefused) {
  const FixedVec2 cubic[3] = {{fx(20), fx(4)}, {fx(24), fx(20)}, {fx(4), fx(24)}};
  auto triangle = [&](VgContext* c) {
    vg_begin_path(c, 0);
    vg_move_to(c, fx(4), fx(4), 1);
    vg_line_to(c, fx(28), fx(6), 1);
    vg_line_to(c, fx(10), fx(26), 1);
    vg_close_path(c);
  };
  vg_set_paint_color(ctx, 0, FIXED_ONE, FIXED_ONE, FIXED_ONE);
  triangle(ctx);
  vg_fill_path(ctx);
  const std::vector<uint32_t> drawn = pixels;
  ASSERT_GT(changed(), 0);

  Fixed x, y, tx, ty;
  struct Case {
    const char* what;
    std::function<void(VgContext*)> end;
  } cases[] = {
      {"after a fill", [](VgContext* c) { vg_fill_path(c); }},
      {"after a length", [](VgContext* c) { vg_path_length(c); }},
      {"after a point lookup", [&](VgContext* c) { vg_point_at_length(c, &x, &y, &tx, &ty, fx(5)); }},
  };
  for (const Case& k : cases) {
    VgContext* c = vg_create(Errors::callback, Allocs::alloc, Allocs::release, 256);
    ASSERT_NE(c, nullptr);
    std::fill(pixels.begin(), pixels.end(), 0xFF000000u);
    vg_begin_frame(c, pixels.data(), W, H, 1, 1, 1);
    vg_set_paint_color(c, 0, FIXED_ONE, FIXED_ONE, FIXED_ONE);
    triangle(c);
    k.end(c);
    const Fixed length = vg_path_length(c);
    const uint32_t cmd_bytes = c->cmd_bytes, vertices = c->vertex_count, capacity = c->buf_capacity;
    EXPECT_EQ(vertices, 6u) << k.what;
    Errors::codes().clear();
    const int appends = static_cast<int>((capacity - cmd_bytes) / 28) + 1;  // the last one would need growth
    int accepted = 0;
    for (int i = 0; i < appends; ++i) accepted += vg_append_command(c, VG_CMD_CUBIC, cubic, 3);
    EXPECT_EQ(accepted, 0) << k.what;
    EXPECT_EQ(Errors::codes(), std::vector<int>(appends, VG_ERR_BAD_STATE)) << k.what;
    EXPECT_EQ(c->cmd_bytes, cmd_bytes) << k.what;
    EXPECT_EQ(c->vertex_count, vertices) << k.what;
    EXPECT_EQ(c->buf_capacity, capacity) << k.what;
    EXPECT_EQ(c->path_error, 0) << k.what;  // the ended path is still measured and filled
    EXPECT_EQ(vg_path_length(c), length) << k.what;
    std::fill(pixels.begin(), pixels.end(), 0xFF000000u);
    vg_fill_path(c);
    EXPECT_EQ(pixels, drawn) << k.what;
    vg_destroy(c);
  }
}

// Vertices of a path flattened while it is still open lie right after its commands; an
// append moves that place. The append discards them (the next use flattens again) and its
// room check counts everything in use, so growth copies only what the old buffer holds.
TEST_F(VgPath, RawAppendToAFlattenedOpenPathDropsItsVertices) {
  const FixedVec2 cubic[3] = {{fx(30), fx(2)}, {fx(30), fx(30)}, {fx(16), fx(30)}};
  auto build = [&](VgContext* c, bool flatten_first, int cubics) {
    vg_begin_path(c, 0);
    vg_move_to(c, fx(2), fx(2), 1);
    vg_line_to(c, fx(16), fx(2), 1);
    vg_line_to(c, fx(4), fx(20), 1);
    vg_close_path(c);  // 52 bytes of commands, six vertices when flattened
    if (flatten_first) {
      EXPECT_EQ(vg_flatten(c), 1);
      EXPECT_EQ(c->vertex_count, 6u);
    }
    int accepted = 0;
    for (int i = 0; i < cubics; ++i) accepted += vg_append_command(c, VG_CMD_CUBIC, cubic, 3);
    return accepted;
  };
  auto fill = [&](bool flatten_first) {
    VgContext* c = vg_create(Errors::callback, Allocs::alloc, Allocs::release, 256);
    std::fill(pixels.begin(), pixels.end(), 0xFF000000u);
    vg_begin_frame(c, pixels.data(), W, H, 1, 1, 1);
    vg_set_paint_color(c, 0, FIXED_ONE, FIXED_ONE, FIXED_ONE);
    EXPECT_EQ(build(c, flatten_first, 1), 1);
    EXPECT_EQ(c->flattened, 0);
    EXPECT_EQ(c->vertex_count, 0u);
    vg_fill_path(c);
    vg_destroy(c);
    return pixels;
  };
  const std::vector<uint32_t> plain = fill(false);
  EXPECT_EQ(fill(true), plain);
  ASSERT_GT(changed(), 0);

  // Seven cubics bring the commands to 248 of the 256 bytes; the eighth grows the buffer.
  VgContext* c = vg_create(Errors::callback, Allocs::alloc, Allocs::release, 256);
  Errors::codes().clear();
  EXPECT_EQ(build(c, true, 8), 8);
  EXPECT_EQ(Errors::codes(), std::vector<int>{VG_ERR_OUT_OF_MEMORY});
  EXPECT_EQ(c->cmd_bytes, 52u + 8 * 28);
  EXPECT_EQ(c->buf_capacity, 512u);
  EXPECT_EQ(c->path_error, VG_ERR_OUT_OF_MEMORY);
  vg_destroy(c);
}

// 16.16 device coordinates reach 32768 pixels: a wider or taller surface is refused like any
// other bad size, and the frame before it stays in place.
TEST_F(VgPath, SurfacesBeyondTheCoordinateRangeAreRefused) {
  std::vector<uint32_t> wide(40000);
  struct Case {
    int width, height, antialias;
  } cases[] = {{32768, 1, 1}, {40000, 1, 1}, {1, 32768, 1}, {0x7FFFFFFF, 1, 1}, {32768, 1, 7}};
  for (const Case& k : cases) {
    Errors::codes().clear();
    vg_begin_frame(ctx, wide.data(), k.width, k.height, k.antialias, 1, 1);
    EXPECT_EQ(Errors::codes(), std::vector<int>{VG_ERR_BAD_VALUE}) << k.width << " x " << k.height;
    EXPECT_EQ(ctx->pixels, pixels.data()) << k.width << " x " << k.height;
    EXPECT_EQ(ctx->width, W) << k.width << " x " << k.height;
    EXPECT_EQ(ctx->height, H) << k.width << " x " << k.height;
  }
  Errors::codes().clear();
  vg_begin_frame(ctx, wide.data(), 32767, 1, 1, 1, 1);
  EXPECT_TRUE(Errors::codes().empty());
  EXPECT_EQ(ctx->clip_box[2], 32767 * FIXED_ONE);
  vg_set_paint_color(ctx, 0, FIXED_ONE, FIXED_ONE, FIXED_ONE);
  vg_begin_path(ctx, 0);
  rect(32760, 0, 32767, 1);
  vg_fill_path(ctx);
  EXPECT_EQ(wide[32759], 0u);
  EXPECT_EQ(wide[32760], 0xFFFFFFFFu);
  EXPECT_EQ(wide[32766], 0xFFFFFFFFu);
}

}  // namespace

}  // namespace vg
