// Software floating point and fixed-point helpers of the 3D library.
//
// SoftFloat: value = m * 2^(e - 156), normalised with 2^29 <= |m| < 2^30, so that the
// exponent numbering matches IEEE single precision (1.0 = (127, 0x20000000)). Zero is
// (0, 0); results with exponent <= 0 flush to zero and results beyond 255 saturate to
// (255, 0x3FFFFFFF) or (255, 0xC0000001). Exponent 255 is never infinity or NaN.
//
// Fixed-point formats: Q2.29 (unit vectors, dot products, cosines, factors), Q8.24
// (lighting colours, logarithms), Q3.29 radians (cosine input), 28.4 (screen), 16.16.
#pragma once
#include <cstdint>

namespace gl3d {

struct SoftFloat {
    int32_t e;  // 0..255
    int32_t m;  // signed mantissa
};

// Four components with their own exponents: byte i of e is component i's exponent.
struct SoftVec4 {
    uint32_t e;
    int32_t m[4];
};

// Four components sharing one exponent.
struct BlockVec4 {
    int32_t e;
    int32_t m[4];
};

constexpr int32_t kSfSatPos = 0x3FFFFFFF;
constexpr int32_t kSfSatNeg = (int32_t)0xC0000001;
constexpr int32_t kQOne = 0x20000000;   // 1.0 in Q2.29
constexpr int32_t kC24One = 0x01000000; // 1.0 in Q8.24
constexpr int32_t kQPi = 1686629713;    // pi in Q3.29
constexpr int32_t kQHalfPi = 843314857; // pi / 2 in Q3.29

// Bit helpers.
inline int clz32(uint32_t v) { return v ? __builtin_clz(v) : 32; }
inline int clz64(uint64_t v) { return v ? __builtin_clzll(v) : 64; }
inline int32_t hi32s(int64_t p) { return (int32_t)(p >> 32); }
inline uint32_t hi32u(uint64_t p) { return (uint32_t)(p >> 32); }

// Seed table of the reciprocals and the logarithm constants.
extern const uint8_t kRecipSeed[256];
extern const uint32_t kLogConst[17];  // Lk = floor(2^31 log2(1 + 2^-k)), k = 1..17

inline SoftFloat sf_make(int32_t e, int32_t m) { return SoftFloat{e, m}; }
inline bool sf_equal(SoftFloat a, SoftFloat b) { return a.e == b.e && a.m == b.m; }
constexpr SoftFloat kSfZero = {0, 0};
constexpr SoftFloat kSfOne = {127, 0x20000000};

// Applies the zero and saturation rules to an exponent and a mantissa.
SoftFloat sf_finish(int32_t e, int32_t m);

// Conversions.
// Inline: vertex fetch converts every position component with it.
inline SoftFloat sf_from_ieee(uint32_t bits) {
    uint32_t E = (bits >> 23) & 0xFF;
    uint32_t F = bits & 0x7FFFFF;
    bool neg = (bits >> 31) != 0;
    if (E == 0) return kSfZero;
    if (E == 255) return SoftFloat{255, neg ? kSfSatNeg : kSfSatPos};
    int32_t m = (int32_t)((F | 0x800000u) << 6);
    // -m for a negative number without a branch: the sign of input data is anyone's guess.
    int32_t sign = -(int32_t)(bits >> 31);
    return SoftFloat{(int32_t)E, (m ^ sign) - sign};
}
uint32_t sf_to_ieee(SoftFloat x);
SoftFloat sf_from_float(float f);  // bit-level reinterpretation, then sf_from_ieee
float sf_to_float(SoftFloat x);
SoftFloat sf_from_fixed(int32_t a, int f);
inline SoftFloat sf_from_int(int32_t a) { return sf_from_fixed(a, 0); }
int32_t sf_to_fixed(SoftFloat x, int f);
SoftFloat sf_normalize(int32_t e, int32_t r);
int32_t sf_to_scaled_int(SoftFloat x, int b);
uint32_t q_unit_to_u32(int32_t t);
SoftFloat q_to_sf(int32_t a);

// Scalar arithmetic.
SoftFloat sf_mul(SoftFloat a, SoftFloat b);
SoftFloat sf_add(SoftFloat a, SoftFloat b);
SoftFloat sf_sub(SoftFloat a, SoftFloat b);
SoftFloat sf_recip(SoftFloat a);
SoftFloat sf_clamp01(SoftFloat a);
// a > 0: *n = leading zeros of a, returns r ~ 2^62 / (a << n) from below. Inline: projection
// and triangle setup take one per vertex and per triangle.
inline uint32_t u32_recip(uint32_t a, int* n) {
    int lz = clz32(a);
    *n = lz;
    uint32_t an = a << lz;
    uint32_t x0 = (uint32_t)kRecipSeed[(an >> 23) & 0xFF] << 24;
    uint32_t x1 = 2u * hi32u((uint64_t)x0 * (uint32_t)~hi32u((uint64_t)x0 * an));
    return hi32u((uint64_t)x1 * (uint32_t)~hi32u((uint64_t)x1 * an));
}

// SoftVec4 component access.
inline SoftFloat sv_get(const SoftVec4& v, int i) {
    return SoftFloat{(int32_t)((v.e >> (8 * i)) & 0xFF), v.m[i]};
}
inline void sv_set(SoftVec4& v, int i, SoftFloat x) {
    v.e = (v.e & ~(0xFFu << (8 * i))) | ((uint32_t)(x.e & 0xFF) << (8 * i));
    v.m[i] = x.m;
}

// BlockVec4 operations.
BlockVec4 bv_from_ieee(const uint32_t* p, int count, int n);
BlockVec4 bv_from_int(const int32_t* p, int count, int n);
SoftFloat bv_component(const BlockVec4& v, int i);
BlockVec4 bv_scale(const BlockVec4& v, SoftFloat s);
BlockVec4 bv_add(const BlockVec4& a, const BlockVec4& b);
void bv_to_fixed(const BlockVec4& v, int f, int count, int32_t* out);
BlockVec4 bv_saturate(const BlockVec4& v);

// Fixed-point functions.
int32_t q_log2(int32_t a);              // Q2.29 in, Q8.24 out
int32_t q_exp2(int32_t a);              // Q8.24 in (<= 0), Q2.29 out
int32_t q_exp(SoftFloat x);             // e^x in Q2.29
int32_t q_pow(int32_t a, int32_t b);    // a Q2.29, b Q8.24
int32_t q_cos(int32_t a);               // Q3.29 radians in, Q2.29 out
int32_t q_lerp(int32_t a, int32_t b, int32_t t);
int32_t v3_dot(const int32_t* a, const int32_t* b);
void v3_normalize(int32_t* dst, const int32_t* v);
void v3_add_normalize(int32_t* dst, const int32_t* a, const int32_t* b);

// The inverse square root tables of v3_normalize (intercepts and slopes).
extern const int16_t kRsqrtIntercept[256];
extern const uint32_t kRsqrtSlope[256];

// Colour helpers on Q8.24 components.
void c24_mul3(int32_t* dst, const int32_t* a, const int32_t* b);
void c24_add3_sat(int32_t* dst, const int32_t* a, const int32_t* b);
void c24_accumulate3(int64_t* acc, const int32_t* v, uint32_t k);
void c24_from_accumulators(int32_t* dst, const int64_t* acc);  // writes 4 components
uint32_t c24_pack(const int32_t* c);                            // 4 components

}  // namespace gl3d
