// The compile driver, the adapter between the pipeline state and the span compiler:
// condenses the state into a key, asks the compiler for its routine with the state's code
// cache and the free end of the working area as scratch memory, and leaves the results in
// the state (spanFunction, activeSlotMask, activeSlots, activeSlotCount) and the counters.
#pragma once

#include "spancc/back/code_cache.h"

namespace gl3d {

struct PipelineState;
using spancc::CodeCache;

// The cache record kept inside the pipeline state.
CodeCache* span_code_cache(PipelineState* ps);

// Called by the rasteriser when keyDirty is set. Leaves a null spanFunction for a state that
// no routine can serve safely (a layout the routine cannot unpack, more constants or spill
// slots than the frame holds, a routine larger than the code block).
void span_compile(PipelineState* ps);

}  // namespace gl3d
