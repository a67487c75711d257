// Throughput of the software arithmetic and of the clear, per call.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "gl3d/context.h"
#include "gl3d/matrix.h"
#include "gl3d/softmath.h"

using namespace gl3d;

namespace {

std::vector<SoftFloat> random_values(int n) {
    std::mt19937 rng(1);
    std::vector<SoftFloat> v(n);
    // The fixed seed gives each run the same operands. The first member falls in 100 to 149 and
    // the second in 0x20000000 to 0x3FFFFFFF, so bit 29 is set in each value.
    for (SoftFloat& x : v) x = SoftFloat{100 + (int32_t)(rng() % 50), 0x20000000 + (int32_t)(rng() & 0x1FFFFFFF)};
    return v;
}

void BM_sf_mul(benchmark::State& state) {
    std::vector<SoftFloat> v = random_values(1024);
    size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index at the 1024 values, which works because that is a power of two;
        // the last pair is 1023 with 0.
        benchmark::DoNotOptimize(sf_mul(v[i & 1023], v[(i + 1) & 1023]));
        i++;
    }
}
BENCHMARK(BM_sf_mul);

void BM_sf_add(benchmark::State& state) {
    std::vector<SoftFloat> v = random_values(1024);
    size_t i = 0;
    for (auto _ : state) {
        // Takes the same operand pairs as BM_sf_mul, so the two timings can be compared.
        benchmark::DoNotOptimize(sf_add(v[i & 1023], v[(i + 1) & 1023]));
        i++;
    }
}
BENCHMARK(BM_sf_add);

void BM_sf_recip(benchmark::State& state) {
    std::vector<SoftFloat> v = random_values(1024);
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(sf_recip(v[i++ & 1023]));
}
BENCHMARK(BM_sf_recip);

void BM_v3_normalize(benchmark::State& state) {
    std::mt19937 rng(2);
    std::vector<int32_t> v(3 * 1024);
    // The cast comes before the shift, so the sign is kept and components range from -2^27 to 2^27
    // - 1.
    for (int32_t& x : v) x = (int32_t)rng() >> 4;
    int32_t out[3];
    size_t i = 0;
    for (auto _ : state) {
        v3_normalize(out, &v[3 * (i++ & 1023)]);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_v3_normalize);

void BM_mat_apply_rows(benchmark::State& state) {
    SoftMatrix m;
    std::mt19937 rng(3);
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++) sv_set(m.col[c], r, SoftFloat{120 + (int32_t)(rng() % 10), 0x20000000 + (int32_t)(rng() & 0xFFFFFFF)});
    PreparedMatrix p;
    // Prepared once outside the loop, so only applying the matrix is timed.
    mat_prepare_rows(&p, &m);
    SoftVec4 v = m.col[1];
    BlockVec4 out;
    for (auto _ : state) {
        mat_apply_rows(&out, &p, v);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_mat_apply_rows);

// One colour and depth clear of the demo's 208 x 176 target (32-bit colour, 16-bit depth).
void BM_clear_208x176(benchmark::State& state) {
    RenderContext* ctx = rcCreateContext(nullptr);
    std::vector<uint32_t> color(208 * 176);
    std::vector<uint16_t> depth(208 * 176);
    rcSetTargetSize(ctx, 208, 176);
    // Row strides are in bytes: 208 * 4 = 832 for colour, and 208 * 2 = 416 for depth below.
    rcAttachBuffer(ctx, GL_COLOR_BUFFER_BIT, GL_UNSIGNED_INT_8_8_8_8_REV, GL_BGR, color.data(), 208 * 4);
    rcAttachBuffer(ctx, GL_DEPTH_BUFFER_BIT, GL_UNSIGNED_SHORT, 0, depth.data(), 208 * 2);
    for (auto _ : state) {
        glClear(ctx, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // Makes the compiler treat the cleared memory as observed, so the stores cannot be dropped
        // between iterations.
        benchmark::ClobberMemory();
    }
    // Destroyed while the attached vectors still exist; they are freed only when the function
    // returns.
    rcDestroyContext(ctx);
}
BENCHMARK(BM_clear_208x176);

}  // namespace
