// The code cache: placement, eviction order, lookups, compaction and merging.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "spancc/back/code_cache.h"

namespace spancc {

namespace {

std::vector<int> g_counts;
void count(int id) { g_counts.push_back(id); }

struct Cache {
  std::vector<uint8_t> block;
  CodeEntry entries[16];
  CodeCache c{};
  explicit Cache(uint32_t size, uint32_t entryCount = 16) : block(size) {
    cache_init(&c, entries, entryCount);
    cache_install(&c, block.data(), size);
    cache_count_hook = count;
    g_counts.clear();
  }
  ~Cache() { cache_count_hook = nullptr; }
  // Stores `size` bytes of the value tag under key tag; returns the offset or -1.
  int store(uint32_t tag, uint32_t size) {
    std::vector<uint8_t> code(size, (uint8_t)tag);
    uint32_t key[8] = {tag, 1, 2, 3, 4, 5, 6, 7};
    uint8_t* at = (uint8_t*)cache_store(&c, key, tag * 2, code.data(), size);
    return at ? (int)(at - block.data()) : -1;
  }
  int find(uint32_t tag) {
    uint32_t key[8] = {tag, 1, 2, 3, 4, 5, 6, 7};
    uint32_t mask = 0;
    uint8_t* at = (uint8_t*)cache_lookup(&c, key, &mask);
    if (at) {
      EXPECT_EQ(tag * 2, mask);
    }
    return at ? (int)(at - block.data()) : -1;
  }
  int freeRegions() {
    int n = 0;
    for (CodeEntry* f = c.freeList; f; f = f->next) n++;
    return n;
  }
};

TEST(SpanBackCache, ExactSizeStoreFillsTheBlockFromOffsetZero) {
  Cache k(6144);
  EXPECT_EQ(0, k.store(1, 6144));
  EXPECT_EQ(0, k.freeRegions());
  EXPECT_EQ(0, k.find(1));
  EXPECT_EQ(-1, k.store(2, 6145));   // larger than the block
  EXPECT_EQ(0, k.find(1));            // and nothing was evicted for it
}

TEST(SpanBackCache, PlacesAtTheEndOfTheFirstFittingRegion) {
  Cache k(1000);
  EXPECT_EQ(900, k.store(1, 100));
  EXPECT_EQ(700, k.store(2, 200));
  EXPECT_EQ(900, k.find(1));
  EXPECT_EQ(-1, k.find(3));
}

TEST(SpanBackCache, EvictsTheLeastRecentlyUsedWhateverTheStoreOrder) {
  Cache k(6144);
  for (uint32_t t = 1; t <= 6; t++) ASSERT_GE(k.store(t, 1024), 0);
  // Hits on all but routine 4 make it the oldest.
  for (uint32_t t : {1u, 2u, 3u, 5u, 6u}) EXPECT_GE(k.find(t), 0);
  int freed = k.find(4);
  // Now 1 is the oldest again... except that 4 was just hit; hit everything else once more.
  for (uint32_t t : {1u, 2u, 3u, 5u, 6u}) EXPECT_GE(k.find(t), 0);
  EXPECT_EQ(freed, k.store(7, 100) + 100 - 1024);   // 4's place, code at its region's end
  EXPECT_EQ(-1, k.find(4));
  for (uint32_t t : {1u, 2u, 3u, 5u, 6u}) EXPECT_GE(k.find(t), 0);
  EXPECT_EQ(std::vector<int>({40}), g_counts);
}

TEST(SpanBackCache, CompactionSlidesRoutinesTogether) {
  // Free regions at 0 (100 bytes) and 300 (200 bytes) around a 200-byte routine at 100.
  Cache k(500);
  ASSERT_EQ(300, k.store(1, 200));
  ASSERT_EQ(100, k.store(2, 200));
  ASSERT_EQ(0, k.store(3, 100));
  EXPECT_EQ(100, k.find(2));   // 1 and 3 are older
  EXPECT_EQ(250, k.store(4, 250));
  EXPECT_EQ(0, k.find(2));     // moved down intact
  for (int i = 0; i < 200; i++) ASSERT_EQ(2, k.block[i]);
  EXPECT_EQ(std::vector<int>({40, 40, 41}), g_counts);
  ASSERT_EQ(1, k.freeRegions());
  EXPECT_EQ(200u, k.c.freeList->offset);
  EXPECT_EQ(50u, k.c.freeList->size);
}

TEST(SpanBackCache, NeedsASpareEntryEvenWithRoom) {
  Cache k(6144, 4);
  ASSERT_GE(k.store(1, 10), 0);
  ASSERT_GE(k.store(2, 10), 0);
  ASSERT_EQ(6114, k.store(3, 10));   // all four entries in use: three routines and the region
  // Routine 3 borders the free region, so evicting it alone frees an entry.
  EXPECT_GE(k.find(1), 0);
  EXPECT_GE(k.find(2), 0);
  EXPECT_EQ(6114, k.store(4, 10));   // in the merged region, at its end
  EXPECT_EQ(-1, k.find(3));
  EXPECT_EQ(std::vector<int>({40}), g_counts);
}

TEST(SpanBackCache, TooFewEntriesStoreNothing) {
  Cache k(6144, 1);
  EXPECT_EQ(-1, k.store(1, 10));
}

TEST(SpanBackCache, FreedNeighboursMergeIntoOneRegion) {
  Cache k(300);
  ASSERT_EQ(200, k.store(1, 100));
  ASSERT_EQ(100, k.store(2, 100));
  ASSERT_EQ(0, k.store(3, 100));
  // A 300-byte store evicts all three; the regions merge back into the whole block.
  EXPECT_EQ(0, k.store(4, 300));
  EXPECT_EQ(std::vector<int>({40, 40, 40}), g_counts);
  EXPECT_EQ(0, k.freeRegions());
}

}  // namespace

}  // namespace spancc
