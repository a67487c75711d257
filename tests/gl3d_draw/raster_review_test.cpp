// Rasterisation details: spans stay inside the clip rectangle when a vertex lies exactly on
// its border, the plane of a quantity that is equal at all three vertices, and the gradient
// sign of triangles whose vertices are sorted by an odd permutation.
#include <algorithm>
#include <random>

#include "tests/gl3d_draw/draw_fixture.h"

namespace gl3d {

namespace {

constexpr int32_t kPx = 4096;  // one pixel in 20.12

class RasterReviewTest : public DrawTest {
protected:
    void SetUp() override {
        DrawTest::SetUp();
        draw_use_source(ctx, SpanSource::Coverage);
        open_workspace();
    }
};

// Projected vertices lie on the 28.4 grid. A vertex exactly on the left or right border of
// the clip rectangle does not by itself make the triangle reach outside it, yet the edge
// walker's rounding may carry an edge a fraction of a pixel past the vertex; the coverage
// routine reports any span pixel outside the target.
TEST_F(RasterReviewTest, VertexOnTheClipBorderKeepsSpansInside) {
    std::mt19937 rng(5);
    auto grid = [&](int lo, int hi) { return (int32_t)(std::uniform_int_distribution<int>(lo * 16, hi * 16)(rng) * 256); };
    for (int i = 0; i < 4000; i++) {
        // One vertex on a border (left, right, top or bottom), two inside.
        int32_t x[3], y[3];
        for (int k = 0; k < 3; k++) {
            x[k] = grid(1, kW - 1);
            y[k] = grid(1, kH - 1);
        }
        switch (i % 4) {
            case 0: x[0] = 0; break;
            case 1: x[0] = kW * kPx; break;
            case 2: y[0] = 0; break;
            case 3: y[0] = kH * kPx; break;
        }
        draw_screen_triangle(x[0], y[0], x[1], y[1], x[2], y[2]);
        if (HasFailure()) {
            ADD_FAILURE() << "triangle (" << x[0] << ", " << y[0] << ") (" << x[1] << ", " << y[1] << ") (" << x[2]
                          << ", " << y[2] << ")";
            return;
        }
    }
}

// A floor receding to a very large w ratio is subdivided down to the deepest level, whose
// pieces are drawn whole although their edges still fail the w test; they are counted as
// finished pieces with split edges, and the pieces still tile the floor exactly once.
TEST_F(RasterReviewTest, DeepestSubdivisionPiecesCountTheirSplitEdges) {
    glEnableClientState(ctx, GL_VERTEX_ARRAY);
    glHint(ctx, GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    const float v[16] = {-4, -0.95f, 0, 1, 4, -0.95f, 0, 1, -800, 180, 0, 200, 800, 180, 0, 200};
    glVertexPointer(ctx, 4, GL_FLOAT, 0, v);
    const uint8_t idx[6] = {0, 1, 2, 2, 1, 3};
    int withSplits = counter(34), finished = counter(31);
    glDrawElements(ctx, GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, idx);
    EXPECT_GT(counter(34), withSplits);
    EXPECT_GE(counter(31) - finished, counter(34) - withSplits);
    int most = 0, count = 0;
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            most = std::max(most, coverage(x, y));
            count += coverage(x, y) != 0;
        }
    EXPECT_EQ(most, 1);
    EXPECT_GT(count, kW * kH / 4);
}

// Drawn pixels, through the library's compiled routines and through the reference model.
class RasterReviewShadingTest : public DrawTest, public ::testing::WithParamInterface<SpanSource> {
protected:
    void SetUp() override {
        DrawTest::SetUp();
        draw_use_source(ctx, GetParam());
        glEnableClientState(ctx, GL_VERTEX_ARRAY);
        glEnableClientState(ctx, GL_COLOR_ARRAY);
    }
    int drawn() const {
        int n = 0;
        for (uint32_t px : color) n += (px & 0xFFFFFF) != 0;
        return n;
    }
};

INSTANTIATE_TEST_SUITE_P(Sources, RasterReviewShadingTest,
                         ::testing::Values(SpanSource::Compiled, SpanSource::Model),
                         [](const ::testing::TestParamInfo<SpanSource>& i) { return span_source_name(i.param); });

// A smooth-shaded primitive whose vertices share one colour is drawn in exactly that colour:
// a quantity equal at all vertices keeps its value, with zero gradients.
TEST_P(RasterReviewShadingTest, EqualVertexColoursGiveThatColour) {
    const float v[6] = {-0.6f, -0.5f, 0.7f, -0.4f, 0.1f, 0.6f};
    const uint8_t c[9] = {200, 100, 50, 200, 100, 50, 200, 100, 50};
    glVertexPointer(ctx, 2, GL_FLOAT, 0, v);
    glColorPointer(ctx, 3, GL_UNSIGNED_BYTE, 0, c);
    struct Case {
        uint32_t mode;
        int count;
    } cases[] = {{GL_TRIANGLES, 3}, {GL_POINTS, 3}, {GL_LINES, 2}};
    const uint8_t idx[3] = {0, 1, 2};
    for (const Case& k : cases) {
        std::fill(color.begin(), color.end(), 0u);
        p->pointSize = 3 << 16;
        glDrawElements(ctx, k.mode, k.count, GL_UNSIGNED_BYTE, idx);
        int n = 0, wrong = 0;
        for (int y = 0; y < kH; y++)
            for (int x = 0; x < kW; x++) {
                if (!pixel(x, y)) continue;
                n++;
                wrong += pixel(x, y) != 0xC86432u;
            }
        EXPECT_GT(n, 0) << "mode " << k.mode;
        EXPECT_EQ(wrong, 0) << "mode " << k.mode;
    }
}

// The same smooth triangle issued in each of its six vertex orders (both windings, every
// order the sort by screen y can meet) gives the same picture.
TEST_P(RasterReviewShadingTest, VertexOrderDoesNotChangeThePicture) {
    const float pos[3][2] = {{-0.8f, -0.7f}, {0.9f, -0.2f}, {-0.1f, 0.8f}};
    const uint8_t col[3][3] = {{250, 10, 40}, {20, 240, 90}, {60, 30, 230}};
    const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    std::vector<uint32_t> first;
    for (const auto& o : orders) {
        float v[6];
        uint8_t c[9];
        for (int i = 0; i < 3; i++) {
            v[2 * i] = pos[o[i]][0];
            v[2 * i + 1] = pos[o[i]][1];
            for (int ch = 0; ch < 3; ch++) c[3 * i + ch] = col[o[i]][ch];
        }
        glVertexPointer(ctx, 2, GL_FLOAT, 0, v);
        glColorPointer(ctx, 3, GL_UNSIGNED_BYTE, 0, c);
        std::fill(color.begin(), color.end(), 0u);
        const uint8_t idx[3] = {0, 1, 2};
        glDrawElements(ctx, GL_TRIANGLES, 3, GL_UNSIGNED_BYTE, idx);
        ASSERT_GT(drawn(), 1000);
        if (first.empty()) {
            first = color;
            continue;
        }
        int differ = 0;
        for (size_t i = 0; i < color.size(); i++) differ += (color[i] & 0xFFFFFF) != (first[i] & 0xFFFFFF);
        EXPECT_EQ(differ, 0) << "order " << o[0] << o[1] << o[2];
    }
}

}  // namespace

}  // namespace gl3d
