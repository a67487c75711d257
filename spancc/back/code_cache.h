// The code cache: compiled span routines in one block of executable memory, found by packed
// key, placed first fit at the end of a free region, evicted least recently used first and
// slid together when the free space is fragmented. Bookkeeping lives in a fixed entry array.
#pragma once
#include <cstdint>

namespace spancc {

struct CodeEntry {
  uint32_t key[8];
  uint32_t slotMask;
  uint32_t offset;
  uint32_t size;
  uint32_t lastUse;
  CodeEntry* prev;
  CodeEntry* next;
};

enum : uint32_t {
  // The block is a mapping of its own: the cache keeps its pages readable and executable and
  // makes them writable (and not executable) only while it writes or moves code.
  CODE_CACHE_PROTECT = 1,
};

struct CodeCache {
  uint8_t* codeBase;
  CodeEntry* entries;
  CodeEntry* usedList;
  CodeEntry* freeList;
  CodeEntry* spareList;
  uint32_t useCounter;
  uint32_t codeSize;
  uint32_t entryCount;
  uint32_t options;
  void (*flushCode)(void* address, uint32_t length);
};

void cache_init(CodeCache* c, CodeEntry* entries, uint32_t count);
// Forgets everything cached and takes the code block over as one free region. Returns false
// when the block's protection could not be set.
bool cache_install(CodeCache* c, void* block, uint32_t size, uint32_t options = 0);
void* cache_lookup(CodeCache* c, const uint32_t key[8], uint32_t* slotMask);
void* cache_store(CodeCache* c, const uint32_t key[8], uint32_t slotMask, const void* code,
                  uint32_t length);

// Statistics hook: called with CODE_CACHE_EVICTION for every eviction and
// CODE_CACHE_COMPACTION for every compaction. The values are the ids of the statistics
// counters under which the 3D library counts these events, so its hook passes them on.
enum : int { CODE_CACHE_EVICTION = 40, CODE_CACHE_COMPACTION = 41 };
extern void (*cache_count_hook)(int counter);

}  // namespace spancc
