// Test support: random valid span keys and random triangles (buffers, span lists, SpanParams)
// for checking span routines against the reference model.
#pragma once
#include <cstdint>
#include <random>
#include <vector>

#include "spancc/ir.h"
#include "spancc/span_frame.h"
#include "spancc/span_key.h"
#include "tests/spancc/support/ir_interp.h"

namespace spancc {

// Draws a key the key builder could produce: every supported colour and texel layout, every
// test, operation and mode, with the simplifications and zeroed inactive fields of the builder.
void span_random_key(std::mt19937& rng, SpanKey* key);
// Turns a key into one whose colour word may be packed at once: a 32-bit buffer of whole-byte
// channels (or a near miss), no alpha test, fog, logic operation or blending, unit 1 off and
// unit 0 off or mostly modulating an RGB or RGBA texture laid out as the buffer. (One key in
// eight that span_random_key draws is so turned.)
void span_packed_colour_key(std::mt19937& rng, SpanKey* key);

// One triangle's worth of memory for a key: colour, depth and stencil buffers, texel arrays,
// the span list and the SpanParams words (address words are filled by bind).
struct SpanScene {
  SpanKey key{};
  uint32_t width = 0, rows = 0;
  std::vector<uint8_t> color, depth, stencil, texels[2];
  std::vector<uint32_t> spanList;
  uint32_t params[SPAN_PARAMS_WORDS] = {};

  // Writes this scene's buffer addresses into its params words.
  void bind();
  // The memory a routine for this scene may touch (params words 0-8 read-only).
  std::vector<IrMemRegion> regions() const;
};

// The shape of random scenes. The defaults give short spans, textures of up to 16 x 16 texels
// and fog and colour values in 0..255; the extremes the rasteriser can hand over are spans of
// a whole target row, textures larger than the texel cache and fog and colour planes that
// leave 0..255 (as a sliver's rounded planes can).
struct SpanSceneShape {
  uint32_t maxWidth = 20, maxRows = 5, maxLog2Size = 4;
  bool outOfRange = false;
};

void span_random_scene(std::mt19937& rng, const SpanKey& key, SpanScene* scene, const SpanSceneShape& shape = {});

// Runs program (whose frame offsets count from SpanParams) on the scene with the interpreter.
IrRunResult span_run_program(const VxirRecord* program, SpanScene* scene);

// Compares the buffers of two scenes; returns an empty string when equal, else a description
// of the first difference.
std::string span_scene_diff(const SpanScene& a, const SpanScene& b);

}  // namespace spancc
