// Write-only event counters shared by all contexts.
#include "gl3d/stats.h"

namespace gl3d {

int32_t rcCounters[kRcCounterCount];

void rcCount(int id, int32_t amount) {
    if (id >= 0 && id < kRcCounterCount)
        rcCounters[id] = (int32_t)((uint32_t)rcCounters[id] + (uint32_t)amount);
}

}  // namespace gl3d
