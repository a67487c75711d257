/*
 * Computes with 16.16 numbers in integer registers: products, quotients, roots, unit vectors,
 * cosines and 2x3 matrices. Products are widened to 64 bits before they are shifted back, so the
 * range check sees the full value. Vector lengths go through one of two bitwise square roots,
 * while unit vectors use the reciprocal root tables instead. Sine is reduced to cosine, which
 * folds its angle before evaluating a polynomial. Matrix products, inversion and translation build
 * on two shared sum-of-products helpers. Nothing but the constant tables outlives a call, so calls
 * need no particular order.
 */
#include "vg/fixed.h"

// Entry i (0..64) is floor(65536 * sqrt(2 / (1 + i/64))) - 65536; entry 65 is 0.
const uint16_t fixed_rsqrt_table[66] = {
    27145, 26430, 25730, 25047, 24378, 23724, 23084, 22458, 21845, 21244, 20656,
    20079, 19514, 18960, 18417, 17884, 17361, 16847, 16344, 15849, 15363, 14886,
    14417, 13956, 13503, 13058, 12620, 12189, 11766, 11349, 10939, 10535, 10138,
    9747,  9362,  8983,  8609,  8241,  7879,  7521,  7169,  6822,  6480,  6143,
    5810,  5482,  5158,  4839,  4524,  4214,  3907,  3605,  3306,  3011,  2720,
    2433,  2149,  1869,  1592,  1318,  1048,  781,   518,   257,   0,     0,
};

// 2^(13.5 + f/2), reduced by about 1/4096 so that a normalised vector stays below 1.0.
const uint16_t fixed_rsqrt_scale[5] = {0, 16380, 23165, 32760, 46329};

namespace {

// Negating in unsigned arithmetic keeps FIXED_MIN defined: it yields 0x80000000, which has no
// positive int32_t.
inline uint32_t magnitude(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }

// The builtin is undefined for 0, hence the explicit 32.
inline int clz32(uint32_t v) { return v ? __builtin_clz(v) : 32; }
inline int clz64(uint64_t v) { return v ? __builtin_clzll(v) : 64; }

// Arithmetic shifts of signed 64-bit values, written so that no shift is undefined.
inline int64_t sar64(int64_t v, int s) { return v >> s; }
inline int32_t shl32(int32_t v, int s) { return static_cast<int32_t>(static_cast<uint32_t>(v) << s); }

}  // namespace

Fixed fixed_mul(Fixed a, Fixed b) {
  int64_t p = static_cast<int64_t>(a) * b;
  int64_t top = p >> 47;  // bits 47..63 must all be equal
  if (top != 0 && top != -1) return p >= 0 ? FIXED_MAX : FIXED_MIN;
  // The shift rounds toward minus infinity, so -1 times 1 (raw) gives -1, not 0.
  return static_cast<Fixed>(p >> 16);
}

Fixed fixed_div(Fixed a, Fixed b) {
  uint32_t ua = magnitude(a), ub = magnitude(b);
  bool negative = (a < 0) != (b < 0);
  // True exactly when the quotient would reach 2^31. It also catches b == 0, which then saturates
  // by the sign of a; 0 / 0 gives FIXED_MAX.
  if ((ua >> 15) >= ub) return negative ? FIXED_MIN : FIXED_MAX;
  // Long division of ua * 65536 by ub, quotient bits 30 down to 0.
  uint64_t rem = ua >> 14;
  // The low 14 bits of ua wait at the top of feed, followed by the zeros of the scaling by 65536.
  // The check above leaves rem below 2 * ub, so one subtraction per quotient bit is enough.
  uint32_t feed = ua << 18;
  uint32_t q = 0;
  for (int bit = 30; bit >= 0; --bit) {
    if (rem >= ub) {
      rem -= ub;
      q |= 1u << bit;
    }
    rem = (rem << 1) | (feed >> 31);
    feed <<= 1;
  }
  // The sign is applied last, so quotients truncate toward zero, unlike the products of fixed_mul.
  return negative ? -static_cast<int32_t>(q) : static_cast<int32_t>(q);
}

Fixed fixed_mod(Fixed a, Fixed b) {
  int64_t m = b < 0 ? -static_cast<int64_t>(b) : b;
  int64_t r = a;
  if (r < 0 || r >= m) {
    r %= m;
    if (r < 0) r += m;
  }
  // For negative b this is the negated residue modulo |b|, in (b, 0]: 5 and -3 give -2.
  return static_cast<Fixed>(b < 0 ? -r : r);
}

Fixed fixed_sqrt(Fixed a_in) {
  uint32_t a = static_cast<uint32_t>(a_in);
  if (a == 0) return 0;
  // The shift must be even so that it can be halved when the root is scaled back: 0x10000 has 15
  // leading zeros, is shifted by 14, and its root 0x80000000 >> 15 is 0x10000 again.
  int shift = clz32(a) & ~1;
  uint32_t x = a << shift;
  // x is a 2.30 number in [1, 4); the root is built as 1.31.
  uint32_t root = 0x80000000u;
  uint64_t rem = x - 0x40000000u;
  uint32_t bit = 0x20000000u;
  for (int i = 0; i < 23; ++i) {
    // bit is half the candidate root bit, since (root + b)^2 - root^2 = 2b(root + b/2). The
    // remainder is doubled each round instead of shrinking the subtrahend.
    uint32_t trial = root | bit;
    if (rem >= (trial >> 1)) {
      rem = 2 * rem - trial;
      root |= bit << 1;
    } else {
      rem <<= 1;
    }
    bit >>= 1;
  }
  return static_cast<Fixed>(root >> (shift / 2 + 8));
}

uint32_t fixed_isqrt64(uint32_t lo, uint32_t hi) {
  uint64_t v = (static_cast<uint64_t>(hi) << 32) | lo;
  if (v == 0) return 0;
  int shift = clz64(v) & ~1;
  uint64_t x = v << shift;
  // Same method on 64-bit registers: root 1.63, 31 steps set bits 62 down to 32.
  uint64_t root = 1ull << 63;
  uint64_t rem = x - (1ull << 62);
  uint64_t bit = 1ull << 61;
  for (int i = 0; i < 31; ++i) {
    uint64_t trial = root | bit;
    if (rem >= (trial >> 1)) {
      // 2 * rem may pass 64 bits, but the unsigned wrap cancels because the difference itself
      // fits.
      rem = 2 * rem - trial;
      root |= bit << 1;
    } else {
      rem <<= 1;
    }
    bit >>= 1;
  }
  // Keeps the integer part of the root: 9 is shifted by 60, its root is 1.5 in 1.63 form, and the
  // shift by 62 leaves 3.
  return static_cast<uint32_t>(root >> (shift / 2 + 32));
}

Fixed fixed_length(const FixedVec2* v) {
  uint64_t l = static_cast<uint64_t>(static_cast<int64_t>(v->x) * v->x) +
               static_cast<uint64_t>(static_cast<int64_t>(v->y) * v->y);
  uint32_t r;
  if (l < (1ull << 32)) {
    // fixed_sqrt returns 256 times the integer root of its raw argument, hence the shift: for raw
    // (3, 4), l is 25, the root 1280 and the length 5.
    r = static_cast<uint32_t>(fixed_sqrt(static_cast<Fixed>(static_cast<uint32_t>(l))) >> 8);
  } else {
    r = fixed_isqrt64(static_cast<uint32_t>(l), static_cast<uint32_t>(l >> 32));
  }
  // Two components near the limits give a length above 2^31, which saturates.
  return r >= 0x80000000u ? FIXED_MAX : static_cast<Fixed>(r);
}

int fixed_normalize(FixedVec2* out, const FixedVec2* in) {
  int32_t x = in->x, y = in->y;
  uint32_t m = magnitude(x) | magnitude(y);
  if (m == 0) {
    out->x = 0;
    out->y = 0;
    return 0;
  }
  // At this scale both squares and their sum fit in 32 unsigned bits, whatever the size of the
  // input.
  int s = 17 - clz32(m);  // brings the top set bit of m to bit 14
  if (s > 0) {
    x >>= s;
    y >>= s;
  } else {
    x = shl32(x, -s);
    y = shl32(y, -s);
  }
  uint32_t l = (static_cast<uint32_t>(x * x) + static_cast<uint32_t>(y * y)) >> 16;
  // Picks from packed nibbles the shift that brings l, at least 4096 here, into [65536, 131072).
  // The mask below then drops the leading one, leaving 6 bits of table index and 8 of
  // interpolation weight.
  uint32_t f = (0x1112234u >> ((l >> 11) & ~3u)) & 15u;
  uint32_t m16 = (l << f) & 0xFFFFu;
  uint32_t i = m16 >> 10;
  uint32_t w = (m16 >> 2) & 255u;
  uint32_t r = fixed_rsqrt_table[i + 1] + (((255u - w) * (fixed_rsqrt_table[i] - fixed_rsqrt_table[i + 1])) >> 8) +
               65536u;
  // Undoes the shift by f with the matching scale. The input (1.0, 0) has l = 4096, f = 4 and r =
  // 92678, so k and the resulting x are 65516, slightly below 1.0.
  uint32_t k = (r * fixed_rsqrt_scale[f]) >> 16;
  out->x = (static_cast<int32_t>(k) * x) >> 14;
  out->y = (static_cast<int32_t>(k) * y) >> 14;
  return 1;
}

Fixed fixed_dot(const FixedVec2* a, const FixedVec2* b) {
  // Each product loses its fraction before the sum: two products of half a raw unit add up to 0,
  // not 1.
  int64_t s = ((static_cast<int64_t>(a->x) * b->x) >> 16) + ((static_cast<int64_t>(a->y) * b->y) >> 16);
  return fixed_saturate64(s);
}

int32_t fixed_cos_q29(int32_t x) {
  uint32_t a = magnitude(x);
  bool far = a > static_cast<uint32_t>(FIXED_Q29_HALF_PI);
  // Uses cos(pi - a) = -cos(a) to keep the polynomial within a quarter turn; the sign is restored
  // at the end.
  uint32_t r = far ? static_cast<uint32_t>(FIXED_Q29_PI) - a : a;
  uint64_t p = static_cast<uint64_t>(2 * r) * (4 * r);  // 8 r^2
  uint64_t u = (p << 1) >> 32;                          // r^2 in 2.30
  uint64_t u2 = (u * u) >> 32;
  uint64_t u3 = (u2 * u) >> 32;
  uint64_t u4 = (u3 * u) >> 32;
  // Sums r^2/2 - r^4/24 + r^6/720 - r^8/40320, which is 1 - cos(r), in 2.62 form. The constants
  // also absorb the differing scales of u2, u3 and u4.
  int64_t acc = static_cast<int64_t>(p) + static_cast<int64_t>(u2) * -715827883LL +
                static_cast<int64_t>(u3) * 95443717LL + static_cast<int64_t>(u4) * -6817407LL;
  int32_t result = (0x40000000 - static_cast<int32_t>(acc >> 32)) >> 1;
  return far ? -result : result;
}

Fixed fixed_cos(Fixed x) {
  int64_t p = static_cast<int64_t>(x) * 0x517CC1B7;  // x * 2^32 / pi
  // A whole turn is 2^49 in p, so the shift by 15 pushes complete turns out of the top, for
  // negative x too.
  uint32_t h = static_cast<uint32_t>((static_cast<uint64_t>(p) << 15) >> 32);  // fraction of a turn
  uint32_t e = static_cast<uint32_t>((static_cast<uint64_t>(h) * 0x6487ED51u) >> 32);  // 4.28 radians
  if (e >= 0x3243F6A8u) e += 0x9B7812AFu;  // into [-pi, pi)
  return fixed_cos_q29(static_cast<int32_t>(e * 2)) >> 13;
}

Fixed fixed_sin(Fixed x) {
  // sin(x) = cos(x - pi/2), with pi/2 truncated to 102943 / 65536.
  return fixed_cos(static_cast<Fixed>(static_cast<uint32_t>(x) - 0x1921Fu));
}

void fixed_matrix_identity(FixedMatrix* m) {
  m->xx = FIXED_ONE;
  m->xy = 0;
  m->tx = 0;
  m->yx = 0;
  m->yy = FIXED_ONE;
  m->ty = 0;
}

namespace {

// ((a*b) >> 1 + (c*d) >> 1) >> 15, saturated: the linear entries.
inline Fixed lin2(Fixed a, Fixed b, Fixed c, Fixed d) {
  // Halving first keeps the sum inside 64 bits: two products of FIXED_MIN with itself are 2^62
  // each and would add up to 2^63.
  int64_t s = ((static_cast<int64_t>(a) * b) >> 1) + ((static_cast<int64_t>(c) * d) >> 1);
  return fixed_saturate64(s >> 15);
}

// (((a*b) >> 2 + (c*d) >> 2) >> 14) + t, saturated: the translation entries.
inline Fixed aff2(Fixed a, Fixed b, Fixed c, Fixed d, Fixed t) {
  int64_t s = ((static_cast<int64_t>(a) * b) >> 2) + ((static_cast<int64_t>(c) * d) >> 2);
  // The translation joins before saturation, so 40000.0 with t = -10000.0 gives 30000.0 rather
  // than a clipped value less 10000.0.
  return fixed_saturate64((s >> 14) + t);
}

}  // namespace

void fixed_matrix_transform_vector(FixedVec2* out, const FixedMatrix* m, const FixedVec2* v) {
  // The copy lets out and v be the same vector, as fixed_matrix_invert relies on.
  FixedVec2 in = *v;
  out->x = lin2(m->xx, in.x, m->xy, in.y);
  out->y = lin2(m->yx, in.x, m->yy, in.y);
}

void fixed_matrix_transform_point(FixedVec2* out, const FixedMatrix* m, const FixedVec2* p) {
  FixedVec2 in = *p;
  if (m->xy == 0 && m->yx == 0) {
    // An upright matrix (scale and translation, the identity among them): the zero products
    // drop out, and the shifts by 2 and 14 of the one left compose to one shift by 16.
    out->x = fixed_saturate64(((static_cast<int64_t>(m->xx) * in.x) >> 16) + m->tx);
    out->y = fixed_saturate64(((static_cast<int64_t>(m->yy) * in.y) >> 16) + m->ty);
    return;
  }
  out->x = aff2(m->xx, in.x, m->xy, in.y, m->tx);
  out->y = aff2(m->yx, in.x, m->yy, in.y, m->ty);
}

void fixed_matrix_multiply(FixedMatrix* out, const FixedMatrix* a_in, const FixedMatrix* b_in) {
  // The result applies b first, then a. Copying both lets out alias either operand.
  FixedMatrix a = *a_in, b = *b_in;
  out->xx = lin2(a.xx, b.xx, a.xy, b.yx);
  out->xy = lin2(a.xx, b.xy, a.xy, b.yy);
  out->tx = aff2(a.xx, b.tx, a.xy, b.ty, a.tx);
  out->yx = lin2(a.yx, b.xx, a.yy, b.yx);
  out->yy = lin2(a.yx, b.xy, a.yy, b.yy);
  out->ty = aff2(a.yx, b.tx, a.yy, b.ty, a.ty);
}

int fixed_matrix_invert(FixedMatrix* out, const FixedMatrix* m_in) {
  FixedMatrix m = *m_in;
  int64_t det = ((static_cast<int64_t>(m.xx) * m.yy) >> 16) - ((static_cast<int64_t>(m.xy) * m.yx) >> 16);
  // Also taken when the determinant rounds to zero: a uniform scale of raw 66 gives 4356 >> 16 =
  // 0. out is left untouched.
  if (det == 0) return 0;
  uint64_t mag = det < 0 ? 0ull - static_cast<uint64_t>(det) : static_cast<uint64_t>(det);
  int p = 63 - clz64(mag);
  // Scales the determinant so that its top bit is bit 30, which gives the reciprocal full
  // precision; scale() applies the same s to undo it.
  int s = p - 30;
  int32_t d = s > 0 ? static_cast<int32_t>(sar64(det, s)) : shl32(static_cast<int32_t>(det), -s);
  if (d == FIXED_MIN) {
    // The shift rounds a negative determinant just below -2^(31 + s) down to -2^31, whose
    // magnitude does not fit: one more shift brings it back into range.
    ++s;
    d = static_cast<int32_t>(sar64(det, s));
  }
  // The numerator is just under 2^31, so reciprocals come out slightly low: the identity has d =
  // 2^30, r = 131071, and inverts to 65535 on the diagonal.
  Fixed r = d > 0 ? fixed_div(0x7FFFFFFF, d) : fixed_div(static_cast<Fixed>(0x80000001u), -d);
  int64_t k = 2 * static_cast<int64_t>(r);
  auto scale = [s](Fixed v, int64_t kk) -> Fixed {
    int64_t prod = static_cast<int64_t>(v) * kk;
    int64_t shifted = s > 0 ? (prod >> s) : static_cast<int64_t>(static_cast<uint64_t>(prod) << -s);
    return static_cast<Fixed>(shifted >> 32);
  };
  FixedMatrix inv;
  inv.xx = scale(m.yy, k);
  inv.xy = scale(m.xy, -k);
  inv.yx = scale(m.yx, -k);
  inv.yy = scale(m.xx, k);
  inv.tx = 0;
  inv.ty = 0;
  FixedVec2 t = {m.tx, m.ty};
  // The inverse translation is minus the inverted linear part applied to the old one, so the
  // linear entries must be ready first.
  fixed_matrix_transform_vector(&t, &inv, &t);
  inv.tx = fixed_neg_sat(t.x);
  inv.ty = fixed_neg_sat(t.y);
  *out = inv;
  return 1;
}

void fixed_matrix_translate(FixedMatrix* out, const FixedMatrix* m, Fixed tx, Fixed ty) {
  FixedMatrix t = {FIXED_ONE, 0, tx, 0, FIXED_ONE, ty};
  // The offset is applied before m, in its input space: under a scale of 2, tx = 1.0 moves the
  // result by 2.0.
  fixed_matrix_multiply(out, m, &t);
}
