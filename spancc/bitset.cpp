/*
 * Implements whole-word operations and searches over sets that bitset_alloc takes from an arena.
 * Loop bounds come from the count stored in the set, so in-place operations need both sets to
 * match in size. Searches mask the first word, then step a word at a time.
 */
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

void bitset_clear_all(BitSet s) {
  uint32_t words = bitset_words(s[0]);
  for (uint32_t i = 0; i < words; i++) s[1 + i] = 0;
}

void bitset_set_all(BitSet s) {
  uint32_t words = bitset_words(s[0]);
  for (uint32_t i = 0; i < words; i++) s[1 + i] = 0xFFFFFFFFu;
  // Keeps bits past the count zero: count 40 leaves 8 bits, mask 0xFF. Multiples of 32 must skip
  // this, as the mask would be 0.
  if (s[0] & 31) s[words] = (1u << (s[0] & 31)) - 1;
}

void bitset_copy(BitSet dst, BitSet src) {
  uint32_t words = bitset_words(src[0]);
  dst[0] = src[0];
  for (uint32_t i = 0; i < words; i++) dst[1 + i] = src[1 + i];
}

bool bitset_equal(BitSet a, BitSet b) {
  if (a[0] != b[0]) return false;
  uint32_t words = bitset_words(a[0]);
  for (uint32_t i = 0; i < words; i++)
    if (a[1 + i] != b[1 + i]) return false;
  return true;
}

bool bitset_union(BitSet dst, BitSet src) {
  uint32_t words = bitset_words(dst[0]), changed = 0;
  for (uint32_t i = 0; i < words; i++) {
    uint32_t v = dst[1 + i] | src[1 + i];
    changed |= v ^ dst[1 + i];
    dst[1 + i] = v;
  }
  return changed != 0;
}

bool bitset_intersect(BitSet dst, BitSet src) {
  uint32_t words = bitset_words(dst[0]), changed = 0;
  for (uint32_t i = 0; i < words; i++) {
    uint32_t v = dst[1 + i] & src[1 + i];
    changed |= v ^ dst[1 + i];
    dst[1 + i] = v;
  }
  return changed != 0;
}

bool bitset_difference(BitSet dst, BitSet src) {
  uint32_t words = bitset_words(dst[0]), changed = 0;
  for (uint32_t i = 0; i < words; i++) {
    uint32_t v = dst[1 + i] & ~src[1 + i];
    changed |= v ^ dst[1 + i];
    dst[1 + i] = v;
  }
  return changed != 0;
}

int bitset_lowest_bit(uint32_t w) {
  int n = 0;
  // Halves the window each step: 0x50 skips 4 zero bits and gives 4. Zero would give 31, so both
  // scans test w first.
  if (!(w & 0xFFFF)) { n += 16; w >>= 16; }
  if (!(w & 0xFF)) { n += 8; w >>= 8; }
  if (!(w & 0xF)) { n += 4; w >>= 4; }
  if (!(w & 0x3)) { n += 2; w >>= 2; }
  if (!(w & 0x1)) n += 1;
  return n;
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
