// The shared fill routines: every element in range written once with the value, nothing
// outside touched, for every alignment and short counts around the 8-word blocks.
#include "vg/fill.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// No value filled in below contains this byte, so a stray store of the value always shows.
constexpr uint8_t kGuard = 0xA5;

template <typename T>
void check_fill(void (*fill)(void*, uint32_t, int32_t), uint32_t value, size_t elemSize) {
  // Only the low bits count: 0x123456C3 must store 0xC3 as a byte.
  const T expect = static_cast<T>(value);
  // Bytes are tried at offsets 0 to 3, half words at 0 and 2, words at 0 only.
  for (int align = 0; align < 4; align += static_cast<int>(elemSize == 1 ? 1 : (elemSize == 2 ? 2 : 4))) {
    for (int count = 0; count <= 40; ++count) {
      std::vector<uint8_t> buf(64 + count * elemSize + 64, kGuard);
      uintptr_t base = reinterpret_cast<uintptr_t>(buf.data());
      // A base ending in binary 10 gets 2 bytes of padding; the outer mask turns 4 into 0 for an
      // aligned one. At most start is 38, so guard bytes remain on both sides.
      size_t start = 32 + ((4 - (base & 3)) & 3) + align;  // 4-byte aligned plus align
      fill(buf.data() + start, value, count);
      for (size_t i = 0; i < buf.size(); ++i) {
        if (i < start || i >= start + count * elemSize) {
          ASSERT_EQ(buf[i], kGuard) << "byte " << i << " outside the fill changed, align " << align
                                    << " count " << count;
        }
      }
      for (int k = 0; k < count; ++k) {
        T got;
        std::memcpy(&got, buf.data() + start + k * elemSize, sizeof(T));
        ASSERT_EQ(got, expect) << "element " << k << " align " << align << " count " << count;
      }
    }
  }
}

TEST(Fill, BytesAtEveryAlignment) { check_fill<uint8_t>(fill_u8, 0x123456C3u, 1); }
TEST(Fill, HalfWordsAlignedAndUnaligned) { check_fill<uint16_t>(fill_u16, 0xDEADBEEFu, 2); }
TEST(Fill, Words) { check_fill<uint32_t>(fill_u32, 0x80FF0102u, 4); }

// A routine that stored a leading half word to reach alignment before testing the count would
// change buf[1].
TEST(Fill, HalfWordCountZeroStoresNothing) {
  uint16_t buf[4] = {1, 2, 3, 4};
  fill_u16(buf + 1, 0xFFFF, 0);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[1], 2);
  EXPECT_EQ(buf[2], 3);
  EXPECT_EQ(buf[3], 4);
}

}  // namespace
