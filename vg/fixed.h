// 16.16 fixed-point arithmetic of the vector engine. Results that do not fit in 32 bits
// saturate to 0x7FFFFFFF or 0x80000000 instead of wrapping. No floating point anywhere.
#pragma once
#include <cstdint>

typedef int32_t Fixed;

constexpr Fixed FIXED_ONE = 0x10000;
constexpr Fixed FIXED_MAX = 0x7FFFFFFF;
constexpr Fixed FIXED_MIN = static_cast<Fixed>(0x80000000u);

struct FixedVec2 {
  Fixed x, y;
};

// Maps (x, y) to (xx*x + xy*y + tx, yx*x + yy*y + ty).
struct FixedMatrix {
  Fixed xx, xy, tx, yx, yy, ty;
};

// Q29 angles (radians * 2^29).
constexpr int32_t FIXED_Q29_HALF_PI = 0x3243F6A8;
constexpr int32_t FIXED_Q29_PI = 0x6487ED51;

extern const uint16_t fixed_rsqrt_table[66];
extern const uint16_t fixed_rsqrt_scale[5];

// Saturates a 64-bit intermediate to 32 bits.
inline Fixed fixed_saturate64(int64_t r) {
  if (r > INT32_MAX) return FIXED_MAX;
  if (r < INT32_MIN) return FIXED_MIN;
  return static_cast<Fixed>(r);
}
// The 32-bit sum or difference, or on overflow the bound on the side of a (the operands then
// have signs that put the true result beyond it): the saturated 64-bit result.
inline Fixed fixed_add_sat(Fixed a, Fixed b) {
  Fixed r;
  return __builtin_add_overflow(a, b, &r) ? (a < 0 ? FIXED_MIN : FIXED_MAX) : r;
}
inline Fixed fixed_sub_sat(Fixed a, Fixed b) {
  Fixed r;
  return __builtin_sub_overflow(a, b, &r) ? (a < 0 ? FIXED_MIN : FIXED_MAX) : r;
}
inline Fixed fixed_neg_sat(Fixed a) { return a == FIXED_MIN ? FIXED_MAX : -a; }

Fixed fixed_mul(Fixed a, Fixed b);
Fixed fixed_div(Fixed a, Fixed b);
Fixed fixed_mod(Fixed a, Fixed b);  // result has the sign of b; b must not be 0
Fixed fixed_sqrt(Fixed a);          // a taken as unsigned
uint32_t fixed_isqrt64(uint32_t lo, uint32_t hi);
Fixed fixed_length(const FixedVec2* v);
int fixed_normalize(FixedVec2* out, const FixedVec2* in);  // 1 done, 0 zero vector
Fixed fixed_dot(const FixedVec2* a, const FixedVec2* b);
int32_t fixed_cos_q29(int32_t x);  // |x| <= pi in Q29
Fixed fixed_sin(Fixed x);
Fixed fixed_cos(Fixed x);

void fixed_matrix_identity(FixedMatrix* m);
void fixed_matrix_transform_vector(FixedVec2* out, const FixedMatrix* m, const FixedVec2* v);
void fixed_matrix_transform_point(FixedVec2* out, const FixedMatrix* m, const FixedVec2* p);
void fixed_matrix_multiply(FixedMatrix* out, const FixedMatrix* a, const FixedMatrix* b);
int fixed_matrix_invert(FixedMatrix* out, const FixedMatrix* m);  // 1 done, 0 singular
void fixed_matrix_translate(FixedMatrix* out, const FixedMatrix* m, Fixed tx, Fixed ty);
