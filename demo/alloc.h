// The demo engine's tracked allocator and the scratch arena built on it.
//
// Every block carries a static label naming the place that asked for it, sits in one list
// in allocation order and is counted, so that blocks still alive at exit can be reported
// with their labels. The arena is one growable block inside the DemoState from which
// callers take memory by offset (the block may move when it grows).
#pragma once
#include <cstddef>
#include <cstdint>

struct DemoState;

// Returns the user area of a new block of `size` bytes (contents undefined), or null when
// the heap is exhausted (nothing changes then). `label` must be a static string.
void* tracked_alloc(size_t size, const char* label);
// Releases a block from tracked_alloc; null is ignored.
void tracked_free(void* p);
// Prints "numBlocks = N" and one "block LABEL" line per live block, oldest first, when any
// block is alive; always flushes standard output.
void tracked_report();

// Running statistics of the process.
int32_t tracked_bytes_in_use();
int32_t tracked_peak_bytes();
int32_t tracked_live_blocks();
// Oldest and newest live blocks (user-area addresses, null when none), the neighbours of a
// live block in allocation order and its label: enough to walk the list.
void* tracked_first();
void* tracked_last();
void* tracked_next(void* p);
void* tracked_prev(void* p);
const char* tracked_label(void* p);

// Scratch arena over the DemoState's m_arena* fields.
void arena_init(DemoState* state, int32_t size);
// Reserves n bytes rounded up to a multiple of 4 and returns their offset from
// m_arenaBase. Grows the block to exactly the needed size when it is too small.
int32_t arena_alloc(DemoState* state, int32_t n);
// Forgets every reservation; the block, its size and the peak stay.
void arena_reset(DemoState* state);
void arena_free(DemoState* state);
// Address of an arena offset (valid until the next arena_alloc).
uint8_t* arena_ptr(DemoState* state, int32_t offset);
