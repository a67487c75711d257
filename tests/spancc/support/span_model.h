// Test support: a plain reference model of what a span routine for a key does to its buffers.
// It reads the same SpanParams words as the compiled routine (addresses are real pointers)
// and writes colour, depth and stencil exactly as the pixel pipeline describes, stage by
// stage: depth and stencil, alpha test, texturing with both units, fog, logic operation or
// blending, masked colour write.
#pragma once
#include <cstdint>

#include "spancc/span_key.h"

namespace spancc {

// params: the 59 SpanParams words.
void span_model_run(const SpanKey& key, const uint32_t* params);

// Widens a channel of b bits (0-6 or 8) at bit s of word to 8 bits.
uint32_t span_model_expand(uint32_t word, uint32_t s, uint32_t b);

}  // namespace spancc
