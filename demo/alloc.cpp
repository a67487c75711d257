/*
 * Puts a header and a tail word around each malloc block, links the blocks in allocation order and
 * keeps running totals; a scratch arena in DemoState takes its single block from the same
 * allocator. The list and totals are process-wide and unlocked, so calls must not overlap.
 * arena_init comes before the arena's first use, and arena users keep offsets, turning them into
 * addresses with arena_ptr once their reservations are made.
 */
#include "demo/alloc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "demo/state.h"
#include "demo/surface.h"

namespace {

// Written into every block so that an overrun can be recognised when memory is inspected;
// never read back.
constexpr uint32_t kHeadGuard = 0x5E1A7C0Du;
constexpr uint32_t kTailGuard = 0xB10C7A11u;

// Sits directly before the user area, so a user pointer alone is enough to reach it.
struct BlockHeader {
  uint32_t m_headGuard;  // header address XOR kHeadGuard
  uint8_t* m_tail;       // user area + requested size
  const char* m_label;
  BlockHeader* m_next;   // allocated after this one
  BlockHeader* m_prev;   // allocated before this one
  uint32_t m_unused;
};
// Six 4-byte fields make 24, so this holds only where pointers are 4 bytes wide.
static_assert(sizeof(BlockHeader) == 24, "the user area starts 24 bytes into the block");

constexpr size_t kOverhead = sizeof(BlockHeader) + 4;  // header and tail word

// Sums requested sizes only; kOverhead is not counted.
int32_t g_bytesInUse = 0;
int32_t g_peakBytes = 0;
int32_t g_liveBlocks = 0;
BlockHeader* g_head = nullptr;
BlockHeader* g_tail = nullptr;

BlockHeader* header_of(void* p) {
  return reinterpret_cast<BlockHeader*>(static_cast<uint8_t*>(p) - sizeof(BlockHeader));
}

void* user_of(BlockHeader* h) {
  return h ? reinterpret_cast<uint8_t*>(h) + sizeof(BlockHeader) : nullptr;
}

}  // namespace

void* tracked_alloc(size_t size, const char* label) {
  // A size whose header and tail word would wrap the sum cannot be served.
  if (size > SIZE_MAX - kOverhead) return nullptr;
  uint8_t* raw = static_cast<uint8_t*>(std::malloc(size + kOverhead));
  if (!raw) return nullptr;
  g_bytesInUse += static_cast<int32_t>(size);
  if (g_bytesInUse > g_peakBytes) g_peakBytes = g_bytesInUse;

  BlockHeader* h = reinterpret_cast<BlockHeader*>(raw);
  uint8_t* user = raw + sizeof(BlockHeader);
  h->m_headGuard = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)) ^ kHeadGuard;
  h->m_tail = user + size;
  h->m_label = label;
  const uint32_t tail = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)) ^ kTailGuard;
  // Copied with memcpy because user + size need not be 4-byte aligned.
  std::memcpy(user + size, &tail, sizeof tail);
  ++g_liveBlocks;

  h->m_next = nullptr;
  h->m_prev = g_tail;
  if (g_tail)
    g_tail->m_next = h;
  else
    g_head = h;
  g_tail = h;
  return user;
}

void tracked_free(void* p) {
  if (!p) return;
  BlockHeader* h = header_of(p);
  // The requested size is recovered from the header: m_tail minus the user address.
  g_bytesInUse -= static_cast<int32_t>(h->m_tail - static_cast<uint8_t*>(p));
  --g_liveBlocks;
  // A missing neighbour means the block was at that end of the list, so g_head or g_tail moves
  // instead.
  if (h->m_prev)
    h->m_prev->m_next = h->m_next;
  else
    g_head = h->m_next;
  if (h->m_next)
    h->m_next->m_prev = h->m_prev;
  else
    g_tail = h->m_prev;
  std::free(h);
}

void tracked_report() {
  if (g_liveBlocks > 0) {
    std::printf("numBlocks = %i\n", static_cast<int>(g_liveBlocks));
    for (BlockHeader* h = g_head; h; h = h->m_next) std::printf("block %s\n", h->m_label);
  }
  std::fflush(stdout);
}

int32_t tracked_bytes_in_use() { return g_bytesInUse; }
int32_t tracked_peak_bytes() { return g_peakBytes; }
int32_t tracked_live_blocks() { return g_liveBlocks; }
void* tracked_first() { return user_of(g_head); }
void* tracked_last() { return user_of(g_tail); }
void* tracked_next(void* p) { return user_of(header_of(p)->m_next); }
void* tracked_prev(void* p) { return user_of(header_of(p)->m_prev); }
const char* tracked_label(void* p) { return header_of(p)->m_label; }

void arena_init(DemoState* state, int32_t size) {
  state->m_arenaBase = static_cast<uint8_t*>(tracked_alloc(static_cast<size_t>(size), "demo:89"));
  if (!state->m_arenaBase) fatal_out_of_memory();
  state->m_arenaSize = size;
  state->m_arenaUsed = 0;
  state->m_arenaPeak = 0;
}

// Rounding keeps the offsets multiples of 4: n = 5 takes 8 bytes. Growth allocates the new block
// before freeing the old one, so both count towards the allocator's peak for a moment.
int32_t arena_alloc(DemoState* state, int32_t n) {
  const int32_t r = (n + 3) & ~3;
  if (state->m_arenaUsed + r > state->m_arenaSize) {
    const int32_t need = state->m_arenaUsed + r;
    uint8_t* grown = static_cast<uint8_t*>(tracked_alloc(static_cast<size_t>(need), "demo:108"));
    // Running on with the old, too small block would let callers write past its end.
    if (!grown) fatal_out_of_memory();
    // Copies the whole old block, so earlier offsets keep their contents.
    if (state->m_arenaBase) std::memcpy(grown, state->m_arenaBase, static_cast<size_t>(state->m_arenaSize));
    tracked_free(state->m_arenaBase);
    state->m_arenaBase = grown;
    state->m_arenaSize = need;
  }
  const int32_t offset = state->m_arenaUsed;
  state->m_arenaUsed += r;
  if (state->m_arenaUsed > state->m_arenaPeak) state->m_arenaPeak = state->m_arenaUsed;
  return offset;
}

// Later reservations hand out the same offsets again and overwrite what was there.
void arena_reset(DemoState* state) { state->m_arenaUsed = 0; }

// m_arenaPeak survives. A later arena_alloc starts from size 0 and gets a fresh block.
void arena_free(DemoState* state) {
  tracked_free(state->m_arenaBase);
  state->m_arenaBase = nullptr;
  state->m_arenaSize = 0;
  state->m_arenaUsed = 0;
}

uint8_t* arena_ptr(DemoState* state, int32_t offset) { return state->m_arenaBase + offset; }
