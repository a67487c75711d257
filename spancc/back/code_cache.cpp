/*
 * Keeps compiled routines in one code block and hands out pointers into it by key. Entries of a
 * fixed array move between three lists: used (routines), free (unused byte ranges) and spare
 * (records describing nothing). A store evicts until there is room, makes the block writable,
 * compacts it if no single region is large enough, copies the code and seals the block again.
 * cache_init must supply the entry array before cache_install supplies the block. A later store
 * may evict or move any routine, so pointers returned earlier hold only until then.
 */
#include "spancc/back/code_cache.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "spancc/back/compiler.h"

namespace spancc {

void (*cache_count_hook)(int counter) = nullptr;

namespace {

void count(int id) {
  if (cache_count_hook) cache_count_hook(id);
}

// e must be on the list passed in: a null prev is taken to mean that e is its head.
void unlink(CodeEntry** list, CodeEntry* e) {
  if (e->prev) e->prev->next = e->next;
  else *list = e->next;
  if (e->next) e->next->prev = e->prev;
  e->prev = e->next = nullptr;
}

void push_front(CodeEntry** list, CodeEntry* e) {
  e->prev = nullptr;
  e->next = *list;
  if (*list) (*list)->prev = e;
  *list = e;
}

void move(CodeEntry** from, CodeEntry** to, CodeEntry* e) {
  unlink(from, e);
  push_front(to, e);
}

// Page-aligned range covering the block.
bool protect(CodeCache* c, bool writable) {
  // Without the option or a block there is nothing to switch, which counts as success. With
  // 4096-byte pages, base 0x1100 and size 0x2000 give the range 0x1000 to 0x4000.
  if (!(c->options & CODE_CACHE_PROTECT) || !c->codeBase) return true;
  uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  uintptr_t start = (uintptr_t)c->codeBase & ~(page - 1);
  uintptr_t end = ((uintptr_t)c->codeBase + c->codeSize + page - 1) & ~(page - 1);
  int prot = writable ? PROT_READ | PROT_WRITE : PROT_READ | PROT_EXEC;
  return mprotect((void*)start, end - start, prot) == 0;
}

// Forgets everything cached: entry 0 covers the whole block as one free region.
void reset(CodeCache* c, uint8_t* block, uint32_t size, uint32_t options) {
  // cache_init clears the whole struct and sets the default hook, so the current one is saved and
  // put back.
  void (*flushCode)(void*, uint32_t) = c->flushCode;
  cache_init(c, c->entries, c->entryCount);
  c->flushCode = flushCode;
  c->codeBase = block;
  c->codeSize = size;
  c->options = options;
  if (c->freeList) c->freeList->size = size;
}

// Makes the block executable again after a write. Should that fail, the block cannot run
// code, so no routine in it may be handed out: everything cached is forgotten.
bool seal(CodeCache* c) {
  if (protect(c, false)) return true;
  reset(c, c->codeBase, c->codeSize, c->options);
  return false;
}

void flush(CodeCache* c, uint32_t offset, uint32_t length) {
  if (c->flushCode) c->flushCode(c->codeBase + offset, length);
}

uint32_t free_total(const CodeCache* c) {
  uint32_t t = 0;
  for (CodeEntry* f = c->freeList; f; f = f->next) t += f->size;
  return t;
}

// Merges free region f with touching free regions (at most two merges).
void merge(CodeCache* c, CodeEntry* f) {
  // Regions are merged as soon as they are freed, so f has at most one free neighbour on each
  // side.
  for (int round = 0; round < 2; round++) {
    CodeEntry* g = c->freeList;
    while (g && (g == f || (g->offset + g->size != f->offset && f->offset + f->size != g->offset))) g = g->next;
    if (!g) return;
    CodeEntry* lower = g->offset < f->offset ? g : f;
    CodeEntry* upper = lower == g ? f : g;
    lower->size += upper->size;
    move(&c->freeList, &c->spareList, upper);
    f = lower;
  }
}

// Slides the routine just above the lowest free region down, which moves the region up until it
// meets the next one. With free 0-100, a routine at 100-140 and free from 140, the routine goes to
// 0-40 and the regions join at 40. Bytes move without relocation, so routines must not depend on
// their own address.
void compact(CodeCache* c) {
  while (c->freeList && c->freeList->next) {
    CodeEntry* r = c->freeList->offset < c->freeList->next->offset ? c->freeList : c->freeList->next;
    uint32_t end = r->offset + r->size;
    CodeEntry* s = c->usedList;
    while (s && s->offset != end) s = s->next;
    if (!s) return;   // cannot happen while every byte belongs to a routine or a region
    uint32_t old = r->offset;
    memmove(c->codeBase + old, c->codeBase + s->offset, s->size);
    flush(c, old, s->size);
    s->offset = old;
    r->offset = old + s->size;
    merge(c, r);
  }
}

}  // namespace

void cache_init(CodeCache* c, CodeEntry* entries, uint32_t n) {
  memset(c, 0, sizeof *c);
  c->flushCode = span_target_x86.flushCode;
  if (n < 1) return;
  memset(entries, 0, sizeof(CodeEntry) * n);
  c->entries = entries;
  c->entryCount = n;
  c->freeList = &entries[0];
  // Counting down leaves entry 1 at the head of the spare list.
  for (uint32_t i = n; i-- > 1;) push_front(&c->spareList, &entries[i]);
}

bool cache_install(CodeCache* c, void* block, uint32_t size, uint32_t options) {
  cache_init(c, c->entries, c->entryCount);
  reset(c, (uint8_t*)block, size, options);
  return protect(c, false);
}

void* cache_lookup(CodeCache* c, const uint32_t key[8], uint32_t* slotMask) {
  for (CodeEntry* e = c->usedList; e; e = e->next) {
    if (memcmp(e->key, key, 32) != 0) continue;
    e->lastUse = ++c->useCounter;
    if (slotMask) *slotMask = e->slotMask;
    return c->codeBase + e->offset;
  }
  return nullptr;
}

void* cache_store(CodeCache* c, const uint32_t key[8], uint32_t slotMask, const void* code,
                  uint32_t length) {
  // Two entries are the minimum, as the loop below wants a spare and a free one together.
  if (length > c->codeSize || c->entryCount < 2 || !c->codeBase) return nullptr;
  // Make room: evict the least recently used routine until the space, a spare entry and a
  // free entry all exist.
  while (!(free_total(c) >= length && c->spareList && c->freeList)) {
    CodeEntry* victim = c->usedList;
    for (CodeEntry* e = c->usedList; e; e = e->next)
      if (e->lastUse < victim->lastUse) victim = e;
    if (!victim) return nullptr;
    if (victim->size) {
      move(&c->usedList, &c->freeList, victim);
      merge(c, victim);
    } else {
      // An empty routine has no bytes to give back, so only its entry is recycled.
      move(&c->usedList, &c->spareList, victim);
    }
    count(CODE_CACHE_EVICTION);
  }
  if (!protect(c, true)) return nullptr;
  CodeEntry* region = c->freeList;
  while (region && region->size < length) region = region->next;
  if (!region) {
    compact(c);
    count(CODE_CACHE_COMPACTION);
    region = c->freeList;
    while (region && region->size < length) region = region->next;
  }
  if (!region) {
    seal(c);
    return nullptr;
  }
  CodeEntry* e = c->spareList;
  unlink(&c->spareList, e);
  e->lastUse = ++c->useCounter;
  e->slotMask = slotMask;
  e->size = length;
  // Taking the tail leaves the region's offset unchanged: 100 bytes from a region at 0 of size
  // 1000 go to 900.
  e->offset = region->offset + region->size - length;
  if (length) memcpy(c->codeBase + e->offset, code, length);   // an empty routine may come without bytes
  memcpy(e->key, key, 32);
  push_front(&c->usedList, e);
  region->size -= length;
  if (region->size == 0) move(&c->freeList, &c->spareList, region);
  flush(c, e->offset, length);
  // A failed seal has already reset the cache, so e no longer describes a routine.
  if (!seal(c)) return nullptr;
  return c->codeBase + e->offset;
}

}  // namespace spancc
