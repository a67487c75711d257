#include "spancc/bitset.h"

namespace spancc {

// For count 40 there are 2 data words, so 5 words are taken: head guard p[0], count p[1], data
// p[2] and p[3], tail guard p[4]. The guards mix in the address, so a block copied elsewhere fails
// the check.
BitSet bitset_alloc(ArenaSide side, uint32_t count) {
  uint32_t words = bitset_words(count);
  uint32_t* p = (uint32_t*)arena_alloc(side, (words + 3) * 4);
  BitSet s = p + 1;
  uint32_t addr = (uint32_t)(uintptr_t)s;
  p[0] = addr ^ BITSET_GUARD_HEAD;
  s[0] = count;
  for (uint32_t i = 0; i < words; i++) s[1 + i] = 0;
  s[1 + words] = addr ^ BITSET_GUARD_TAIL;
  return s;
}

bool bitset_guards_intact(BitSet s) {
  uint32_t addr = (uint32_t)(uintptr_t)s;
  return s[-1] == (addr ^ BITSET_GUARD_HEAD) &&
         s[1 + bitset_words(s[0])] == (addr ^ BITSET_GUARD_TAIL);
}

static int scan_set(BitSet s, uint32_t from) {
  uint32_t count = s[0];
  if (from >= count) return -1;
  uint32_t words = bitset_words(count);
  uint32_t wi = from >> 5;
  uint32_t w = s[1 + wi] & (0xFFFFFFFFu << (from & 31));
  for (;;) {
    if (w) return (int)(wi * 32 + bitset_lowest_bit(w));
    if (++wi >= words) return -1;
    w = s[1 + wi];
  }
}

static int scan_clear(BitSet s, uint32_t from) {
  uint32_t count = s[0];
  if (from >= count) return -1;
  uint32_t words = bitset_words(count);
  uint32_t wi = from >> 5;
  uint32_t w = ~s[1 + wi] & (0xFFFFFFFFu << (from & 31));
  for (;;) {
    if (w) {
      // Inverting turns the zero bits past the count into ones, so a full set of 40 finds bit 40
      // here and must give -1.
      uint32_t i = wi * 32 + bitset_lowest_bit(w);
      return i < count ? (int)i : -1;
    }
    if (++wi >= words) return -1;
    w = ~s[1 + wi];
  }
}

int bitset_first_set(BitSet s) { return scan_set(s, 0); }
// Passing -1 starts at bit 0, so a loop must stop on -1 or it begins again.
int bitset_next_set(BitSet s, int i) { return i < -1 ? -1 : scan_set(s, (uint32_t)(i + 1)); }
int bitset_first_clear(BitSet s) { return scan_clear(s, 0); }
int bitset_next_clear(BitSet s, int i) { return i < -1 ? -1 : scan_clear(s, (uint32_t)(i + 1)); }

int bitset_popcount(BitSet s) {
  uint32_t words = bitset_words(s[0]);
  int n = 0;
  for (uint32_t i = 0; i < words; i++) {
    uint32_t w = s[1 + i];
    // Sums bits in pairs, then nibbles, then bytes; the multiply adds the four bytes into the top
    // one, where the maximum of 32 fits.
    w = w - ((w >> 1) & 0x55555555u);
    w = (w & 0x33333333u) + ((w >> 2) & 0x33333333u);
    n += (int)((((w + (w >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
  }
  return n;
}

}  // namespace spancc
