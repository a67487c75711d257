// Refusal of layouts the routine cannot unpack.
#include <gtest/gtest.h>

#include "spancc/back/span_routine.h"

namespace spancc {

namespace {

// Changes one property of a key at a time and checks whether span_key_supported accepts the
// result: channel widths 10 and 7 are refused and 8 is accepted.
TEST(SpanBackDriver, UnsupportedChannelWidthsAreRefused) {
  SpanKey k{};
  const uint8_t fmt[10] = {20, 10, 0, 30, 10, 10, 10, 2, 15, 4};   // 10-bit channels
  for (int i = 0; i < 10; i++) k.b[i] = fmt[i];
  k.b[SK_ONE] = 1;
  EXPECT_FALSE(span_key_supported(&k));
  k.b[4] = k.b[5] = k.b[6] = 7;
  EXPECT_FALSE(span_key_supported(&k));
  k.b[4] = k.b[5] = k.b[6] = 8;
  EXPECT_TRUE(span_key_supported(&k));
  k.b[SK_DEPTH_BYTES] = 3;
  EXPECT_FALSE(span_key_supported(&k));
  // Without this reset the refused depth size 3 would hide whether unit 1 alone causes the last
  // refusal.
  k.b[SK_DEPTH_BYTES] = 2;
  k.b[span_key_unit(1, SKU_ACTIVE)] = 1;
  k.b[span_key_unit(1, SKU_BITS_R)] = 12;
  EXPECT_FALSE(span_key_supported(&k));
}

}  // namespace

}  // namespace spancc
