#include "spancc/arena.h"

namespace spancc {

void arena_init(ScratchArena* a, void* base, uint32_t size) {
  a->base = (uint8_t*)base;
  a->size = size;
  a->low = 0;
  a->high = size;
}

void* arena_alloc_low(ScratchArena* a, uint32_t size) {
  // After a 16-bit array of odd length the mark is only 2-aligned; word arrays start on the
  // next multiple of 4 so that every 32-bit access is aligned.
  a->low = (a->low + 3) & ~3u;
  void* p = a->base + a->low;
  a->low += (size + 3) & ~3u;
  return p;
}

void* arena_alloc_low16(ScratchArena* a, uint32_t size) {
  void* p = a->base + a->low;
  a->low += (size + 1) & ~1u;
  return p;
}

void* arena_alloc_high(ScratchArena* a, uint32_t size) {
  a->high = (a->high - size) & ~3u;
  return a->base + a->high;
}

void* arena_alloc_high16(ScratchArena* a, uint32_t size) {
  a->high = (a->high - size) & ~1u;
  return a->base + a->high;
}

void* arena_alloc(ArenaSide s, uint32_t size) {
  return s.high ? arena_alloc_high(s.arena, size) : arena_alloc_low(s.arena, size);
}

void* arena_alloc16(ArenaSide s, uint32_t size) {
  return s.high ? arena_alloc_high16(s.arena, size) : arena_alloc_low16(s.arena, size);
}

}  // namespace spancc
