// Packing the span key into eight words.
#include <gtest/gtest.h>

#include "spancc/span_key.h"

namespace spancc {

namespace {

TEST(SpanKeyPack, WidthsSumAsDocumented) {
  int front = 0, unit0 = 0, unit1 = 0;
  for (uint32_t i = 0; i < 44; i++) front += span_key_widths[i];
  for (uint32_t i = 44; i < 68; i++) unit0 += span_key_widths[i];
  for (uint32_t i = 68; i < 92; i++) unit1 += span_key_widths[i];
  EXPECT_EQ(103, front);
  EXPECT_EQ(65, unit0);
  EXPECT_EQ(65, unit1);
}

TEST(SpanKeyPack, FirstSevenBytesAtMaximumFillWordZero) {
  SpanKey k{};
  const uint8_t v[7] = {31, 31, 31, 31, 15, 15, 15};
  for (int i = 0; i < 7; i++) k.b[i] = v[i];
  uint32_t w[8];
  span_key_pack(&k, w);
  EXPECT_EQ(0xFFFFFFFFu, w[0]);
  for (int i = 1; i < 8; i++) EXPECT_EQ(0u, w[i]);
}

TEST(SpanKeyPack, BytesLandInTheirWordsWithoutSplitting) {
  // Every byte at the maximum of its width fills the words to 32, 31, 32, 32, 32, 29, 32, 13
  // bits, from the low end.
  SpanKey k{};
  for (uint32_t i = 0; i < SPAN_KEY_BYTES; i++)
    k.b[i] = (uint8_t)((1u << span_key_widths[i]) - 1);
  uint32_t w[8];
  span_key_pack(&k, w);
  const int bits[8] = {32, 31, 32, 32, 32, 29, 32, 13};
  for (int i = 0; i < 8; i++)
    EXPECT_EQ(bits[i] == 32 ? 0xFFFFFFFFu : (1u << bits[i]) - 1, w[i]) << "word " << i;

  // The first and last byte of each word: (byte, word, bit of its lowest bit).
  struct Case { int byte, word, bit; };
  const Case cases[] = {
      {0, 0, 27}, {6, 0, 0}, {7, 1, 27}, {21, 1, 0}, {22, 2, 29}, {36, 2, 0}, {37, 3, 29},
      {48, 3, 0}, {49, 4, 28}, {62, 4, 0}, {63, 5, 26}, {71, 5, 0}, {72, 6, 28}, {83, 6, 0},
      {84, 7, 12}, {91, 7, 0},
  };
  for (const Case& c : cases) {
    SpanKey one{};
    one.b[c.byte] = 1;
    span_key_pack(&one, w);
    for (int i = 0; i < 8; i++)
      EXPECT_EQ(i == c.word ? 1u << c.bit : 0u, w[i]) << "byte " << c.byte << " word " << i;
  }
}

}  // namespace

}  // namespace spancc
