// Fog and colour values handed to the span routine stay within 0..255 at every covered pixel,
// also on slivers, whose planes overshoot the vertex values next to the vertices. A recording
// stand-in routine evaluates the interpolants at every pixel it is given. The red and green
// vertex values are also given to texture unit 0 as s and t (a 256 x 256 texture with nearest
// filtering takes them unscaled and unclamped), so s + 0.5 and t + 0.5 are the red and green
// planes before any clamping: the colour at each pixel must equal that value where it is in
// range and its nearest end where it is not.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "gl3d/span_key_build.h"
#include "tests/gl3d_draw/draw_fixture.h"

using namespace spancc;

namespace gl3d {

namespace {

struct RangeRecord {
    long long pixels = 0, values = 0, outOfRange = 0, farOut = 0, wrongClamp = 0, calls = 0;
};
RangeRecord g_rec;
std::vector<int> g_hits;

constexpr int kRangeSlots[5] = {SI_FOG, SI_RED, SI_GREEN, SI_BLUE, SI_ALPHA};

int64_t clamp_value(int64_t v) { return v < 0 ? 0 : v > 0xFFFFFF ? 0xFFFFFF : v; }

void range_routine(void* frame) {
    const uint32_t* P = reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(frame) + SPAN_FRAME_HEADER_SIZE);
    g_rec.calls++;
    const uint32_t* list = reinterpret_cast<const uint32_t*>((uintptr_t)P[SP_SPAN_LIST]);
    for (uint32_t j = 0; j < P[SP_SPAN_COUNT]; j++) {
        int y = (int)(P[SP_FIRST_Y] + j);
        uint32_t x0 = list[j] & 0xFFFF, n = list[j] >> 16;
        for (uint32_t x = x0; x < x0 + n; x++) {
            auto value = [&](int k) {
                return (int32_t)(P[SP_SLOT_START + k] + j * P[SP_SLOT_DY + k] + x * P[SP_SLOT_DX + k]);
            };
            g_rec.pixels++;
            if (y >= 0 && y < kH && (int)x < kW) g_hits[(size_t)y * kW + x]++;
            for (int k : kRangeSlots) {
                int32_t v = value(k);
                g_rec.values++;
                if (v < 0 || v > 0xFFFFFF) {
                    g_rec.outOfRange++;
                    if (v < -(4096 << 16) || v > ((255 + 4096) << 16)) g_rec.farOut++;
                }
            }
            // Red and green against the unclamped planes carried by s and t.
            for (int c = 0; c < 2; c++) {
                int64_t plain = (int64_t)value(SI_S0 + c) + 0x8000;
                if (value(SI_RED + c) != clamp_value(plain)) g_rec.wrongClamp++;
            }
        }
    }
}

void range_compile(PipelineState* p) {
    SpanKey key;
    std::memset(&key, 0, sizeof(key));
    span_key_build(p, &key);
    uint32_t mask = SPAN_COLOR_SLOTS | 1u << SI_FOG | 1u << SI_S0 | 1u << SI_T0;
    p->activeSlotMask = mask;
    p->activeSlotCount = 0;
    for (int k = 0; k < (int)SPAN_INTERPOLANTS; k++)
        if (mask & (1u << k)) p->activeSlots[p->activeSlotCount++] = (uint8_t)k;
    p->spanFunction = range_routine;
}

struct Vert {
    int32_t x, y;  // 20.12
    uint8_t c[4], fog;
};

class RangeTest : public DrawTest {
protected:
    void SetUp() override {
        DrawTest::SetUp();
        raster_set_span_compiler(range_compile);
        glShadeModel(ctx, GL_SMOOTH);
        glEnable(ctx, GL_FOG);
        GLuint tex = 0;
        glGenTextures(ctx, 1, &tex);
        glBindTexture(ctx, GL_TEXTURE_2D, tex);
        texels.assign(256 * 256, 0x80808080u);
        glTexImage2D(ctx, GL_TEXTURE_2D, 0, GL_RGBA, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glTexParameteri(ctx, GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(ctx, GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glEnable(ctx, GL_TEXTURE_2D);
        ASSERT_EQ(glGetError(ctx), 0u);
        p->keyDirty = 1;
        open_workspace();
        g_rec = RangeRecord{};
        g_hits.assign((size_t)kW * kH, 0);
    }

    void draw(const Vert (&t)[3]) {
        TriangleWorkspace* ws = raster_workspace(p);
        for (int i = 0; i < 3; i++) {
            VertexRecord& v = ws->vtx[i];
            std::memset(&v, 0, sizeof(v));
            v.screenX = t[i].x;
            v.screenY = t[i].y;
            v.flags = kVtxTransformed | kVtxProjected | kVtxFogTexDone | kVtxColorDone;
            v.colorFront = v.colorBack = (uint32_t)t[i].c[0] | (uint32_t)t[i].c[1] << 8 |
                                         (uint32_t)t[i].c[2] << 16 | (uint32_t)t[i].c[3] << 24;
            v.fog = t[i].fog;
            v.texCoord[0][0] = (int32_t)t[i].c[0] << 16;
            v.texCoord[0][1] = (int32_t)t[i].c[1] << 16;
        }
        int32_t area = screen_area(&ws->vtx[0], &ws->vtx[1], &ws->vtx[2]);
        if (area == 0) return;
        uint32_t entry[4] = {0x700, (uint32_t)area, 0x020100, 0x020100};
        draw_triangle(p, entry, 2, 8);
    }

    // What the routine was given for the triangles as they are and for the same triangles in
    // one grey (colour 128, and fog 128 with `greyFog`): every grey value is in range, one
    // call per triangle, so the pixels the routine gets must be the same ones, each as often.
    struct AsGivenAndGrey {
        RangeRecord smooth, grey;
        std::vector<int> smoothHits, greyHits;
    };
    AsGivenAndGrey draw_as_given_and_grey(const std::vector<std::array<Vert, 3>>& tris, bool greyFog) {
        AsGivenAndGrey r;
        for (const auto& t : tris) draw({t[0], t[1], t[2]});
        r.smooth = g_rec;
        r.smoothHits = g_hits;
        g_rec = RangeRecord{};
        g_hits.assign((size_t)kW * kH, 0);
        for (auto t : tris) {
            for (Vert& v : t) {
                std::memset(v.c, 128, 4);
                if (greyFog) v.fog = 128;
            }
            draw({t[0], t[1], t[2]});
        }
        r.grey = g_rec;
        r.greyHits = g_hits;
        return r;
    }

    std::vector<uint32_t> texels;
};

// Random triangles inside the target, half of them slivers (the third vertex within a pixel
// and a half of the line through the other two), with channels often at 0 or 255.
std::vector<std::array<Vert, 3>> random_triangles(int count, uint32_t seed) {
    std::mt19937 rng(seed);
    auto pos = [&](int limit) { return (int32_t)(rng() % (uint32_t)(limit << 12)); };
    auto byte = [&]() -> uint8_t {
        uint32_t r = rng() % 4;
        return r == 0 ? 0 : r == 1 ? 255 : (uint8_t)(rng() & 255);
    };
    std::vector<std::array<Vert, 3>> out;
    for (int i = 0; i < count; i++) {
        std::array<Vert, 3> t{};
        for (int v = 0; v < 3; v++) {
            t[v].x = pos(kW);
            t[v].y = pos(kH);
            for (int c = 0; c < 4; c++) t[v].c[c] = byte();
            t[v].fog = byte();
        }
        if (i & 1) {
            // Sliver: a point on the segment 0-1, moved sideways by up to 1.5 pixels.
            int64_t f = rng() % 4097, dx = t[1].x - t[0].x, dy = t[1].y - t[0].y;
            int64_t len = std::max<int64_t>(1, std::max(std::abs(dx), std::abs(dy)));
            int64_t off = (int64_t)(rng() % 12289) - 6144;
            t[2].x = (int32_t)(t[0].x + dx * f / 4096 - dy * off / len);
            t[2].y = (int32_t)(t[0].y + dy * f / 4096 + dx * off / len);
            t[2].x = std::min(std::max(t[2].x, 0), (kW << 12) - 1);
            t[2].y = std::min(std::max(t[2].y, 0), (kH << 12) - 1);
        }
        out.push_back(t);
    }
    return out;
}

TEST_F(RangeTest, SliversKeepFogAndColourInRangeAndClampExactly) {
    AsGivenAndGrey r = draw_as_given_and_grey(random_triangles(40000, 2026), true);
    const RangeRecord& smooth = r.smooth;
    std::printf("%lld pixels, %lld fog and colour values; %lld out of range (%lld by 4096 levels or more); "
                "%lld clamped wrongly; %lld routine calls against %lld for the grey triangles\n",
                smooth.pixels, smooth.values, smooth.outOfRange, smooth.farOut, smooth.wrongClamp, smooth.calls,
                r.grey.calls);
    EXPECT_GT(smooth.pixels, 1000000);
    EXPECT_EQ(0, smooth.outOfRange);
    EXPECT_EQ(0, smooth.wrongClamp);
    EXPECT_EQ(0, r.grey.outOfRange);
    EXPECT_EQ(smooth.pixels, r.grey.pixels);
    EXPECT_TRUE(r.smoothHits == r.greyHits) << "the clamped draw gave the routine other pixels";
}

// Triangles a few pixels across, each channel of each vertex often 0 or 255 on its own: the
// steepest planes a triangle of whole pixels has, a different one per channel, so that the
// colour values of one span leave the range at different pixels, one channel at a time.
TEST_F(RangeTest, SmallTrianglesKeepEachChannelInRange) {
    std::mt19937 rng(77);
    std::vector<std::array<Vert, 3>> tris;
    for (int i = 0; i < 100000; i++) {
        std::array<Vert, 3> t{};
        int32_t cx = (int32_t)(rng() % (uint32_t)((kW - 8) << 12)), cy = (int32_t)(rng() % (uint32_t)((kH - 8) << 12));
        for (Vert& v : t) {
            v.x = cx + (int32_t)(rng() % (8u << 12));
            v.y = cy + (int32_t)(rng() % (8u << 12));
            for (uint8_t& c : v.c) c = rng() % 3 == 0 ? (uint8_t)(rng() & 255) : rng() & 1 ? 255 : 0;
            v.fog = (uint8_t)(rng() & 255);
        }
        tris.push_back(t);
    }
    AsGivenAndGrey r = draw_as_given_and_grey(tris, false);
    EXPECT_GT(r.smooth.pixels, 300000);
    EXPECT_GT(r.smooth.calls, r.grey.calls) << "no triangle needed its spans clamped";
    EXPECT_EQ(0, r.smooth.outOfRange);
    EXPECT_EQ(0, r.smooth.wrongClamp);
    EXPECT_EQ(r.smooth.pixels, r.grey.pixels);
    EXPECT_TRUE(r.smoothHits == r.greyHits) << "the clamped draw gave the routine other pixels";
}

// One sliver of 63 pixels from the set above, whose red and green planes leave 0..255 at
// covered pixels next to its vertices.
TEST_F(RangeTest, OneSliverClampsAtItsEnds) {
    Vert t[3] = {{0x347b1, 0x7023f, {128, 96, 255, 83}, 27},
                 {0x88596, 0x517a7, {0, 209, 255, 255}, 255},
                 {0x56a55, 0x6239d, {0, 53, 190, 38}, 168}};
    draw(t);
    EXPECT_EQ(63, g_rec.pixels);
    EXPECT_EQ(0, g_rec.outOfRange);
    EXPECT_EQ(0, g_rec.wrongClamp);
}

}  // namespace

}  // namespace gl3d
