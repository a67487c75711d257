// The scratch arena and the bit sets in it.
#include <gtest/gtest.h>

#include <vector>

#include "spancc/arena.h"
#include "spancc/bitset.h"

namespace spancc {

namespace {

TEST(Arena, BothEndsAndMarks) {
  std::vector<uint32_t> mem(64);
  ScratchArena a;
  arena_init(&a, mem.data(), 256);
  uint8_t* base = (uint8_t*)mem.data();
  EXPECT_EQ(base, arena_alloc_low(&a, 5));        // returns the old mark
  EXPECT_EQ(8u, a.low);                            // size rounded up to 4
  EXPECT_EQ(base + 8, arena_alloc_low16(&a, 3));
  EXPECT_EQ(12u, a.low);                           // rounded up to 2
  ArenaMarks m = arena_save(&a);
  EXPECT_EQ(base + 248, arena_alloc_high(&a, 7));  // (256 - 7) rounded down to 4
  EXPECT_EQ(base + 242, arena_alloc_high16(&a, 5));
  ArenaSide hi = arena_high_side(&a), lo = arena_low_side(&a);
  EXPECT_EQ(base + 236, arena_alloc(hi, 4));
  EXPECT_EQ(base + 12, arena_alloc(lo, 4));
  arena_restore(&a, m);
  EXPECT_EQ(12u, a.low);
  EXPECT_EQ(256u, a.high);
  EXPECT_EQ(base + 12, arena_alloc_low16(&a, 6));   // a 16-bit array of three entries
  EXPECT_EQ(18u, a.low);
  EXPECT_EQ(base + 20, arena_alloc_low(&a, 4));      // word arrays stay 4-aligned
}

TEST(BitSet, Operations) {
  std::vector<uint32_t> mem(256);
  ScratchArena a;
  arena_init(&a, mem.data(), 1024);
  ArenaSide lo = arena_low_side(&a);
  BitSet s = bitset_alloc(lo, 33);
  EXPECT_EQ(33u, bitset_count(s));
  EXPECT_EQ(-1, bitset_first_set(s));
  bitset_set_all(s);
  EXPECT_EQ(0xFFFFFFFFu, s[1]);
  EXPECT_EQ(1u, s[2]);                     // only the first 33 bits
  EXPECT_EQ(33, bitset_popcount(s));
  EXPECT_EQ(-1, bitset_first_clear(s));    // the unused high bits are not clear bits
  bitset_clear(s, 0);
  bitset_clear(s, 31);
  EXPECT_EQ(0, bitset_first_clear(s));
  EXPECT_EQ(31, bitset_next_clear(s, 0));
  EXPECT_EQ(-1, bitset_next_clear(s, 31));
  EXPECT_EQ(1, bitset_first_set(s));
  EXPECT_EQ(32, bitset_next_set(s, 30));
  EXPECT_EQ(-1, bitset_next_set(s, 32));
  EXPECT_FALSE(bitset_test(s, 31));
  EXPECT_TRUE(bitset_test(s, 32));
  bitset_clear_all(s);
  EXPECT_EQ(0, bitset_popcount(s));

  BitSet x = bitset_alloc(lo, 70), y = bitset_alloc(lo, 70), z = bitset_alloc(lo, 70);
  const int xs[] = {0, 5, 31, 32, 69}, ys[] = {5, 32, 40};
  for (int i : xs) bitset_set(x, i);
  for (int i : ys) bitset_set(y, i);
  bitset_copy(z, x);
  EXPECT_TRUE(bitset_equal(z, x));
  EXPECT_TRUE(bitset_union(z, y));
  EXPECT_FALSE(bitset_union(z, y));   // nothing new
  EXPECT_EQ(6, bitset_popcount(z));
  bitset_copy(z, x);
  EXPECT_TRUE(bitset_intersect(z, y));
  EXPECT_EQ(2, bitset_popcount(z));
  EXPECT_EQ(5, bitset_first_set(z));
  bitset_copy(z, x);
  EXPECT_TRUE(bitset_difference(z, y));
  std::vector<int> left;
  for (int i = bitset_first_set(z); i >= 0; i = bitset_next_set(z, i)) left.push_back(i);
  EXPECT_EQ((std::vector<int>{0, 31, 69}), left);
  EXPECT_FALSE(bitset_equal(z, x));
  for (BitSet b : {s, x, y, z}) EXPECT_TRUE(bitset_guards_intact(b));
  x[1 + bitset_words(70)] ^= 1;   // an overrun of x's data is visible in its trailing guard
  EXPECT_FALSE(bitset_guards_intact(x));
}

TEST(BitSet, LowestBitByHalving) {
  for (int i = 0; i < 32; i++) {
    EXPECT_EQ(i, bitset_lowest_bit(1u << i));
    EXPECT_EQ(i, bitset_lowest_bit(0x80000000u | (1u << i)));
  }
}

}  // namespace

}  // namespace spancc
