/*
 * Plays a triangle's span list through the pixel stages one fragment at a time, straight from the
 * key bytes and the parameter words. span_model_run walks the rows and builds a fresh Pixel, with
 * its interpolants and buffer addresses, for each covered pixel; Pixel::run then takes it through
 * tests, texturing, fog and colour write. The stages share cf, the fragment's current colour.
 * Pixels influence one another only through the colour, depth and stencil buffers. Addresses are
 * 32-bit words turned into pointers, so the memory must lie in the low 4 GB.
 */
#include "tests/spancc/support/span_model.h"

#include <cstring>

#include "spancc/span_frame.h"

namespace spancc {

namespace {

// A size other than 1, 2 or 4 touches no memory and yields 0, so a key without a depth or stencil
// buffer can pass size 0 with a meaningless address.
uint32_t load(uint32_t addr, uint32_t size) {
  uint32_t v = 0;
  if (size == 1 || size == 2 || size == 4) memcpy(&v, (const void*)(uintptr_t)addr, size);
  return v;
}

void store(uint32_t addr, uint32_t size, uint32_t v) {
  if (size == 1 || size == 2 || size == 4) memcpy((void*)(uintptr_t)addr, &v, size);
}

bool compare(uint32_t func, uint32_t a, uint32_t b) {
  switch (func) {
    case 0: return false;
    case 1: return a < b;
    case 2: return a == b;
    case 3: return a <= b;
    case 4: return a > b;
    case 5: return a != b;
    case 6: return a >= b;
    default: return true;
  }
}

// Shifting by 8 is not quite dividing by 255: 255 times 255 gives 65025 >> 8 = 254. Tests compare
// buffers byte for byte, so this rounding must stay as it is.
uint32_t mul8(uint32_t x, uint32_t y) { return (x * y) >> 8; }
// A colour channel or fog weight from its 16.16 interpolant: the low 8 bits of the integer
// part.
uint32_t channel(uint32_t v) { return (v >> 16) & 255; }
uint32_t lerp8(uint32_t p, uint32_t q, uint32_t w) { return (p * (255 - w) + q * w) >> 8; }
uint32_t sat_add(uint32_t x, uint32_t y) { return x + y < 255 ? x + y : 255; }

struct Pixel {
  const SpanKey& key;
  const uint32_t* P;
  uint32_t v[SPAN_INTERPOLANTS];
  uint32_t colorAddr, depthAddr, stencilAddr;
  uint32_t cf[4];

  uint8_t k(uint32_t i) const { return key.b[i]; }
  uint8_t ku(uint32_t u, uint32_t i) const { return key.b[span_key_unit(u, i)]; }

  // sv is the stored value before the value mask. Code 0 returns without a store; for the others,
  // bits cleared in wm keep the buffer's content: inverting 0xA5 under mask 0x0F gives 0x0A | 0xA0
  // = 0xAA.
  void stencil_apply(uint32_t op, uint32_t sv) {
    if (op == 0) return;
    uint32_t v2 = 0;
    switch (op) {
      case 1: v2 = P[SP_STENCIL_REF]; break;
      case 2: v2 = (sv < 254 ? sv : 254) + 1; break;   // saturates at 255 whatever the width
      case 3: v2 = sv == 0 ? 0 : sv - 1; break;
      case 4: v2 = 0; break;
      case 5: v2 = ~sv; break;
    }
    uint32_t wm = k(SK_STENCIL_WRITE_FULL) ? 0xFFFFFFFFu : P[SP_STENCIL_WRITE_MASK];
    uint32_t sb = k(SK_STENCIL_BYTES);
    uint32_t cur = load(stencilAddr, sb);
    store(stencilAddr, sb, (v2 & wm) | (cur & ~wm));
  }

  // Returns whether the fragment survives the depth and stencil tests.
  bool depth_stencil() {
    uint32_t z = v[SI_DEPTH];
    // Clamping must precede the scaling to the buffer's width, since both limits are those of the
    // unscaled value. The upper limit then becomes 0x3FFF in two bytes and 0xFFFFFFFC in four.
    if (k(SK_OFFSET_NEG) && (int32_t)z < 0) z = 0;
    if (k(SK_OFFSET_POS) && (int32_t)z > 0x3FFFFFFF) z = 0x3FFFFFFF;
    uint32_t db = k(SK_DEPTH_BYTES);
    if (db == 1) z >>= 24;
    else if (db == 2) z >>= 16;
    else if (db == 4) z <<= 2;
    bool depthTest = k(SK_DEPTH_TEST);
    if (k(SK_STENCIL)) {
      uint32_t sb = k(SK_STENCIL_BYTES);
      uint32_t sv = load(stencilAddr, sb);
      uint32_t vm = k(SK_STENCIL_VALUE_FULL) ? 0xFFFFFFFFu : P[SP_STENCIL_VALUE_MASK];
      // A stencil failure skips the depth test and the depth write. After a pass, either the
      // depth-fail or the depth-pass operation runs; without a depth test it is the latter.
      if (!compare(k(SK_STENCIL_FUNC), P[SP_STENCIL_REF_MASKED], sv & vm)) {
        stencil_apply(k(SK_STENCIL_FAIL), sv);
        return false;
      }
      if (depthTest && !compare(k(SK_DEPTH_FUNC), z, load(depthAddr, db))) {
        stencil_apply(k(SK_DEPTH_FAIL), sv);
        return false;
      }
      stencil_apply(k(SK_DEPTH_PASS), sv);
    } else if (depthTest) {
      if (!compare(k(SK_DEPTH_FUNC), z, load(depthAddr, db))) return false;
    } else {
      // With both tests off, depth is not written whatever the key's depth-write byte says; with
      // only stencil on, the write below still obeys it.
      return true;
    }
    if (k(SK_DEPTH_WRITE)) store(depthAddr, db, z);
    return true;
  }

  // fmt holds four shifts, then four widths, in the order red, green, blue, alpha; colour buffer
  // and texels share this layout.
  void unpack(uint32_t word, const uint8_t* fmt, uint32_t out[4]) {
    for (int c = 0; c < 4; c++) out[c] = span_model_expand(word, fmt[c], fmt[4 + c]);
  }

  // mask is a power-of-two size minus one. With mask 15, x = -1 repeats to 15 but clamps to 0, and
  // x = 16 repeats to 0 but clamps to 15.
  uint32_t wrap(int32_t x, uint32_t mask, bool clamp) {
    if (!clamp) return (uint32_t)x & mask;
    if (x < 0) x = 0;
    if (x > (int32_t)mask) x = (int32_t)mask;
    return (uint32_t)x;
  }

  void texture(uint32_t u) {
    const uint32_t* W = P + SP_UNIT0 + SP_UNIT_WORDS * u;
    const uint8_t* fmt = key.b + span_key_unit(u, 0);
    uint32_t smask = W[SPU_S_MASK];
    uint32_t tmask = ku(u, SKU_SQUARE) ? smask : W[SPU_T_MASK];
    uint32_t rowShift = W[SPU_ROW_SHIFT] & 31;
    uint32_t s = v[SI_S0 + 2 * u], t = v[SI_T0 + 2 * u];
    // The arithmetic shift rounds down, so the fraction used below counts up from the lower texel:
    // -0.25 is texel -1 with fraction 0.75.
    int32_t xs = (int32_t)s >> 16, ys = (int32_t)t >> 16;
    bool cs = ku(u, SKU_WRAP_S) != 0, ct = ku(u, SKU_WRAP_T) != 0;
    uint32_t x0 = wrap(xs, smask, cs), x1 = wrap(xs + 1, smask, cs);
    // Rows are shifted here so that OR with x forms the texel index; this equals a sum while x
    // stays below 1 << rowShift.
    uint32_t y0 = wrap(ys, tmask, ct) << rowShift, y1 = wrap(ys + 1, tmask, ct) << rowShift;
    uint32_t tb = ku(u, SKU_TEXEL_BYTES);
    auto fetch = [&](uint32_t index, uint32_t out[4]) {
      unpack(load(W[SPU_TEXELS] + index * tb, tb), fmt, out);
    };
    bool mag = ku(u, SKU_MAG_LINEAR), min = ku(u, SKU_MIN_LINEAR);
    // If just one of the two filters is linear, the choice depends on the triangle and comes from
    // its parameter word.
    bool bilinear = (mag && min) || ((mag || min) && W[SPU_LINEAR] != 0);
    uint32_t tex[4];
    if (bilinear) {
      uint32_t fs = s & 0xFFFF, ft = t & 0xFFFF;
      uint32_t a[4], b[4], c[4], d[4];
      fetch(x0 | y0, a);
      fetch(x1 | y0, b);
      fetch(x0 | y1, c);
      fetch(x1 | y1, d);
      for (int ch = 0; ch < 4; ch++) {
        // A negative difference wraps as unsigned and is read back as signed: from 200 to 100 at
        // fs 0x8000, -3276800 >> 16 = -50 gives 150.
        uint32_t row0 = a[ch] + (uint32_t)((int32_t)((b[ch] - a[ch]) * fs) >> 16);
        uint32_t row1 = c[ch] + (uint32_t)((int32_t)((d[ch] - c[ch]) * fs) >> 16);
        tex[ch] = row0 + (uint32_t)((int32_t)((row1 - row0) * ft) >> 16);
      }
    } else {
      fetch(x0 | y0, tex);
    }
    uint32_t env = W[SPU_ENV_COLOR];
    uint32_t cc[4];
    for (int ch = 0; ch < 4; ch++) cc[ch] = (env >> (8 * ch)) & 255;
    const uint32_t Lt = tex[0], At = tex[3], Af = cf[3], Ac = cc[3];
    uint32_t out[4];
    // The order matters: once ALPHA is ruled out, base <= INTENSITY selects the formats that take
    // their colour from the first channel, Lt.
    enum { ALPHA, LUM, LUM_ALPHA, INTENSITY, RGB, RGBA };
    uint32_t base = ku(u, SKU_BASE_FORMAT);
    for (int ch = 0; ch < 3; ch++) {
      uint32_t C = cf[ch], T = tex[ch], E = cc[ch];
      uint32_t r = C;
      switch (ku(u, SKU_ENV_MODE)) {
        case 0:   // modulate
          r = base == ALPHA ? C : base <= INTENSITY ? mul8(C, Lt) : mul8(C, T);
          break;
        case 1:   // decal
          r = base == RGB ? T : base == RGBA ? lerp8(C, T, At) : C;
          break;
        case 2:   // blend
          r = base == ALPHA ? C : base <= INTENSITY ? lerp8(C, E, Lt) : lerp8(C, E, T);
          break;
        case 3:   // replace
          r = base == ALPHA ? C : base <= INTENSITY ? Lt : T;
          break;
        case 4:   // add
          r = base == ALPHA ? C : base <= INTENSITY ? sat_add(C, Lt) : sat_add(C, T);
          break;
      }
      out[ch] = r;
    }
    uint32_t a = Af;
    bool hasAlpha = base == ALPHA || base == LUM_ALPHA || base == RGBA;
    switch (ku(u, SKU_ENV_MODE)) {
      case 0: a = base == INTENSITY ? mul8(Af, Lt) : hasAlpha ? mul8(Af, At) : Af; break;
      case 1: a = Af; break;
      case 2: a = base == INTENSITY ? lerp8(Af, Ac, Lt) : hasAlpha ? mul8(Af, At) : Af; break;
      case 3: a = base == INTENSITY ? Lt : hasAlpha ? At : Af; break;
      case 4: a = base == INTENSITY ? sat_add(Af, Lt) : hasAlpha ? mul8(Af, At) : Af; break;
    }
    out[3] = a;
    // The result is the incoming colour of the next unit, so unit 0 has to run before unit 1.
    for (int ch = 0; ch < 4; ch++) cf[ch] = out[ch];
  }

  // Returns v already scaled, where v is cf[ch] for the source side and dst[ch] for the
  // destination side. Code 1 leaves v exact, while a factor that merely works out as 255 goes
  // through mul8 and turns 255 into 254.
  uint32_t factor(uint32_t code, uint32_t v, int ch, const uint32_t dst[4], uint32_t sat) {
    switch (code) {
      case 0: return 0;
      case 1: return v;
      case 2: return mul8(v, cf[ch]);
      case 3: return mul8(v, cf[ch] ^ 255);
      case 4: return mul8(v, cf[3]);
      case 5: return mul8(v, cf[3] ^ 255);
      case 6: return mul8(v, dst[3]);
      case 7: return mul8(v, dst[3] ^ 255);
      case 8: return mul8(v, dst[ch]);
      case 9: return mul8(v, dst[ch] ^ 255);
      case 10: return ch == 3 ? v : mul8(sat, v);
      case 11: case 13: return 0;                   // constant colour (0, 0, 0, 0)
      default: return mul8(v, 255);                 // one minus constant colour / alpha
    }
  }

  // The logic operation as the routine computes it: the operation's entry in the code table
  // says whether s and d are complemented (XOR 255), which function combines them and whether
  // the result is complemented. Its operands lie within 0..255, and so does the result.
  static uint32_t logic(uint32_t op, uint32_t s, uint32_t d) {
    // Operation 2 has code 36 = 32 + 4: with s = 0xF0 and d = 0x3C, d becomes 0xC3 and the AND
    // gives 0xC0.
    static const uint8_t kCodes[16] = {0, 4, 36, 2, 20, 3, 6, 5, 13, 14, 35, 37, 18, 21, 12, 1};
    uint32_t code = kCodes[op & 15];
    if (code & 16) s ^= 255;
    if (code & 32) d ^= 255;
    uint32_t r = 0;
    switch (code & 7) {
      case 0: r = 0; break;
      case 1: r = 255; break;
      case 2: r = s; break;
      case 3: r = d; break;
      case 4: r = s & d; break;
      case 5: r = s | d; break;
      case 6: r = s ^ d; break;
    }
    if (code & 8) r ^= 255;
    return r;
  }

  void run() {
    bool alphaTest = k(SK_ALPHA_TEST);
    // depth_stencil writes its buffers as it tests, so with an alpha test on it must wait until
    // the fragment has passed that test.
    if (!alphaTest && !depth_stencil()) return;
    for (int c = 0; c < 4; c++) cf[c] = channel(v[SI_RED + c]);
    for (uint32_t u = 0; u < 2; u++)
      if (ku(u, SKU_ACTIVE)) texture(u);
    if (alphaTest) {
      uint32_t func = k(SK_ALPHA_FUNC);
      if (!compare(func, cf[3], P[SP_ALPHA_REF])) return;
      if (!depth_stencil()) return;
    }
    if (k(SK_FOG)) {
      uint32_t w = channel(v[SI_FOG]), iw = w ^ 255;
      uint32_t fc = P[SP_FOG_COLOR];
      for (int c = 0; c < 3; c++) {
        uint32_t f = k(SK_FOG_GREY) ? fc : (fc >> (8 * c)) & 255;
        cf[c] = (f * w + cf[c] * iw) >> 8;
      }
    }
    if (!k(SK_COLOR_WRITE)) return;
    uint32_t cb = k(SK_COLOR_BYTES);
    uint32_t old = load(colorAddr, cb);
    uint32_t dst[4];
    unpack(old, key.b, dst);
    uint32_t sat = cf[3] < (dst[3] ^ 255) ? cf[3] : dst[3] ^ 255;
    uint32_t res[4];
    for (int c = 0; c < 4; c++) {
      res[c] = cf[c];
      if (k(SK_LOGIC_OP)) res[c] = logic(k(SK_LOGIC_CODE), cf[c], dst[c]);
      // Blending starts from cf and dst, not from res, so it would replace a logic result if a key
      // had both on.
      if (k(SK_BLEND)) {
        uint32_t s = factor(k(SK_BLEND_SRC), cf[c], c, dst, sat);
        uint32_t d = factor(k(SK_BLEND_DST), dst[c], c, dst, sat);
        res[c] = s + d;
        // If either factor code is 0, the remaining term is at most 255 and needs no clamp.
        if (k(SK_BLEND_SRC) && k(SK_BLEND_DST) && res[c] > 255) res[c] = 255;
      }
    }
    uint32_t cmask = k(SK_CHANNEL_MASK), wmask = k(SK_WRITE_MASK);
    if ((cmask & wmask) == 0) return;
    uint32_t word = 0, m = 0;
    for (int c = 0; c < 4; c++) {
      uint32_t bits = k(SK_BITS_R + c), shift = k(SK_SHIFT_R + c);
      word |= (res[c] >> (8 - bits)) << shift;
      if (wmask & (1u << c)) m |= ((1u << bits) - 1) << shift;
    }
    // Old bits are merged only when some channel of the buffer is write-protected. Otherwise the
    // whole word is replaced, and bits that belong to no channel become 0.
    if ((cmask & wmask) != cmask) word = (word & m) | (old & ~m);
    store(colorAddr, cb, word);
  }
};

}  // namespace

// Repeats the channel's bits so that full scale reaches 255: for five bits, 31 gives (31 | 992) >>
// 2 = 255 and 16 gives (16 | 512) >> 2 = 132.
uint32_t span_model_expand(uint32_t word, uint32_t s, uint32_t b) {
  if (b == 0) return 0;
  uint32_t x = (word >> (s & 31)) & ((1u << b) - 1);
  switch (b) {
    case 1: return x ? 255 : 0;
    case 2: return x * 85;
    case 3: return (x * 73) >> 1;
    case 4: return x | (x << 4);
    case 5: return (x | (x << 5)) >> 2;
    case 6: return (x | (x << 6)) >> 4;
    default: return x & 255;
  }
}

void span_model_run(const SpanKey& key, const uint32_t* P) {
  uint32_t start[SPAN_INTERPOLANTS];
  for (uint32_t k = 0; k < SPAN_INTERPOLANTS; k++) start[k] = P[SP_SLOT_START + k];
  const uint32_t* list = (const uint32_t*)(uintptr_t)P[SP_SPAN_LIST];
  uint32_t cb = key.b[SK_COLOR_BYTES], db = key.b[SK_DEPTH_BYTES], sb = key.b[SK_STENCIL_BYTES];
  for (uint32_t j = 0; j < P[SP_SPAN_COUNT]; j++) {
    // The entry 0x00020001 covers pixels 1 and 2. A count of 0 draws nothing, but the row still
    // advances start.
    uint32_t x = list[j] & 0xFFFF, count = list[j] >> 16;
    for (uint32_t p = 0; p < count; p++) {
      Pixel px{key, P, {}, 0, 0, 0, {}};
      // Interpolants are evaluated from x = 0 of the row, not from the span's first pixel;
      // unsigned wrap-around makes negative steps work.
      for (uint32_t k = 0; k < SPAN_INTERPOLANTS; k++)
        px.v[k] = start[k] + P[SP_SLOT_DX + k] * (x + p);
      px.colorAddr = P[SP_COLOR_ROW] + j * P[SP_COLOR_STRIDE] + (x + p) * cb;
      px.depthAddr = P[SP_DEPTH_ROW] + j * P[SP_DEPTH_STRIDE] + (x + p) * db;
      px.stencilAddr = P[SP_STENCIL_ROW] + j * P[SP_STENCIL_STRIDE] + (x + p) * sb;
      px.run();
    }
    for (uint32_t k = 0; k < SPAN_INTERPOLANTS; k++) start[k] += P[SP_SLOT_DY + k];
  }
}

}  // namespace spancc
