// Software arithmetic: exact results where the format fixes them, and accuracy against
// double precision on many random inputs.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>

#include "gl3d/softmath.h"

namespace gl3d {

namespace {

// Checks the SoftFloat, block vector, fixed-point and colour helpers, first on words that the
// format fixes exactly and then on seeded random input against double arithmetic. val turns a
// SoftFloat into a double without loss, since a 32-bit mantissa fits a double, so an error seen in
// a comparison comes from the routine under test. Random operands come from random_sf, and
// normalised checks that a result kept the form in which exponent 0 means zero. The generators
// have fixed seeds, so a failure can be repeated.
double val(SoftFloat x) { return std::ldexp((double)x.m, x.e - 156); }

// A random normalised SoftFloat with exponent in [lo, hi].
SoftFloat random_sf(std::mt19937& rng, int lo, int hi) {
    // Mantissas from 0x20000000 to 0x3FFFFFFF stand for 1.0 up to just under 2.0, and the sign is
    // drawn apart. lo must be above 0, because exponent 0 is kept for zero and a value drawn with
    // it would fail normalised.
    std::uniform_int_distribution<int> ed(lo, hi);
    std::uniform_int_distribution<int32_t> md(0x20000000, 0x3FFFFFFF);
    int32_t m = md(rng);
    if (rng() & 1) m = -m;
    return SoftFloat{ed(rng), m};
}

bool normalised(SoftFloat x) {
    if (x.e == 0) return x.m == 0;
    // Negating as unsigned keeps INT_MIN defined. The range is the same for both signs, so
    // -0x20000000 passes and -0x40000000 does not.
    uint32_t a = x.m < 0 ? 0u - (uint32_t)x.m : (uint32_t)x.m;
    return a >= 0x20000000u && a < 0x40000000u;
}

uint32_t bits_of(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Evaluates x once and compares both words, so an equal value in another form still fails.
// Mantissas are cast to int32_t, which lets -0x20000000 be written as 0xE0000000.
#define EXPECT_SF(x, E, M)                       \
    do {                                         \
        SoftFloat _v = (x);                      \
        EXPECT_EQ(_v.e, (int32_t)(E)) << #x;     \
        EXPECT_EQ(_v.m, (int32_t)(M)) << #x;     \
    } while (0)

TEST(Gl3dSoftFloat, ConversionsGiveTheListedValues) {
    EXPECT_SF(sf_from_fixed(1, 0), 127, 0x20000000);
    EXPECT_SF(sf_from_fixed(-2, 0), 128, 0xE0000000);
    EXPECT_SF(sf_from_fixed(65536, 16), 127, 0x20000000);
    EXPECT_SF(sf_from_fixed(0, 7), 0, 0);
    EXPECT_SF(sf_from_fixed(INT_MIN, 0), 158, 0xE0000000);
    EXPECT_SF(sf_from_ieee(bits_of(1.0f)), 127, 0x20000000);
    EXPECT_SF(sf_from_ieee(bits_of(-1.0f)), 127, 0xE0000000);
    EXPECT_SF(sf_from_ieee(bits_of(2.0f)), 128, 0x20000000);
    EXPECT_SF(sf_from_ieee(bits_of(0.5f)), 126, 0x20000000);
    EXPECT_SF(sf_from_ieee(0x00000001u), 0, 0);  // denormal
    // Infinity becomes the largest SoftFloat, and converting that back gives the largest finite
    // float, so infinity does not survive the round trip.
    EXPECT_SF(sf_from_ieee(bits_of(INFINITY)), 255, 0x3FFFFFFF);
    EXPECT_SF(sf_from_ieee(bits_of(-INFINITY)), 255, 0xC0000001);
    EXPECT_EQ(sf_to_ieee(SoftFloat{255, 0x3FFFFFFF}), 0x7F7FFFFFu);
    EXPECT_EQ(sf_to_ieee(SoftFloat{255, (int32_t)0xC0000001}), 0xFF7FFFFFu);
    EXPECT_EQ(sf_to_ieee(kSfZero), 0u);
    EXPECT_EQ(sf_to_fixed(kSfOne, 16), 65536);
    // Conversion rounds down, not towards zero: -1.5 gives -2. Values beyond the int range stop at
    // its ends.
    EXPECT_EQ(sf_to_fixed(sf_from_ieee(bits_of(-1.5f)), 0), -2);
    EXPECT_EQ(sf_to_fixed(sf_from_ieee(bits_of(1e20f)), 16), INT_MAX);
    EXPECT_EQ(sf_to_fixed(sf_from_ieee(bits_of(-1e20f)), 16), INT_MIN);
    EXPECT_EQ(sf_to_scaled_int(kSfOne, 8), 255);
    EXPECT_EQ(q_unit_to_u32(0x20000000), 0xFFFFFFFFu);
    EXPECT_EQ(q_unit_to_u32(0), 0u);
    EXPECT_SF(q_to_sf(0x20000000), 127, 0x20000000);
    EXPECT_SF(q_to_sf(-0x10000000), 126, 0xE0000000);
    EXPECT_SF(q_to_sf(0), 0, 0);
}

TEST(Gl3dSoftFloat, IeeeRoundTripIsExactForNormalFloats) {
    std::mt19937 rng(1);
    for (int i = 0; i < 20000; i++) {
        uint32_t b = rng();
        uint32_t E = (b >> 23) & 0xFF;
        // Skipped because the round trip does not hold there: exponent 0 includes denormals, such
        // as 0x00000001 which becomes 0, and 255 holds infinities and NaNs.
        if (E == 0 || E == 255) continue;
        EXPECT_EQ(sf_to_ieee(sf_from_ieee(b)), b);
    }
}

TEST(Gl3dSoftFloat, FromFixedIsExact) {
    std::mt19937 rng(2);
    for (int i = 0; i < 20000; i++) {
        int32_t a = (int32_t)rng() >> (2 + rng() % 30);  // 30 significant bits fit the mantissa
        int f = (int)(rng() % 31);
        SoftFloat x = sf_from_fixed(a, f);
        EXPECT_TRUE(normalised(x));
        EXPECT_EQ(val(x), std::ldexp((double)a, -f));
        // Back to the same fixed-point format gives the same integer.
        EXPECT_EQ(sf_to_fixed(x, f), a);
    }
}

TEST(Gl3dSoftFloat, ArithmeticEdgeCases) {
    SoftFloat one5 = sf_from_ieee(bits_of(1.5f));
    SoftFloat p = sf_mul(one5, one5);
    EXPECT_EQ(p.e, 128);
    EXPECT_EQ(val(p), 2.25);
    EXPECT_SF(sf_mul(one5, kSfZero), 0, 0);
    EXPECT_SF(sf_mul(kSfZero, SoftFloat{200, -0x30000000}), 0, 0);
    // A zero mantissa under a non-zero exponent is zero too: the product is the canonical
    // zero, neither saturated (exponent 273 here) nor keeping an exponent that would make a
    // later addition shift the other operand away.
    EXPECT_SF(sf_mul(SoftFloat{130, 0}, one5), 0, 0);
    EXPECT_SF(sf_add(sf_mul(SoftFloat{200, 0}, SoftFloat{200, 0x20000000}), one5), 127, 0x30000000);
    // Exponents add and lose one bias: 200 + 200 - 127 = 273 is above 255, so the result stops at
    // the largest value of the right sign. With 20 and 20 the sum is -87 and the result is zero.
    EXPECT_SF(sf_mul(SoftFloat{200, 0x30000000}, SoftFloat{200, 0x30000000}), 255, 0x3FFFFFFF);
    EXPECT_SF(sf_mul(SoftFloat{200, 0x30000000}, SoftFloat{200, -0x30000000}), 255, 0xC0000001);
    EXPECT_SF(sf_mul(SoftFloat{20, 0x20000000}, SoftFloat{20, 0x20000000}), 0, 0);  // underflow
    EXPECT_SF(sf_sub(one5, one5), 0, 0);
    EXPECT_SF(sf_add(SoftFloat{255, 0x3FFFFFFF}, SoftFloat{255, 0x3FFFFFFF}), 255, 0x3FFFFFFF);
    EXPECT_SF(sf_add(kSfOne, kSfZero), 127, 0x20000000);
    EXPECT_SF(sf_recip(kSfZero), 255, 0x3FFFFFFF);
    EXPECT_SF(sf_recip(kSfOne), 127, 0x20000000);
    EXPECT_SF(sf_recip(sf_from_int(2)), 126, 0x20000000);
    EXPECT_SF(sf_recip(sf_from_int(-1)), 127, 0xE0000000);
    EXPECT_NEAR(val(sf_recip(one5)), 0.66666666698, 1e-11);
    EXPECT_GT(val(sf_recip(one5)), 2.0 / 3.0);
    EXPECT_SF(sf_recip(SoftFloat{254, 0x20000000}), 0, 0);  // 1 / 2^127 is below the range
    EXPECT_SF(sf_clamp01(sf_from_int(-3)), 0, 0);
    EXPECT_SF(sf_clamp01(sf_from_int(3)), 127, 0x20000000);
    EXPECT_SF(sf_clamp01(SoftFloat{126, 0x30000000}), 126, 0x30000000);
    // Moving 1 up to bit 29 takes 29 shifts, so 130 becomes 101; INT_MIN goes down two places and
    // 130 becomes 132. From exponent 3 the same 29 shifts pass below the range and give zero.
    EXPECT_SF(sf_normalize(130, 1), 101, 0x20000000);
    EXPECT_SF(sf_normalize(130, INT_MIN), 132, 0xE0000000);
    EXPECT_SF(sf_normalize(3, 1), 0, 0);
}

TEST(Gl3dSoftFloat, RandomArithmeticMatchesDouble) {
    std::mt19937 rng(3);
    for (int i = 0; i < 20000; i++) {
        // Exponents from 70 to 180 keep those of the products between 13 and 234, so saturation
        // and underflow stay out of the accuracy figures.
        SoftFloat a = random_sf(rng, 70, 180), b = random_sf(rng, 70, 180);
        double da = val(a), db = val(b);

        SoftFloat p = sf_mul(a, b);
        ASSERT_TRUE(normalised(p));
        EXPECT_NEAR(val(p), da * db, std::fabs(da * db) * 1e-8);

        for (int op = 0; op < 2; op++) {
            SoftFloat s = op ? sf_sub(a, b) : sf_add(a, b);
            double exact = op ? da - db : da + db;
            ASSERT_TRUE(normalised(s));
            // Error from the aligned-away bits of the smaller operand and the final rounding.
            double scale = std::fmax(std::fabs(da), std::fabs(db));
            EXPECT_NEAR(val(s), exact, scale * 4e-9);
        }

        SoftFloat r = sf_recip(a);
        ASSERT_TRUE(normalised(r));
        EXPECT_NEAR(val(r), 1.0 / da, std::fabs(1.0 / da) * 4e-9);
    }
}

TEST(Gl3dSoftFloat, SeedTableAndReciprocalOfIntegers) {
    // The formula in the loop below would give 256 for entry 0, which does not fit eight bits, so
    // the entry is 255 and the loop starts at 1.
    EXPECT_EQ(kRecipSeed[0], 255);
    EXPECT_EQ(kRecipSeed[1], 255);
    EXPECT_EQ(kRecipSeed[2], 254);
    EXPECT_EQ(kRecipSeed[3], 253);
    EXPECT_EQ(kRecipSeed[4], 252);
    EXPECT_EQ(kRecipSeed[255], 128);
    for (int i = 1; i < 256; i++) EXPECT_EQ(kRecipSeed[i], 65536 / (256 + i));

    std::mt19937 rng(4);
    for (int i = 0; i < 20000; i++) {
        uint32_t a = rng() >> (rng() % 32);
        if (a == 0) continue;
        int n;
        uint32_t r = u32_recip(a, &n);
        EXPECT_EQ(n, clz32(a));
        // a << n has its top bit set, and the ideal r is 2^62 / (a << n), which makes prod 0.5.
        // For a = 1, n is 31 and the ideal r is 2^31. The two checks let r fall a little short of
        // the ideal but not exceed it.
        double prod = (double)r * (double)(a << n) / std::ldexp(1.0, 63);
        EXPECT_LE(prod, 0.5);
        // Two Newton steps from the 8-bit seed leave up to about 2^-28 relative error.
        EXPECT_GT(prod, 0.5 - 4e-9);
    }
}

TEST(Gl3dBlockVec4, FromIeeeAndInt) {
    uint32_t xyz[3] = {bits_of(2.0f), bits_of(-0.5f), 0};
    BlockVec4 v = bv_from_ieee(xyz, 4, 3);
    EXPECT_EQ(v.e, 128);
    EXPECT_EQ(v.m[0], 0x20000000);
    EXPECT_EQ(v.m[1], -0x08000000);
    EXPECT_EQ(v.m[2], 0);
    EXPECT_EQ(v.m[3], 0x10000000);  // implied w = 1.0, aligned to exponent 128

    int32_t ints[2] = {3, -4};
    BlockVec4 w = bv_from_int(ints, 4, 2);
    for (int i = 0; i < 4; i++) {
        SoftFloat c = bv_component(w, i);
        EXPECT_EQ(val(c), i == 0 ? 3.0 : i == 1 ? -4.0 : i == 2 ? 0.0 : 1.0) << i;
    }
    int32_t zeros[4] = {0, 0, 0, 0};
    BlockVec4 z = bv_from_int(zeros, 4, 4);
    EXPECT_EQ(z.e, 0);
    int32_t big[4] = {INT_MIN, 1, 0, 7};
    BlockVec4 b = bv_from_int(big, 4, 4);
    EXPECT_EQ(val(bv_component(b, 0)), -2147483648.0);
    // With exponent 158 one mantissa unit is worth 4, so 7 cannot be held exactly beside -2^31.
    EXPECT_NEAR(val(bv_component(b, 3)), 7.0, 4.0);  // small components lose low bits
}

TEST(Gl3dBlockVec4, ScaleAddAndFixedMatchDouble) {
    std::mt19937 rng(5);
    for (int i = 0; i < 5000; i++) {
        float f[4];
        // Separate random scales from 2^-10 to 2^9 give the components of one block different
        // sizes, so that aligning them to a shared exponent has an effect.
        for (float& x : f) x = std::ldexp((float)(int32_t)rng() / 2147483648.0f, (int)(rng() % 20) - 10);
        float g[4];
        for (float& x : g) x = std::ldexp((float)(int32_t)rng() / 2147483648.0f, (int)(rng() % 20) - 10);
        uint32_t fb[4], gb[4];
        std::memcpy(fb, f, 16);
        std::memcpy(gb, g, 16);
        BlockVec4 a = bv_from_ieee(fb, 4, 4), b = bv_from_ieee(gb, 4, 4);
        // Errors are measured against the block's exponent, because a small component has only the
        // absolute precision that the largest one leaves it.
        double scaleA = std::ldexp(1.0, a.e - 127), scaleB = std::ldexp(1.0, b.e - 127);
        SoftFloat s = random_sf(rng, 120, 134);
        BlockVec4 as = bv_scale(a, s);
        BlockVec4 sum = bv_add(a, b);
        for (int c = 0; c < 4; c++) {
            EXPECT_NEAR(val(bv_component(as, c)), f[c] * val(s), scaleA * std::fabs(val(s)) * 1e-8);
            EXPECT_NEAR(val(bv_component(sum, c)), (double)f[c] + g[c], std::fmax(scaleA, scaleB) * 1e-8);
        }
        int32_t fx[4];
        bv_to_fixed(a, 16, 4, fx);
        for (int c = 0; c < 4; c++) EXPECT_NEAR(fx[c], std::floor(f[c] * 65536.0), 1.0 + scaleA * 65536 * 4e-9);
    }
    BlockVec4 big{250, {0x20000000, -0x20000000, 0, 0}};
    // 250 + 200 - 127 = 323 is over 255, so the two non-zero components go to the limit of their
    // own sign.
    BlockVec4 sat = bv_scale(big, SoftFloat{200, 0x20000000});
    EXPECT_EQ(sat.e, 255);
    EXPECT_EQ(sat.m[0], 0x3FFFFFFF);
    EXPECT_EQ(sat.m[1], (int32_t)0xC0000001);
    int32_t out[2];
    bv_to_fixed(big, 0, 2, out);
    EXPECT_EQ(out[0], INT_MAX);
    EXPECT_EQ(out[1], INT_MIN);
    BlockVec4 tiny = bv_scale(BlockVec4{10, {0x20000000, 0, 0, 0}}, SoftFloat{10, 0x20000000});
    EXPECT_EQ(tiny.e, 0);
    EXPECT_EQ(tiny.m[0], 0);
}

TEST(Gl3dFixedFunctions, ListedValues) {
    EXPECT_NEAR(q_log2(0x20000000), 0, 4);
    // Arguments are Q2.29 and results have 24 fraction bits: log2(0.5) = -1 is -(1 << 24). Zero
    // and -5 share one floor near -30, and 0x7FFFFFFF gives the same result as 0x3FFFFFFF.
    EXPECT_NEAR(q_log2(0x10000000), -(1 << 24), 4);
    EXPECT_NEAR(q_log2(0), -30 * (1 << 24), 1 << 24);
    EXPECT_EQ(q_log2(-5), q_log2(0));
    EXPECT_EQ(q_log2(0x7FFFFFFF), q_log2(0x3FFFFFFF));
    EXPECT_EQ(q_exp2(0), 0x20000000);
    EXPECT_EQ(q_exp2(-(1 << 24)), 0x10000000);
    EXPECT_EQ(q_exp2(-40 * (1 << 24)), 0);
    EXPECT_EQ(q_exp2(1 << 24), INT_MAX);
    EXPECT_EQ(q_pow(0x20000000, 0), 0x20000000);
    EXPECT_EQ(q_pow(0x20000000, 5 << 24), 0x20000000);
    EXPECT_EQ(q_pow(0x20000000, 0x12345), 0x20000000);
    EXPECT_EQ(q_pow(0x10000000, 2 << 24), 0x08000000);
    EXPECT_EQ(q_exp(kSfZero), 0x20000000);
    EXPECT_NEAR(q_exp(sf_from_int(-1)) / 536870912.0, std::exp(-1.0), 1e-5);
    EXPECT_EQ(q_cos(0), 0x20000000);
    EXPECT_EQ(q_cos(kQPi), (int32_t)0xE0000000);
    EXPECT_EQ(q_cos(-kQPi), (int32_t)0xE0000000);
    EXPECT_EQ(q_lerp(100, 300, 0x10000000), 200);
    EXPECT_EQ(q_lerp(100, 300, 0), 100);
    EXPECT_EQ(q_lerp(100, 300, 0x20000000), 300);
}

TEST(Gl3dFixedFunctions, RandomLogExpCosMatchDouble) {
    std::mt19937 rng(6);
    for (int i = 0; i < 20000; i++) {
        int32_t a = (int32_t)(rng() & 0x3FFFFFFF) >> (rng() % 28);
        if (a == 0) continue;
        // The shift-and-add loop stops within a factor 1 + 2^-17 of the argument, so the
        // result lies above the true logarithm by at most log2(1 + 2^-17) (185 units).
        double dl = q_log2(a) - std::log2(a / 536870912.0) * 16777216.0;
        EXPECT_GE(dl, -2.0) << a;
        EXPECT_LE(dl, 186.0) << a;

        int32_t e = -(int32_t)(rng() % (30u << 24));
        double ex = std::exp2(e / 16777216.0) * 536870912.0;
        // The fixed 2 units matter for small results: near 2^-29 the whole value is about one
        // unit, and a relative bound alone could not be met.
        EXPECT_NEAR(q_exp2(e), ex, ex * 1e-5 + 2.0) << e;

        // The 64-bit cast comes before the subtraction so that the lower half of the range becomes
        // negative instead of wrapping; the angle runs from -kQPi to kQPi inclusive.
        int32_t ang = (int32_t)((int64_t)(rng() % (2u * kQPi + 1)) - kQPi);
        EXPECT_NEAR(q_cos(ang), std::cos(ang / 536870912.0) * 536870912.0, 3.0) << ang;
    }
}

TEST(Gl3dFixedFunctions, DotAndNormalize) {
    int32_t one[3] = {0x20000000, 0, 0};
    EXPECT_EQ(v3_dot(one, one), 0x20000000);
    int32_t big[3] = {0x20000001, 0x1000, 0};  // rounding would exceed 1.0
    EXPECT_EQ(v3_dot(big, big), 0x20000000);
    int32_t neg[3] = {-0x20000001, 0, 0};
    EXPECT_EQ(v3_dot(big, neg), (int32_t)0xE0000000);

    int32_t v[3] = {3, 4, 0}, d[3];
    v3_normalize(d, v);
    EXPECT_NEAR(d[0] / 536870912.0, 0.6, 1e-5);
    EXPECT_NEAR(d[1] / 536870912.0, 0.8, 1e-5);
    EXPECT_EQ(d[2], 0);
    int32_t ones[3] = {1, 1, 1};
    v3_normalize(d, ones);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(d[i] / 536870912.0, 1 / std::sqrt(3.0), 1e-5);
    int32_t zero[3] = {0, 0, 0}, keep[3] = {7, 8, 9};
    // A zero vector has no direction and the destination is left as it was, so a caller has to put
    // a usable value there first.
    v3_normalize(keep, zero);
    EXPECT_EQ(keep[0], 7);
    EXPECT_EQ(keep[2], 9);

    // Table rows at the left end of segment 0 of each parity: 1 and 1/sqrt(2) in Q2.29.
    int32_t r0 = ((int32_t)kRsqrtIntercept[0] << 16) -
                 (int32_t)(((uint64_t)0x80000000u * (2u * kRsqrtSlope[0])) >> 32);
    EXPECT_NEAR(r0, 536870912.0, 536870912.0 * 1e-6);
    int32_t r128 = ((int32_t)kRsqrtIntercept[128] << 16) -
                   (int32_t)(((uint64_t)0x80000000u * (2u * kRsqrtSlope[128])) >> 32);
    EXPECT_NEAR(r128, 379625062.5, 379625062.5 * 1e-6);

    // Every segment's line meets the inverse square root near both of its ends (the 16-bit
    // intercept limits how close: a few parts in 10^7).
    for (int i = 0; i < 256; i++) {
        // The table holds two sets of 128 segments: bit 7 of the index picks the set and the low
        // seven bits the segment.
        int parity = i >> 7, seg = i & 0x7F;
        for (int end = 0; end < 2; end++) {
            // The right end is the last mantissa before the next segment. For segment 127 the sum
            // wraps to 0 in 32 bits and the subtraction then brings it to 0xFFFFFFFF, as wanted.
            uint32_t m = 0x80000000u + ((uint32_t)(seg + end) << 24) - (uint32_t)end;
            int32_t r = ((int32_t)kRsqrtIntercept[i] << 16) -
                        (int32_t)(((uint64_t)m * (2u * kRsqrtSlope[i])) >> 32);
            // The factor is 2 for the lower half of the table and 4 for the upper: at m =
            // 0x80000000 these give 1 / sqrt(1) and 1 / sqrt(2).
            double want = 536870912.0 / std::sqrt((2 + 2 * parity) * (m / 4294967296.0));
            EXPECT_NEAR(r, want, want * 4e-7) << "entry " << i << (end ? " right" : " left");
        }
    }

    std::mt19937 rng(7);
    for (int i = 0; i < 20000; i++) {
        int sh = (int)(rng() % 31);
        int32_t w[3] = {(int32_t)rng() >> sh, (int32_t)rng() >> sh, (int32_t)rng() >> sh};
        double len = std::sqrt((double)w[0] * w[0] + (double)w[1] * w[1] + (double)w[2] * w[2]);
        if (len == 0) continue;
        int32_t out[3];
        v3_normalize(out, w);
        for (int c = 0; c < 3; c++) EXPECT_NEAR(out[c] / 536870912.0, w[c] / len, 1e-5) << i;
    }
    int32_t a[3] = {0x20000000, 0, 0}, b[3] = {0, 0x20000000, 0}, h[3];
    v3_add_normalize(h, a, b);
    EXPECT_NEAR(h[0] / 536870912.0, std::sqrt(0.5), 1e-5);
    EXPECT_NEAR(h[1] / 536870912.0, std::sqrt(0.5), 1e-5);
}

TEST(Gl3dColourHelpers, PackMultiplyAddAccumulate) {
    struct Case { int32_t in; uint32_t out; } cases[] = {
        {0x00FFFFFF, 255}, {0x01000000, 255}, {-5, 0}, {0x00800000, 128}, {0, 0}, {0x7FFFFFFF, 255}};
    for (const Case& c : cases) {
        int32_t v[4] = {c.in, 0, 0, 0x01000000};
        EXPECT_EQ(c24_pack(v), c.out | 0xFF000000u) << c.in;
    }
    // With 24 fraction bits these are 0.2, 1.0 and 127 against 0.2, -2.0 and 127. 127 * 127 and
    // 127 + 127 pass the top of the type and stop at INT_MAX, while 1.0 * -2.0 shows that values
    // outside 0..1 are kept.
    int32_t a[3] = {0x00333333, 0x01000000, 0x7F000000}, b[3] = {0x00333333, -0x02000000, 0x7F000000}, r[3];
    c24_mul3(r, a, b);
    EXPECT_EQ(r[0], (int32_t)(((int64_t)0x333333 * 0x333333) >> 24));
    EXPECT_EQ(r[1], -0x02000000);
    EXPECT_EQ(r[2], INT_MAX);
    c24_add3_sat(r, a, b);
    EXPECT_EQ(r[0], 0x00666666);
    EXPECT_EQ(r[1], -0x01000000);
    EXPECT_EQ(r[2], INT_MAX);
    int64_t acc[3] = {0, 0, 0};
    // The weight 0x10000 counts as 1.0, so two rounds give twice a. Twice 127 is beyond the output
    // type and comes out as INT_MAX, and the fourth output is overwritten with 0.
    c24_accumulate3(acc, a, 0x10000);
    c24_accumulate3(acc, a, 0x10000);
    int32_t out[4] = {1, 1, 1, 1};
    c24_from_accumulators(out, acc);
    EXPECT_EQ(out[0], 2 * 0x00333333);
    EXPECT_EQ(out[1], 0x02000000);
    EXPECT_EQ(out[2], INT_MAX);
    EXPECT_EQ(out[3], 0);
}

}  // namespace

}  // namespace gl3d
