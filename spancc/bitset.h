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

void bitset_clear_all(BitSet s);
void bitset_set_all(BitSet s);
inline void bitset_set(BitSet s, uint32_t i) { s[1 + (i >> 5)] |= 1u << (i & 31); }
inline void bitset_clear(BitSet s, uint32_t i) { s[1 + (i >> 5)] &= ~(1u << (i & 31)); }
inline bool bitset_test(BitSet s, uint32_t i) { return (s[1 + (i >> 5)] >> (i & 31)) & 1; }
void bitset_copy(BitSet dst, BitSet src);
bool bitset_equal(BitSet a, BitSet b);
// In-place set operations on sets of the same count; each returns whether dst changed.
bool bitset_union(BitSet dst, BitSet src);
bool bitset_intersect(BitSet dst, BitSet src);
bool bitset_difference(BitSet dst, BitSet src);   // dst AND NOT src
int bitset_first_set(BitSet s);
int bitset_next_set(BitSet s, int i);     // first set bit after i, or -1
int bitset_first_clear(BitSet s);
int bitset_next_clear(BitSet s, int i);   // first clear bit after i below the count, or -1
int bitset_popcount(BitSet s);
int bitset_lowest_bit(uint32_t word);     // word != 0

}  // namespace spancc
