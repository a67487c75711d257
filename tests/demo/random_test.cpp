#include "demo/random.h"

#include <gtest/gtest.h>

namespace {

TEST(DemoRand, ClassicSequence) {
  // The well-known first values of the classic generator from its initial state 1.
  demo_srand(1);
  const int want[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
  for (int w : want) EXPECT_EQ(demo_rand(), w);
  demo_srand(12345);
  EXPECT_EQ(demo_rand(), 7584);
  EXPECT_EQ(demo_rand(), 19164);
  EXPECT_EQ(demo_rand(), 25795);
}

TEST(LagRng, KnownSequences) {
  struct Case {
    uint32_t seed;
    uint32_t first[5];
  };
  // Worked out by hand from the seeding rule (three xorshift steps per word, indices 0
  // and 7, nine values discarded) and the rotate-by-13 lagged sum.
  const Case cases[] = {
      {0xFFFFFFFFu, {0x63006407, 0x0C73955B, 0xBC4CADB3, 0x4C90CA42, 0x9E4AAAAB}},
      {1u, {0xA88191B6, 0xD8DA22A4, 0x51190FCB, 0x161E2447, 0x582ABB84}},
      {1000u, {0xC85B2055, 0x7E3A87FB, 0x4B78779C, 0xA853E572, 0xE3448596}},
  };
  for (const Case& c : cases) {
    LagRng g;
    lagrng_seed(&g, c.seed);
    for (uint32_t want : c.first) EXPECT_EQ(lagrng_next(&g), want) << "seed " << c.seed;
  }
}

TEST(LagRng, ZeroSeedIsTheDefaultSeed) {
  LagRng a, b, c;
  lagrng_seed(&a, 0);
  lagrng_seed(&b, 0xFFFFFFFFu);
  lagrng_seed_default(&c);
  for (int k = 0; k < 40; ++k) {
    const uint32_t v = lagrng_next(&a);
    EXPECT_EQ(lagrng_next(&b), v);
    EXPECT_EQ(lagrng_next(&c), v);
  }
}

}  // namespace
