/*
 * Fills memory with a repeated 8-, 16- or 32-bit element. The 8- and 16-bit calls store edge
 * elements singly until whole aligned words remain, replicate the element into a word and leave
 * the bulk to store_words, as fill_u32 does for an aligned destination.
 */
#include "vg/fill.h"

#include <cstring>

namespace {

// Stores count 32-bit words: blocks of eight, then the 0..7 remaining words.
inline void store_words(uint32_t* p, uint32_t v, int32_t count) {
  while (count >= 8) {
    p[0] = v; p[1] = v; p[2] = v; p[3] = v;
    p[4] = v; p[5] = v; p[6] = v; p[7] = v;
    p += 8;
    count -= 8;
  }
  switch (count) {
    case 7: p[6] = v; [[fallthrough]];
    case 6: p[5] = v; [[fallthrough]];
    case 5: p[4] = v; [[fallthrough]];
    case 4: p[3] = v; [[fallthrough]];
    case 3: p[2] = v; [[fallthrough]];
    case 2: p[1] = v; [[fallthrough]];
    case 1: p[0] = v; [[fallthrough]];
    default: break;
  }
}

}  // namespace

void fill_u8(void* dst, uint32_t value, int32_t count) {
  uint8_t* p = static_cast<uint8_t*>(dst);
  const uint8_t b = static_cast<uint8_t>(value);
  while (count > 0 && (reinterpret_cast<uintptr_t>(p) & 3) != 0) {
    *p++ = b;
    --count;
  }
  if (count <= 0) return;
  // Trims the tail from the end until whole words remain: 10 bytes starting one past a word
  // boundary become 3 head bytes, 3 tail bytes and one word.
  while ((count & 3) != 0) {
    p[--count] = b;
  }
  store_words(reinterpret_cast<uint32_t*>(p), b * 0x01010101u, count >> 2);
}

void fill_u16(void* dst, uint32_t value, int32_t count) {
  if (count < 1) return;
  uint16_t* p = static_cast<uint16_t*>(dst);
  const uint16_t h = static_cast<uint16_t>(value);
  // Storing the last element first covers the odd one that count >> 1 drops below.
  p[count - 1] = h;
  if ((reinterpret_cast<uintptr_t>(p) & 3) != 0) {
    *p++ = h;
    --count;
  }
  // p is 4-byte aligned here when the destination was 2-byte aligned; an odd
  // remaining element is the last one, already stored.
  if ((reinterpret_cast<uintptr_t>(p) & 3) == 0) {
    store_words(reinterpret_cast<uint32_t*>(p), h * 0x00010001u, count >> 1);
  } else {
    for (int32_t i = 0; i < count; ++i) p[i] = h;
  }
}

void fill_u32(void* dst, uint32_t value, int32_t count) {
  if (count <= 0) return;
  uint32_t* p = static_cast<uint32_t*>(dst);
  if ((reinterpret_cast<uintptr_t>(p) & 3) != 0) {
    // memcpy allows destinations that are not aligned for 32-bit stores.
    for (int32_t i = 0; i < count; ++i) std::memcpy(reinterpret_cast<uint8_t*>(p) + 4 * i, &value, 4);
    return;
  }
  store_words(p, value, count);
}
