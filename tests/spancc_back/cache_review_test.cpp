// The code cache on a real protected code block: eviction order, first fit, compaction and
// merging as tables, with routines that actually run after every store; the block's protection
// windows and what happens when protection cannot be set.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "spancc/back/code_cache.h"

namespace spancc {

// Every protection change of the test binary goes through here: it counts the calls and can
// refuse making memory executable or writable, as a platform that forbids it would.
namespace {
int g_protectCalls = 0;
bool g_refuseExec = false;
bool g_refuseWrite = false;
}  // namespace

extern "C" int mprotect(void* addr, size_t len, int prot) __THROW {
  g_protectCalls++;
  if ((g_refuseExec && (prot & PROT_EXEC)) || (g_refuseWrite && (prot & PROT_WRITE))) {
    errno = EACCES;
    return -1;
  }
  return (int)syscall(SYS_mprotect, addr, len, prot);
}

namespace {

std::vector<int> g_counts;
void count_event(int id) { g_counts.push_back(id); }

// Instruction-cache flushes as (address, length).
std::vector<std::pair<uint8_t*, uint32_t>> g_flushes;
void record_flush(void* at, uint32_t length) { g_flushes.push_back({(uint8_t*)at, length}); }

// The protection of the page holding `p`, as /proc/self/maps shows it ("r-xp").
std::string page_perms(const void* p) {
  FILE* f = fopen("/proc/self/maps", "r");
  if (!f) return "?";
  char line[512];
  std::string result = "unmapped";
  uintptr_t a = (uintptr_t)p;
  while (fgets(line, sizeof line, f)) {
    unsigned long lo = 0, hi = 0;
    char perms[8] = {0};
    if (sscanf(line, "%lx-%lx %7s", &lo, &hi, perms) == 3 && a >= lo && a < hi) {
      result = perms;
      break;
    }
  }
  fclose(f);
  return result;
}

// A routine of `size` bytes (at least 6) that returns `tag`: nops, then mov eax, tag; ret.
std::vector<uint8_t> routine(uint32_t tag, uint32_t size) {
  std::vector<uint8_t> code(size, 0x90);
  if (size < 6) return code;
  code[size - 6] = 0xB8;
  memcpy(&code[size - 5], &tag, 4);
  code[size - 1] = 0xC3;
  return code;
}

// A cache on its own mapping, protected as the context protects its code block.
struct Block {
  uint32_t size;
  uint8_t* mem;
  CodeEntry entries[16];
  CodeCache c{};
  bool installed = false;
  std::map<uint32_t, uint32_t> sizes;   // tag -> routine length

  explicit Block(uint32_t blockSize, uint32_t entryCount = 16) : size(blockSize) {
    mem = (uint8_t*)mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    cache_init(&c, entries, entryCount);
    installed = cache_install(&c, mem, size, CODE_CACHE_PROTECT);
    c.flushCode = record_flush;
    cache_count_hook = count_event;
    g_counts.clear();
  }
  ~Block() {
    cache_count_hook = nullptr;
    g_refuseExec = g_refuseWrite = false;
    munmap(mem, size);
  }
  static void key_of(uint32_t tag, uint32_t key[8]) {
    for (uint32_t i = 0; i < 8; i++) key[i] = tag * 0x9E3779B1u + i;
  }
  int store(uint32_t tag, uint32_t length) {
    uint32_t key[8];
    key_of(tag, key);
    std::vector<uint8_t> code = routine(tag, length);
    uint8_t* at = (uint8_t*)cache_store(&c, key, tag | 0x200, code.data(), length);
    if (!at) return -1;
    sizes[tag] = length;
    return (int)(at - mem);
  }
  int find(uint32_t tag) {
    uint32_t key[8];
    key_of(tag, key);
    uint32_t mask = 0;
    uint8_t* at = (uint8_t*)cache_lookup(&c, key, &mask);
    if (!at) return -1;
    EXPECT_EQ(tag | 0x200, mask) << "slot mask of routine " << tag;
    return (int)(at - mem);
  }
  // The routine's offset read from the lists, without counting as a use.
  int offset_of(uint32_t tag) const {
    uint32_t key[8];
    key_of(tag, key);
    for (CodeEntry* e = c.usedList; e; e = e->next)
      if (memcmp(e->key, key, sizeof key) == 0) return (int)e->offset;
    return -1;
  }
  // Looks the routine up and calls it; returns what it returned, or 0 when it is not cached.
  uint32_t run(uint32_t tag) {
    int at = find(tag);
    if (at < 0) return 0;
    return ((uint32_t(*)())(mem + at))();
  }
  std::vector<std::pair<uint32_t, uint32_t>> free_regions() const {
    std::vector<std::pair<uint32_t, uint32_t>> r;
    for (CodeEntry* f = c.freeList; f; f = f->next) r.push_back({f->offset, f->size});
    std::sort(r.begin(), r.end());
    return r;
  }
  // Every byte belongs to exactly one routine or one free region; no two regions touch; every
  // entry is in exactly one list.
  void expect_tiling() const {
    std::vector<std::pair<uint32_t, uint32_t>> pieces;
    uint32_t listed = 0;
    for (CodeEntry* e = c.usedList; e; e = e->next, listed++) pieces.push_back({e->offset, e->size});
    for (CodeEntry* e = c.freeList; e; e = e->next, listed++) pieces.push_back({e->offset, e->size});
    for (CodeEntry* e = c.spareList; e; e = e->next) listed++;
    EXPECT_EQ(c.entryCount, listed);
    std::sort(pieces.begin(), pieces.end());
    uint32_t at = 0;
    for (auto [off, len] : pieces) {
      EXPECT_EQ(at, off) << "gap or overlap at " << at;
      at = off + len;
    }
    EXPECT_EQ(size, at);
    auto regions = free_regions();
    for (size_t i = 1; i < regions.size(); i++)
      EXPECT_NE(regions[i - 1].first + regions[i - 1].second, regions[i].first) << "touching free regions";
  }
};

// "s3:100" stores routine 3 of 100 bytes, "h3" hits it.
void apply(Block* b, const std::string& ops) {
  SCOPED_TRACE(ops);
  std::istringstream in(ops);
  std::string op;
  while (in >> op) {
    uint32_t tag = (uint32_t)std::stoul(op.substr(1));
    if (op[0] == 's') {
      uint32_t length = (uint32_t)std::stoul(op.substr(op.find(':') + 1));
      ASSERT_GE(b->store(tag, length), 0) << op;
    } else {
      ASSERT_GE(b->find(tag), 0) << op;
    }
  }
}

TEST(SpanCodeCache, EvictionPlacementAndCompaction) {
  struct Case {
    const char* name;
    uint32_t blockSize, entryCount;
    std::string setup;
    uint32_t newSize;
    int newOffset;
    std::vector<uint32_t> evicted;
    std::map<uint32_t, int> survivors;   // tag -> offset after the store
    std::vector<int> counts;             // statistics events in order
    std::vector<std::pair<uint32_t, uint32_t>> freeRegions;
  };
  const std::string six = "s1:1024 s2:1024 s3:1024 s4:1024 s5:1024 s6:1024 ";
  const std::vector<Case> cases = {
      {"exact size into an empty cache", 6144, 16, "", 6144, 0, {}, {}, {}, {}},
      {"the oldest store goes first", 6144, 16, six, 100, 6044, {1},
       {{2, 4096}, {3, 3072}, {4, 2048}, {5, 1024}, {6, 0}}, {40}, {{5120, 924}}},
      {"hits decide the order, not stores", 6144, 16, six + "h1 h2 h3 h5 h6",
       100, 2972, {4}, {{1, 5120}, {2, 4096}, {3, 3072}, {5, 1024}, {6, 0}}, {40}, {{2048, 924}}},
      {"hits in reverse store order", 6144, 16, six + "h6 h5 h4 h3 h2 h1",
       100, 924, {6}, {{1, 5120}, {5, 1024}}, {40}, {{0, 924}}},
      {"a hit makes a routine the last candidate", 6144, 16, "s1:2048 s2:2048 s3:2048 h1", 4096, 0,
       {2, 3}, {{1, 4096}}, {40, 40}, {}},
      {"touching victims merge without compaction", 6144, 16,
       six + "h1 h4 h5 h6", 2048, 3072, {2, 3},
       {{1, 5120}, {4, 2048}, {5, 1024}, {6, 0}}, {40, 40}, {}},
      {"scattered victims are slid together", 6144, 16, six + "h1 h3 h5 h6",
       2048, 3072, {2, 4}, {{1, 5120}, {3, 2048}, {5, 1024}, {6, 0}}, {40, 40, 41}, {}},
      {"the lower of the first two regions slides first", 6144, 16, six + "h2 h1 h3 h4 h6", 2048, 3072,
       {5, 2}, {{1, 5120}, {3, 2048}, {4, 1024}, {6, 0}}, {40, 40, 41}, {}},
      {"500-byte block: the routine slides to 0", 500, 16, "s1:200 s2:200 s3:100 h2", 250, 250, {1, 3},
       {{2, 0}}, {40, 40, 41}, {{200, 50}}},
      {"three regions: two routines slide", 600, 16,
       "s1:100 s2:100 s3:100 s4:100 s5:100 s6:100 h2 h4 h6", 300, 300, {1, 3, 5},
       {{6, 0}, {4, 100}, {2, 200}}, {40, 40, 40, 41}, {}},
      {"an empty routine where the slide starts", 600, 16, "s1:100 s2:100 s3:100 s9:0 h1 h3 h9", 350, 150,
       {2}, {{1, 500}, {3, 0}}, {40, 41}, {{100, 50}}},
      {"no spare entry: evicts despite room", 6144, 4, "s1:10 s2:10 s3:10 h2 h3", 10, 6134, {1, 2},
       {{3, 6114}}, {40, 40}, {{0, 6114}, {6124, 10}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Block b(k.blockSize, k.entryCount);
    ASSERT_TRUE(b.installed);
    apply(&b, k.setup);
    std::map<uint32_t, int> before;
    for (auto [t, off] : k.survivors) before[t] = b.offset_of(t);
    g_counts.clear();
    g_flushes.clear();
    EXPECT_EQ(k.newOffset, b.store(100, k.newSize));
    EXPECT_EQ(k.counts, g_counts);
    // The instruction cache is flushed over every moved routine's new place, then over the new
    // routine.
    std::vector<std::pair<uint8_t*, uint32_t>> flushes;
    for (auto [t, off] : k.survivors)
      if (before[t] != off) flushes.push_back({b.mem + off, b.sizes[t]});
    flushes.push_back({b.mem + k.newOffset, k.newSize});
    std::sort(flushes.begin(), flushes.end() - 1);
    // Flushing no bytes does nothing.
    g_flushes.erase(std::remove_if(g_flushes.begin(), g_flushes.end(), [](auto f) { return f.second == 0; }),
                    g_flushes.end());
    if (!g_flushes.empty()) std::sort(g_flushes.begin(), g_flushes.end() - 1);
    EXPECT_EQ(flushes, g_flushes);
    EXPECT_EQ(k.freeRegions, b.free_regions());
    b.expect_tiling();
    // The block is executable, not writable, and every routine runs from its place.
    EXPECT_EQ("r-xp", page_perms(b.mem));
    EXPECT_EQ(100u, b.run(100));
    for (uint32_t t : k.evicted) EXPECT_EQ(-1, b.find(t)) << "routine " << t;
    for (auto [t, off] : k.survivors) {
      EXPECT_EQ(off, b.find(t)) << "routine " << t;
      EXPECT_EQ(t, b.run(t)) << "routine " << t;
    }
  }
}

TEST(SpanCodeCache, RefusedStoresKeepWhatIsCached) {
  struct Case {
    const char* name;
    uint32_t blockSize, entryCount, length;
  };
  const Case cases[] = {
      {"longer than the whole block", 600, 16, 601},
      {"fewer than two entries", 600, 1, 10},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Block b(k.blockSize, k.entryCount);
    if (k.entryCount >= 2) apply(&b, "s1:100 s2:100");
    g_counts.clear();
    EXPECT_EQ(-1, b.store(9, k.length));
    EXPECT_TRUE(g_counts.empty());
    if (k.entryCount >= 2) {
      EXPECT_EQ(1u, b.run(1));
      EXPECT_EQ(2u, b.run(2));
    }
  }
}

TEST(SpanCodeCache, ProtectionChangesOnlyWhenCodeIsWrittenOrMoved) {
  Block b(600);
  apply(&b, "s1:100 s2:100 s3:100 s4:100 s5:100 s6:100");
  int before = g_protectCalls;
  for (int i = 0; i < 100; i++)
    for (uint32_t t = 1; t <= 6; t++) ASSERT_GE(b.find(t), 0);
  EXPECT_EQ(before, g_protectCalls) << "lookups changed the protection";
  EXPECT_EQ("r-xp", page_perms(b.mem));
  // One writable window per store, even when it evicts and compacts first.
  apply(&b, "h2 h4 h6");
  before = g_protectCalls;
  g_counts.clear();
  ASSERT_EQ(300, b.store(7, 300));
  EXPECT_EQ(std::vector<int>({40, 40, 40, 41}), g_counts);
  EXPECT_EQ(before + 2, g_protectCalls);
  EXPECT_EQ("r-xp", page_perms(b.mem));
  for (uint32_t t : {2u, 4u, 6u, 7u}) EXPECT_EQ(t, b.run(t));
}

TEST(SpanCodeCache, BlockThatCannotBeMadeExecutable) {
  // At installation: reported, nothing cached.
  {
    g_refuseExec = true;
    Block b(600);
    EXPECT_FALSE(b.installed);
    EXPECT_EQ(-1, b.store(1, 100));
    EXPECT_EQ(-1, b.find(1));
  }
  // After a store: that routine and every earlier one are forgotten; once the platform allows
  // it again, the cache stores and runs code as before.
  Block b(600);
  ASSERT_TRUE(b.installed);
  apply(&b, "s1:100 s2:100");
  g_refuseExec = true;
  EXPECT_EQ(-1, b.store(3, 100));
  for (uint32_t t : {1u, 2u, 3u}) EXPECT_EQ(-1, b.find(t)) << "routine " << t;
  b.expect_tiling();
  g_refuseExec = false;
  EXPECT_EQ(500, b.store(4, 100));
  EXPECT_EQ("r-xp", page_perms(b.mem));
  EXPECT_EQ(4u, b.run(4));
}

TEST(SpanCodeCache, BlockThatCannotBeMadeWritable) {
  Block b(600);
  apply(&b, "s1:100 s2:100");
  g_refuseWrite = true;
  EXPECT_EQ(-1, b.store(3, 100));
  g_refuseWrite = false;
  EXPECT_EQ("r-xp", page_perms(b.mem));
  EXPECT_EQ(1u, b.run(1));
  EXPECT_EQ(2u, b.run(2));
}

}  // namespace

}  // namespace spancc
