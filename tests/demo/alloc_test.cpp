/*
 * Checks the tracked allocator, which keeps live blocks in a doubly linked list with labels and
 * byte counts, and the arena that hands out offsets inside one tracked block. The list and
 * counters are shared by the whole process, so each test releases what it allocates; some tests
 * require an empty list at the start or count exact live blocks. Arena tests initialise the arena
 * before requesting space and turn offsets into pointers only when needed, since growth can move
 * the block.
 */
#include "demo/alloc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "demo/state.h"

namespace {

std::vector<void*> live_list() {
  std::vector<void*> out;
  for (void* p = tracked_first(); p; p = tracked_next(p)) out.push_back(p);
  return out;
}

// Inserts at the front while walking from the tail, so the result is in the same order as
// live_list() and a broken back link shows as a difference.
std::vector<void*> live_list_backwards() {
  std::vector<void*> out;
  for (void* p = tracked_last(); p; p = tracked_prev(p)) out.insert(out.begin(), p);
  return out;
}

TEST(TrackedAlloc, ListStaysLinkedWhateverBlockIsReleased) {
  ASSERT_EQ(tracked_live_blocks(), 0);
  // Release order of the three blocks, by allocation index.
  const std::vector<std::vector<int>> orders = {{1, 0, 2}, {0, 1, 2}, {2, 1, 0}, {0, 2, 1}};
  for (const auto& order : orders) {
    void* b[3] = {tracked_alloc(8, "a"), tracked_alloc(16, "b"), tracked_alloc(24, "c")};
    // Allocation order is the expected list order: new blocks join at the tail.
    std::vector<void*> alive(b, b + 3);
    EXPECT_EQ(live_list(), alive);
    for (int k : order) {
      tracked_free(b[k]);
      alive.erase(std::find(alive.begin(), alive.end(), b[k]));
      EXPECT_EQ(live_list(), alive) << "after releasing block " << k;
      EXPECT_EQ(live_list_backwards(), alive) << "after releasing block " << k;
      EXPECT_EQ(tracked_live_blocks(), static_cast<int32_t>(alive.size()));
    }
    EXPECT_EQ(tracked_first(), nullptr);
    EXPECT_EQ(tracked_last(), nullptr);
  }
}

TEST(TrackedAlloc, BytesInUseReturnAndPeakStays) {
  const int32_t before = tracked_bytes_in_use();
  void* a = tracked_alloc(1000, "a");
  const int32_t peak = tracked_peak_bytes();
  EXPECT_EQ(tracked_bytes_in_use(), before + 1000);
  // Only a lower bound, because the peak covers the whole process and an earlier test may have
  // pushed it higher.
  EXPECT_GE(peak, before + 1000);
  void* b = tracked_alloc(3, "b");
  // The count uses requested sizes without rounding: 1000 + 3 gives 1003.
  EXPECT_EQ(tracked_bytes_in_use(), before + 1003);
  tracked_free(a);
  tracked_free(b);
  EXPECT_EQ(tracked_bytes_in_use(), before);
  EXPECT_GE(tracked_peak_bytes(), before + 1003);
  tracked_free(nullptr);
  EXPECT_EQ(tracked_bytes_in_use(), before);
}

TEST(TrackedAlloc, UserAreaHoldsTheRequestedBytes) {
  // Writing the whole user area must not disturb the list or the neighbouring blocks.
  uint8_t* a = static_cast<uint8_t*>(tracked_alloc(13, "a"));
  uint8_t* b = static_cast<uint8_t*>(tracked_alloc(7, "b"));
  // Odd sizes filled to the last byte; the labels and links read afterwards would show damage if a
  // user area overlapped the bookkeeping.
  std::memset(a, 0xAA, 13);
  std::memset(b, 0xBB, 7);
  EXPECT_STREQ(tracked_label(a), "a");
  EXPECT_STREQ(tracked_label(b), "b");
  EXPECT_EQ(tracked_next(a), b);
  EXPECT_EQ(tracked_prev(b), a);
  tracked_free(a);
  tracked_free(b);
}

TEST(TrackedAlloc, ReportListsLiveBlocksOldestFirst) {
  ASSERT_EQ(tracked_live_blocks(), 0);
  testing::internal::CaptureStdout();
  tracked_report();
  // With nothing live the report prints nothing at all, not even a zero count.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  void* state = tracked_alloc(352, "demo:452");
  testing::internal::CaptureStdout();
  tracked_report();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "numBlocks = 1\nblock demo:452\n");

  void* pixels = tracked_alloc(64, "surface:52");
  testing::internal::CaptureStdout();
  tracked_report();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "numBlocks = 2\nblock demo:452\nblock surface:52\n");
  tracked_free(state);
  tracked_free(pixels);
}

// Starts each test from an all-zero state. TearDown also runs after a test that has already freed
// its arena, so a second arena_free must be harmless.
class DemoArena : public testing::Test {
 protected:
  void SetUp() override { std::memset(&m_state, 0, sizeof m_state); }
  void TearDown() override { arena_free(&m_state); }
  DemoState m_state;
};

TEST_F(DemoArena, SmallRequestsAdvanceByWholeWords) {
  arena_init(&m_state, 64);
  EXPECT_STREQ(tracked_label(m_state.m_arenaBase), "demo:89");
  // Pairs of request and returned offset. The 5-byte request at 16 takes 8, so the next offset is
  // 24; a request of 0 returns 24 and takes nothing, so the 8-byte one starts there too and ends
  // at 32.
  const int32_t expected[][2] = {{1, 0}, {2, 4}, {3, 8}, {4, 12}, {5, 16}, {0, 24}, {8, 24}};
  for (const auto& e : expected) {
    EXPECT_EQ(arena_alloc(&m_state, e[0]), e[1]) << "request " << e[0];
  }
  EXPECT_EQ(m_state.m_arenaUsed, 32);
  EXPECT_EQ(m_state.m_arenaPeak, 32);
}

TEST_F(DemoArena, GrowthIsExactAndKeepsContentsAtTheirOffsets) {
  arena_init(&m_state, 16);
  const int32_t a = arena_alloc(&m_state, 12);
  for (int i = 0; i < 12; ++i) arena_ptr(&m_state, a)[i] = static_cast<uint8_t>(i + 1);
  const int32_t b = arena_alloc(&m_state, 9);  // 12 + 12 > 16: grows to 24
  EXPECT_EQ(b, 12);
  EXPECT_EQ(m_state.m_arenaSize, 24);
  EXPECT_EQ(m_state.m_arenaUsed, 24);
  // The label changes because growth replaces the block with a new tracked allocation.
  EXPECT_STREQ(tracked_label(m_state.m_arenaBase), "demo:108");
  for (int i = 0; i < 12; ++i) EXPECT_EQ(arena_ptr(&m_state, a)[i], i + 1);
  EXPECT_EQ(tracked_live_blocks(), 1);  // the old block went back

  // Exactly filling the block does not grow it.
  arena_reset(&m_state);
  // The limit is inclusive: 0 + 24 equals the size of 24, so no growth is needed.
  EXPECT_EQ(arena_alloc(&m_state, 24), 0);
  EXPECT_EQ(m_state.m_arenaSize, 24);
}

TEST_F(DemoArena, ResetRewindsWithoutShrinking) {
  arena_init(&m_state, 32);
  arena_alloc(&m_state, 20);
  // 20 + 40 exceeds 32, so the block grows to 60. Size and base are read after this, since the
  // earlier base may be stale.
  arena_alloc(&m_state, 40);
  const int32_t size = m_state.m_arenaSize;
  const uint8_t* base = m_state.m_arenaBase;
  arena_reset(&m_state);
  EXPECT_EQ(m_state.m_arenaUsed, 0);
  EXPECT_EQ(arena_alloc(&m_state, 4), 0);
  EXPECT_EQ(m_state.m_arenaSize, size);
  EXPECT_EQ(m_state.m_arenaBase, base);
  // Reset keeps the high-water mark: 60 stands although only 4 bytes are in use now.
  EXPECT_EQ(m_state.m_arenaPeak, 60);
}

TEST_F(DemoArena, FreeReleasesTheBlock) {
  // Taken before arena_init, so an equal count at the end proves the arena's own block was
  // returned.
  const int32_t before = tracked_live_blocks();
  arena_init(&m_state, 100);
  arena_alloc(&m_state, 8);
  arena_free(&m_state);
  EXPECT_EQ(tracked_live_blocks(), before);
  EXPECT_EQ(m_state.m_arenaSize, 0);
  EXPECT_EQ(m_state.m_arenaUsed, 0);
}

}  // namespace
