// Rasterisation: the fill convention, clipping of spans, shading, points and lines, mipmap
// level choice, perspective subdivision and a refused span routine.
#include <cstring>
#include <random>

#include "tests/gl3d_draw/draw_fixture.h"

using namespace spancc;

namespace gl3d {

namespace {

constexpr int32_t kPx = 4096;  // one pixel in 20.12

class RasterTest : public DrawTest {
protected:
    void SetUp() override {
        DrawTest::SetUp();
        draw_use_source(ctx, SpanSource::Coverage);
        open_workspace();
    }
    // Number of covered pixels and their bounding box.
    struct Box {
        int count = 0, x0 = 1 << 20, x1 = -1, y0 = 1 << 20, y1 = -1, maxCount = 0;
    };
    Box covered() {
        Box b;
        for (int y = 0; y < kH; y++)
            for (int x = 0; x < kW; x++) {
                int c = coverage(x, y);
                if (!c) continue;
                b.count++;
                b.maxCount = std::max(b.maxCount, c);
                b.x0 = std::min(b.x0, x);
                b.x1 = std::max(b.x1, x);
                b.y0 = std::min(b.y0, y);
                b.y1 = std::max(b.y1, y);
            }
        return b;
    }
};

// Pixel (p, r) is sampled at screen position (p + 1, r + 1): samples on a left or top edge
// are outside, on a right or bottom edge inside.
TEST_F(RasterTest, FillConventionOnAllFourEdges) {
    struct Case {
        int32_t x0, x1, y0, y1;  // rectangle in 20.12
        int px0, px1, py0, py1;  // covered pixel range, inclusive
    } cases[] = {
        {10 * kPx, 20 * kPx, 10 * kPx, 20 * kPx, 10, 19, 10, 19},              // edges on sample points
        {10 * kPx + 1, 20 * kPx - 1, 10 * kPx + 1, 20 * kPx - 1, 10, 18, 10, 18},
        {10 * kPx - 1, 20 * kPx + 1, 10 * kPx - 1, 20 * kPx + 1, 9, 19, 9, 19},
        {10 * kPx + kPx / 2, 11 * kPx + kPx / 2, 30 * kPx + kPx / 2, 31 * kPx + kPx / 2, 10, 10, 30, 30},
        {0, kW * kPx + kPx, 0, kPx + 1, 0, 207, 0, 0},                          // clamped to the clip rectangle
    };
    for (const Case& c : cases) {
        clear_coverage();
        draw_screen_triangle(c.x0, c.y0, c.x1, c.y0, c.x1, c.y1);
        draw_screen_triangle(c.x0, c.y0, c.x1, c.y1, c.x0, c.y1);
        Box b = covered();
        EXPECT_EQ(b.maxCount, 1) << "diagonal shared once";
        EXPECT_EQ(b.x0, c.px0);
        EXPECT_EQ(b.x1, c.px1);
        EXPECT_EQ(b.y0, c.py0);
        EXPECT_EQ(b.y1, c.py1);
        EXPECT_EQ(b.count, (c.px1 - c.px0 + 1) * (c.py1 - c.py0 + 1));
    }
}

TEST_F(RasterTest, TopVertexOnRowExcludedBottomVertexOnRowIncluded) {
    // Apex exactly on the sample row of pixel row 9, base exactly on that of row 29.
    draw_screen_triangle(50 * kPx, 10 * kPx, 70 * kPx, 30 * kPx, 30 * kPx, 30 * kPx);
    Box b = covered();
    EXPECT_EQ(b.y0, 10);
    EXPECT_EQ(b.y1, 29);
}

// A mesh of jittered triangles that covers more than the target: every pixel centre lies in
// exactly one triangle. Vertices are on the
// 28.4 grid that projection produces, which the slope division keeps exactly.
TEST_F(RasterTest, SharedEdgesCoverEveryPixelExactlyOnce) {
    std::mt19937 rng(7);
    for (int round = 0; round < 4; round++) {
        clear_coverage();
        const int nx = 9, ny = 8;
        int32_t gx[nx + 1][ny + 1], gy[nx + 1][ny + 1];
        for (int i = 0; i <= nx; i++)
            for (int j = 0; j <= ny; j++) {
                int32_t x = (-20 + i * 250 / nx) * kPx, y = (-20 + j * 220 / ny) * kPx;
                bool border = i == 0 || j == 0 || i == nx || j == ny;
                if (!border) {
                    std::uniform_int_distribution<int32_t> jit(-6 * kPx, 6 * kPx);
                    x += jit(rng);
                    y += jit(rng);
                    // Projected vertices lie on the 28.4 grid; every other round puts
                    // them midway between samples, so that many edges run exactly through
                    // sample points.
                    if (round & 1) {
                        x = (x & ~(kPx - 1)) + kPx / 2;
                        y = (y & ~(kPx - 1)) + kPx / 2;
                    } else {
                        x &= ~(kPx / 16 - 1);
                        y &= ~(kPx / 16 - 1);
                    }
                }
                gx[i][j] = x;
                gy[i][j] = y;
            }
        for (int i = 0; i < nx; i++)
            for (int j = 0; j < ny; j++) {
                int32_t ax = gx[i][j], ay = gy[i][j], bx = gx[i + 1][j], by = gy[i + 1][j];
                int32_t cx = gx[i][j + 1], cy = gy[i][j + 1], dx = gx[i + 1][j + 1], dy = gy[i + 1][j + 1];
                if ((i + j + round) & 1) {
                    draw_screen_triangle(ax, ay, bx, by, dx, dy);
                    draw_screen_triangle(ax, ay, dx, dy, cx, cy);
                } else {
                    draw_screen_triangle(ax, ay, bx, by, cx, cy);
                    draw_screen_triangle(cx, cy, bx, by, dx, dy);
                }
            }
        int wrong = 0;
        for (int y = 0; y < kH; y++)
            for (int x = 0; x < kW; x++) wrong += coverage(x, y) != 1;
        EXPECT_EQ(wrong, 0) << "round " << round;
    }
}

TEST_F(RasterTest, TrianglesOutsideTheClipRectangleMakeNoCall) {
    int calls = g_spanCalls;
    draw_screen_triangle(10 * kPx, -40 * kPx, 60 * kPx, -30 * kPx, 20 * kPx, -2 * kPx);  // above
    draw_screen_triangle(10 * kPx, 180 * kPx, 60 * kPx, 190 * kPx, 20 * kPx, 200 * kPx);  // below
    draw_screen_triangle(10 * kPx, 50 * kPx, 60 * kPx, 50 * kPx + 100, 20 * kPx, 50 * kPx + 200);  // no row
    EXPECT_EQ(g_spanCalls, calls);
    // Partly above: rows start at the clip rectangle's top.
    draw_screen_triangle(10 * kPx, -40 * kPx, 60 * kPx, 20 * kPx, 5 * kPx, 20 * kPx);
    EXPECT_EQ(g_spanCalls, calls + 1);
    EXPECT_EQ(g_lastParams[SP_FIRST_Y], 0u);
    EXPECT_EQ(covered().y1, 19);
}

TEST_F(RasterTest, ScissoredClipRectangleLimitsSpans) {
    glViewport(ctx, 40, 30, 100, 80);  // clip x 40..140, rows 66..146
    draw_screen_triangle(-100 * kPx, -100 * kPx, 400 * kPx, -100 * kPx, 100 * kPx, 400 * kPx);
    Box b = covered();
    EXPECT_EQ(b.x0, 40);
    EXPECT_EQ(b.x1, 139);
    EXPECT_EQ(b.y0, 66);
    EXPECT_EQ(b.y1, 145);
    EXPECT_EQ(b.count, 100 * 80);
}

TEST_F(RasterTest, PointSizes) {
    glEnableClientState(ctx, GL_VERTEX_ARRAY);
    struct Case {
        int size;  // whole pixels
        float x, y;
    } cases[] = {{1, 0.003f, 0.004f}, {1, 0.013f, -0.27f}, {1, 0.503f, 0.497f}, {2, 0.003f, 0.004f},
                 {2, 0.21f, 0.33f}, {3, -0.4f, 0.1f}, {4, 0.7f, -0.7f}};  // none on a tie
    for (const Case& c : cases) {
        p->pointSize = c.size << 16;
        clear_coverage();
        const float v[2] = {c.x, c.y};
        glVertexPointer(ctx, 2, GL_FLOAT, 0, v);
        const uint8_t idx = 0;
        glDrawElements(ctx, GL_POINTS, 1, GL_UNSIGNED_BYTE, &idx);
        Box b = covered();
        EXPECT_EQ(b.count, c.size * c.size) << c.size << " at " << c.x << ", " << c.y;
        EXPECT_EQ(b.x1 - b.x0 + 1, c.size);
        EXPECT_EQ(b.maxCount, 1);
        // The point covers the pixels whose centres lie within half its size of it, as
        // OpenGL rasterises points: window x = (x + 1) * 104.
        float wx = (c.x + 1) * 104, wy = (c.y + 1) * 88;  // window y counts from the bottom
        int first = c.size & 1 ? (int)std::floor(wx) - c.size / 2 : (int)std::floor(wx + 0.5f) - c.size / 2;
        EXPECT_EQ(b.x0, first) << c.size << " at " << c.x;
        int firstRowUp = c.size & 1 ? (int)std::floor(wy) - c.size / 2 : (int)std::floor(wy + 0.5f) - c.size / 2;
        EXPECT_EQ(b.y1, kH - 1 - firstRowUp) << c.size << " at " << c.y;
    }
}

TEST_F(RasterTest, LineWidthsAndLengths) {
    glEnableClientState(ctx, GL_VERTEX_ARRAY);
    struct Case {
        int width;
        float x0, y0, x1, y1;
        int rows, cols;  // extent of the covered pixels
    } cases[] = {
        {1, -0.5f, 0.01f, 0.5f, 0.01f, 1, 104},  // x-major, one row
        {2, -0.5f, 0.01f, 0.5f, 0.01f, 2, 104},
        {1, 0.01f, -0.5f, 0.01f, 0.5f, 88, 1},   // y-major, one column
        {3, 0.01f, -0.5f, 0.01f, 0.5f, 88, 3},
    };
    for (const Case& c : cases) {
        p->lineWidth = c.width << 16;
        clear_coverage();
        const float v[4] = {c.x0, c.y0, c.x1, c.y1};
        glVertexPointer(ctx, 2, GL_FLOAT, 0, v);
        const uint8_t idx[2] = {0, 1};
        glDrawElements(ctx, GL_LINES, 2, GL_UNSIGNED_BYTE, idx);
        Box b = covered();
        EXPECT_EQ(b.maxCount, 1);
        EXPECT_EQ(b.y1 - b.y0 + 1, c.rows) << "width " << c.width;
        EXPECT_EQ(b.x1 - b.x0 + 1, c.cols) << "width " << c.width;
        EXPECT_EQ(b.count, c.rows * c.cols);
    }
    // A line whose two ends project to the same point draws nothing.
    clear_coverage();
    const float v[4] = {0.1f, 0.1f, 0.1f, 0.1f};
    glVertexPointer(ctx, 2, GL_FLOAT, 0, v);
    const uint8_t idx[2] = {0, 1};
    glDrawElements(ctx, GL_LINES, 2, GL_UNSIGNED_BYTE, idx);
    EXPECT_EQ(covered().count, 0);
}

// Shaded pixels, drawn by the library's compiled routines and by the reference model.
class ShadingTest : public DrawTest, public ::testing::WithParamInterface<SpanSource> {
protected:
    void SetUp() override {
        DrawTest::SetUp();
        draw_use_source(ctx, GetParam());
    }
};

INSTANTIATE_TEST_SUITE_P(Sources, ShadingTest, ::testing::Values(SpanSource::Compiled, SpanSource::Model),
                         [](const ::testing::TestParamInfo<SpanSource>& i) { return span_source_name(i.param); });

TEST_P(ShadingTest, FlatShadedStripTakesTheThirdVertexColour) {
    glShadeModel(ctx, GL_FLAT);
    glEnableClientState(ctx, GL_VERTEX_ARRAY);
    glEnableClientState(ctx, GL_COLOR_ARRAY);
    float v[12];
    uint8_t c[18];
    for (int i = 0; i < 6; i++) {
        v[2 * i] = -0.9f + 0.6f * (i / 2);
        v[2 * i + 1] = (i & 1) ? 0.6f : -0.6f;
        c[3 * i] = (uint8_t)(40 * i + 10);
        c[3 * i + 1] = (uint8_t)(200 - 30 * i);
        c[3 * i + 2] = (uint8_t)(7 * i);
    }
    glVertexPointer(ctx, 2, GL_FLOAT, 0, v);
    glColorPointer(ctx, 3, GL_UNSIGNED_BYTE, 0, c);
    const uint8_t idx[6] = {0, 1, 2, 3, 4, 5};
    glDrawElements(ctx, GL_TRIANGLE_STRIP, 6, GL_UNSIGNED_BYTE, idx);
    for (int t = 0; t < 4; t++) {
        // Centroid of triangle t in window pixels.
        float cx = 0, cy = 0;
        for (int k = 0; k < 3; k++) {
            cx += (v[2 * (t + k)] + 1) * 104 / 3;
            cy += (1 - v[2 * (t + k) + 1]) * 88 / 3;
        }
        const uint8_t* pc = c + 3 * (t + 2);
        uint32_t want = (uint32_t)pc[0] << 16 | (uint32_t)pc[1] << 8 | pc[2];
        EXPECT_EQ(pixel((int)cx, (int)cy), want) << "triangle " << t;
    }
}

TEST_P(ShadingTest, SmoothShadingInterpolatesWithinOneStep) {
    glEnableClientState(ctx, GL_VERTEX_ARRAY);
    glEnableClientState(ctx, GL_COLOR_ARRAY);
    // A full-viewport quad, red rising left to right, green top to bottom.
    const float v[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
    const uint8_t c[12] = {0, 255, 0, 208, 255, 0, 0, 79, 0, 208, 79, 0};
    glVertexPointer(ctx, 2, GL_FLOAT, 0, v);
    glColorPointer(ctx, 3, GL_UNSIGNED_BYTE, 0, c);
    const uint8_t idx[6] = {0, 1, 2, 2, 1, 3};
    glDrawElements(ctx, GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, idx);
    int worst = 0;
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            uint32_t px = pixel(x, y);
            // Exact values at the pixel centre: red = 208 (x + 0.5) / 208, green from 79 to 255.
            double r = x + 0.5, g = 79 + (255 - 79) * (y + 0.5) / 176.0;
            worst = std::max(worst, (int)std::abs((int)(px >> 16) - (int)r));
            worst = std::max(worst, (int)std::abs((int)((px >> 8) & 255) - (int)g));
        }
    EXPECT_LE(worst, 1);
}

TEST_F(RasterTest, MipmapLevelChoice) {
    draw_use_source(ctx, SpanSource::Model);
    struct Case {
        int log2Size;
        float quadPixels;  // screen width of a quad that maps the whole texture
        int level;
    } cases[] = {{8, 256, 0}, {8, 128, 1}, {8, 64, 2}, {8, 16, 4}, {6, 64, 0}, {6, 16, 2}, {5, 32, 0}};
    glEnable(ctx, GL_TEXTURE_2D);
    glEnableClientState(ctx, GL_VERTEX_ARRAY);
    glEnableClientState(ctx, GL_TEXTURE_COORD_ARRAY);
    for (const Case& c : cases) {
        GLuint name;
        glGenTextures(ctx, 1, &name);
        glBindTexture(ctx, GL_TEXTURE_2D, name);
        std::vector<uint32_t> texels((size_t)1 << (2 * c.log2Size), 0xFF808080u);
        for (int l = 0; l <= c.log2Size; l++) {
            int s = 1 << (c.log2Size - l);
            glTexImage2D(ctx, GL_TEXTURE_2D, l, GL_RGBA, s, s, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        }
        glTexParameteri(ctx, GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
        ASSERT_EQ(glGetError(ctx), 0u);
        // A quad quadPixels wide (in a 208-wide viewport) showing s, t over 0..1; it may
        // reach outside the target.
        float h = c.quadPixels / 208.0f;
        const float v[8] = {-h, -h, h, -h, -h, h, h, h};
        const float t[8] = {0, 0, 1, 0, 0, 1, 1, 1};
        glVertexPointer(ctx, 2, GL_FLOAT, 0, v);
        glTexCoordPointer(ctx, 2, GL_FLOAT, 0, t);
        const uint8_t idx[6] = {0, 1, 2, 2, 1, 3};
        glDrawElements(ctx, GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, idx);
        ASSERT_EQ(glGetError(ctx), 0u);
        const TextureObject* obj = p->units[0].texture;
        EXPECT_EQ(g_lastParams[span_unit_word(0, SPU_TEXELS)], (uint32_t)(uintptr_t)obj->levels[c.level].texels)
            << "size " << (1 << c.log2Size) << " drawn " << c.quadPixels;
        EXPECT_EQ(g_lastParams[span_unit_word(0, SPU_S_MASK)], (1u << (c.log2Size - c.level)) - 1);
        glDeleteTextures(ctx, 1, &name);
    }
}

TEST_F(RasterTest, PerspectiveSubdivisionOnlyUnderNicest) {
    glEnableClientState(ctx, GL_VERTEX_ARRAY);
    // A floor quad receding from w = 1 to w = 8.
    const float v[16] = {-1, -0.9f, 0, 1, 1, -0.9f, 0, 1, -8, 6, 0, 8, 8, 6, 0, 8};
    glVertexPointer(ctx, 4, GL_FLOAT, 0, v);
    const uint8_t idx[6] = {0, 1, 2, 2, 1, 3};
    int finished = counter(31), subdivided = counter(32);
    glDrawElements(ctx, GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, idx);
    EXPECT_EQ(counter(31), finished);
    EXPECT_EQ(covered().maxCount, 1);
    int area = covered().count;
    glHint(ctx, GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    clear_coverage();
    glDrawElements(ctx, GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, idx);
    EXPECT_EQ(counter(32) - subdivided, 2);
    EXPECT_GT(counter(31) - finished, 8);
    // The pieces tile the same pixels exactly once.
    Box b = covered();
    EXPECT_EQ(b.maxCount, 1);
    EXPECT_EQ(b.count, area);
}

void refuse(PipelineState* p) {
    p->spanFunction = nullptr;
    p->activeSlotMask = 0;
    p->activeSlotCount = 0;
}

TEST_F(RasterTest, RefusedRoutineSkipsTriangles) {
    raster_set_span_compiler(refuse);
    p->keyDirty = 1;
    glEnableClientState(ctx, GL_VERTEX_ARRAY);
    const float v[6] = {-0.5f, -0.5f, 0.5f, -0.5f, 0, 0.5f};
    glVertexPointer(ctx, 2, GL_FLOAT, 0, v);
    const uint8_t idx[3] = {0, 1, 2};
    int drawn = counter(14);
    glDrawElements(ctx, GL_TRIANGLES, 3, GL_UNSIGNED_BYTE, idx);
    EXPECT_EQ(counter(14), drawn);
    EXPECT_EQ(g_spanCalls, 0);
    EXPECT_EQ(glGetError(ctx), 0u);
}

TEST_F(RasterTest, WorkspaceClosesForCompilesAndReopens) {
    glEnableClientState(ctx, GL_VERTEX_ARRAY);
    const float v[6] = {-0.5f, -0.5f, 0.5f, -0.5f, 0, 0.5f};
    glVertexPointer(ctx, 2, GL_FLOAT, 0, v);
    const uint8_t idx[3] = {0, 1, 2};
    glDrawElements(ctx, GL_TRIANGLES, 3, GL_UNSIGNED_BYTE, idx);
    int32_t open = p->workOffset;
    EXPECT_TRUE(p->flags & kFlagWorkspaceOpen);
    EXPECT_GT(open, 0);
    glDrawElements(ctx, GL_TRIANGLES, 3, GL_UNSIGNED_BYTE, idx);
    EXPECT_EQ(p->workOffset, open) << "an open workspace stays where it is";
    // A state change closes it for the compiler; the next draw opens it at the same place.
    static int32_t seenOffset;
    raster_set_span_compiler([](PipelineState* q) {
        seenOffset = q->workOffset;
        refuse(q);
    });
    glEnable(ctx, GL_BLEND);
    glDrawElements(ctx, GL_TRIANGLES, 3, GL_UNSIGNED_BYTE, idx);
    EXPECT_EQ(seenOffset, 0) << "the compiler sees the whole working area";
    EXPECT_EQ(p->workOffset, open);
}

}  // namespace

}  // namespace gl3d
