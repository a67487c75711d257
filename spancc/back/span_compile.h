// The compile driver: condenses the pipeline state into a key, looks it up in the code cache
// and on a miss compiles and stores a new span routine. Its results are the pipeline state's
// spanFunction, activeSlotMask, activeSlots and activeSlotCount.
#pragma once
#include <cstdint>

#include "spancc/back/code_cache.h"
#include "spancc/span_key.h"

struct PipelineState;

// The cache record kept inside the pipeline state.
CodeCache* span_code_cache(PipelineState* ps);

// Called by the rasteriser when keyDirty is set. Leaves a null spanFunction for a state that
// no routine can serve safely (a layout the routine cannot unpack, more constants or spill
// slots than the frame holds, a routine larger than the code block).
void span_compile(PipelineState* ps);

// Whether the routine can serve a key: channels of 0-6 or 8 bits and elements of 0, 1, 2 or
// 4 bytes in the colour buffer and in every active texel layout.
bool span_key_supported(const SpanKey* key);
