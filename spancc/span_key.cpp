/*
 * Squeezes a span key into words by appending each byte at its table width, earlier bytes in
 * higher bits. Nothing is masked, so a value must fit its width.
 */
#include "spancc/span_key.h"

namespace spancc {

#define SPAN_UNIT_WIDTHS 5, 5, 5, 5, 4, 4, 4, 4, 4, 3, 3, 3, 3, 0, 0, 0, 1, 2, 1, 3, 1, 1, 2, 2

const uint8_t span_key_widths[SPAN_KEY_BYTES] = {
    5, 5, 5, 5, 4, 4, 4, 4, 4, 3, 3, 3, 3, 0, 0, 0,
    1, 4, 1, 1, 3, 1, 3, 1, 1, 1, 4, 1, 4, 4, 1, 1,
    1, 1, 3, 3, 3, 3, 1, 1, 1, 1, 1, 0,
    SPAN_UNIT_WIDTHS,
    SPAN_UNIT_WIDTHS,
};

void span_key_pack(const SpanKey* key, uint32_t out[SPAN_KEY_PACKED_WORDS]) {
  for (uint32_t i = 0; i < SPAN_KEY_PACKED_WORDS; i++) out[i] = 0;
  uint32_t acc = 0, freeBits = 32, word = 0;
  bool used = false;
  for (uint32_t i = 0; i < SPAN_KEY_BYTES; i++) {
    uint32_t w = span_key_widths[i];
    // A field never straddles two words: the first seven widths, 5+5+5+5+4+4+4, fill word 0 and
    // the next byte starts word 1.
    if (freeBits < w) {
      out[word++] = acc;
      acc = 0;
      freeBits = 32;
      used = false;
    }
    acc = (acc << w) + key->b[i];
    freeBits -= w;
    used |= w != 0;
  }
  if (used && word < SPAN_KEY_PACKED_WORDS) out[word] = acc;
}

}  // namespace spancc
