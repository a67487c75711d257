// Bit sets in the scratch arena: a guard word, the bit count, (count + 31) / 32 data words and
// a trailing guard word. A BitSet points at the count word. Bits at and above the count are
// always 0.
#pragma once
#include <cstdint>

#include "spancc/arena.h"

namespace spancc {

typedef uint32_t* BitSet;

enum : uint32_t {
  BITSET_GUARD_HEAD = 0x5EC7B175u,   // XORed with the address of the count word
  BITSET_GUARD_TAIL = 0xA5E2D00Fu,
};

inline uint32_t bitset_count(BitSet s) { return s[0]; }
inline uint32_t bitset_words(uint32_t count) { return (count + 31) / 32; }

BitSet bitset_alloc(ArenaSide side, uint32_t count);   // cleared
bool bitset_guards_intact(BitSet s);

// The whole-set operations run in the inner loops of every data-flow analysis, so they are
// inline.
inline void bitset_clear_all(BitSet s) {
  uint32_t words = bitset_words(s[0]);
  for (uint32_t i = 0; i < words; i++) s[1 + i] = 0;
}
inline void bitset_set_all(BitSet s) {
  uint32_t words = bitset_words(s[0]);
  for (uint32_t i = 0; i < words; i++) s[1 + i] = 0xFFFFFFFFu;
  if (s[0] & 31) s[words] = (1u << (s[0] & 31)) - 1;
}
inline void bitset_set(BitSet s, uint32_t i) { s[1 + (i >> 5)] |= 1u << (i & 31); }
inline void bitset_clear(BitSet s, uint32_t i) { s[1 + (i >> 5)] &= ~(1u << (i & 31)); }
inline bool bitset_test(BitSet s, uint32_t i) { return (s[1 + (i >> 5)] >> (i & 31)) & 1; }
inline void bitset_copy(BitSet dst, BitSet src) {
  uint32_t words = bitset_words(src[0]);
  dst[0] = src[0];
  for (uint32_t i = 0; i < words; i++) dst[1 + i] = src[1 + i];
}
inline bool bitset_equal(BitSet a, BitSet b) {
  if (a[0] != b[0]) return false;
  uint32_t words = bitset_words(a[0]);
  for (uint32_t i = 0; i < words; i++)
    if (a[1 + i] != b[1 + i]) return false;
  return true;
}
// In-place set operations on sets of the same count; each returns whether dst changed.
inline bool bitset_union(BitSet dst, BitSet src) {
  uint32_t words = bitset_words(dst[0]), changed = 0;
  for (uint32_t i = 0; i < words; i++) {
    uint32_t v = dst[1 + i] | src[1 + i];
    changed |= v ^ dst[1 + i];
    dst[1 + i] = v;
  }
  return changed != 0;
}
inline bool bitset_intersect(BitSet dst, BitSet src) {
  uint32_t words = bitset_words(dst[0]), changed = 0;
  for (uint32_t i = 0; i < words; i++) {
    uint32_t v = dst[1 + i] & src[1 + i];
    changed |= v ^ dst[1 + i];
    dst[1 + i] = v;
  }
  return changed != 0;
}
inline bool bitset_difference(BitSet dst, BitSet src) {   // dst AND NOT src
  uint32_t words = bitset_words(dst[0]), changed = 0;
  for (uint32_t i = 0; i < words; i++) {
    uint32_t v = dst[1 + i] & ~src[1 + i];
    changed |= v ^ dst[1 + i];
    dst[1 + i] = v;
  }
  return changed != 0;
}
int bitset_first_set(BitSet s);
int bitset_next_set(BitSet s, int i);     // first set bit after i, or -1
int bitset_first_clear(BitSet s);
int bitset_next_clear(BitSet s, int i);   // first clear bit after i below the count, or -1
int bitset_popcount(BitSet s);
inline int bitset_lowest_bit(uint32_t word) { return __builtin_ctz(word); }   // word != 0

}  // namespace spancc
