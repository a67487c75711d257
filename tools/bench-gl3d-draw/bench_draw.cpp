// Triangles and pixels per second of glDrawElements with compiled span routines, for small
// (about 12 pixels), medium (about 400) and screen-sized triangles, for triangles that cover
// the whole target, every span a whole row of 208 pixels ("rows"), and for slivers 2 pixels
// thick whose colour changes from 0 to 255 across them (the rasteriser's interpolants at their
// most extreme); untextured (smooth colour) and textured (modulate, filtered nearest or linear
// with the same filter on both renderers, a 64 x 64 texture or a 256 x 256 one larger than a
// first-level data cache, one texel per pixel), against the same stream drawn by OSMesa in
// the same run. Mesa's driver is chosen by its environment: LP_NUM_THREADS=1 for llvmpipe on
// one thread, GALLIUM_DRIVER=softpipe for softpipe (tools/bench-gl3d-draw/peers runs them all).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "gl3d/context.h"
#include "tools/bench-gl3d-draw/stream.h"

using namespace gl3d;

namespace {

// Triangles of about `area` pixels spread over the target (clip space, w = 1); with `cover`,
// triangles with legs of twice the target's width and height from its corner, which the
// viewport cuts to the whole target; with a negative area, slivers of 150 pixels (2 x 150),
// alternately along x and along y, with a colour that changes from 0 to 255 across them.
TriangleStream make_stream(double area, int count, bool cover = false) {
    TriangleStream s;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0, 1);
    double side = std::sqrt(2 * area);  // right triangle with legs `side`
    for (int i = 0; i < count; i++) {
        float px = (float)(u(rng) * (kBenchW - side)), py = (float)(u(rng) * (kBenchH - side));
        float xs[3] = {px, px + (float)side, px}, ys[3] = {py, py, py + (float)side};
        if (cover) {
            xs[0] = xs[2] = 0, xs[1] = 2 * kBenchW;
            ys[0] = ys[1] = 0, ys[2] = 2 * kBenchH;
        } else if (area < 0) {
            // A sliver 2 pixels thick and 150 long, along x or along y, anywhere on the target.
            float qx = u(rng) * (kBenchW - 152), qy = u(rng) * (kBenchH - 152);
            float a[3] = {0, 150, 0}, b[3] = {0, 1.3f, 2};
            for (int k = 0; k < 3; k++) {
                xs[k] = qx + (i & 1 ? b[k] : a[k]);
                ys[k] = qy + (i & 1 ? a[k] : b[k]);
            }
        }
        for (int k = 0; k < 3; k++) {
            s.position.insert(s.position.end(), {xs[k] / kBenchW * 2 - 1, 1 - ys[k] / kBenchH * 2, 0, 1});
            if (area < 0)   // colour changing as fast as it can across the sliver's width
                s.color.insert(s.color.end(), {(uint8_t)(k == 2 ? 255 : 0), (uint8_t)(k == 1 ? 255 : 0),
                                               (uint8_t)(k == 0 ? 255 : 0), (uint8_t)(255 - 120 * k)});
            else
                s.color.insert(s.color.end(), {(uint8_t)(80 * k + 40), (uint8_t)(200 - 60 * k), (uint8_t)(i * 7), 255});
            s.texCoord.insert(s.texCoord.end(), {xs[k] / 64, ys[k] / 64});
            s.bigTexCoord.insert(s.bigTexCoord.end(), {xs[k] / 256, ys[k] / 256});
            s.index.push_back((uint16_t)(3 * i + k));
        }
    }
    s.pixels = cover ? (double)kBenchW * kBenchH * count : area < 0 ? 150.0 * count : area * count;
    s.texels.resize(64 * 64);
    for (int i = 0; i < 64 * 64; i++) s.texels[i] = (((i >> 3) ^ (i >> 9)) & 1) ? 0xFFE0C080u : 0xFF406080u;
    s.bigTexels.resize(256 * 256);
    uint32_t x = 1;
    for (uint32_t& t : s.bigTexels) t = (x = x * 1664525u + 1013904223u) | 0xFF000000u;
    return s;
}

const TriangleStream& stream(int sizeClass) {
    static TriangleStream small = make_stream(12, 3000), medium = make_stream(400, 300),
                          screen = make_stream(kBenchW * kBenchH / 2.0, 4), rows = make_stream(0, 4, true),
                          slivers = make_stream(-1, 1000);
    return sizeClass == 0 ? small : sizeClass == 1 ? medium : sizeClass == 2 ? screen : sizeClass == 3 ? rows : slivers;
}

void set_rates(benchmark::State& state, const TriangleStream& s) {
    double tris = (double)(s.index.size() / 3);
    state.counters["triangles/s"] = benchmark::Counter(tris * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["pixels/s"] = benchmark::Counter(s.pixels * state.iterations(), benchmark::Counter::kIsRate);
}

// A context drawing into a kBenchW x kBenchH 32-bit colour buffer, with the stream's 64 x 64
// texture (or with `big` its 256 x 256 one) bound and enabled when a filter is given (0 leaves
// texturing off).
struct BenchTarget {
    RenderContext* ctx = nullptr;
    std::vector<uint32_t> color;
    BenchTarget(const TriangleStream& s, GLint filter, bool big = false) : color((size_t)kBenchW * kBenchH, 0) {
        ctx = rcCreateContext(nullptr);
        if (!ctx) return;
        rcSetTargetSize(ctx, kBenchW, kBenchH);
        rcAttachBuffer(ctx, GL_COLOR_BUFFER_BIT, GL_UNSIGNED_INT_8_8_8_8_REV, GL_BGR, color.data(), kBenchW * 4);
        glViewport(ctx, 0, 0, kBenchW, kBenchH);
        if (!filter) return;
        GLuint t;
        glGenTextures(ctx, 1, &t);
        glBindTexture(ctx, GL_TEXTURE_2D, t);
        const GLsizei side = big ? 256 : 64;
        glTexImage2D(ctx, GL_TEXTURE_2D, 0, GL_RGBA, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     big ? s.bigTexels.data() : s.texels.data());
        glTexParameteri(ctx, GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(ctx, GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        glEnable(ctx, GL_TEXTURE_2D);
    }
    ~BenchTarget() {
        if (ctx) rcDestroyContext(ctx);
    }
    // Pixels the last draws left non-black.
    size_t drawn() const {
        size_t n = 0;
        for (uint32_t px : color) n += (px & 0xFFFFFF) != 0;
        return n;
    }
};

void BM_Gl3d(benchmark::State& state) {
    const TriangleStream& s = stream((int)state.range(0));
    const int texture = (int)state.range(1);
    BenchTarget target(s, !texture ? 0 : tex_linear(texture) ? GL_LINEAR : GL_NEAREST, tex_big(texture));
    RenderContext* ctx = target.ctx;
    if (!ctx) {
        state.SkipWithError("no 3D context");
        return;
    }
    if (texture) {
        glEnableClientState(ctx, GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(ctx, 2, GL_FLOAT, 0, tex_big(texture) ? s.bigTexCoord.data() : s.texCoord.data());
    }
    glEnableClientState(ctx, GL_VERTEX_ARRAY);
    glVertexPointer(ctx, 4, GL_FLOAT, 0, s.position.data());
    glEnableClientState(ctx, GL_COLOR_ARRAY);
    glColorPointer(ctx, 4, GL_UNSIGNED_BYTE, 0, s.color.data());
    glDrawElements(ctx, GL_TRIANGLES, (GLsizei)s.index.size(), GL_UNSIGNED_SHORT, s.index.data());
    if (!ctx->pipeline->spanFunction) state.SkipWithError("no span routine for this state");
    else if (target.drawn() == 0) state.SkipWithError("the stream drew nothing");
    const int32_t calls = rcCounters[kStatSpanTriangles];
    for (auto _ : state) {
        glDrawElements(ctx, GL_TRIANGLES, (GLsizei)s.index.size(), GL_UNSIGNED_SHORT, s.index.data());
        benchmark::DoNotOptimize(target.color.data());
    }
    set_rates(state, s);
    // Span routine calls per triangle of the stream (more than 1 where clipping cuts one up).
    state.counters["pieces/triangle"] = (double)(rcCounters[kStatSpanTriangles] - calls) /
                                        ((double)state.iterations() * (double)(s.index.size() / 3));
}

// A textured floor in perspective filling the lower half of the target and receding from
// w = 1 to w = 8, drawn with the perspective hint GL_FASTEST (range 0) or GL_NICEST (1):
// the cost of the perspective subdivision and the pieces it draws per floor.
void BM_Gl3dFloor(benchmark::State& state) {
    const bool nicest = state.range(0) != 0;
    const TriangleStream& s = stream(2);  // for its texels
    BenchTarget target(s, GL_NEAREST);
    RenderContext* ctx = target.ctx;
    if (!ctx) {
        state.SkipWithError("no 3D context");
        return;
    }
    glHint(ctx, GL_PERSPECTIVE_CORRECTION_HINT, nicest ? GL_NICEST : GL_FASTEST);
    const float pos[16] = {-1, -1, 0, 1, 1, -1, 0, 1, -8, 0, 0, 8, 8, 0, 0, 8};
    const float tex[8] = {0, 0, 4, 0, 0, 16, 4, 16};
    const uint8_t col[16] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    const uint16_t idx[6] = {0, 1, 2, 2, 1, 3};
    glEnableClientState(ctx, GL_VERTEX_ARRAY);
    glVertexPointer(ctx, 4, GL_FLOAT, 0, pos);
    glEnableClientState(ctx, GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(ctx, 2, GL_FLOAT, 0, tex);
    glEnableClientState(ctx, GL_COLOR_ARRAY);
    glColorPointer(ctx, 4, GL_UNSIGNED_BYTE, 0, col);
    glDrawElements(ctx, GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, idx);
    const size_t drawn = target.drawn();
    if (!ctx->pipeline->spanFunction) state.SkipWithError("no span routine for this state");
    else if (drawn == 0) state.SkipWithError("the floor drew nothing");
    const int32_t calls = rcCounters[kStatSpanTriangles];
    for (auto _ : state) {
        glDrawElements(ctx, GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, idx);
        benchmark::DoNotOptimize(target.color.data());
    }
    state.counters["pieces/floor"] = (double)(rcCounters[kStatSpanTriangles] - calls) / (double)state.iterations();
    state.counters["pixels/s"] = benchmark::Counter((double)drawn * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Osmesa(benchmark::State& state) {
    const TriangleStream& s = stream((int)state.range(0));
    OsmesaBench* b = osmesa_bench_create(s, (int)state.range(1));
    if (!b) {
        state.SkipWithError("no OSMesa context");
        for (auto _ : state) {
        }
        return;
    }
    osmesa_bench_draw(b);
    for (auto _ : state) osmesa_bench_draw(b);
    set_rates(state, s);
    osmesa_bench_destroy(b);
}

void sizes(benchmark::internal::Benchmark* b) {
    // size: 0 small, 1 medium, 2 screen, 3 rows (whole target), 4 slivers; texture: 0 none,
    // 1 nearest, 2 linear, 3 nearest and 4 linear on the 256 x 256 texture (medium to rows).
    b->ArgNames({"size", "texture"});
    for (int size = 0; size < 5; size++)
        for (int tex = kTexNone; tex <= kTexLinearBig; tex++)
            if (!tex_big(tex) || (size > 0 && size < 4)) b->Args({size, tex});
}

// Wall time: Mesa rasterises on its own threads.
BENCHMARK(BM_Gl3d)->Apply(sizes)->UseRealTime();
BENCHMARK(BM_Osmesa)->Apply(sizes)->UseRealTime();
BENCHMARK(BM_Gl3dFloor)->ArgName("nicest")->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
