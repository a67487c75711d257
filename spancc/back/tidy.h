// Rewrites of the allocated, lowered program (physical registers, two-address forms) that
// keep every stored value the same and take frame traffic and copies out of the code. Each
// pass expects registers below 32 only; tidy_after_allocation checks that first.
#pragma once
#include <cstdint>

#include "spancc/arena.h"
#include "spancc/ir.h"

namespace spancc {

// A frame word reloaded while a register still holds it (along one block and on into the
// fall-through block that has no other way in) becomes nothing or a register move. Returns
// whether anything changed.
bool tidy_forward_frame(ScratchArena* a, VxirRecord* p);

// A new value for a register that holds a frame word, which is loaded again later in the
// block, goes to a register free over the new value's whole stretch instead, so that the
// later load finds the word in a register. Returns whether anything changed.
bool tidy_keep_frame_values(ScratchArena* a, VxirRecord* p, int registerCount);

// Stores to spill slots (frame offsets from slotBase on) that no later load can read are
// removed. Returns whether anything changed.
bool tidy_dead_slot_stores(ScratchArena* a, VxirRecord* p, uint32_t slotBase);

// Register moves whose source dies at the move disappear: the source's value is computed in
// the destination from its definition on, or the destination's later uses read the source;
// mov o, s; op o, o, c; mov c, o becomes one operation on c. Returns whether anything changed.
bool tidy_coalesce_copies(ScratchArena* a, VxirRecord* p);

// The first four until nothing changes (a few rounds at most), then the narrowing (a frame
// load whose value only shifts and masks read, down to one byte or half of the word, becomes
// the narrower load that gives their result) and the redirection (a reload of a spill slot
// that holds a copy of frame bytes still unchanged reads those bytes instead), and the slot
// stores these leave unread; the program is compacted.
bool tidy_after_allocation(ScratchArena* a, VxirRecord* p, uint32_t slotBase, int registerCount);

}  // namespace spancc
