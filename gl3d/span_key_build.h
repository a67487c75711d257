// Condenses the 3D library's pipeline state into a SpanKey.
#pragma once

#include "spancc/span_key.h"

namespace gl3d {

struct PipelineState;
using spancc::SpanKey;

// Fills a zeroed key from the pipeline state. Writes ps->spanFogColor as a side effect when
// fog is active.
void span_key_build(PipelineState* ps, SpanKey* key);

}  // namespace gl3d
