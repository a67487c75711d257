// Vertex processing: decomposition, the vertex cache, rejection, culling, clipping, the
// guard band, the fog and colour stages.
#include <cstring>

#include "gl3d/matrix.h"
#include "tests/gl3d_draw/draw_fixture.h"

namespace gl3d {

namespace {

struct V4 {
    float x, y, z, w;
};

class VertexTest : public DrawTest {
protected:
    void SetUp() override {
        DrawTest::SetUp();
        draw_use_source(ctx, SpanSource::Model);  // counts the span routine's calls
        glEnableClientState(ctx, GL_VERTEX_ARRAY);
    }
    void draw(GLenum mode, const std::vector<V4>& v, const std::vector<uint16_t>& idx) {
        verts = v;
        glVertexPointer(ctx, 4, GL_FLOAT, 0, verts.data());
        glDrawElements(ctx, mode, (GLsizei)idx.size(), GL_UNSIGNED_SHORT, idx.data());
        ASSERT_EQ(glGetError(ctx), 0u);
    }
    // The cache record holding index value e after a draw.
    const VertexRecord* record(int e) {
        TriangleWorkspace* ws = raster_workspace(p);
        for (int s = 0; s < kCacheSlots; s++)
            if (ws->vtx[s].element == e) return &ws->vtx[s];
        return nullptr;
    }
    std::vector<V4> verts;
};

const std::vector<V4> kQuad = {{-0.5f, -0.5f, 0, 1}, {0.5f, -0.5f, 0, 1}, {-0.5f, 0.5f, 0, 1}, {0.5f, 0.5f, 0, 1}};

TEST_F(VertexTest, SharedVerticesAreTransformedOnce) {
    int before = counter(15);
    draw(GL_TRIANGLES, kQuad, {0, 1, 2, 2, 1, 3});
    EXPECT_EQ(counter(15) - before, 4);
    EXPECT_EQ(g_spanCalls, 2);
}

TEST_F(VertexTest, PrimitiveDecompositionPerMode) {
    struct Case {
        GLenum mode;
        int count;
        int primitives;
        const char* name;
    } cases[] = {
        {GL_POINTS, 5, 5, "points"},           {GL_LINES, 5, 2, "lines, odd index left over"},
        {GL_LINE_LOOP, 4, 3, "loop not closed"}, {GL_LINE_STRIP, 4, 3, "strip"},
        {GL_TRIANGLES, 7, 2, "triangles"},     {GL_TRIANGLE_STRIP, 6, 4, "triangle strip"},
        {GL_TRIANGLE_FAN, 6, 4, "fan"},
    };
    std::vector<V4> v;
    for (int i = 0; i < 8; i++) v.push_back({-0.8f + 0.2f * i, (i & 1) ? 0.5f : -0.5f, 0, 1});
    std::vector<uint16_t> idx = {0, 1, 2, 3, 4, 5, 6, 7};
    for (const Case& c : cases) {
        int before = counter(3);
        draw(c.mode, v, std::vector<uint16_t>(idx.begin(), idx.begin() + c.count));
        EXPECT_EQ(counter(3) - before, c.primitives) << c.name;
    }
}

TEST_F(VertexTest, StripWindingKeepsEveryTriangleFrontFacing) {
    // A strip of CCW quads: the odd triangles are issued as (i + 1, i, i + 2), so culling
    // back faces keeps all of them.
    std::vector<V4> v;
    for (int i = 0; i < 6; i++) v.push_back({-0.8f + 0.3f * (i / 2), (i & 1) ? -0.5f : 0.5f, 0, 1});
    glEnable(ctx, GL_CULL_FACE);
    int culled = counter(6) + counter(10);
    glFrontFace(ctx, GL_CW);  // the same strip seen as back-facing
    draw(GL_TRIANGLE_STRIP, v, {0, 1, 2, 3, 4, 5});
    EXPECT_EQ(g_spanCalls, 0);
    EXPECT_EQ(counter(6) + counter(10) - culled, 4);
    glFrontFace(ctx, GL_CCW);
    draw(GL_TRIANGLE_STRIP, v, {0, 1, 2, 3, 4, 5});
    EXPECT_EQ(g_spanCalls, 4);
    EXPECT_EQ(counter(6) + counter(10) - culled, 4);
}

TEST_F(VertexTest, DroppedPrimitivesAreCountedByReason) {
    struct Case {
        const char* name;
        std::vector<V4> v;
        std::vector<uint16_t> idx;
        int counterId;
    } cases[] = {
        {"repeated index", kQuad, {0, 1, 1}, 4},
        {"behind the eye", {{0, 0, -2, 1}, {1, 0, -3, 1}, {0, 1, -2, 1}}, {0, 1, 2}, 5},
        {"right of the view volume", {{1.5f, 0, 0, 1}, {2, 0, 0, 1}, {1.5f, 1, 0, 1}}, {0, 1, 2}, 5},
        {"inside the view volume but zero area", {{0, 0.2f, 0, 1}, {0.5f, 0.2f, 0, 1}, {0.9f, 0.2f, 0, 1}}, {0, 1, 2}, 11},
    };
    for (const Case& c : cases) {
        int before = counter(c.counterId), clipped = counter(7), calls = g_spanCalls;
        draw(GL_TRIANGLES, c.v, c.idx);
        EXPECT_EQ(counter(c.counterId) - before, 1) << c.name;
        EXPECT_EQ(counter(7), clipped) << c.name << ": rejected without clipping";
        EXPECT_EQ(g_spanCalls, calls) << c.name;
    }
}

TEST_F(VertexTest, NearPlaneCrossingBecomesTwoFanTriangles) {
    draw_use_source(ctx, SpanSource::Coverage);
    int clipped = counter(7), extra = counter(22), drawn = counter(14);
    // One vertex behind the near plane (z < -w): the clipped polygon has four vertices.
    draw(GL_TRIANGLES, {{-0.5f, -0.5f, 0, 1}, {0.5f, -0.5f, 0, 1}, {0, 0.5f, -3, 1}}, {0, 1, 2});
    EXPECT_EQ(counter(7) - clipped, 1);
    EXPECT_EQ(counter(22) - extra, 2);
    EXPECT_EQ(counter(14) - drawn, 2);
    // The cut runs where z = -w, halfway up: rows of the lower half are covered, rows
    // near the apex are not, and no pixel is covered twice.
    int maxCount = 0, covered = 0;
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            maxCount = std::max(maxCount, coverage(x, y));
            covered += coverage(x, y);
        }
    EXPECT_EQ(maxCount, 1);
    EXPECT_GT(coverage(104, 120), 0);
    EXPECT_EQ(coverage(104, 50), 0);
    // Trapezoid between y = -0.5 and the cut at y = -1/6 in NDC (z = -w one third of the
    // way up), widths 1 and 2/3: area 0.2778 of the 4 square units, 0.0694 of the pixels.
    EXPECT_NEAR(covered, 0.069444 * kW * kH, 0.01 * kW * kH);
}

TEST_F(VertexTest, GuardBandAvoidsClippingAndSpansStayInside) {
    draw_use_source(ctx, SpanSource::Coverage);
    int clipped = counter(7);
    // Three viewport widths sideways: inside the guard band, so not clipped.
    draw(GL_TRIANGLES, {{-3, -0.5f, 0, 1}, {3, -0.5f, 0, 1}, {0, 0.8f, 0, 1}}, {0, 1, 2});
    EXPECT_EQ(counter(7), clipped);
    // The bottom rows of the triangle span the whole width, clamped to 0..207.
    for (int x = 0; x < kW; x++) EXPECT_EQ(coverage(x, 130), 1) << x;
    // Beyond the guard band the primitive is clipped.
    draw(GL_TRIANGLES, {{-6, -0.5f, 0, 1}, {6, -0.5f, 0, 1}, {0, 0.8f, 0, 1}}, {0, 1, 2});
    EXPECT_EQ(counter(7) - clipped, 1);
    for (int x = 0; x < kW; x++) EXPECT_EQ(coverage(x, 130), 2) << x;
}

TEST_F(VertexTest, FarPlaneClipKeepsTheNearPart) {
    draw_use_source(ctx, SpanSource::Coverage);
    int clipped = counter(7);
    draw(GL_TRIANGLES, {{-0.5f, -0.5f, 0, 1}, {0.5f, -0.5f, 0, 1}, {0, 0.5f, 3, 1}}, {0, 1, 2});
    EXPECT_EQ(counter(7) - clipped, 1);
    EXPECT_GT(coverage(104, 120), 0);
    EXPECT_EQ(coverage(104, 50), 0);
}

TEST_F(VertexTest, FogAmountsPerMode) {
    glEnable(ctx, GL_FOG);
    struct Case {
        GLint mode;
        float start, end, density, depth;
        int fog;
    } cases[] = {
        {GL_LINEAR, 40, 120, 1, 80, 127},   {GL_LINEAR, 40, 120, 1, 130, 255}, {GL_LINEAR, 40, 120, 1, 20, 0},
        {GL_LINEAR, 40, 120, 1, 40, 0},     {GL_LINEAR, 40, 120, 1, 120, 255}, {GL_LINEAR, 5, 5, 1, 20, 255},
        {GL_EXP, 0, 1, 0.01f, 100, 161},    {GL_EXP2, 0, 1, 0.01f, 100, 161},  {GL_EXP, 0, 1, 0.5f, 0, 0},
    };
    for (const Case& c : cases) {
        glFogi(ctx, GL_FOG_MODE, c.mode);
        glFogf(ctx, GL_FOG_START, c.start);
        glFogf(ctx, GL_FOG_END, c.end);
        glFogf(ctx, GL_FOG_DENSITY, c.density);
        // w keeps the point inside the view volume; the eye depth is the model-view z.
        draw(GL_POINTS, {{0, 0, -c.depth, 1000}}, {0});
        const VertexRecord* r = record(0);
        ASSERT_NE(r, nullptr);
        // 1 - e^-1 = 0.632 -> 161; the exponential stage is accurate to one step.
        EXPECT_NEAR(r->fog, c.fog, c.mode == GL_LINEAR ? 0 : 1)
            << "mode " << c.mode << " depth " << c.depth;
    }
}

TEST_F(VertexTest, ColourArrayConversion) {
    struct Case {
        GLenum type;
        int size;
        std::vector<uint8_t> bytes;
        uint32_t packed;
    } cases[] = {
        {GL_UNSIGNED_BYTE, 3, {255, 0, 0}, 0xFF0000FFu},
        {GL_UNSIGNED_BYTE, 4, {1, 2, 3, 4}, 0x04030201u},
        {GL_UNSIGNED_BYTE, 1, {9}, 0xFF090909u},
        {GL_UNSIGNED_BYTE, 2, {9, 7}, 0x07090909u},
    };
    glEnableClientState(ctx, GL_COLOR_ARRAY);
    for (const Case& c : cases) {
        glColorPointer(ctx, c.size, c.type, 0, c.bytes.data());
        draw(GL_POINTS, {{0, 0, 0, 1}}, {0});
        ASSERT_NE(record(0), nullptr);
        EXPECT_EQ(record(0)->colorFront, c.packed) << "size " << c.size;
    }
    // Floats go through Q8.24: 1.0 saturates to 255, 0.5 gives 128.
    const float f[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    glColorPointer(ctx, 4, GL_FLOAT, 0, f);
    draw(GL_POINTS, {{0, 0, 0, 1}}, {0});
    EXPECT_EQ(record(0)->colorFront, 0xFF0080FFu);
    // Unsigned shorts: 65535 is just under 1.0.
    const uint16_t s[3] = {65535, 0, 32768};
    glColorPointer(ctx, 3, GL_UNSIGNED_SHORT, 0, s);
    draw(GL_POINTS, {{0, 0, 0, 1}}, {0});
    EXPECT_EQ(record(0)->colorFront, 0xFF8000FFu);
}

TEST_F(VertexTest, ManyPrimitivesFlushTheQueueAndCache) {
    // 300 separate triangles with 900 distinct vertices overflow both the 64-slot cache and
    // the 128-entry queue; every triangle must still be drawn once.
    draw_use_source(ctx, SpanSource::Coverage);
    std::vector<V4> v;
    std::vector<uint16_t> idx;
    for (int i = 0; i < 300; i++) {
        float x = -0.95f + 0.1f * (i % 20), y = -0.9f + 0.12f * (i / 20);
        v.push_back({x, y, 0, 1});
        v.push_back({x + 0.08f, y, 0, 1});
        v.push_back({x, y + 0.1f, 0, 1});
        for (int k = 0; k < 3; k++) idx.push_back((uint16_t)(3 * i + k));
    }
    int drawn = counter(14), transformed = counter(15);
    draw(GL_TRIANGLES, v, idx);
    EXPECT_EQ(counter(14) - drawn, 300);
    EXPECT_EQ(counter(15) - transformed, 900);
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) ASSERT_LE(coverage(x, y), 1);
}

}  // namespace

namespace {

TEST_F(VertexTest, ManyPointsOnFewVerticesFillTheQueue) {
    // Two cached vertices drawn 150 times each: the queue fills without the cache filling,
    // so the queue's own flush rule must make room for every point.
    draw_use_source(ctx, SpanSource::Coverage);
    std::vector<uint16_t> idx;
    for (int i = 0; i < 300; i++) idx.push_back((uint16_t)(i & 1));
    draw(GL_POINTS, {{-0.5f, 0, 0, 1}, {0.5f, 0, 0, 1}}, idx);
    int total = 0, pixels = 0, maxCount = 0;
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            total += coverage(x, y);
            pixels += coverage(x, y) != 0;
            maxCount = std::max(maxCount, coverage(x, y));
        }
    EXPECT_EQ(total, 300);
    EXPECT_EQ(pixels, 2);
    EXPECT_EQ(maxCount, 150);
}

TEST_F(VertexTest, CacheHitAfterAFlushKeepsItsSlotForThePrimitive) {
    // 22 triangles of distinct vertices fill the 64 slots (highest first) and flush in the
    // last one, which takes slots 63 and 62 again. Vertex 2 still sits in slot 61, now free:
    // the next triangle finds it there, and its new vertices must not be put in that slot.
    draw_use_source(ctx, SpanSource::Coverage);
    std::vector<V4> v;
    std::vector<uint16_t> idx;
    for (int i = 0; i < 22; i++) {
        float x = -0.9f + 0.16f * (i % 11), y = -0.9f + 0.2f * (i / 11);
        v.push_back({x, y, 0, 1});
        v.push_back({x + 0.12f, y, 0, 1});
        v.push_back({x, y + 0.15f, 0, 1});
        for (int k = 0; k < 3; k++) idx.push_back((uint16_t)(3 * i + k));
    }
    v.push_back({0.5f, 0.5f, 0, 1});
    v.push_back({0.5f, 0.9f, 0, 1});
    for (uint16_t k : {2, 66, 67}) idx.push_back(k);
    int drawn = counter(14), transformed = counter(15), flat = counter(11);
    draw(GL_TRIANGLES, v, idx);
    EXPECT_EQ(counter(15) - transformed, 68);
    EXPECT_EQ(counter(11), flat);
    EXPECT_EQ(counter(14) - drawn, 23);
}

}  // namespace

namespace {

TEST(FetchAttribute, EveryTypeAndSize) {
    // Components 0..3 of one element; missing y, z read as 0 and a missing w as 1.
    struct Case {
        int typeCode;  // 0 byte, 1 ubyte, 2 short, 3 ushort, 4 int, 5 uint, 6 float
        int size;
        std::vector<uint8_t> bytes;
        float expect[4];
    } cases[] = {
        {0, 1, {0x80}, {-128, 0, 0, 1}},
        {1, 2, {255, 1}, {255, 1, 0, 1}},
        {2, 3, {0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00}, {-32768, 32767, 0, 1}},
        {3, 4, {0xFF, 0xFF, 0x00, 0x80, 0x03, 0x00, 0x00, 0x00}, {65535, 32768, 3, 0}},
        {4, 2, {0x00, 0x00, 0x00, 0x80, 0xFB, 0xFF, 0xFF, 0xFF}, {-2147483648.0f, -5, 0, 1}},
        {5, 1, {0xFF, 0xFF, 0xFF, 0xFF}, {4294967295.0f, 0, 0, 1}},
        {6, 3, {0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x00, 0xC1, 0x00, 0x00, 0x00, 0x00}, {1.5f, -8, 0, 1}},
    };
    for (const Case& c : cases) {
        SoftVec4 v;
        fetch_attribute(&v, c.bytes.data(), c.typeCode, c.size);
        for (int i = 0; i < 4; i++)
            EXPECT_FLOAT_EQ(sf_to_float(sv_get(v, i)), c.expect[i]) << "type " << c.typeCode << " component " << i;
    }
    // Unsigned values: exponent 158 - leading zeros, top bit moved to bit 29 (not normalised
    // to the type's range).
    const uint8_t ub = 255;
    const uint32_t ui = 0xFFFFFFFFu;
    SoftVec4 v;
    fetch_attribute(&v, &ub, 1, 1);
    EXPECT_EQ(sv_get(v, 0).e, 134);
    EXPECT_EQ(sv_get(v, 0).m, 255 << 22);
    fetch_attribute(&v, &ui, 5, 1);
    EXPECT_EQ(sv_get(v, 0).e, 158);
    EXPECT_EQ(sv_get(v, 0).m, 0x3FFFFFFF);
}

}  // namespace

namespace {

BlockVec4 clip_pos(float x, float y, float z, float w) {
    const float f[4] = {x, y, z, w};
    uint32_t bits[4];
    std::memcpy(bits, f, sizeof(bits));
    return bv_from_ieee(bits, 4, 4);
}

TEST(ClipOutcode, PlanesAndGuardBand) {
    struct Case {
        float x, y, z, w;
        uint16_t code;
    } cases[] = {
        {0, 0, 0, 1, 0},
        {0.5f, -0.5f, 1, 1, 0},        // on the far plane: inside
        {0, 0, -2, 1, 0x001},          // near
        {0, 0, 2, 1, 0x002},           // far
        {3, 0, 0, 1, 0x080},           // right of the view volume, inside the guard band
        {5, 0, 0, 1, 0x088},           // and beyond the guard band
        {-5, 0, 0, 1, 0x044},
        {0, -3, 0, 1, 0x100},
        {0, 4.5f, 0, 1, 0x220},
        {-6, 6, -2, 1, 0x265},
        {0, 0, 0, 0, 0x3FF},           // all mantissas zero
    };
    for (const Case& c : cases)
        EXPECT_EQ(clip_outcode(clip_pos(c.x, c.y, c.z, c.w)), c.code)
            << c.x << " " << c.y << " " << c.z << " " << c.w;
}

TEST_F(DrawTest, ProjectionTo20_12) {
    // Pixel centres carry +0.5; rows count from the top; depth maps -1..1 to the depth range.
    // Screen positions have 1/16-pixel steps (256 in 20.12), and the reciprocal of w comes from
    // below, so an exact position may land one step short.
    const ViewportTransform& t = p->viewportXform;
    struct Case {
        float x, y, z, w;
        double px, py, zNdc;
    } cases[] = {
        {0, 0, 0, 1, 104.5, 88.5, 0},        {0.5f, 0.5f, 0.5f, 1, 156.5, 44.5, 0.5},
        {-1, -1, -1, 1, 0.5, 176.5, -1},      {3, -2, 2, 4, 182.5, 132.5, 0.5},
        {-3.5f, 3.5f, 0, 1, -259.5, -219.5, 0},
    };
    for (const Case& c : cases) {
        VertexRecord r{};
        r.clip = clip_pos(c.x, c.y, c.z, c.w);
        project_vertex(p, &r);
        EXPECT_NEAR(r.screenX, c.px * 4096, 256) << c.x;
        EXPECT_NEAR(r.screenY, c.py * 4096, 256) << c.y;
        EXPECT_NEAR(r.screenZ, t.depthCenter + c.zNdc * t.depthHalfRange, 4) << c.z;
        EXPECT_TRUE(r.flags & kVtxProjected);
    }
}

}  // namespace

namespace {

TEST_F(VertexTest, TextureCoordinateStage) {
    glEnable(ctx, GL_TEXTURE_2D);
    const float f[2] = {0.25f, -0.5f};
    const int16_t s[2] = {3, -2};
    const int16_t s1[1] = {127};
    struct Case {
        const char* name;
        GLint size;
        GLenum type;
        const void* data;  // null: array off
        bool halve;        // texture matrix scale 0.5 and translate (0.5, 0.25)
        int32_t s, t;      // Q8.24
    } cases[] = {
        {"float", 2, GL_FLOAT, f, false, 1 << 22, -(1 << 23)},
        {"short", 2, GL_SHORT, s, false, 3 << 24, -(2 << 24)},
        {"short, one component", 1, GL_SHORT, s1, false, 127 << 24, 0},
        {"float through the matrix", 2, GL_FLOAT, f, true, (1 << 23) + (1 << 21), 0},
        {"short through the matrix", 2, GL_SHORT, s, true, (3 << 23) + (1 << 23), -(1 << 24) + (1 << 22)},
        {"array off: the matrix's translation", 2, GL_FLOAT, nullptr, true, 1 << 23, 1 << 22},
    };
    for (const Case& c : cases) {
        glMatrixMode(ctx, GL_TEXTURE);
        glLoadIdentity(ctx);
        if (c.halve) {
            glTranslatef(ctx, 0.5f, 0.25f, 0);
            glScalef(ctx, 0.5f, 0.5f, 1);
        }
        glMatrixMode(ctx, GL_MODELVIEW);
        if (c.data) {
            glEnableClientState(ctx, GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(ctx, c.size, c.type, 0, c.data);
        } else {
            glDisableClientState(ctx, GL_TEXTURE_COORD_ARRAY);
        }
        draw(GL_POINTS, {{0, 0, 0, 1}}, {0});
        const VertexRecord* r = record(0);
        ASSERT_NE(r, nullptr);
        EXPECT_NEAR(r->texCoord[0][0], c.s, 256) << c.name;
        EXPECT_NEAR(r->texCoord[0][1], c.t, 256) << c.name;
    }
}

}  // namespace

namespace {

// Whether the centre of pixel (px, py) sees the clip-space triangle inside the near and far
// planes: the point b0 P0 + b1 P1 + b2 P2 (b >= 0, sum 1) that projects there, with w > 0 and
// -w <= z <= w.
bool reference_covers(const std::vector<V4>& v, int px, int py) {
    double X = (px + 0.5) / 104.0 - 1, Y = 1 - (py + 0.5) / 88.0;
    double m[3][3], rhs[3] = {0, 0, 1};
    for (int i = 0; i < 3; i++) {
        m[0][i] = v[i].x - X * v[i].w;
        m[1][i] = v[i].y - Y * v[i].w;
        m[2][i] = 1;
    }
    auto det = [](double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    double d = det(m);
    if (d == 0) return false;
    double b[3], x = 0, z = 0, w = 0;
    for (int c = 0; c < 3; c++) {
        double t[3][3];
        std::memcpy(t, m, sizeof(t));
        for (int r = 0; r < 3; r++) t[r][c] = rhs[r];
        b[c] = det(t) / d;
        if (b[c] < 0) return false;
    }
    for (int i = 0; i < 3; i++) {
        x += b[i] * v[i].x;
        z += b[i] * v[i].z;
        w += b[i] * v[i].w;
    }
    (void)x;
    return w > 0 && z >= -w && z <= w;
}

TEST_F(VertexTest, ClippedTrianglesCoverWhatTheyShow) {
    draw_use_source(ctx, SpanSource::Coverage);
    struct Case {
        const char* name;
        std::vector<V4> v;
    } cases[] = {
        {"near plane", {{-0.5f, -0.5f, 0, 1}, {0.5f, -0.5f, 0, 1}, {0, 0.5f, -3, 1}}},
        {"far plane", {{-0.5f, -0.5f, 0, 1}, {0.5f, -0.5f, 0, 1}, {0, 0.5f, 3, 1}}},
        {"near and far", {{-0.5f, -0.5f, -3, 1}, {0.5f, -0.5f, 3, 1}, {0, 0.5f, 0, 1}}},
        {"guard band on both sides", {{-6, -0.5f, 0, 1}, {6, -0.5f, 0, 1}, {0, 0.8f, 0, 1}}},
        {"guard band and near plane", {{-10, -0.8f, 0, 1}, {10, -0.8f, 0, 1}, {0, 0.9f, -5, 1}}},
        {"guard band top and bottom", {{-0.6f, -9, 0, 1}, {0.7f, 0, 0, 1}, {-0.6f, 9, 0, 1}}},
        {"a vertex behind the eye", {{-0.5f, -0.5f, 0, 1}, {0.5f, -0.5f, 0, 1}, {0, 0.6f, -1.5f, -0.5f}}},
        {"large w", {{-500, -500, 0, 1000}, {500, -500, 0, 1000}, {0, 500, -3000, 1000}}},
    };
    for (const Case& c : cases) {
        clear_coverage();
        draw(GL_TRIANGLES, c.v, {0, 1, 2});
        int expected = 0, mismatched = 0, maxCount = 0;
        for (int y = 0; y < kH; y++)
            for (int x = 0; x < kW; x++) {
                bool in = reference_covers(c.v, x, y);
                expected += in;
                mismatched += in != (coverage(x, y) > 0);
                maxCount = std::max(maxCount, coverage(x, y));
            }
        EXPECT_GT(expected, 500) << c.name;
        EXPECT_LE(maxCount, 1) << c.name;
        // Only pixel centres within a hair of an edge may differ (screen positions have
        // 1/16-pixel steps): a handful along edges hundreds of pixels long.
        EXPECT_LE(mismatched, 16) << c.name << ": " << expected << " pixels expected";
    }
}

}  // namespace

namespace {

TEST_F(VertexTest, LineCrossingTheNearPlaneKeepsItsVisiblePart) {
    // From x = -0.5 (column 52) at z = 0 to x = 0.5 at z = -3: z = -w a third of the way, at
    // x = -1/6 (column 86).
    draw_use_source(ctx, SpanSource::Coverage);
    int clipped = counter(7);
    draw(GL_LINES, {{-0.5f, 0.1f, 0, 1}, {0.5f, 0.1f, -3, 1}}, {0, 1});
    EXPECT_EQ(counter(7) - clipped, 1);
    int first = kW, last = -1;
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++)
            if (coverage(x, y)) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    EXPECT_NEAR(first, 52, 1);
    EXPECT_NEAR(last, 86, 1);
}

}  // namespace

namespace {

TEST_F(VertexTest, QueueEntryWords) {
    // The queue keeps its words after the flush at the end of the draw.
    struct Case {
        const char* name;
        GLenum mode;
        std::vector<V4> v;
        std::vector<uint32_t> word0;
        int32_t area;  // of the first entry: 4 x the triangle's area in pixels, negative for CCW
    } cases[] = {
        {"counter-clockwise triangle", GL_TRIANGLES, {{-0.5f, -0.5f, 0, 1}, {0.5f, -0.5f, 0, 1}, {-0.5f, 0.5f, 0, 1}},
         {0x700}, -2 * 104 * 88},
        {"clockwise triangle", GL_TRIANGLES, {{-0.5f, -0.5f, 0, 1}, {-0.5f, 0.5f, 0, 1}, {0.5f, -0.5f, 0, 1}},
         {0x780}, 2 * 104 * 88},
        {"near-clipped triangle", GL_TRIANGLES, {{-0.5f, -0.5f, 0, 1}, {0.5f, -0.5f, 0, 1}, {0, 0.5f, -3, 1}},
         {0x310, 0x610}, 0},
        {"line", GL_LINES, {{-0.5f, 0, 0, 1}, {0.5f, 0, 0, 1}}, {0x700}, 0},
        {"near-clipped line", GL_LINES, {{-0.5f, 0, 0, 1}, {0.5f, 0, -3, 1}}, {0x710}, 0},
    };
    draw(GL_POINTS, {{0, 0, 0, 1}}, {0});  // opens the workspace where the draws find it
    for (const Case& c : cases) {
        TriangleWorkspace* ws = raster_workspace(p);
        std::memset(ws->queue, 0xEE, sizeof(ws->queue));
        std::vector<uint16_t> idx = {0, 1, 2};
        idx.resize(c.v.size());
        draw(c.mode, c.v, idx);
        ws = raster_workspace(p);
        for (size_t i = 0; i < c.word0.size(); i++) {
            const uint32_t* e = ws->queue + 4 * i;
            EXPECT_EQ(e[0], c.word0[i]) << c.name << " entry " << i;
            if (c.area) {
                EXPECT_NEAR((int32_t)e[1], c.area, 64) << c.name;
            } else if (c.mode == GL_LINES) {
                EXPECT_EQ(e[1], 0u) << c.name;
            }
        }
        EXPECT_EQ(ws->queue[4 * c.word0.size()], 0xEEEEEEEEu) << c.name << ": no further entry";
        // Word 2 names the source primitive's slots.
        uint32_t srcSlots = ws->queue[2];
        for (int k = 0; k < (int)c.v.size(); k++)
            EXPECT_EQ(ws->vtx[(srcSlots >> (8 * k)) & 255].element, k) << c.name;
    }
}

}  // namespace

namespace {

TEST_F(VertexTest, CullingBeforeClipping) {
    // Culling by the clip-space orientation comes before clipping: a culled triangle that
    // crosses the near plane is never clipped.
    glEnable(ctx, GL_CULL_FACE);
    const std::vector<V4> ccw = {{-0.5f, -0.5f, 0, 1}, {0.5f, -0.5f, 0, 1}, {0, 0.5f, 0, 1}};
    const std::vector<V4> cw = {{-0.5f, -0.5f, 0, 1}, {0, 0.5f, 0, 1}, {0.5f, -0.5f, 0, 1}};
    const std::vector<V4> cwNear = {{-0.5f, -0.5f, 0, 1}, {0, 0.5f, -3, 1}, {0.5f, -0.5f, 0, 1}};
    const std::vector<V4> ccwNear = {{-0.5f, -0.5f, 0, 1}, {0.5f, -0.5f, 0, 1}, {0, 0.5f, -3, 1}};
    struct Case {
        const char* name;
        GLenum cullFace;
        const std::vector<V4>* v;
        int culled, clipped, calls;
    } cases[] = {
        {"front face kept", GL_BACK, &ccw, 0, 0, 1},
        {"back face culled", GL_BACK, &cw, 1, 0, 0},
        {"back face across the near plane", GL_BACK, &cwNear, 1, 0, 0},
        {"front face across the near plane", GL_BACK, &ccwNear, 0, 1, 2},
        {"front faces culled", GL_FRONT, &ccw, 1, 0, 0},
        {"back face kept when culling fronts", GL_FRONT, &cw, 0, 0, 1},
    };
    for (const Case& c : cases) {
        glCullFace(ctx, c.cullFace);
        int culled = counter(6), clipped = counter(7);
        g_spanCalls = 0;
        draw(GL_TRIANGLES, *c.v, {0, 1, 2});
        EXPECT_EQ(counter(6) - culled, c.culled) << c.name;
        EXPECT_EQ(counter(7) - clipped, c.clipped) << c.name;
        EXPECT_EQ(g_spanCalls, c.calls) << c.name;
    }
}

}  // namespace

namespace {

TEST_F(VertexTest, ClippedVertexFarBeyondTheFarPlaneSaturatesItsDepth) {
    // Clipping this triangle, whose corners lie at very different scales, leaves a new vertex
    // at z/w = 3.7 with a w mantissa above 2^28, which is therefore not pulled back to z <= w.
    // Its window depth (depth centre + 3.7 half ranges) is beyond the 32-bit range: it must
    // saturate to the largest depth instead of wrapping to a depth in front of the near plane.
    glEnable(ctx, GL_DEPTH_TEST);
    draw(GL_TRIANGLES, {{0, 1e6f, 0, 0.001f}, {0.001f, -1000, 0, 0.001f}, {-4, -4, 1e6f, 1}}, {0, 1, 2});
    const ViewportTransform& t = p->viewportXform;
    const int32_t farDepth = t.depthCenter + t.depthHalfRange;
    TriangleWorkspace* ws = raster_workspace(p);
    int beyond = 0;
    for (int s = 0; s < kCacheSlots; s++) {
        const VertexRecord& r = ws->vtx[s];
        if (r.element != -1 || !(r.flags & kVtxGenerated) || !(r.flags & kVtxProjected)) continue;
        int64_t z = r.clip.m[2], w = r.clip.m[3];
        if (z > w) {
            EXPECT_GE(r.screenZ, farDepth) << "slot " << s << ": z " << z << ", w " << w;
        }
        if (w > (1 << 28) && z > 3 * w) {
            beyond++;
            EXPECT_EQ(r.screenZ, INT32_MAX) << "slot " << s;
        }
    }
    ASSERT_EQ(beyond, 1) << "the clipped vertex beyond the far plane";
}

}  // namespace

namespace {

TEST_F(VertexTest, SixteenBitArraysAtOddAddressesAndStrides) {
    // Interleaved elements of 11 bytes from an odd address: GL_SHORT (x, y) position, GL_SHORT
    // (s, t) texture coordinates and a GL_UNSIGNED_SHORT grey level, none of them aligned.
    struct Elem {
        int16_t x, y, s, t;
        uint16_t grey;
    } elems[3] = {{-30, -20, 3, -2, 65535}, {25, -20, -7, 5, 32768}, {0, 40, 127, -128, 256}};
    constexpr int kStride = 11;
    std::vector<uint8_t> bytes(1 + 3 * kStride, 0);
    uint8_t* base = bytes.data() + 1;
    for (int i = 0; i < 3; i++) {
        std::memcpy(base + i * kStride, &elems[i].x, 2);
        std::memcpy(base + i * kStride + 2, &elems[i].y, 2);
        std::memcpy(base + i * kStride + 5, &elems[i].s, 2);
        std::memcpy(base + i * kStride + 7, &elems[i].t, 2);
        std::memcpy(base + i * kStride + 9, &elems[i].grey, 2);
    }
    glMatrixMode(ctx, GL_MODELVIEW);
    glScalef(ctx, 1.0f / 64, 1.0f / 64, 1);
    glEnable(ctx, GL_TEXTURE_2D);
    glEnableClientState(ctx, GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(ctx, GL_COLOR_ARRAY);
    glVertexPointer(ctx, 2, GL_SHORT, kStride, base);
    glTexCoordPointer(ctx, 2, GL_SHORT, kStride, base + 5);
    glColorPointer(ctx, 1, GL_UNSIGNED_SHORT, kStride, base + 9);
    const uint16_t idx[3] = {0, 1, 2};
    glDrawElements(ctx, GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, idx);
    ASSERT_EQ(glGetError(ctx), 0u);
    EXPECT_EQ(g_spanCalls, 1);
    const uint32_t grey[3] = {0xFFFFFFFFu, 0xFF808080u, 0xFF010101u};
    for (int i = 0; i < 3; i++) {
        const VertexRecord* r = record(i);
        ASSERT_NE(r, nullptr) << i;
        EXPECT_EQ(sf_to_float(sv_get(r->object, 0)), elems[i].x) << i;
        EXPECT_EQ(sf_to_float(sv_get(r->object, 1)), elems[i].y) << i;
        EXPECT_EQ(r->texCoord[0][0], elems[i].s * (1 << 24)) << i;
        EXPECT_EQ(r->texCoord[0][1], elems[i].t * (1 << 24)) << i;
        EXPECT_EQ(r->colorFront, grey[i]) << i;
    }
    // Each component read on its own, from an odd address.
    SoftVec4 v;
    fetch_attribute(&v, base + kStride, 2, 2);
    EXPECT_EQ(sf_to_float(sv_get(v, 0)), 25.0f);
    EXPECT_EQ(sf_to_float(sv_get(v, 1)), -20.0f);
    fetch_attribute(&v, base + 2 * kStride + 9, 3, 1);
    EXPECT_EQ(sf_to_float(sv_get(v, 0)), 256.0f);
}

// Positions of four floats through identity matrices are fetched and transformed in one step;
// the record and the clip position must be those of the fetch followed by the transform.
TEST_F(VertexTest, FourFloatsThroughTheIdentityAsFetchThenTransform) {
    const float inf = 1.0f / 0.0f;
    const V4 cases[] = {
        {0.25f, -0.5f, 0, 1},           // zero component
        {-3.5f, 7.0f, 1.5f, 2.0f},      // one exponent each
        {1e30f, 1e-30f, -1e20f, 1},     // exponents far apart: shifts beyond 31
        {1e-40f, 0.5f, -1e-41f, 1},     // subnormals read as zero
        {inf, -inf, 0.5f, 1},           // saturated components
        {0, 0, 0, 0},                   // all zero
        {-0.0f, 5e-39f, 3.0f, -1.0f},   // negative zero, negative w
    };
    for (const V4& c : cases) {
        draw(GL_POINTS, {c}, {0});
        ASSERT_EQ(p->mvpRows.classMask, kIdentityClassMask);
        const VertexRecord* r = record(0);
        ASSERT_NE(r, nullptr);
        SoftVec4 object;
        fetch_attribute(&object, &c, 6, 4);
        BlockVec4 clip;
        mat_apply_rows(&clip, &p->mvpRows, object);
        EXPECT_EQ(r->object.e, object.e) << c.x << " " << c.y << " " << c.z << " " << c.w;
        EXPECT_EQ(r->clip.e, clip.e) << c.x << " " << c.y << " " << c.z << " " << c.w;
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(r->object.m[i], object.m[i]) << "component " << i << " of " << c.x << " " << c.y;
            EXPECT_EQ(r->clip.m[i], clip.m[i]) << "component " << i << " of " << c.x << " " << c.y;
        }
    }
}

// The screen area is the determinant of two edges times 2^9 / 2^32, rounded toward zero, both
// where the edges' coordinate differences fit in 32 bits and where they do not.
TEST(ScreenArea, DeterminantWithinAndBeyond32BitDifferences) {
    struct Case {
        int32_t x0, y0, x1, y1, x2, y2;
        int32_t area;
        const char* name;
    } cases[] = {
        {0, 0, 4096, 0, 0, 4096, 2, "a pixel's half: 2 units of 1/4 pixel"},
        {0, 0, 0, 4096, 4096, 0, -2, "the other way round"},
        {4096, 4096, 4096, 4096 + 100, 4096 + 81, 4096, 0, "negative, below one unit: toward zero"},
        {0, 0, 0, 0, 12345, 678, 0, "two vertices alike"},
        {-(1 << 30), 0, (1 << 30) - 1, 0, 0, 1 << 20, 268435455, "differences just within 32 bits"},
        {INT32_MIN, 0, INT32_MAX, 0, 0, 1 << 12, 2097151, "x differences beyond 32 bits"},
        {0, INT32_MAX, 1 << 12, INT32_MIN, 0, INT32_MIN, -2097151, "y differences beyond 32 bits"},
        {INT32_MAX, 0, INT32_MIN, 0, INT32_MAX, 1 << 12, -2097151, "beyond, negative"},
    };
    for (const Case& c : cases) {
        VertexRecord v[3]{};
        v[0].screenX = c.x0, v[0].screenY = c.y0;
        v[1].screenX = c.x1, v[1].screenY = c.y1;
        v[2].screenX = c.x2, v[2].screenY = c.y2;
        EXPECT_EQ(screen_area(&v[0], &v[1], &v[2]), c.area) << c.name;
    }
}

// Index lists of 16- and 32-bit indices starting at an odd address name the same vertices as
// aligned ones.
TEST_F(VertexTest, IndexListsAtOddAddresses) {
    verts = kQuad;
    glVertexPointer(ctx, 4, GL_FLOAT, 0, verts.data());
    const uint32_t want[6] = {3, 1, 2, 0, 2, 1};
    for (GLenum type : {GL_UNSIGNED_SHORT, GL_UNSIGNED_INT}) {
        const int size = type == GL_UNSIGNED_SHORT ? 2 : 4;
        std::vector<uint8_t> bytes(1 + 6 * size, 0);
        for (int i = 0; i < 6; i++) std::memcpy(bytes.data() + 1 + i * size, &want[i], (size_t)size);
        g_spanCalls = 0;
        glDrawElements(ctx, GL_TRIANGLES, 6, type, bytes.data() + 1);
        ASSERT_EQ(glGetError(ctx), 0u) << type;
        EXPECT_EQ(g_spanCalls, 2) << type;
        for (int e = 0; e < 4; e++) {
            const VertexRecord* r = record(e);
            ASSERT_NE(r, nullptr) << type << " element " << e;
            EXPECT_EQ(sf_to_float(sv_get(r->object, 0)), kQuad[e].x) << type << " element " << e;
            EXPECT_EQ(sf_to_float(sv_get(r->object, 1)), kQuad[e].y) << type << " element " << e;
        }
    }
}

}  // namespace

}  // namespace gl3d
