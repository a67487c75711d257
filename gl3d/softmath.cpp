// Software floating point and fixed-point arithmetic: integer operations only.
#include "gl3d/softmath.h"

#include <climits>
#include <cstring>

namespace gl3d {

namespace {

// The subtraction is done on unsigned values so that INT_MIN yields 2^31 instead of overflowing.
// The normalising code counts leading zeros on this magnitude, so that extreme input needs a
// correct answer too.
inline uint32_t uabs32(int32_t v) { return v < 0 ? 0u - (uint32_t)v : (uint32_t)v; }
inline uint64_t uabs64(int64_t v) { return v < 0 ? 0ull - (uint64_t)v : (uint64_t)v; }

// Left shift for k >= 0, arithmetic right shift for k < 0 (signed 32-bit, wrapping).
inline int32_t shift_signed(int32_t v, int k) {
    if (k >= 0) return (int32_t)((uint32_t)v << k);
    return v >> (-k);
}
// A shift of 32 or more is undefined, so it is capped at 31, which leaves 0 for a non-negative
// value and -1 for a negative one.
inline int32_t sar_capped(int32_t v, int s) { return v >> (s > 31 ? 31 : s); }

inline int32_t sat32(int64_t v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return (int32_t)v;
}

}  // namespace

// Entry i is 65536 / (256 + i) truncated to a byte, for example 170 at i = 128. Entry 0 would be
// 256, which does not fit, so it is written as 255. sf_recip refines these seeds.
const uint8_t kRecipSeed[256] = {
#define T4(i) (uint8_t)(65536 / (256 + (i))), (uint8_t)(65536 / (257 + (i))), \
              (uint8_t)(65536 / (258 + (i))), (uint8_t)(65536 / (259 + (i)))
#define T16(i) T4(i), T4(i + 4), T4(i + 8), T4(i + 12)
    255, (uint8_t)(65536 / 257), (uint8_t)(65536 / 258), (uint8_t)(65536 / 259),
    T4(4), T4(8), T4(12), T16(16), T16(32), T16(48), T16(64), T16(80), T16(96), T16(112),
    T16(128), T16(144), T16(160), T16(176), T16(192), T16(208), T16(224), T16(240)
#undef T16
#undef T4
};

// Entry k - 1 is log2(1 + 2^-k) with 31 fraction bits; the first is log2(1.5). q_log2 and q_exp2
// both walk this table, so its order and scale must suit both.
const uint32_t kLogConst[17] = {1256197404, 691335319, 364911161, 187825021, 95335645, 48034512,
                                24110347,   12078627,  6045199,   3024074,   1512406,  756295,
                                378170,     189091,    94547,     47273,     23637};

// Common exit of the arithmetic. The value is m / 2^29 * 2^(e - 127) with |m| in [2^29, 2^30).
// Exponents of 0 or less flush to zero, since there are no denormals, and those above 255 saturate
// with the sign kept.
SoftFloat sf_finish(int32_t e, int32_t m) {
    if (e <= 0 || m == 0) return kSfZero;
    if (e > 255) return SoftFloat{255, m < 0 ? kSfSatNeg : kSfSatPos};
    return SoftFloat{e, m};
}

// ---- conversions ---------------------------------------------------------------------------

uint32_t sf_to_ieee(SoftFloat x) {
    uint32_t sign = x.m < 0 ? 0x80000000u : 0u;
    if (x.e <= 0) return sign;
    // Dropping 6 of the 29 fraction bits truncates to IEEE's 23, and the mask removes the leading
    // one. For 1.5, m = 0x30000000 gives 0x400000 and the result is 0x3FC00000.
    if (x.e < 255) return sign | ((uint32_t)x.e << 23) | ((uabs32(x.m) >> 6) & 0x7FFFFF);
    // Exponent 255 would encode infinity or NaN in IEEE, so it becomes the largest finite float.
    return sign | 0x7F7FFFFFu;
}

SoftFloat sf_from_float(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return sf_from_ieee(bits);
}

float sf_to_float(SoftFloat x) {
    uint32_t bits = sf_to_ieee(x);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

SoftFloat sf_from_fixed(int32_t a, int f) {
    if (a == 0) return kSfZero;
    // Here the leading-zero count is 0 and the shift below would be by -1, so the answer, -1.0 *
    // 2^(31 - f), is given directly.
    if (a == INT_MIN) return sf_finish(158 - f, (int32_t)0xE0000000);
    int c = clz32(uabs32(a));
    // The leading bit goes to bit 30 and then back to 29, which also works when c is 1. With a = 5
    // and f = 0, c is 29, m is 1.25 * 2^29 and the exponent is 129, which is 1.25 * 4.
    int32_t m = (int32_t)((uint32_t)a << (c - 1)) >> 1;
    return sf_finish(158 - c - f, m);
}

int32_t sf_to_fixed(SoftFloat x, int f) {
    int s = 157 - x.e - f;
    // A normalised mantissa doubled is at least 2^30, so any left shift would leave the 32-bit
    // range; the result saturates by sign.
    if (s < 0) {
        if (x.m == 0) return 0;
        return x.m < 0 ? INT_MIN : INT_MAX;
    }
    int64_t twice = (int64_t)x.m * 2;
    // The shift rounds toward minus infinity, so -0.25 converted with f = 0 gives -1, not 0.
    return (int32_t)(twice >> (s > 31 ? 31 : s));
}

SoftFloat sf_normalize(int32_t e, int32_t r) {
    if (r == 0) return kSfZero;
    // k is -1 when |r| is 2^31, which is why shift_signed must accept negative counts.
    int k = clz32(uabs32(r)) - 1;
    int32_t shifted = shift_signed(r, k);
    return sf_finish(e - k + 1, shifted >> 1);
}

int32_t sf_to_scaled_int(SoftFloat x, int b) {
    return sf_to_fixed(sf_mul(x, sf_from_int((int32_t)((1u << b) - 1))), 0);
}

uint32_t q_unit_to_u32(int32_t t) {
    uint32_t x = (uint32_t)(((int64_t)t * (int64_t)(kQOne - 1)) >> 29);
    // Repeats the top three bits of the 29-bit x in the low three bits, so that 1.0 reaches
    // 0xFFFFFFFF rather than 0xFFFFFFF8.
    return (x >> 26) + 8u * x;
}

SoftFloat q_to_sf(int32_t a) {
    if (a == 0) return kSfZero;
    int k = clz32(uabs32(a)) - 2;
    return sf_finish(127 - k, shift_signed(a, k));
}

// ---- scalar arithmetic -----------------------------------------------------------------------

SoftFloat sf_mul(SoftFloat a, SoftFloat b) {
    int32_t d = (int32_t)(((int64_t)a.m * (int64_t)b.m) >> 29);
    int32_t e = (a.e != 0 && b.e != 0) ? a.e + b.e - 127 : 0;
    // The product of two mantissas in [1, 2) lies in [1, 4). The wrapping add tests both signs at
    // once; 1.5 * 1.5 gives 2.25, which is halved to 1.125 with the exponent raised by one.
    if ((int32_t)((uint32_t)d + 0x40000000u) <= 0) {  // |d| >= 2^30
        d >>= 1;
        e += 1;
    }
    return sf_finish(e, d);
}

SoftFloat sf_add(SoftFloat a, SoftFloat b) {
    int32_t ma = a.m, mb = b.m, e;
    if (a.e >= b.e) {
        e = a.e;
        // A tiny negative operand shifts down to -1 rather than 0, so it still lowers the sum by
        // one unit.
        mb = sar_capped(mb, a.e - b.e);
    } else {
        e = b.e;
        ma = sar_capped(ma, b.e - a.e);
    }
    return sf_normalize(e, (int32_t)((uint32_t)ma + (uint32_t)mb));
}

SoftFloat sf_sub(SoftFloat a, SoftFloat b) {
    b.m = (int32_t)(0u - (uint32_t)b.m);
    return sf_add(a, b);
}

SoftFloat sf_recip(SoftFloat x) {
    if (x.e == 0) return SoftFloat{255, kSfSatPos};
    // 1 / (M * 2^(e - 127)) equals (2 / M) * 2^(126 - e), hence the biased exponent 253 - e.
    int32_t r = 253 - x.e;
    uint32_t a = uabs32(x.m) << 2;
    uint32_t x0 = (uint32_t)kRecipSeed[(a >> 23) & 0xFF] << 24;
    // Two Newton steps, each roughly doubling the correct bits of the seed. Each product comes out
    // at half scale, so x1 is doubled before reuse and x2 approximates 2^30 / M.
    uint32_t t = 0u - hi32u((uint64_t)x0 * a);
    uint32_t x1 = hi32u((uint64_t)x0 * t);
    uint32_t t2 = 0u - hi32u((uint64_t)(uint32_t)(2u * x1) * a);
    uint32_t x2 = hi32u((uint64_t)x1 * t2);
    // For an input of 1.0, x2 is 2^30 - 1; the added one makes it exact, and the halving below
    // turns it into 2^29 with exponent 127.
    uint32_t d = x2 + 1;
    if (d >= 0x40000000u) {
        d >>= 1;
        r += 1;
    }
    if (r <= 0) return kSfZero;
    int32_t m = (int32_t)d;
    return SoftFloat{r, x.m < 0 ? -m : m};
}

SoftFloat sf_clamp01(SoftFloat a) {
    if (a.m <= 0) return kSfZero;
    if (a.e > 127 || (a.e == 127 && a.m >= kQOne)) return kSfOne;
    return a;
}

// ---- BlockVec4 -------------------------------------------------------------------------------

BlockVec4 bv_from_ieee(const uint32_t* p, int count, int n) {
    (void)count;
    SoftFloat c[4];
    int32_t e = 0;
    for (int i = 0; i < 4; i++) {
        if (i < n) c[i] = sf_from_ieee(p[i]);
        else c[i] = (i == 3) ? kSfOne : kSfZero;
        if (c[i].e > e) e = c[i].e;
    }
    BlockVec4 v;
    v.e = e;
    // All components share the largest exponent, so small ones lose low bits: beside a 4.0, a 1.0
    // is shifted down by two.
    for (int i = 0; i < 4; i++) v.m[i] = sar_capped(c[i].m, e - c[i].e);
    return v;
}

BlockVec4 bv_from_int(const int32_t* p, int count, int n) {
    (void)count;
    int32_t vals[4];
    uint32_t orv = 0;
    bool impliedW = n < 4;
    for (int i = 0; i < 4; i++) {
        vals[i] = (i < n) ? p[i] : 0;
        if (i < n) orv |= uabs32(vals[i]);
    }
    // The implied w is 1, so it must count towards the shared scale; it also keeps (0, 0, 0) from
    // being returned as an all-zero vector.
    if (impliedW) orv |= 1;
    BlockVec4 v{};
    if (orv == 0) return v;
    int c = clz32(orv);
    bool half = false;
    for (int i = 0; i < 4; i++) {
        int32_t s;
        if (i == 3 && impliedW) s = (c >= 2) ? (int32_t)(1u << (c - 2)) : 0;
        else s = (c >= 2) ? (int32_t)((uint32_t)vals[i] << (c - 2)) : (vals[i] >> (2 - c));
        v.m[i] = s;
        // With c = 1, -(2^31 - 1) >> 1 rounds down to -2^30, one past the mantissa range. The
        // whole vector is then halved, because the exponent is shared.
        if ((uint32_t)s == 0xC0000000u) half = true;
    }
    if (half) {
        for (int i = 0; i < 4; i++) v.m[i] >>= 1;
        v.e = 159 - c;
    } else {
        v.e = 158 - c;
    }
    return v;
}

SoftFloat bv_component(const BlockVec4& v, int i) { return sf_normalize(v.e, v.m[i]); }

BlockVec4 bv_saturate(const BlockVec4& v) {
    BlockVec4 r;
    r.e = 255;
    for (int i = 0; i < 4; i++) r.m[i] = v.m[i] < 0 ? kSfSatNeg : kSfSatPos;
    return r;
}

BlockVec4 bv_scale(const BlockVec4& v, SoftFloat s) {
    BlockVec4 r;
    bool big = false;
    for (int i = 0; i < 4; i++) {
        r.m[i] = (int32_t)(((int64_t)v.m[i] * (int64_t)s.m) >> 29);
        // One component reaching 2^30 is enough to halve all four.
        if ((int32_t)((uint32_t)r.m[i] + 0x40000000u) <= 0) big = true;
    }
    int32_t e = (v.e != 0 && s.e != 0) ? v.e + s.e - 127 : 0;
    if (big) {
        for (int i = 0; i < 4; i++) r.m[i] >>= 1;
        e += 1;
    }
    if (e <= 0) return BlockVec4{};
    r.e = e;
    if (e > 255) return bv_saturate(r);
    return r;
}

BlockVec4 bv_add(const BlockVec4& a, const BlockVec4& b) {
    int32_t e;
    int32_t sums[4];
    uint32_t orv = 0;
    for (int i = 0; i < 4; i++) {
        int32_t ma = a.m[i], mb = b.m[i];
        if (a.e >= b.e) mb = sar_capped(mb, a.e - b.e);
        else ma = sar_capped(ma, b.e - a.e);
        sums[i] = (int32_t)((uint32_t)ma + (uint32_t)mb);
        orv |= uabs32(sums[i]);
    }
    e = a.e >= b.e ? a.e : b.e;
    if (orv == 0) return BlockVec4{};
    // The OR of the magnitudes has the same leading bit as the largest of them, so one count
    // normalises the block.
    int k = clz32(orv) - 1;
    BlockVec4 r;
    r.e = e - k + 1;
    for (int i = 0; i < 4; i++) r.m[i] = shift_signed(sums[i], k) >> 1;
    if (r.e <= 0) return BlockVec4{};
    if (r.e > 255) return bv_saturate(r);
    return r;
}

void bv_to_fixed(const BlockVec4& v, int f, int count, int32_t* out) {
    int s = 157 - v.e - f;
    for (int i = 0; i < count; i++) {
        int64_t twice = (int64_t)v.m[i] * 2;
        if (s >= 0) {
            out[i] = (int32_t)(twice >> (s > 31 ? 31 : s));
        } else if (-s < 31 && twice >= -((int64_t)1 << (31 + s)) &&
                   twice < ((int64_t)1 << (31 + s))) {
            // Unlike in sf_to_fixed, a component may be far smaller than the block's largest, so a
            // left shift can still fit. The range test comes first; components that fail it
            // saturate individually.
            out[i] = (int32_t)(twice * ((int64_t)1 << -s));
        } else {
            out[i] = twice == 0 ? 0 : (twice < 0 ? INT_MIN : INT_MAX);
        }
    }
}

// ---- fixed-point functions -------------------------------------------------------------------

int32_t q_log2(int32_t a) {
    if (a < 0) a = 0;
    if (a > 0x3FFFFFFF) a = 0x3FFFFFFF;
    int b = clz32((uint32_t)a);
    uint32_t c = b < 32 ? (uint32_t)a << b : 0;
    // Looks for factors 1 + 2^-k that bring c up to 2^32 without wrapping, subtracting the
    // logarithm of each one used. A wrapped product shows up as smaller than c. Zero passes every
    // test and ends near -30.25, so the result stays finite.
    int32_t acc = 0x7FFFFFFF;
    uint32_t d = (c >> 1) * 3u;
    if (d >= c) {
        c = d;
        acc = 0x7FFFFFFF - (int32_t)kLogConst[0];
    }
    for (int k = 2; k <= 17; k++) {
        uint32_t f = c + (c >> k);
        if (f >= c) {
            c = f;
            acc -= (int32_t)kLogConst[k - 1];
        }
    }
    return (acc >> 7) - (b - 2) * (1 << 24);
}

int32_t q_exp2(int32_t a) {
    // The floor leaves a non-negative fraction for negative inputs: -0.5 splits into s = -1 and f
    // = 0.5, c grows to about 1.414, and the final shift by one gives 0.707.
    int32_t s = a >> 24;
    uint32_t f = (uint32_t)a << 8;
    if (a > 0) f = ~f;
    uint32_t c = 0x20000000u;
    if (f >= 2u * kLogConst[0]) {
        f -= 2u * kLogConst[0];
        c = 0x30000000u;
    }
    for (int k = 2; k <= 17; k++) {
        // f has 32 fraction bits and the table 31, hence the doubling.
        if (f >= 2u * kLogConst[k - 1]) {
            f -= 2u * kLogConst[k - 1];
            c += c >> k;
        }
    }
    if (s > 0) return INT_MAX;
    int sh = -s > 31 ? 31 : -s;
    return (int32_t)(c >> sh);
}

int32_t q_exp(SoftFloat x) {
    int32_t y = sf_to_fixed(x, 24);
    // The constant is log2(e) with 29 fraction bits, turning e^x into a power of two. The product
    // can exceed 32 bits, so it is saturated before q_exp2.
    int64_t z = ((int64_t)y * 774541002) >> 29;
    return q_exp2(sat32(z));
}

// Computes 2^(b * log2(a)), where b has 24 fraction bits. A zero b gives 1.0 even when a is zero.
int32_t q_pow(int32_t a, int32_t b) {
    int32_t l = q_log2(a);
    int64_t p = ((int64_t)l * b) >> 24;
    return q_exp2(sat32(p));
}

int32_t q_cos(int32_t a) {
    // cos on [0, pi/2] as the Taylor polynomial in x^2 up to x^16, evaluated with 50
    // fraction bits (the first omitted term is below 1e-12), then rounded to Q2.29.
    static const int64_t kCoef[9] = {
        1125899906842624LL, -562949953421312LL, 46912496118443LL, -1563749870615LL,
        27924104832LL,      -310267831LL,       2350514LL,        -12915LL,
        54LL,
    };
    uint32_t x = uabs32(a);
    bool negate = false;
    if (x >= (uint32_t)kQHalfPi) {
        // Uses cos(x) = -cos(pi - x). The input format ends at 4.0, below 3 * pi / 2, so the
        // folded angle stays within the polynomial's range.
        int64_t d = (int64_t)kQPi - (int64_t)x;
        x = (uint32_t)(d < 0 ? -d : d);
        negate = true;
    }
    // x^2 in Q2.30, rounded (x is Q3.29, so x * x carries 58 fraction bits).
    uint32_t x2 = (uint32_t)((((uint64_t)x * x) + (1u << 27)) >> 28);
    int64_t p = kCoef[8];
    for (int i = 7; i >= 0; i--) {
        // p * x2 >> 30 without overflow: split p into a signed high and an unsigned low word.
        int64_t hi = p >> 32;
        uint64_t lo = (uint64_t)p & 0xFFFFFFFFu;
        int64_t prod = hi * (int64_t)x2 * 4 + (int64_t)((lo * x2) >> 30);
        p = kCoef[i] + prod;
    }
    int32_t r = (int32_t)((p + (1LL << 20)) >> 21);
    return negate ? -r : r;
}

int32_t q_lerp(int32_t a, int32_t b, int32_t t) {
    int64_t s = (int64_t)a * ((int64_t)kQOne - t) + (int64_t)b * t;
    return (int32_t)(s >> 29);
}

int32_t v3_dot(const int32_t* a, const int32_t* b) {
    int64_t s = (int64_t)a[0] * b[0] + (int64_t)a[1] * b[1] + (int64_t)a[2] * b[2];
    int64_t d = s >> 29;
    // Rounding can push the product of two unit vectors slightly past 1, so the result is held to
    // -1.0 .. 1.0.
    if (d > kQOne) d = kQOne;
    if (d < -kQOne) d = -kQOne;
    return (int32_t)d;
}

void v3_normalize(int32_t* dst, const int32_t* v) {
    uint64_t s = 0;
    for (int i = 0; i < 3; i++) s += (uint64_t)((int64_t)v[i] * v[i]);
    // A zero vector has no direction, so dst is left as it was; callers need a usable value there
    // beforehand.
    if (s == 0) return;
    int n = clz64(s);
    uint32_t m = (uint32_t)((s << n) >> 32);
    int k = n - 1;
    // The index joins seven mantissa bits with the parity of the exponent, because halving an odd
    // exponent for the square root leaves a factor the table must supply.
    int i = (int)((m >> 24) & 0x7F) | ((k & 1) << 7);
    int32_t r = (int32_t)(((uint32_t)(int32_t)kRsqrtIntercept[i] << 16) -
                          hi32u((uint64_t)m * (uint32_t)(2u * kRsqrtSlope[i])));
    int sh = (k - 1) >> 1;
    for (int j = 0; j < 3; j++) {
        // v[j] is read before dst[j] is written, so normalising in place works.
        int32_t c = sh >= 0 ? (int32_t)((uint32_t)v[j] << sh) : (v[j] >> (-sh > 31 ? 31 : -sh));
        dst[j] = (int32_t)(4u * (uint32_t)hi32s((int64_t)c * r));
    }
}

void v3_add_normalize(int32_t* dst, const int32_t* a, const int32_t* b) {
    int32_t s[3] = {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
    v3_normalize(dst, s);
}

// ---- colour helpers --------------------------------------------------------------------------

void c24_mul3(int32_t* dst, const int32_t* a, const int32_t* b) {
    for (int i = 0; i < 3; i++) dst[i] = sat32(((int64_t)a[i] * b[i]) >> 24);
}

void c24_add3_sat(int32_t* dst, const int32_t* a, const int32_t* b) {
    for (int i = 0; i < 3; i++) dst[i] = sat32((int64_t)a[i] + b[i]);
}

void c24_accumulate3(int64_t* acc, const int32_t* v, uint32_t k) {
    // k is a weight with 16 fraction bits, 65536 being 1.0. The sums stay 64 bits wide so that
    // clamping happens once, in c24_from_accumulators.
    for (int i = 0; i < 3; i++) acc[i] += (int64_t)v[i] * (int64_t)k;
}

void c24_from_accumulators(int32_t* dst, const int64_t* acc) {
    for (int i = 0; i < 3; i++) dst[i] = sat32(acc[i] >> 16);
    dst[3] = 0;
}

uint32_t c24_pack(const int32_t* c) {
    uint32_t r = 0;
    for (int i = 0; i < 4; i++) {
        // 1.0 shifted down would be 256 and spill into the next byte, so it is pinned to 255; 0.5
        // gives 128.
        uint32_t b = c[i] < 0 ? 0 : (c[i] >= kC24One ? 255u : (uint32_t)c[i] >> 16);
        r |= b << (8 * i);
    }
    return r;
}

}  // namespace gl3d
