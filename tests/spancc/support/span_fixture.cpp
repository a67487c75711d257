/*
 * Builds random but consistent test inputs for span programs, runs them and compares the outcomes.
 * A key is drawn first, then span_random_scene sizes buffers, textures and parameters to match it
 * and ends with bind, which writes the buffer addresses into the parameter words. span_run_program
 * hands those parameters to the interpreter through register 0 and limits memory access to what
 * regions lists. span_scene_diff then compares the buffers of two scenes. All randomness comes
 * from the caller's generator, so the number and order of draws are part of what a seed
 * reproduces.
 */
#include "tests/spancc/support/span_fixture.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace spancc {

namespace {

// n must not be 0. The result is 0 to n - 1.
uint32_t pick(std::mt19937& rng, uint32_t n) { return (uint32_t)(rng() % n); }
// Uses up one draw whatever the percentage, so changing a percentage leaves the position in the
// random sequence alone.
bool chance(std::mt19937& rng, int percent) { return (int)pick(rng, 100) < percent; }

// Shift and bit count are held per channel in the order red, green, blue, alpha. A count of 0
// marks a missing channel. base is used for texels; the colour buffer code does not read it.
struct Layout {
  uint8_t shift[4], bits[4], bytes, base;
};

// Texel layouts of the texture objects (red, green, blue, alpha).
const Layout kTexelLayouts[] = {
    {{0, 0, 0, 0}, {0, 0, 0, 8}, 1, 0},        // alpha
    {{0, 0, 0, 0}, {8, 0, 0, 0}, 1, 1},        // luminance
    {{0, 0, 0, 4}, {4, 0, 0, 4}, 1, 2},        // luminance4 alpha4
    {{0, 0, 0, 8}, {8, 0, 0, 8}, 2, 2},        // luminance alpha
    {{0, 0, 0, 0}, {8, 0, 0, 0}, 1, 3},        // intensity
    {{0, 3, 6, 0}, {3, 3, 2, 0}, 1, 4},        // R3 G3 B2
    {{0, 5, 10, 0}, {5, 5, 5, 0}, 2, 4},       // RGB5
    {{0, 8, 16, 0}, {8, 8, 8, 0}, 4, 4},       // RGB8
    {{4, 2, 0, 6}, {2, 2, 2, 2}, 1, 5},        // RGBA2
    {{8, 4, 0, 12}, {4, 4, 4, 4}, 2, 5},       // RGBA4
    {{10, 5, 0, 15}, {5, 5, 5, 1}, 2, 5},      // RGB5 A1
    {{16, 8, 0, 24}, {8, 8, 8, 8}, 4, 5},      // RGBA8
};

// Colour buffer layouts the context accepts.
const Layout kColorLayouts[] = {
    {{16, 8, 0, 0}, {8, 8, 8, 0}, 4, 0},       // 8_8_8_8_REV with BGR (the demo's)
    {{16, 8, 0, 24}, {8, 8, 8, 8}, 4, 0},
    {{0, 8, 16, 24}, {8, 8, 8, 8}, 4, 0},
    {{11, 5, 0, 0}, {5, 6, 5, 0}, 2, 0},       // 5_6_5
    {{12, 8, 4, 0}, {4, 4, 4, 4}, 2, 0},       // 4_4_4_4
    {{11, 6, 1, 0}, {5, 5, 5, 1}, 2, 0},       // 5_5_5_1
    {{5, 2, 0, 0}, {3, 3, 2, 0}, 1, 0},        // 3_3_2
    {{0, 0, 0, 0}, {8, 0, 0, 0}, 1, 0},        // one channel
    {{0, 0, 0, 0}, {0, 0, 0, 8}, 1, 0},
};

// A random layout of 1, 2 or 4 bytes with supported bit counts at non-overlapping places.
Layout random_layout(std::mt19937& rng) {
  static const uint8_t kBits[] = {0, 1, 2, 3, 4, 5, 6, 8};
  static const uint8_t kBytes[] = {1, 2, 4};
  Layout l{};
  l.bytes = kBytes[pick(rng, 3)];
  uint32_t room = 8u * l.bytes;
  int order[4] = {0, 1, 2, 3};
  // Places are handed out from bit 0 upwards in a shuffled channel order, so any channel can end
  // up lowest.
  std::shuffle(order, order + 4, rng);
  uint32_t at = 0;
  for (int i = 0; i < 4; i++) {
    int c = order[i];
    uint8_t b = kBits[pick(rng, 8)];
    // A channel that no longer fits is dropped, but a narrower one later in the order may still
    // get in.
    if (at + b > room) b = 0;
    if (b) {
      // The gap is at most 4 bits and never more than the room left: with 8 bits of room, 3 used
      // and a 4-bit channel, it is 0 or 1.
      uint32_t gap = pick(rng, std::min<uint32_t>(room - at - b, 4) + 1);
      at += gap;
      l.shift[c] = (uint8_t)at;
      l.bits[c] = b;
      at += b;
    }
  }
  l.base = (uint8_t)pick(rng, 6);
  return l;
}

// Writes the ten leading bytes shared by the colour buffer part and each texture unit: four
// shifts, four bit counts, the mask of channels present and the element size.
void put_layout(uint8_t* k, const Layout& l) {
  uint8_t mask = 0;
  for (int c = 0; c < 4; c++) {
    // A missing channel gets shift 0, so layouts that mean the same give the same key bytes.
    k[c] = l.bits[c] ? l.shift[c] : 0;
    k[4 + c] = l.bits[c];
    if (l.bits[c]) mask |= 1 << c;
  }
  k[8] = mask;
  k[9] = l.bytes;
}

// Values of a linear quantity inside [lo, hi] over the scene's rectangle of pixels.
void plane(std::mt19937& rng, int64_t lo, int64_t hi, uint32_t w, uint32_t h, uint32_t* start,
           uint32_t* dx, uint32_t* dy) {
  // Each direction may use up at most half the range, so the two together stay inside it. With 0
  // to 100 on 11 by 6 pixels the steps are at most 5 and 10; at that extreme the far corner is 50
  // + 50 above the start, which leaves 0 as the one possible start.
  int64_t range = hi - lo;
  // A single column has no step, which also avoids dividing by zero.
  int64_t sx = w > 1 ? range / (2 * (int64_t)(w - 1)) : 0;
  int64_t sy = h > 1 ? range / (2 * (int64_t)(h - 1)) : 0;
  int64_t ddx = sx ? (int64_t)(rng() % (2 * sx + 1)) - sx : 0;
  int64_t ddy = sy ? (int64_t)(rng() % (2 * sy + 1)) - sy : 0;
  // A linear quantity has its extremes at the corners, so the smallest and largest offsets are
  // found per axis and added. The start is then drawn so that every pixel of the rectangle stays
  // between lo and hi.
  int64_t offMin = std::min<int64_t>(0, ddx * (w - 1)) + std::min<int64_t>(0, ddy * (h - 1));
  int64_t offMax = std::max<int64_t>(0, ddx * (w - 1)) + std::max<int64_t>(0, ddy * (h - 1));
  int64_t smin = lo - offMin, smax = hi - offMax;
  // Two draws make 64 bits, because the number of possible starts can reach 2^32 when the range is
  // all of 32 bits.
  int64_t s = smin + (int64_t)(((uint64_t)rng() << 32 | rng()) % (uint64_t)(smax - smin + 1));
  *start = (uint32_t)s;
  *dx = (uint32_t)ddx;
  *dy = (uint32_t)ddy;
}

void fill_random(std::mt19937& rng, std::vector<uint8_t>& v) {
  for (uint8_t& b : v) b = (uint8_t)rng();
}

}  // namespace

// Draws the state in dependency order: buffers and masks first, since later choices read them.
// Bytes of features that are off stay 0, so a disabled feature does not add variants of the same
// key.
void span_random_key(std::mt19937& rng, SpanKey* key) {
  uint8_t* k = key->b;
  for (uint32_t i = 0; i < SPAN_KEY_BYTES; i++) k[i] = 0;
  k[SK_ONE] = 1;
  // Now and then the key has no colour buffer at all: its element size and channel mask stay 0.
  if (!chance(rng, 4)) {
    Layout l = chance(rng, 50) ? kColorLayouts[pick(rng, 9)] : random_layout(rng);
    put_layout(k, l);
  }
  static const uint8_t kElem[] = {0, 1, 2, 4};
  k[SK_DEPTH_BYTES] = kElem[pick(rng, 4)];
  k[SK_STENCIL_BYTES] = kElem[pick(rng, 4)];
  k[SK_WRITE_MASK] = chance(rng, 50) ? 15 : (uint8_t)pick(rng, 16);
  const uint8_t cmask = k[SK_CHANNEL_MASK], wmask = k[SK_WRITE_MASK];
  bool colorBuffer = k[SK_COLOR_BYTES] != 0;

  bool depth = k[SK_DEPTH_BYTES] && chance(rng, 60);
  if (depth) {
    k[SK_DEPTH_TEST] = 1;
    k[SK_DEPTH_FUNC] = (uint8_t)pick(rng, 8);
    k[SK_DEPTH_WRITE] = (uint8_t)pick(rng, 2);
  }
  // Depth offset needs a depth buffer but not the depth test, so it can be set while the test is
  // off.
  if (k[SK_DEPTH_BYTES] && chance(rng, 30)) {
    k[SK_OFFSET_NEG] = (uint8_t)pick(rng, 2);
    k[SK_OFFSET_POS] = (uint8_t)pick(rng, 2);
  }
  if (chance(rng, 35)) {
    k[SK_ALPHA_TEST] = 1;
    k[SK_ALPHA_FUNC] = (uint8_t)pick(rng, 7);
  }
  // One draw chooses between neither, logic operation and blending, so the last two are never on
  // together. Blending also needs a channel that is both present and writable.
  uint32_t mode = pick(rng, 3);
  if (mode == 1) {
    k[SK_LOGIC_OP] = 1;
    k[SK_LOGIC_CODE] = (uint8_t)pick(rng, 16);
  } else if (mode == 2 && (cmask & wmask)) {
    // Source: anything but source colour and its complement; destination: anything but
    // destination colour, its complement and alpha saturate.
    static const uint8_t kSrc[] = {0, 1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    static const uint8_t kDst[] = {0, 1, 2, 3, 4, 5, 6, 7, 11, 12, 13, 14};
    uint8_t s, d;
    // A source factor of one with a destination factor of zero just replaces the destination, the
    // same as no blending, so it is drawn again.
    do {
      s = kSrc[pick(rng, sizeof kSrc)];
      d = kDst[pick(rng, sizeof kDst)];
    } while (s == 1 && d == 0);
    k[SK_BLEND] = 1;
    k[SK_BLEND_SRC] = s;
    k[SK_BLEND_DST] = d;
  }
  k[SK_FLAT] = (uint8_t)pick(rng, 2);

  if (k[SK_STENCIL_BYTES] && chance(rng, 55)) {
    // Actions that cannot happen are reset to 0. Function 7 passes every pixel, so its fail action
    // goes. Depth function 7 never fails and 0 never passes, which removes zfail or zpass, and
    // without a depth test there is no depth failure.
    uint32_t func = pick(rng, 8), sfail = pick(rng, 6), zfail = pick(rng, 6), zpass = pick(rng, 6);
    bool active;
    if (func == 7) {
      sfail = 0;
      if (depth) {
        if (k[SK_DEPTH_FUNC] == 7) zfail = 0;
        else if (k[SK_DEPTH_FUNC] == 0) zpass = 0;
      } else {
        zfail = 0;
      }
      // With no action left the stencil would change nothing, so it is left off in the key.
      active = zfail || zpass;
    } else {
      // Function 0 rejects every pixel, so neither depth outcome is reached. The stencil still
      // counts as active because it discards the span's pixels.
      if (func == 0) zfail = zpass = 0;
      active = true;
    }
    if (active) {
      k[SK_STENCIL] = 1;
      k[SK_STENCIL_VALUE_FULL] = (uint8_t)pick(rng, 2);
      k[SK_STENCIL_WRITE_FULL] = (uint8_t)pick(rng, 2);
      k[SK_STENCIL_FUNC] = (uint8_t)func;
      k[SK_STENCIL_FAIL] = (uint8_t)sfail;
      k[SK_DEPTH_FAIL] = (uint8_t)zfail;
      k[SK_DEPTH_PASS] = (uint8_t)zpass;
      // Two summary flags, at most one of them set: all three actions equal, or just the two depth
      // outcomes equal. Actions 2, 0, 0 set the second.
      if (zfail == zpass) {
        if (sfail == zfail) k[SK_STENCIL_ALL] = 1;
        else k[SK_STENCIL_ZEQ] = 1;
      }
    }
  }
  // The 7 selects red, green and blue: fog is drawn if at least one of them is present and
  // writable.
  if ((cmask & wmask & 7) && chance(rng, 40)) {
    k[SK_FOG] = 1;
    k[SK_FOG_GREY] = (uint8_t)pick(rng, 2);
  }
  // Source factor zero with destination factor one keeps the buffer as it was, so the colour write
  // is turned off although blending stays set in the key.
  bool blendNoop = k[SK_BLEND] && k[SK_BLEND_SRC] == 0 && k[SK_BLEND_DST] == 1;
  k[SK_COLOR_WRITE] = colorBuffer && (cmask & wmask) && !blendNoop;

  for (uint32_t u = 0; u < 2; u++) {
    // Each unit is decided on its own, so unit 1 may be active without unit 0. An idle unit keeps
    // its zero bytes.
    if (!chance(rng, 50)) continue;
    uint8_t* t = k + span_key_unit(u, 0);
    Layout l = chance(rng, 60) ? kTexelLayouts[pick(rng, 12)] : random_layout(rng);
    put_layout(t, l);
    t[SKU_BASE_FORMAT] = l.base;
    t[SKU_ACTIVE] = 1;
    t[SKU_SQUARE] = (uint8_t)pick(rng, 2);
    t[SKU_ENV_MODE] = (uint8_t)pick(rng, 5);
    t[SKU_MAG_LINEAR] = (uint8_t)pick(rng, 2);
    t[SKU_MIN_LINEAR] = (uint8_t)pick(rng, 2);
    t[SKU_WRAP_S] = (uint8_t)pick(rng, 2);
    t[SKU_WRAP_T] = (uint8_t)pick(rng, 2);
  }
  // Done last because it overwrites the colour and texture parts chosen above.
  if (chance(rng, 12)) span_packed_colour_key(rng, key);
}

// Turns an existing key into one with a 32-bit colour buffer, at most one texture and no alpha
// test, logic operation, blending or fog. Depth, stencil, the write mask and the flat flag keep
// their values.
void span_packed_colour_key(std::mt19937& rng, SpanKey* key) {
  uint8_t* k = key->b;
  // A 32-bit buffer of whole-byte channels (now and then one with a gap below: no packing).
  static const Layout kLayouts[] = {
      {{16, 8, 0, 0}, {8, 8, 8, 0}, 4, 0},   {{16, 8, 0, 24}, {8, 8, 8, 8}, 4, 0},
      {{0, 8, 16, 24}, {8, 8, 8, 8}, 4, 0},  {{0, 8, 0, 0}, {8, 8, 0, 0}, 4, 0},
      {{0, 0, 0, 8}, {0, 0, 0, 8}, 4, 0},    {{8, 16, 24, 0}, {8, 8, 8, 0}, 4, 0},
  };
  put_layout(k, kLayouts[pick(rng, 6)]);
  k[SK_ALPHA_TEST] = k[SK_ALPHA_FUNC] = 0;
  k[SK_LOGIC_OP] = k[SK_LOGIC_CODE] = 0;
  k[SK_BLEND] = k[SK_BLEND_SRC] = k[SK_BLEND_DST] = 0;
  k[SK_FOG] = k[SK_FOG_GREY] = 0;
  // Computed again because the new layout may have other channels. With blending cleared, the
  // masks alone decide.
  k[SK_COLOR_WRITE] = (k[SK_CHANNEL_MASK] & k[SK_WRITE_MASK]) != 0;
  for (uint32_t b = 0; b < SPAN_KEY_UNIT_BYTES; b++) k[span_key_unit(1, b)] = 0;
  uint8_t* t = k + span_key_unit(0, 0);
  if (chance(rng, 30)) {
    for (uint32_t b = 0; b < SPAN_KEY_UNIT_BYTES; b++) t[b] = 0;
    return;
  }
  // The texel: the buffer's layout (alpha added at times), or RGBA8 whatever the buffer.
  Layout l = chance(rng, 75) ? kLayouts[0] : kTexelLayouts[11];
  if (l.bits[0] == 8 && l.shift[0] == 16) {
    for (int c = 0; c < 4; c++) {
      l.shift[c] = k[c];
      l.bits[c] = k[4 + c];
    }
    if (!l.bits[3] && chance(rng, 50)) {
      l.shift[3] = 24;
      l.bits[3] = 8;
      // Alpha was just put at bit 24, so it is withdrawn if the buffer keeps a colour channel
      // there, as in the layout with blue at 24.
      if (k[0] == 24 || k[1] == 24 || k[2] == 24) l.bits[3] = 0;
    }
  }
  l.bytes = 4;
  put_layout(t, l);
  t[SKU_BASE_FORMAT] = chance(rng, 50) ? 5 : 4;   // RGBA, RGB
  t[SKU_ACTIVE] = 1;
  t[SKU_SQUARE] = (uint8_t)pick(rng, 2);
  t[SKU_ENV_MODE] = chance(rng, 80) ? 0 : (uint8_t)pick(rng, 5);
  t[SKU_MAG_LINEAR] = (uint8_t)pick(rng, 2);
  t[SKU_MIN_LINEAR] = (uint8_t)pick(rng, 2);
  t[SKU_WRAP_S] = (uint8_t)pick(rng, 2);
  t[SKU_WRAP_T] = (uint8_t)pick(rng, 2);
}

// Has to run again whenever a vector may have moved, such as after a resize or in a copied scene,
// or the parameters would point at other memory. An absent buffer gets address 0.
void SpanScene::bind() {
  auto addr = [](const std::vector<uint8_t>& v) { return (uint32_t)(uintptr_t)(v.empty() ? nullptr : v.data()); };
  params[SP_COLOR_ROW] = addr(color);
  params[SP_DEPTH_ROW] = addr(depth);
  params[SP_STENCIL_ROW] = addr(stencil);
  params[SP_SPAN_LIST] = (uint32_t)(uintptr_t)spanList.data();
  for (uint32_t u = 0; u < 2; u++) params[span_unit_word(u, SPU_TEXELS)] = addr(texels[u]);
}

// The first nine parameter words, the span list and the texels are read-only, so a program that
// writes to them fails its run. The pointers are raw: the vectors must not be resized while the
// list is in use.
std::vector<IrMemRegion> SpanScene::regions() const {
  std::vector<IrMemRegion> r;
  r.push_back({params, 9 * 4, false});
  r.push_back({params + 9, (SPAN_PARAMS_WORDS - 9) * 4, true});
  r.push_back({spanList.data(), (uint32_t)(spanList.size() * 4), false});
  if (!color.empty()) r.push_back({color.data(), (uint32_t)color.size(), true});
  if (!depth.empty()) r.push_back({depth.data(), (uint32_t)depth.size(), true});
  if (!stencil.empty()) r.push_back({stencil.data(), (uint32_t)stencil.size(), true});
  for (uint32_t u = 0; u < 2; u++)
    if (!texels[u].empty()) r.push_back({texels[u].data(), (uint32_t)texels[u].size(), false});
  return r;
}

void span_random_scene(std::mt19937& rng, const SpanKey& key, SpanScene* s, const SpanSceneShape& shape) {
  const uint8_t* k = key.b;
  s->key = key;
  s->width = 1 + pick(rng, shape.maxWidth);
  s->rows = 1 + pick(rng, shape.maxRows);
  uint32_t* P = s->params;
  // Every word starts as noise, so a word not set below holds no convenient zero.
  for (uint32_t i = 0; i < SPAN_PARAMS_WORDS; i++) P[i] = rng();
  auto buffer = [&](uint32_t bytes, std::vector<uint8_t>& v, uint32_t word) {
    if (!bytes) {
      v.clear();
      // A missing buffer still gets a random stride, a multiple of 4 up to 252.
      P[word] = rng() & 0xFC;
      return;
    }
    // Up to two spare elements per row hold random bytes, so a write past the width shows up when
    // two scenes are compared.
    uint32_t stride = (s->width + pick(rng, 3)) * bytes;
    P[word] = stride;
    v.resize(stride * s->rows);
    fill_random(rng, v);
  };
  buffer(k[SK_COLOR_BYTES], s->color, SP_COLOR_STRIDE);
  buffer(k[SK_DEPTH_BYTES], s->depth, SP_DEPTH_STRIDE);
  buffer(k[SK_STENCIL_BYTES], s->stencil, SP_STENCIL_STRIDE);
  // Values 0 to 3 match the small reference values drawn below, so equality tests pass often
  // enough to matter.
  if (!s->stencil.empty() && chance(rng, 50))
    for (uint8_t& b : s->stencil) b = (uint8_t)pick(rng, 4);

  s->spanList.resize(s->rows);
  for (uint32_t j = 0; j < s->rows; j++) {
    uint32_t count = chance(rng, 12) ? 0 : 1 + pick(rng, s->width);
    // The start leaves room for the count, so x + count never exceeds the width. Some entries are
    // empty, with a count of 0.
    uint32_t x = pick(rng, s->width - count + 1);
    s->spanList[j] = span_entry(x, count);
  }
  P[SP_SPAN_COUNT] = s->rows;
  P[SP_FIRST_Y] = pick(rng, 200);

  // The 4-byte case stands apart because shifting a 32-bit value by 32 is undefined. One byte
  // gives 0xFF, and no stencil buffer gives 0.
  uint32_t elemMask = k[SK_STENCIL_BYTES] == 4 ? 0xFFFFFFFFu : (1u << (8 * k[SK_STENCIL_BYTES])) - 1;
  P[SP_ALPHA_REF] = chance(rng, 20) ? (chance(rng, 50) ? 0 : 255) : pick(rng, 256);
  P[SP_STENCIL_REF] = pick(rng, 5) == 0 ? rng() & elemMask : pick(rng, 4);
  // The key promises a full mask when its flag is set, so the parameter must be all ones then; the
  // write mask below follows the same rule.
  P[SP_STENCIL_VALUE_MASK] = k[SK_STENCIL_VALUE_FULL] ? 0xFFFFFFFFu : rng() & elemMask;
  P[SP_STENCIL_WRITE_MASK] = k[SK_STENCIL_WRITE_FULL] ? 0xFFFFFFFFu : rng() & elemMask;
  P[SP_STENCIL_REF_MASKED] = P[SP_STENCIL_REF] & P[SP_STENCIL_VALUE_MASK];
  P[SP_FOG_COLOR] = k[SK_FOG_GREY] ? pick(rng, 256) : rng();

  const uint32_t W = s->width, H = s->rows;
  uint32_t* st = P + SP_SLOT_START;
  uint32_t* dx = P + SP_SLOT_DX;
  uint32_t* dy = P + SP_SLOT_DY;
  // With depth offset on, values may run 0x8000000 beyond either end of the usual range, so
  // negative depths occur as well.
  if (k[SK_OFFSET_NEG] || k[SK_OFFSET_POS])
    plane(rng, -0x8000000LL, 0x47FFFFFFLL, W, H, &st[0], &dx[0], &dy[0]);
  else
    plane(rng, 0, 0x3FFFFFFF, W, H, &st[0], &dx[0], &dy[0]);
  for (uint32_t i = 1; i < 6; i++) {
    // Out of range: a little beyond either end, or anywhere in 32 bits.
    uint32_t range = shape.outOfRange ? pick(rng, 3) : 0;
    if (range == 0)
      plane(rng, 0, 0xFFFFFF, W, H, &st[i], &dx[i], &dy[i]);
    else if (range == 1)
      plane(rng, -(300LL << 16), 555LL << 16, W, H, &st[i], &dx[i], &dy[i]);
    else
      plane(rng, INT32_MIN, INT32_MAX, W, H, &st[i], &dx[i], &dy[i]);
  }
  for (uint32_t u = 0; u < 2; u++) {
    uint32_t sizes = shape.maxLog2Size + 1;
    // A square texture needs equal sides, because the key flag says so.
    uint32_t lw = pick(rng, sizes), lh = k[span_key_unit(u, SKU_SQUARE)] ? lw : pick(rng, sizes);
    uint32_t tb = k[span_key_unit(u, SKU_TEXEL_BYTES)];
    if (k[span_key_unit(u, SKU_ACTIVE)]) {
      s->texels[u].resize((size_t)(tb ? tb : 1) << (lw + lh));
      fill_random(rng, s->texels[u]);
    } else {
      s->texels[u].clear();
    }
    P[span_unit_word(u, SPU_LINEAR)] = pick(rng, 2);
    P[span_unit_word(u, SPU_S_MASK)] = (1u << lw) - 1;
    P[span_unit_word(u, SPU_T_MASK)] = (1u << lh) - 1;
    P[span_unit_word(u, SPU_ROW_SHIFT)] = lw;
    // Coordinates reach three times the larger side in either direction, in 16.16 form, so
    // wrapping is exercised on both sides of 0. Sides of 16 and 4 give 3 << 20, which is 48
    // texels.
    int64_t span = (int64_t)3 << (16 + std::max(lw, lh));
    plane(rng, -span, span, W, H, &st[6 + 2 * u], &dx[6 + 2 * u], &dy[6 + 2 * u]);
    plane(rng, -span, span, W, H, &st[7 + 2 * u], &dx[7 + 2 * u], &dy[7 + 2 * u]);
  }
  // Stored depth values sometimes equal to the fragment's (for the equality functions).
  if (!s->depth.empty() && chance(rng, 30)) {
    for (uint32_t j = 0; j < H; j++) {
      uint32_t x = s->spanList[j] & 0xFFFF, n = s->spanList[j] >> 16;
      for (uint32_t p = 0; p < n; p++) {
        // The depth at pixel x + p of row j, in wrapping 32-bit arithmetic. A value negative as a
        // signed number counts as 0 before it is scaled to the element size.
        uint32_t z = st[0] + dx[0] * (x + p) + dy[0] * j;
        uint32_t db = k[SK_DEPTH_BYTES];
        if ((int32_t)z < 0) z = 0;
        z = db == 1 ? z >> 24 : db == 2 ? z >> 16 : z << 2;
        uint8_t* at = s->depth.data() + j * P[SP_DEPTH_STRIDE] + (x + p) * db;
        // About half the covered pixels get the matching value, written low byte first, so both
        // outcomes of an equality test occur.
        if (chance(rng, 50)) for (uint32_t b = 0; b < db; b++) at[b] = (uint8_t)(z >> (8 * b));
      }
    }
  }
  // Comes last, after the buffers have their final size and place.
  s->bind();
}

// Register 0 receives the address of the parameter words. The run changes the scene's own buffers,
// so comparing two programs needs a scene for each.
IrRunResult span_run_program(const VxirRecord* program, SpanScene* scene) {
  IrRunOptions opt;
  opt.r0 = (uint32_t)(uintptr_t)scene->params;
  return ir_run(program, scene->regions(), opt);
}

// Returns an empty string when the buffers match, otherwise the first difference, looking at
// colour, then depth, then stencil. Parameter words are not compared, so programs may differ in
// what they leave there.
std::string span_scene_diff(const SpanScene& a, const SpanScene& b) {
  auto cmp = [](const char* name, const std::vector<uint8_t>& x, const std::vector<uint8_t>& y) -> std::string {
    if (x.size() != y.size()) return std::string(name) + " sizes differ";
    for (size_t i = 0; i < x.size(); i++) {
      if (x[i] != y[i]) {
        char msg[96];
        snprintf(msg, sizeof msg, "%s byte %u: %02x vs %02x", name, (unsigned)i, x[i], y[i]);
        return msg;
      }
    }
    return "";
  };
  std::string d = cmp("colour", a.color, b.color);
  if (d.empty()) d = cmp("depth", a.depth, b.depth);
  if (d.empty()) d = cmp("stencil", a.stencil, b.stencil);
  return d;
}

}  // namespace spancc
