// The span compiler's entry: a key in, a routine out. The routine of a key is looked up in
// the code cache and, on a miss, compiled in scratch memory the caller lends and stored in
// the cache. Nothing here knows where keys come from or where routines go.
#pragma once
#include <cstdint>

#include "spancc/back/code_cache.h"
#include "spancc/span_key.h"

namespace spancc {

// The cached routine of the key and its slot mask (interpolant slots it reads, bit 0 for the
// first interpolant), or null.
void* span_routine_lookup(CodeCache* cache, const SpanKey* key, uint32_t* slotMask);

// Compiles the key's routine in the scratch area (size a multiple of 4) and stores it in the
// cache. Returns the stored routine and its slot mask, or null when the template program was
// cut short, the program does not fit the scratch area or the frame (constants, spill slots),
// or the cache cannot hold the routine. The scratch area's contents are lost.
void* span_routine_compile(CodeCache* cache, const SpanKey* key, uint8_t* scratch, uint32_t size,
                           uint32_t* slotMask);

// Whether the routine can serve a key: channels of 0-6 or 8 bits and elements of 0, 1, 2 or
// 4 bytes in the colour buffer and in every active texel layout.
bool span_key_supported(const SpanKey* key);

}  // namespace spancc
