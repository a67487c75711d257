// 16.16 arithmetic: the exact edge values, and the bit-serial routines against plain
// 64-bit and floating-point references on many random inputs.
#include "vg/fixed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

const Fixed MAXF = FIXED_MAX, MINF = FIXED_MIN;

// The product of two 32-bit values fits in 64 bits, so only the final result can leave the range
// and need clamping. The right shift rounds down: raw -1 * 1 gives -1, not 0.
int64_t ref_mul(int32_t a, int32_t b) {
  int64_t p = static_cast<int64_t>(a) * b;
  int64_t r = p >> 16;  // floor
  return r > INT32_MAX ? INT32_MAX : (r < INT32_MIN ? INT32_MIN : r);
}

uint64_t ref_isqrt(uint64_t v) {
  // The floating-point root is only a first guess and may be rounded either way, so the two loops
  // step it to the exact floor. The first tests r against 0xFFFFFFFF before squaring, because a
  // guess of 2^32 would square to 0 in 64 bits. The second stops at that same bound so that (r +
  // 1) * (r + 1) cannot wrap.
  uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<long double>(v)));
  while (r > 0 && (r > 0xFFFFFFFFull || r * r > v)) --r;
  while (r < 0xFFFFFFFFull && (r + 1) * (r + 1) <= v) ++r;
  return r;
}

TEST(VgFixed, EdgeValues) {
  // Plain integers here are raw 16.16 units. For example, 1/3 is 65536 * 65536 / 196608 =
  // 21845.33, cut to 21845, and the root of raw 1 is sqrt(1 << 16) = 256. 16384.0 / 0.5 is
  // 32768.0, one unit past the maximum, so it saturates.
  struct Case {
    const char* what;
    Fixed got, want;
  } cases[] = {
      {"mul -1*1 floors", fixed_mul(-1, 1), -1},
      {"mul max*2 saturates", fixed_mul(MAXF, 0x20000), MAXF},
      {"mul min*2 saturates", fixed_mul(MINF, 0x20000), MINF},
      {"div 1/3 truncates", fixed_div(0x10000, 0x30000), 21845},
      {"div -1/3 truncates", fixed_div(-0x10000, 0x30000), -21845},
      {"div 0/0", fixed_div(0, 0), MAXF},
      {"div 5/0", fixed_div(5 * FIXED_ONE, 0), MAXF},
      {"div -5/0", fixed_div(-5 * FIXED_ONE, 0), MINF},
      {"div 16384.0 fits", fixed_div(0x40000000, 0x10000), 0x40000000},
      {"div overflow saturates", fixed_div(0x40000000, 0x8000), MAXF},
      {"div negative overflow", fixed_div(-0x40000000, 0x8000), MINF},
      {"mod -1,10", fixed_mod(-1, 10), 9},
      {"mod -1,-10", fixed_mod(-1, -10), -9},
      {"mod 25,10", fixed_mod(25, 10), 5},
      {"mod 7,10 unchanged", fixed_mod(7, 10), 7},
      {"sqrt 4.0", fixed_sqrt(0x40000), 0x20000},
      {"sqrt unsigned max", fixed_sqrt(static_cast<Fixed>(0xFFFFFFFFu)), 16777215},
      {"sqrt 0", fixed_sqrt(0), 0},
      {"sqrt 1 raw", fixed_sqrt(1), 256},
      {"add saturates", fixed_add_sat(MAXF, 1), MAXF},
      {"sub saturates", fixed_sub_sat(MINF, 1), MINF},
      {"neg of min", fixed_neg_sat(MINF), MAXF},
      {"cos 0", fixed_cos(0), 65536},
      {"sin pi/2", fixed_sin(0x1921F), 65536},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // Multiplying by 1.0 must return every operand unchanged, both bounds included.
  for (Fixed x : {0, 1, -1, 12345678, MAXF, MINF, -0x10000}) EXPECT_EQ(fixed_mul(0x10000, x), x);
}

TEST(VgFixed, MulAndDivMatchWideReferences) {
  std::mt19937 rng(7);
  for (int i = 0; i < 200000; ++i) {
    int shift = static_cast<int>(rng() % 32);
    // The random right shift spreads the operands over all magnitudes; without it nearly all would
    // be close to full size. It keeps the sign, so a shift of 31 leaves 0 or -1.
    int32_t a = static_cast<int32_t>(rng()) >> (rng() % 32);
    int32_t b = static_cast<int32_t>(rng()) >> shift;
    ASSERT_EQ(fixed_mul(a, b), ref_mul(a, b)) << a << " * " << b;
    // The reference cannot divide by zero; EdgeValues holds the expected results for that divisor.
    if (b == 0) continue;
    int64_t q = (static_cast<int64_t>(a) * 65536) / b;  // truncates toward zero
    // The operands are widened before they are negated, since the magnitude of INT32_MIN does not
    // fit in 32 bits.
    uint64_t ua = a < 0 ? -static_cast<int64_t>(a) : a, ub = b < 0 ? -static_cast<int64_t>(b) : b;
    // ua >> 15 reaches ub exactly when ua * 65536 / ub is at least 2^31, the first magnitude that
    // must saturate. With a = 0x40000000 and b = 0x8000 both sides are 32768, so the expected
    // quotient becomes INT32_MAX.
    if ((ua >> 15) >= ub) q = ((a < 0) != (b < 0)) ? INT32_MIN : INT32_MAX;
    ASSERT_EQ(fixed_div(a, b), q) << a << " / " << b;
  }
}

TEST(VgFixed, SquareRootsAreExactFloors) {
  std::mt19937 rng(11);
  // fixed_sqrt reads its argument's bits as unsigned, and the raw result is the root of a * 65536.
  // A failed ASSERT leaves only this lambda, so the calling loops carry on with the next value.
  auto check32 = [](uint32_t a) {
    ASSERT_EQ(static_cast<uint32_t>(fixed_sqrt(static_cast<Fixed>(a))), ref_isqrt(static_cast<uint64_t>(a) << 16))
        << "a = " << a;
  };
  for (uint32_t a = 0; a < 70000; ++a) check32(a);
  for (uint32_t k = 1; k < 65536; k += 97) {  // around perfect squares of the result
    // With r = k * 256, (r * r) >> 16 is k * k, whose root is exactly r. For k = 98 the inputs are
    // 9603, 9604 and 9605, and 9604 must give 25088.
    uint64_t r = static_cast<uint64_t>(k) * 256;
    for (int d = -1; d <= 1; ++d) check32(static_cast<uint32_t>(((r * r) >> 16) + d));
  }
  for (int i = 0; i < 300000; ++i) check32(rng() >> (rng() % 32));
  check32(0xFFFFFFFFu);

  // The routine takes the low 32 bits first and the high 32 bits second.
  auto check64 = [](uint64_t v) {
    ASSERT_EQ(fixed_isqrt64(static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)), ref_isqrt(v)) << v;
  };
  // 0xFFFFFFFE00000001 is the square of 0xFFFFFFFF, the largest possible root; the value one below
  // it must already give 0xFFFFFFFE.
  for (uint64_t v : {0ull, 1ull, 2ull, 3ull, 4ull, 0xFFFFFFFFull, 0x100000000ull, 0xFFFFFFFFFFFFFFFFull,
                     0xFFFFFFFE00000001ull, 0xFFFFFFFE00000000ull})
    check64(v);
  for (int i = 0; i < 200000; ++i) {
    uint64_t v = (static_cast<uint64_t>(rng()) << 32 | rng()) >> (rng() % 64);
    check64(v);
    uint64_t r = ref_isqrt(v);
    // A perfect square and the value just below it have different roots, r and r - 1, which
    // exposes an error of one. Requiring r > 0 keeps r * r - 1 from wrapping.
    if (r > 0 && r < 0xFFFFFFFFull) {
      check64(r * r);
      check64(r * r - 1);
    }
  }
}

TEST(VgFixed, LengthAndNormalize) {
  FixedVec2 v = {3 * FIXED_ONE, 4 * FIXED_ONE};
  EXPECT_EQ(fixed_length(&v), 5 * FIXED_ONE);
  FixedVec2 big = {MAXF, MAXF};
  // The true length is about 1.41 times the maximum, so it has to saturate.
  EXPECT_EQ(fixed_length(&big), MAXF);
  FixedVec2 small = {300, 400};
  EXPECT_EQ(fixed_length(&small), 500);

  // The expected components fall slightly short of the ideal: 5.0 along x gives 65516 rather than
  // 65536, and the 3-4-5 vector gives 39309 where 0.6 would be 39321.6. These pin the routine's
  // exact output, so a more accurate method would fail here too.
  struct Case {
    FixedVec2 in, out;
    int ret;
  } cases[] = {
      {{0, 0}, {0, 0}, 0},
      {{5 * FIXED_ONE, 0}, {65516, 0}, 1},
      {{-3, 0}, {-65517, 0}, 1},
      {{3 * FIXED_ONE, 4 * FIXED_ONE}, {39309, 52413}, 1},
  };
  for (const Case& c : cases) {
    // The nonzero start values show that a zero vector still has its output written as (0, 0),
    // along with the return value 0.
    FixedVec2 out = {123, 456};
    EXPECT_EQ(fixed_normalize(&out, &c.in), c.ret);
    EXPECT_EQ(out.x, c.out.x) << c.in.x << "," << c.in.y;
    EXPECT_EQ(out.y, c.out.y) << c.in.x << "," << c.in.y;
  }

  std::mt19937 rng(5);
  for (int i = 0; i < 100000; ++i) {
    FixedVec2 in = {static_cast<int32_t>(rng()) >> (rng() % 31), static_cast<int32_t>(rng()) >> (rng() % 31)};
    if (in.x == 0 && in.y == 0) continue;
    FixedVec2 out = in;
    ASSERT_EQ(fixed_normalize(&out, &out), 1);  // in place
    double len = std::hypot(static_cast<double>(in.x), static_cast<double>(in.y));
    double ex = in.x / len * 65536, ey = in.y / len * 65536;
    ASSERT_NEAR(out.x, ex, 23) << in.x << "," << in.y;
    ASSERT_NEAR(out.y, ey, 23) << in.x << "," << in.y;
    // The rounding may only shorten the result: a normalised vector is never longer than 1.0.
    ASSERT_LE(std::hypot(static_cast<double>(out.x), static_cast<double>(out.y)), 65536.0);
  }
}

TEST(VgFixed, DotSaturates) {
  FixedVec2 a = {MAXF, MAXF}, b = {MAXF, MAXF};
  EXPECT_EQ(fixed_dot(&a, &b), MAXF);
  // 2 * 0.5 - 3 * 1 = -2.
  FixedVec2 c = {2 * FIXED_ONE, -3 * FIXED_ONE}, d = {FIXED_ONE / 2, FIXED_ONE};
  EXPECT_EQ(fixed_dot(&c, &d), -2 * FIXED_ONE);
}

TEST(VgFixed, SineAndCosineAccuracyAndWrap) {
  int worst = 0;
  // The sweep covers -40 to 40 radians, more than six turns each way, so it tests the reduction of
  // the angle as well as the core range.
  for (int64_t raw = -40 * 65536; raw <= 40 * 65536; raw += 977) {
    double x = raw / 65536.0;
    int ec = static_cast<int>(std::lround(std::cos(x) * 65536)) - fixed_cos(static_cast<Fixed>(raw));
    int es = static_cast<int>(std::lround(std::sin(x) * 65536)) - fixed_sin(static_cast<Fixed>(raw));
    worst = std::max({worst, std::abs(ec), std::abs(es)});
  }
  EXPECT_LE(worst, 5);
  // The exact value is about 411774.83, so three turns add an error of about half a unit, well
  // inside the tolerance of 4.
  const Fixed two_pi = 411775;  // 2 pi in 16.16
  for (Fixed a : {0, 12345, -70000, 200000}) {
    for (int k = -3; k <= 3; ++k) EXPECT_NEAR(fixed_sin(a + k * two_pi), fixed_sin(a), 4) << a << " + " << k;
  }
  EXPECT_EQ(fixed_cos_q29(0), 0x20000000);
  EXPECT_NEAR(fixed_cos_q29(FIXED_Q29_PI), -0x20000000, 1 << 15);  // 4/65536 in Q29
  EXPECT_NEAR(fixed_cos_q29(FIXED_Q29_HALF_PI), 0, 1 << 15);
}

TEST(VgFixed, MatrixInverseExactAndSingular) {
  // The members run xx, xy, tx, yx, yy, ty. The scales 2 and 4 invert to 32767 and 16383, one unit
  // below the exact halves and quarters. The translation follows from those rounded scales: -10 *
  // 32767 = -327670 and 8 * 16383 = 131064.
  FixedMatrix m = {2 * FIXED_ONE, 0, 10 * FIXED_ONE, 0, 4 * FIXED_ONE, -8 * FIXED_ONE}, inv;
  ASSERT_EQ(fixed_matrix_invert(&inv, &m), 1);
  EXPECT_EQ(inv.xx, 32767);
  EXPECT_EQ(inv.xy, 0);
  EXPECT_EQ(inv.tx, -327670);
  EXPECT_EQ(inv.yx, 0);
  EXPECT_EQ(inv.yy, 16383);
  EXPECT_EQ(inv.ty, 131064);

  // The determinant is 1 * 4 - 2 * 2 = 0, so the call must return 0 and leave the output matrix as
  // it was.
  FixedMatrix s = {FIXED_ONE, 2 * FIXED_ONE, 0, 2 * FIXED_ONE, 4 * FIXED_ONE, 0};
  FixedMatrix untouched = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(fixed_matrix_invert(&untouched, &s), 0);
  EXPECT_EQ(untouched.xx, 1);
  EXPECT_EQ(untouched.ty, 6);

  // In place, with rotation: inverse times matrix is close to the identity.
  FixedMatrix r = {fixed_cos(30000), -fixed_sin(30000), 5 * FIXED_ONE, fixed_sin(30000), fixed_cos(30000),
                   -7 * FIXED_ONE};
  // The inverse is made in a copy because r is still needed for the product. The translation gets
  // a wider tolerance, since errors in the coefficients are multiplied by the shifts of 5 and -7.
  FixedMatrix ri = r, prod;
  ASSERT_EQ(fixed_matrix_invert(&ri, &ri), 1);
  fixed_matrix_multiply(&prod, &ri, &r);
  EXPECT_NEAR(prod.xx, FIXED_ONE, 4);
  EXPECT_NEAR(prod.xy, 0, 4);
  EXPECT_NEAR(prod.tx, 0, 16);
  EXPECT_NEAR(prod.yy, FIXED_ONE, 4);
  EXPECT_NEAR(prod.ty, 0, 16);
}

// Determinants of -(2^32 - 1) reduce to exactly -2^31 with one shift, a value whose negation
// does not fit: the inverse takes one more shift and is the true inverse rounded down.
TEST(VgFixed, MatrixInverseOfDeterminantThatReducesToMinusTwoToThe31) {
  // In the first case 2^32 / 16776960 is about 256.004, which negated and rounded down is -257,
  // while 2^32 / 16777472 is about 255.996 and gives 255. The last case adds translations: 5 * 257
  // = 1285 and 3 * 255 = 765.
  struct Case {
    FixedMatrix m, inverse;
  } cases[] = {
      {{-16776960, 0, 0, 0, 16777472, 0}, {-257, 0, 0, 0, 255, 0}},
      {{16777472, 0, 0, 0, -16776960, 0}, {255, 0, 0, 0, -257, 0}},
      {{0, 16776960, 0, 16777472, 0, 0}, {0, 255, 0, 256, 0, 0}},
      {{-16776960, 0, 5 * FIXED_ONE, 0, 16777472, -3 * FIXED_ONE}, {-257, 0, 1285, 0, 255, 765}},
  };
  for (const Case& c : cases) {
    FixedMatrix inv = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(fixed_matrix_invert(&inv, &c.m), 1) << c.m.xx << " " << c.m.xy;
    EXPECT_EQ(std::vector<Fixed>({inv.xx, inv.xy, inv.tx, inv.yx, inv.yy, inv.ty}),
              std::vector<Fixed>({c.inverse.xx, c.inverse.xy, c.inverse.tx, c.inverse.yx, c.inverse.yy, c.inverse.ty}))
        << c.m.xx << " " << c.m.xy;
  }
}

TEST(VgFixed, MultiplyAppliesRightOperandFirstAndAliases) {
  FixedMatrix a = {0, -FIXED_ONE, 3 * FIXED_ONE, FIXED_ONE, 0, 0};    // rotate 90 degrees, shift x by 3
  FixedMatrix b = {2 * FIXED_ONE, 0, FIXED_ONE, 0, 2 * FIXED_ONE, 0};  // scale 2, shift x by 1
  FixedMatrix ab;
  fixed_matrix_multiply(&ab, &a, &b);
  // b takes (1, 2) to (3, 4), and a then takes that to (-1, 3). The combined matrix must reach the
  // same point in one step.
  FixedVec2 p = {FIXED_ONE, 2 * FIXED_ONE}, viaB, viaBA, viaAB;
  fixed_matrix_transform_point(&viaB, &b, &p);
  fixed_matrix_transform_point(&viaBA, &a, &viaB);
  fixed_matrix_transform_point(&viaAB, &ab, &p);
  EXPECT_EQ(viaAB.x, viaBA.x);
  EXPECT_EQ(viaAB.y, viaBA.y);
  FixedMatrix alias = a;
  fixed_matrix_multiply(&alias, &alias, &b);
  EXPECT_EQ(0, std::memcmp(&alias, &ab, sizeof(ab)));

  FixedMatrix t;
  // The origin moves to (5, 1) first, then b doubles it and adds 1 to x, giving (11, 2). Applied
  // after b, the shift would give (6, 1).
  fixed_matrix_translate(&t, &b, 5 * FIXED_ONE, FIXED_ONE);  // translation applied before b
  FixedVec2 q = {0, 0}, out;
  fixed_matrix_transform_point(&out, &t, &q);
  EXPECT_EQ(out.x, 11 * FIXED_ONE);
  EXPECT_EQ(out.y, 2 * FIXED_ONE);

  // The vector form ignores the translation; both forms saturate.
  FixedVec2 v = {FIXED_ONE, 0};
  fixed_matrix_transform_vector(&out, &t, &v);
  EXPECT_EQ(out.x, 2 * FIXED_ONE);
  EXPECT_EQ(out.y, 0);
  FixedMatrix huge = {MAXF, MAXF, MAXF, MINF, MINF, MINF};
  FixedVec2 far = {MAXF, MAXF};
  fixed_matrix_transform_point(&out, &huge, &far);
  EXPECT_EQ(out.x, MAXF);
  EXPECT_EQ(out.y, MINF);
}

// Saturating sums and differences of values around zero and both bounds, against the 64-bit
// result clamped to 32 bits.
TEST(VgFixed, SaturatingAddAndSubtractClampTheTrueResult) {
  const Fixed values[] = {0, 1, -1, 2, -2, 0x40000000, -0x40000000, MAXF, MAXF - 1, MINF, MINF + 1, 0x12345678, -0x7654321};
  auto clamp = [](int64_t r) { return r > MAXF ? MAXF : (r < MINF ? MINF : static_cast<Fixed>(r)); };
  for (Fixed a : values)
    for (Fixed b : values) {
      // Widening one operand makes the whole sum 64-bit, so the reference cannot overflow before
      // it is clamped.
      EXPECT_EQ(fixed_add_sat(a, b), clamp(static_cast<int64_t>(a) + b)) << a << " + " << b;
      EXPECT_EQ(fixed_sub_sat(a, b), clamp(static_cast<int64_t>(a) - b)) << a << " - " << b;
    }
}

// Points mapped by upright matrices (no rotation or shear terms) and by matrices with one such
// term, against the mapping written out: ((xx x) >> 2 + (xy y) >> 2) >> 14, plus tx, saturated.
TEST(VgFixed, TransformPointOfUprightAndShearedMatrices) {
  auto expected = [](const FixedMatrix& m, const FixedVec2& p) {
    auto row = [](Fixed a, Fixed x, Fixed b, Fixed y, Fixed t) {
      // Each product loses two bits before the addition because two products of MINF * MINF, 2^62
      // each, would overflow 64 bits when summed. This affects rounding: products 3 and 65533
      // become 0 and 16383, which end as 0, whereas adding them first would give 65536 and end as
      // 1.
      int64_t s = ((static_cast<int64_t>(a) * x) >> 2) + ((static_cast<int64_t>(b) * y) >> 2);
      s = (s >> 14) + t;
      return s > MAXF ? MAXF : (s < MINF ? MINF : static_cast<Fixed>(s));
    };
    return FixedVec2{row(m.xx, p.x, m.xy, p.y, m.tx), row(m.yx, p.x, m.yy, p.y, m.ty)};
  };
  const Fixed values[] = {0, 1, -1, 3, -5, FIXED_ONE, -FIXED_ONE, 0x18000, -0x2C000, 0x7654321, -0x1234567, MAXF, MINF};
  const int n = static_cast<int>(sizeof(values) / sizeof(values[0]));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const Fixed a = values[i], b = values[j], c = values[(i + 3) % n], d = values[(j + 5) % n];
      // In order: scale with translation, translation alone, a yx term of one raw unit, and an xy
      // term of minus one raw unit. Even one unit matters for large points: 1 * MAXF contributes
      // 32767 raw units, so a shortcut for upright matrices must test for exact zeros.
      const FixedMatrix ms[] = {{a, 0, b, 0, c, d}, {FIXED_ONE, 0, b, 0, FIXED_ONE, d}, {a, 0, b, 1, c, d}, {a, -1, b, 0, c, d}};
      const FixedVec2 p = {values[(i + j) % n], values[(i * 7 + j) % n]};
      for (const FixedMatrix& m : ms) {
        // in starts as a copy of p, so p stays intact for the reference and the failure messages
        // while the second call overwrites in.
        FixedVec2 out, in = p;
        fixed_matrix_transform_point(&out, &m, &p);
        const FixedVec2 want = expected(m, p);
        EXPECT_EQ(out.x, want.x) << m.xx << " " << m.xy << " " << m.tx << " at " << p.x << ", " << p.y;
        EXPECT_EQ(out.y, want.y) << m.yx << " " << m.yy << " " << m.ty << " at " << p.x << ", " << p.y;
        fixed_matrix_transform_point(&in, &m, &in);  // out may equal in
        EXPECT_EQ(in.x, want.x);
        EXPECT_EQ(in.y, want.y);
      }
    }
}

}  // namespace
