// The pixel-pipeline key of a span routine: 92 bytes, one small value per byte, packed into
// 8 words for the code cache.
#pragma once
#include <cstdint>

namespace spancc {

enum : uint32_t {
  SPAN_KEY_BYTES = 92,
  SPAN_KEY_PACKED_WORDS = 8,
  SPAN_KEY_UNIT0 = 44,
  SPAN_KEY_UNIT_BYTES = 24,
};

// Byte numbers of the colour and fragment part.
enum SpanKeyByte : uint32_t {
  SK_SHIFT_R = 0, SK_SHIFT_G = 1, SK_SHIFT_B = 2, SK_SHIFT_A = 3,
  SK_BITS_R = 4, SK_BITS_G = 5, SK_BITS_B = 6, SK_BITS_A = 7,
  SK_CHANNEL_MASK = 8,
  SK_COLOR_BYTES = 9,
  SK_DEPTH_BYTES = 10,
  SK_STENCIL_BYTES = 11,
  SK_ONE = 16,
  SK_WRITE_MASK = 17,
  SK_DEPTH_TEST = 18,
  SK_ALPHA_TEST = 19,
  SK_ALPHA_FUNC = 20,
  SK_DEPTH_WRITE = 21,
  SK_DEPTH_FUNC = 22,
  SK_OFFSET_NEG = 23,
  SK_OFFSET_POS = 24,
  SK_LOGIC_OP = 25,
  SK_LOGIC_CODE = 26,
  SK_BLEND = 27,
  SK_BLEND_SRC = 28,
  SK_BLEND_DST = 29,
  SK_FLAT = 30,
  SK_STENCIL = 31,
  SK_STENCIL_VALUE_FULL = 32,
  SK_STENCIL_WRITE_FULL = 33,
  SK_STENCIL_FUNC = 34,
  SK_STENCIL_FAIL = 35,
  SK_DEPTH_FAIL = 36,
  SK_DEPTH_PASS = 37,
  SK_STENCIL_ZEQ = 38,     // depth-fail = depth-pass, stencil-fail different
  SK_STENCIL_ALL = 39,     // all three operations equal
  SK_FOG = 40,
  SK_FOG_GREY = 41,
  SK_COLOR_WRITE = 42,
};

// Byte offsets within a texture unit's 24 bytes (unit u starts at 44 + 24u).
enum SpanKeyUnitByte : uint32_t {
  SKU_SHIFT_R = 0,        // +0 to +15: the texel layout record
  SKU_BITS_R = 4,
  SKU_CHANNEL_MASK = 8,
  SKU_TEXEL_BYTES = 9,
  SKU_BASE_FORMAT = 12,
  SKU_ACTIVE = 16,
  SKU_SQUARE = 18,
  SKU_ENV_MODE = 19,
  SKU_MAG_LINEAR = 20,
  SKU_MIN_LINEAR = 21,
  SKU_WRAP_S = 22,
  SKU_WRAP_T = 23,
};

inline uint32_t span_key_unit(uint32_t unit, uint32_t b) { return SPAN_KEY_UNIT0 + SPAN_KEY_UNIT_BYTES * unit + b; }

struct SpanKey {
  uint8_t b[SPAN_KEY_BYTES];
};

// Bits each key byte occupies in the packed key.
extern const uint8_t span_key_widths[SPAN_KEY_BYTES];

void span_key_pack(const SpanKey* key, uint32_t out[SPAN_KEY_PACKED_WORDS]);

}  // namespace spancc
