// Write-only event counters shared by all contexts.
#include "gl3d/stats.h"

namespace gl3d {

int32_t rcCounters[kRcCounterCount];

}  // namespace gl3d
