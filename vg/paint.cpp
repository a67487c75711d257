// Paints (solid colour, linear and radial gradients, image patterns, the coverage mask)
// and the two span painters, all on non-premultiplied 0xAARRGGBB pixels.
#include <emmintrin.h>

#include <cstring>

#include "vg/fill.h"
#include "vg/raster.h"

namespace vg {

namespace {

// Works out the colour of pixels and blends it into the surface, span by span. vg_prepare_paint
// must run before spans are painted: it converts the current paint into byte colours or coordinate
// steps in the raster state, builds the gradient ramp behind the vertices in the context's buffer,
// and picks the span painter. The solid painter handles plain colours four pixels at a time; the
// general one samples gradient, pattern and mask per pixel and ends in vg_blend_pixel. The hooks
// at the end free and copy the raster state and blend whole images with the same pixel arithmetic.
constexpr uint32_t kRampBytes = 256 * 16;

// Stretches 0..255 to 0..256 so that a later shift by 8 can replace a division by 255: 127 stays
// 127, 128 becomes 129, 255 becomes 256.
inline int scale256(int x) { return x + (x >> 7); }

// Rounded p + (q - p) * w / 255 without a division. The ends are exact: w = 0 gives p and w = 255
// gives q, also when q is below p.
inline int lerp8(int p, int q, int w) {
  int x = (q - p) * w + 128;
  return p + ((x + (x >> 8)) >> 8);
}

inline uint32_t lerp_pixel(uint32_t p, uint32_t q, int w) {
  uint32_t out = 0;
  for (int sh = 0; sh < 32; sh += 8) {
    int c = lerp8(static_cast<int>((p >> sh) & 255u), static_cast<int>((q >> sh) & 255u), w);
    out |= (static_cast<uint32_t>(c) & 255u) << sh;
  }
  return out;
}

// Device pixels back to paint space: the inverse of ctm * m, or the identity when singular.
FixedMatrix inverse_mapping(VgContext* ctx, const FixedMatrix* m) {
  FixedMatrix r;
  fixed_matrix_multiply(&r, &ctx->ctm, m);
  if (!fixed_matrix_invert(&r, &r)) fixed_matrix_identity(&r);
  return r;
}

// Replaces a degenerate gradient by a plain colour. It overwrites the paint type set earlier in
// vg_prepare_paint, so it has to run before the span painter is chosen.
void set_solid_from_stop(VgRasterState* st, const VgGradientStop& s) {
  st->pa = to_byte(s.a);
  st->pr = to_byte(s.r);
  st->pg = to_byte(s.g);
  st->pb = to_byte(s.b);
  st->paint_type = VG_PAINT_COLOR;
}

// The ramp starts right behind the last vertex. Its address is computed anew on each call, so
// commands and vertices must not change between building the ramp and painting with it.
int32_t (*ramp_of(VgContext* ctx))[4] {
  return reinterpret_cast<int32_t(*)[4]>(ctx->buf + ctx->cmd_bytes + 24 * ctx->vertex_count);
}

// Reserves the colour ramp in the scratch area and builds it; 0 when it does not fit.
int prepare_ramp(VgContext* ctx, VgPaint* p) {
  // Summed in 64 bits so that large counts cannot wrap and pass the capacity test.
  uint64_t used = static_cast<uint64_t>(ctx->cmd_bytes) + 24ull * ctx->vertex_count + ctx->scratch_bytes;
  if (used + kRampBytes > ctx->buf_capacity) return 0;
  ctx->scratch_bytes = kRampBytes;
  build_ramp(p->stop_count, p->stops, 256, ramp_of(ctx));
  return 1;
}

// Makes t the projection onto the gradient line, 0 at its start and 1 at its end. From (0, 0) to
// (4, 0), s is 1/16 and grad (0.25, 0), so x = 2 gives t = 0.5. The caller has ruled out equal end
// points, which would make the divisor 0.
void linear_setup(VgContext* ctx, VgRasterState* st, const VgLinearParams& g) {
  FixedMatrix m = inverse_mapping(ctx, &g.matrix);
  FixedVec2 d = {fixed_sub_sat(g.x1, g.x0), fixed_sub_sat(g.y1, g.y0)};
  Fixed s = fixed_div(FIXED_ONE, fixed_dot(&d, &d));
  FixedVec2 grad = {fixed_mul(d.x, s), fixed_mul(d.y, s)};
  FixedVec2 o = {fixed_sub_sat(m.tx, g.x0), fixed_sub_sat(m.ty, g.y0)};
  FixedVec2 ex = {m.xx, m.yx}, ey = {m.xy, m.yy};
  st->t_origin = to_824(fixed_dot(&o, &grad));
  st->t_step_x = to_824(fixed_dot(&ex, &grad));
  st->t_step_y = to_824(fixed_dot(&ey, &grad));
}

// Moves the centre to the origin and scales the radius to 1, so that radial_t can work on the unit
// circle. The radius must not be 0; vg_prepare_paint sees to that.
void radial_setup(VgContext* ctx, VgRasterState* st, const VgRadialParams& g) {
  FixedMatrix m = inverse_mapping(ctx, &g.matrix);
  Fixed a = fixed_div(FIXED_ONE, g.radius);
  st->u_origin = to_824(fixed_mul(fixed_sub_sat(m.tx, g.cx), a));
  st->v_origin = to_824(fixed_mul(fixed_sub_sat(m.ty, g.cy), a));
  st->u_step_x = to_824(fixed_mul(m.xx, a));
  st->v_step_x = to_824(fixed_mul(m.yx, a));
  st->u_step_y = to_824(fixed_mul(m.xy, a));
  st->v_step_y = to_824(fixed_mul(m.yy, a));
  FixedVec2 f = {fixed_sub_sat(g.fx, g.cx), fixed_sub_sat(g.fy, g.cy)};
  if (fixed_dot(&f, &f) <= fixed_mul(g.radius, g.radius)) {
    f = {fixed_mul(f.x, a), fixed_mul(f.y, a)};
  } else {
    // Focal point outside the circle: move it to just outside the unit circle.
    Fixed len = fixed_mul(fixed_length(&f), 65000);
    // len is 65000/65536 of the true length, so the quotient has a length of about 1.008.
    f = {fixed_div(f.x, len), fixed_div(f.y, len)};
  }
  st->focal_x = f.x;
  st->focal_y = f.y;
  // Squared focal distance less 1, negative for a focal point inside the circle: (0.5, 0) gives
  // -0.75.
  st->focal_k = fixed_sub_sat(fixed_add_sat(fixed_mul(f.x, f.x), fixed_mul(f.y, f.y)), FIXED_ONE);
  st->focal_inv_k = fixed_div(FIXED_ONE, st->focal_k);
}

void matrix_steps(const FixedMatrix& m, int32_t* uo, int32_t* vo, int32_t* usx, int32_t* vsx, int32_t* usy,
                  int32_t* vsy) {
  *uo = to_824(m.tx);
  *vo = to_824(m.ty);
  *usx = to_824(m.xx);
  *vsx = to_824(m.yx);
  *usy = to_824(m.xy);
  *vsy = to_824(m.yy);
}

// Solves for the t whose circle, growing from the focal point to the unit circle, passes through
// the pixel. With the focal point at the centre focal_k is -1 and j is -1; at distance 0.5, n is
// 0.75, the root is 0.5, and t = 1 - (-0.5 * -1) = 0.5, the distance itself.
Fixed radial_t(const VgRasterState* st, int32_t u, int32_t v) {
  Fixed pu = u >> 8, pv = v >> 8;
  Fixed j = fixed_sub_sat(fixed_add_sat(fixed_mul(st->focal_x, pu), fixed_mul(st->focal_y, pv)), FIXED_ONE);
  Fixed n = fixed_mul(st->focal_k, fixed_sub_sat(fixed_add_sat(fixed_mul(pu, pu), fixed_mul(pv, pv)), FIXED_ONE));
  Fixed arg = fixed_sub_sat(fixed_mul(j, j), n);
  Fixed s = fixed_sqrt(arg < 0 ? 0 : arg);  // negative only outside the cone of a focal point off the circle
  return fixed_sub_sat(FIXED_ONE, fixed_mul(fixed_add_sat(j, s), st->focal_inv_k));
}

inline uint32_t* pixel_at(VgContext* ctx, const VgSpan& s) {
  return ctx->pixels + static_cast<ptrdiff_t>(s.row) * ctx->width + s.x;
}

}  // namespace

int32_t to_824(Fixed v) {
  if (v >= 0x1000000) return 0x00FFFFFF;
  if (v < -0x800000) return static_cast<int32_t>(0xFF800000u);
  // Shifted as unsigned, which is well defined for negative values too; 0.5 goes from 0x8000 to
  // 0x800000.
  return static_cast<int32_t>(static_cast<uint32_t>(v) << 8);
}

// Fills the ramp by stepping from stop to stop. It writes a transparent end stop into stops[n], so
// the array needs room for n + 1. With stops at 0 and 1.0 the second one produces all 256 entries
// and the end stop none; if the last stop lies below 1.0, the rest fades to transparent.
void build_ramp(int n, VgGradientStop* stops, int entries, int32_t (*ramp)[4]) {
  stops[n] = {FIXED_ONE, 0, 0, 0, 0};
  int32_t prev[4] = {0, 0, 0, 0};
  int prev_idx = 0, out = 0;
  for (int k = 0; k <= n; ++k) {
    const VgGradientStop& s = stops[k];
    int idx = fixed_mul(256 * FIXED_ONE, s.offset) >> 16;
    if (idx > entries) idx = entries;  // offsets above 1.0 must not write past the ramp
    auto clamp16 = [](Fixed v) { return v < 0 ? 0 : (v > 0xFFFF ? 0xFFFF : v); };
    int32_t value[4] = {s.a, clamp16(s.r), clamp16(s.g), clamp16(s.b)};
    // A stop at the same index as the one before adds no entries but still becomes the new start
    // value, which gives a hard colour edge.
    if (idx > prev_idx) {
      int cnt = idx - prev_idx;
      // Stop alphas are not clamped, so neighbouring stops may differ by up to 2^32 - 1:
      // steps and running values are kept in 64 bits.
      int64_t step[4], cur[4];
      for (int c = 0; c < 4; ++c) {
        step[c] = (static_cast<int64_t>(value[c]) - prev[c]) / cnt;
        cur[c] = prev[c];
      }
      // The test on out is needed because offsets that run backwards, such as 0, 1.0, 0.5, ask for
      // more entries than the ramp has.
      for (int e = 0; e < cnt && out < entries; ++e, ++out) {
        int64_t a = cur[0];
        ramp[out][0] = a < 256 ? 0 : (a >= 65280 ? 255 : static_cast<int32_t>(a >> 8));
        ramp[out][1] = static_cast<int32_t>(cur[1] >> 8);
        ramp[out][2] = static_cast<int32_t>(cur[2] >> 8);
        ramp[out][3] = static_cast<int32_t>(cur[3] >> 8);
        for (int c = 0; c < 4; ++c) cur[c] += step[c];
      }
    }
    std::memcpy(prev, value, sizeof(prev));
    prev_idx = idx;
  }
}

uint32_t ramp_lookup(VgContext* ctx, int spread, Fixed t, const int32_t (*ramp)[4]) {
  if (spread == VG_SPREAD_PAD) {
    t = t < 0 ? 0 : (t > 0xFFFF ? 0xFFFF : t);
  } else if (spread == VG_SPREAD_REFLECT) {
    Fixed r = t & 0x1FFFF;
    t = (t & 0x10000) ? 0x1FFFF - r : r;
  } else {
    t &= 0xFFFF;
  }
  const int32_t* e = ramp[t >> 8];
  // From 0xFF00 on the index is 255, and there is no next entry to blend with.
  if (!ctx->filter || t >= 0xFF00) {
    return static_cast<uint32_t>(e[0]) << 24 | static_cast<uint32_t>(e[1]) << 16 |
           static_cast<uint32_t>(e[2]) << 8 | static_cast<uint32_t>(e[3]);
  }
  const int32_t* nx = ramp[(t >> 8) + 1];
  int w = t & 255;
  uint32_t a = static_cast<uint32_t>(lerp8(e[0], nx[0], w)) & 255u;
  uint32_t r = static_cast<uint32_t>(lerp8(e[1], nx[1], w));
  uint32_t g = static_cast<uint32_t>(lerp8(e[2], nx[2], w));
  uint32_t b = static_cast<uint32_t>(lerp8(e[3], nx[3], w));
  return a << 24 | r << 16 | g << 8 | b;
}

// Uses only the fractions of u and v, so the image repeats. With a width of 4, u = 0.375 is
// 0x6000, times 4 is 0x18000: column 1 with a weight of 0x80 towards column 2.
uint32_t pattern_sample(VgContext* ctx, const uint32_t* image, Fixed u, Fixed v) {
  const VgPatternParams& p = ctx->current_paint->pattern;
  const uint32_t w = static_cast<uint32_t>(p.image_width), h = static_cast<uint32_t>(p.image_height);
  uint32_t uf = static_cast<uint32_t>(u) & 0xFFFFu, vf = static_cast<uint32_t>(v) & 0xFFFFu;
  uint32_t col = (uf * w) >> 16;
  uint32_t fy = vf * h;
  uint32_t row = fy >> 16;
  if (!ctx->filter) return image[row * w + col];
  int wx = static_cast<int>(((uf * w) >> 8) & 255u), wy = static_cast<int>((fy >> 8) & 255u);
  // The neighbour of the last column or row is the first, so filtered tiles join without a seam.
  uint32_t col1 = col + 1 >= w ? 0 : col + 1, row1 = row + 1 >= h ? 0 : row + 1;
  uint32_t top = lerp_pixel(image[row * w + col], image[row * w + col1], wx);
  uint32_t bottom = lerp_pixel(image[row1 * w + col], image[row1 * w + col1], wx);
  return lerp_pixel(top, bottom, wy);
}

uint8_t mask_sample(VgContext* ctx, const uint8_t* mask, Fixed u, Fixed v) {
  const uint32_t w = static_cast<uint32_t>(ctx->mask_width), h = static_cast<uint32_t>(ctx->mask_height);
  // The unsigned comparison rejects negative coordinates together with those from 1.0 up: unlike a
  // pattern, the mask does not repeat.
  if (static_cast<uint32_t>(u) > 0xFFFFu || static_cast<uint32_t>(v) > 0xFFFFu) return 0;
  uint32_t cx = static_cast<uint32_t>(u) * w, fy = static_cast<uint32_t>(v) * h;
  uint32_t col = cx >> 16, row = fy >> 16;
  if (!ctx->filter) return mask[row * w + col];
  auto texel = [&](uint32_t c, uint32_t r) -> int { return (c < w && r < h) ? mask[r * w + c] : 0; };
  int wx = static_cast<int>((cx >> 8) & 255u), wy = static_cast<int>((fy >> 8) & 255u);
  int top = lerp8(texel(col, row), texel(col + 1, row), wx);
  int bottom = lerp8(texel(col, row + 1), texel(col + 1, row + 1), wx);
  return static_cast<uint8_t>(lerp8(top, bottom, wy));
}

// Blends a source over dst. alpha decides how much of dst remains, weight how much of the source
// colour is added; they differ for premultiplied sources, whose colour already contains its alpha.
// With both at 128, source 255 over 0 gives 129 * 256 = 33024, less 1, and 33023 >> 8 = 128.
uint32_t vg_blend_pixel(uint32_t dst, int alpha, int weight, int r, int g, int b) {
  if (alpha <= 0) return dst;
  if (alpha >= 255) return 0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
                           static_cast<uint32_t>(b);
  const int sw = scale256(weight), dw = scale256(255 - alpha);
  auto channel = [&](int src, int d) -> uint32_t {
    int s = sw * scale256(src);
    // Full weight on 255 gives 256 * 256 = 65536, which would become 256 after the shift;
    // subtracting 2 brings it to 255.
    s -= s >> 15;
    int dd = dw * scale256(d);
    dd -= dd >> 15;
    int res = s + dd;
    // With weight above alpha the two terms can exceed the byte range, so the result is capped.
    return res < 65280 ? static_cast<uint32_t>(res >> 8) : 255u;
  };
  uint32_t ad = dst >> 24;
  uint32_t a = static_cast<uint32_t>(alpha + div255((255 - alpha) * static_cast<int>(ad)));
  return a << 24 | channel(r, (dst >> 16) & 255) << 16 | channel(g, (dst >> 8) & 255) << 8 | channel(b, dst & 255);
}

// Sets up the raster state for the current paint and the mask, and returns 0 when the ramp does
// not fit. A paint type of -1 stands for drawing nothing: it leads to the general painter, which
// returns at once.
int vg_prepare_paint(VgContext* ctx) {
  VgRasterState* st = ctx->raster_state;
  VgPaint* p = ctx->current_paint;
  st->paint_type = p->type;
  st->popacity = to_byte(p->opacity);
  switch (p->type) {
    case VG_PAINT_COLOR:
      st->pa = 255;
      st->pr = to_byte(p->color.r);
      st->pg = to_byte(p->color.g);
      st->pb = to_byte(p->color.b);
      break;
    case VG_PAINT_LINEAR:
      // One stop or a line without length leaves nothing to interpolate, so the last stop's colour
      // is used throughout.
      if (p->stop_count == 1 || (p->linear.x0 == p->linear.x1 && p->linear.y0 == p->linear.y1)) {
        set_solid_from_stop(st, p->stops[p->stop_count - 1]);
      } else {
        if (!prepare_ramp(ctx, p)) return 0;
        linear_setup(ctx, st, p->linear);
      }
      break;
    case VG_PAINT_RADIAL:
      if (p->stop_count != 1 && p->radial.radius != 0) {
        if (!prepare_ramp(ctx, p)) return 0;
        radial_setup(ctx, st, p->radial);
      } else {
        set_solid_from_stop(st, p->stops[p->stop_count - 1]);
      }
      break;
    case VG_PAINT_PATTERN: {
      // A pattern without pixels draws nothing, like an unknown paint type.
      if (!p->pattern.image || p->pattern.image_width <= 0 || p->pattern.image_height <= 0) st->paint_type = -1;
      FixedMatrix m = inverse_mapping(ctx, &p->pattern.matrix);
      matrix_steps(m, &st->u_origin, &st->v_origin, &st->u_step_x, &st->v_step_x, &st->u_step_y, &st->v_step_y);
      break;
    }
    default:
      break;
  }
  const bool mask = ctx->mask_enabled && ctx->mask && ctx->mask_width > 0 && ctx->mask_height > 0;
  if (ctx->mask_enabled && !mask) st->paint_type = -1;  // an enabled mask without pixels covers nothing
  if (mask) {
    FixedMatrix m = inverse_mapping(ctx, &ctx->mask_matrix);
    matrix_steps(m, &st->mask_u_origin, &st->mask_v_origin, &st->mask_u_step_x, &st->mask_v_step_x,
                 &st->mask_u_step_y, &st->mask_v_step_y);
  }
  st->span_fn = (st->paint_type != VG_PAINT_COLOR || ctx->mask_enabled) ? paint_spans_general : paint_spans_solid;
  return 1;
}

// The blend of a solid colour with store alpha and colour weight a (0 < a < 255), four 16-bit
// lanes per pixel (blue, green, red, alpha), exact to vg_blend_pixel:
// - colour: s = scale(a) * scale(source), less s >> 15, is the span's; the destination term
//   d = scale(255 - a) * scale(destination) is at most 255 * 256, less d >> 15. As
//   scale(a) + scale(255 - a) = 256, s + d stays below 65536, so its high byte is the result
//   and the clamp at 65280 never bites;
// - alpha: a + div255((255 - a) * Ad), written as (y + (y >> 8) + 256 a) >> 8 with
//   y = (255 - a) * Ad + 128, also below 65536.
// Both are u + v * sign + add, then >> 8, with u = x + bias, x = the lane's product and
// v = u >> 15 (colour) or u >> 8 (alpha), taken as the high half of u * 2 or u * 256.
struct SolidBlend {
  __m128i weight;  // scale(255 - a) thrice, then 255 - a; twice, for two pixels
  __m128i add;     // the source terms s, then 256 a
  __m128i scale_mask, bias, shift, sign, zero;

  // Sets what depends on the colour and the lane layout alone. weight and add stay unset until
  // set_alpha, which must come before run.
  SolidBlend(int pr, int pg, int pb)
      : scale_mask(_mm_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0)),
        bias(_mm_setr_epi16(0, 0, 0, 128, 0, 0, 0, 128)),
        shift(_mm_setr_epi16(2, 2, 2, 256, 2, 2, 2, 256)),
        sign(_mm_setr_epi16(-1, -1, -1, 1, -1, -1, -1, 1)),
        zero(_mm_setzero_si128()),
        source_(_mm_setr_epi16(static_cast<int16_t>(scale256(pb)), static_cast<int16_t>(scale256(pg)),
                               static_cast<int16_t>(scale256(pr)), 0, static_cast<int16_t>(scale256(pb)),
                               static_cast<int16_t>(scale256(pg)), static_cast<int16_t>(scale256(pr)), 0)) {}

  void set_alpha(int a) {
    const int keep = 255 - a;
    const __m128i sw = _mm_set1_epi16(static_cast<int16_t>(scale256(a)));
    __m128i s = _mm_mullo_epi16(source_, sw);  // at most 255 * 256
    s = _mm_sub_epi16(s, _mm_srli_epi16(s, 15));
    add = _mm_insert_epi16(_mm_insert_epi16(s, a << 8, 3), a << 8, 7);
    const __m128i dw = _mm_set1_epi16(static_cast<int16_t>(scale256(keep)));
    weight = _mm_insert_epi16(_mm_insert_epi16(dw, keep, 3), keep, 7);
  }

  // Two destination pixels as eight 16-bit lanes in, their blended lanes out.
  __m128i lanes(__m128i d) const {
    // Applies scale256 to the colour lanes; the mask leaves the alpha lane unscaled, as its
    // formula needs the plain byte.
    const __m128i in = _mm_add_epi16(d, _mm_and_si128(_mm_srli_epi16(d, 7), scale_mask));
    const __m128i u = _mm_add_epi16(_mm_mullo_epi16(in, weight), bias);
    const __m128i v = _mm_mullo_epi16(_mm_mulhi_epu16(u, shift), sign);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(u, v), add), 8);
  }

  // Takes four pixels at a time and the rest singly, so 7 pixels are one group and 3 single steps.
  // The unaligned load and store let a span start at any pixel.
  void run(uint32_t* px, int length) const {
    int k = 0;
    for (; k + 4 <= length; k += 4) {
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + k));
      const __m128i lo = lanes(_mm_unpacklo_epi8(d, zero)), hi = lanes(_mm_unpackhi_epi8(d, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(px + k), _mm_packus_epi16(lo, hi));
    }
    for (; k < length; ++k) {
      const __m128i d = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(px[k])), zero);
      px[k] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(lanes(d), zero)));
    }
  }

 private:
  __m128i source_;  // scale() of the colour's blue, green, red
};

void paint_spans_solid(VgRasterState* st, void* user, const VgSpan* spans, int count) {
  VgContext* ctx = static_cast<VgContext*>(user);
  // The paint and the surface in locals: the pixel stores could otherwise alias them and
  // force a reload for every span.
  const int pr = st->pr, pg = st->pg, pb = st->pb, pa = st->pa, opacity = st->popacity;
  uint32_t* const pixels = ctx->pixels;
  const ptrdiff_t width = ctx->width;
  const uint32_t color = 0xFF000000u | static_cast<uint32_t>(pr) << 16 | static_cast<uint32_t>(pg) << 8 |
                         static_cast<uint32_t>(pb);
  // div255(c * 255) = c: with an opaque paint at full opacity the store alpha is the coverage.
  const bool opaque = opacity == 255 && pa == 255;
  SolidBlend blend(pr, pg, pb);
  for (int i = 0; i < count; ++i) {
    const VgSpan s = spans[i];
    // Coverage, opacity and paint alpha multiply: coverage 128 at full opacity with a paint alpha
    // of 128 gives 64.
    const int alpha = opaque ? s.coverage : div255(div255(s.coverage * opacity) * pa);
    // Skipping 0 here and filling at 255 below keeps SolidBlend inside the range its 16-bit
    // arithmetic is built for.
    if (alpha == 0) continue;
    uint32_t* px = pixels + s.row * width + s.x;
    if (alpha == 255) {
      fill_u32(px, color, s.length);
      continue;
    }
    blend.set_alpha(alpha);
    blend.run(px, s.length);
  }
}

void paint_spans_general(VgRasterState* st, void* user, const VgSpan* spans, int count) {
  VgContext* ctx = static_cast<VgContext*>(user);
  const VgPaint* p = ctx->current_paint;
  const int type = st->paint_type;
  if (type < VG_PAINT_COLOR || type > VG_PAINT_PATTERN) return;
  const bool mask = ctx->mask_enabled != 0;
  const int32_t (*ramp)[4] = ramp_of(ctx);
  for (int i = 0; i < count; ++i) {
    const VgSpan& s = spans[i];
    const int base_w = div255(s.coverage * st->popacity);
    uint32_t* px = pixel_at(ctx, s);
    // Paint coordinates at the span's first pixel, stepped per pixel (8.24, wrapping).
    auto at = [&](int32_t o, int32_t sx, int32_t sy) {
      // Computed from the origin for each span, so rounding in the steps does not build up from
      // span to span; unsigned arithmetic makes the wrapping well defined.
      return static_cast<uint32_t>(o) + static_cast<uint32_t>(s.x) * static_cast<uint32_t>(sx) +
             static_cast<uint32_t>(s.row) * static_cast<uint32_t>(sy);
    };
    uint32_t mu = at(st->mask_u_origin, st->mask_u_step_x, st->mask_u_step_y);
    uint32_t mv = at(st->mask_v_origin, st->mask_v_step_x, st->mask_v_step_y);
    uint32_t u = at(st->u_origin, st->u_step_x, st->u_step_y);
    uint32_t v = at(st->v_origin, st->v_step_x, st->v_step_y);
    uint32_t t = at(st->t_origin, st->t_step_x, st->t_step_y);
    for (int k = 0; k < s.length; ++k) {
      int w = base_w;
      if (mask) w = div255(w * mask_sample(ctx, ctx->mask, static_cast<int32_t>(mu) >> 8, static_cast<int32_t>(mv) >> 8));
      uint32_t c;
      int alpha;
      int weight;
      if (type == VG_PAINT_COLOR) {
        c = static_cast<uint32_t>(st->pr) << 16 | static_cast<uint32_t>(st->pg) << 8 | static_cast<uint32_t>(st->pb);
        alpha = div255(w * st->pa);
        weight = alpha;
      } else if (type == VG_PAINT_LINEAR) {
        c = ramp_lookup(ctx, p->linear.spread, static_cast<int32_t>(t) >> 8, ramp);
        alpha = div255(w * static_cast<int>(c >> 24));
        weight = alpha;
      } else if (type == VG_PAINT_RADIAL) {
        c = ramp_lookup(ctx, p->radial.spread, radial_t(st, static_cast<int32_t>(u), static_cast<int32_t>(v)), ramp);
        alpha = div255(w * static_cast<int>(c >> 24));
        weight = alpha;
      } else {
        c = pattern_sample(ctx, p->pattern.image, static_cast<int32_t>(u) >> 8, static_cast<int32_t>(v) >> 8);
        alpha = div255(w * static_cast<int>(c >> 24));
        // A premultiplied pixel already carries its own alpha in its colour, so the colour is
        // scaled by coverage, opacity and mask alone. For 0x80800000 at w = 255, alpha is 128 but
        // weight 255, which adds the red of 128 undiminished.
        weight = p->pattern.premultiplied ? w : alpha;
      }
      px[k] = vg_blend_pixel(px[k], alpha, weight, (c >> 16) & 255, (c >> 8) & 255, c & 255);
      mu += static_cast<uint32_t>(st->mask_u_step_x);
      mv += static_cast<uint32_t>(st->mask_v_step_x);
      u += static_cast<uint32_t>(st->u_step_x);
      v += static_cast<uint32_t>(st->v_step_x);
      t += static_cast<uint32_t>(st->t_step_x);
    }
  }
}

void vg_release_state_hook(VgContext* ctx) {
  if (ctx->raster_state) ctx->free_cb(ctx->raster_state);
  ctx->raster_state = nullptr;
}

// Gives new_ctx its own copy of the raster state, which old_ctx must have. Allocation comes first,
// so a failure returns 0 with new_ctx untouched. span_user has to be redirected: the span painters
// take their context from it and would otherwise draw into old_ctx.
int vg_clone_state_hook(VgContext* new_ctx, VgContext* old_ctx) {
  VgRasterState* st = static_cast<VgRasterState*>(new_ctx->alloc_cb(sizeof(VgRasterState)));
  if (!st) return 0;
  std::memcpy(st, old_ctx->raster_state, sizeof(VgRasterState));
  st->span_user = new_ctx;
  vg_release_state_hook(new_ctx);
  new_ctx->raster_state = st;
  return 1;
}

// Blends a rectangle of src into dst, with strides counted in pixels. Nothing is clipped here, so
// the caller must pass a rectangle that lies inside both images; a width or height of 0 or less
// draws nothing.
void vg_blend_image_hook(VgContext* ctx, uint32_t* dst, int dst_stride, int dst_x, int dst_y, const uint32_t* src,
                         int src_stride, int src_x, int src_y, int width, int height, Fixed opacity,
                         int premultiplied) {
  const int op = to_byte(opacity);
  for (int j = 0; j < height; ++j) {
    uint32_t* d = dst + static_cast<ptrdiff_t>(dst_y + j) * dst_stride + dst_x;
    const uint32_t* s = src + static_cast<ptrdiff_t>(src_y + j) * src_stride + src_x;
    for (int i = 0; i < width; ++i) {
      uint32_t c = s[i];
      int alpha = div255(op * static_cast<int>(c >> 24));
      int weight = premultiplied ? op : alpha;
      d[i] = vg_blend_pixel(d[i], alpha, weight, (c >> 16) & 255, (c >> 8) & 255, c & 255);
    }
  }
}

}  // namespace vg
