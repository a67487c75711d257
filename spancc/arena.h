// Two-ended scratch arena of the span compiler. The low end grows upwards from the block's
// start, the high end downwards from its end. Nothing is freed individually: passes save the
// marks on entry and restore them on exit. The two marks are not checked against each other.
#pragma once
#include <cstdint>

namespace spancc {

struct ScratchArena {
  uint8_t* base;
  uint32_t size;
  uint32_t low;    // offset of the first free byte at the low end
  uint32_t high;   // offset of the last allocation at the high end (size when empty)
};

struct ArenaMarks {
  uint32_t low, high;
};

// Lets a pass allocate from either end through the same calls.
struct ArenaSide {
  ScratchArena* arena;
  bool high;
};

void arena_init(ScratchArena* a, void* base, uint32_t size);
void* arena_alloc_low(ScratchArena* a, uint32_t size);     // mark aligned to 4, size rounded up to 4
void* arena_alloc_low16(ScratchArena* a, uint32_t size);   // size rounded up to 2
void* arena_alloc_high(ScratchArena* a, uint32_t size);    // new mark rounded down to 4
void* arena_alloc_high16(ScratchArena* a, uint32_t size);  // new mark rounded down to 2
void* arena_alloc(ArenaSide s, uint32_t size);
void* arena_alloc16(ArenaSide s, uint32_t size);
inline ArenaMarks arena_save(const ScratchArena* a) { return {a->low, a->high}; }
inline void arena_restore(ScratchArena* a, ArenaMarks m) { a->low = m.low; a->high = m.high; }
// Gives back everything allocated at either end while it was in scope.
struct ArenaScope {
  ScratchArena* a;
  ArenaMarks m;
  explicit ArenaScope(ScratchArena* arena) : a(arena), m(arena_save(arena)) {}
  ~ArenaScope() { arena_restore(a, m); }
};
inline ArenaSide arena_low_side(ScratchArena* a) { return {a, false}; }
inline ArenaSide arena_high_side(ScratchArena* a) { return {a, true}; }

}  // namespace spancc
