/*
 * Turns the current pipeline state into a span routine and stores it in that state. A zeroed key
 * is filled from the state and looked up in the code cache; on a miss a supported key is compiled,
 * with the rest of the working area as scratch. The routine and its interpolant mask are then
 * published together, and a null routine clears the mask.
 */
#include "gl3d/span_compile.h"

#include <cstring>

#include "gl3d/pipeline_state.h"
#include "gl3d/span_key_build.h"
#include "gl3d/stats.h"
#include "spancc/back/span_routine.h"
#include "spancc/span_frame.h"

using namespace spancc;

namespace gl3d {

namespace {

static_assert((int)CODE_CACHE_EVICTION == (int)kStatCacheEvictions &&
                  (int)CODE_CACHE_COMPACTION == (int)kStatCacheCompactions,
              "the code cache reports its events under the library's counter ids");
void count_cache_event(int id) { rcCount(id, 1); }

void set_result(PipelineState* ps, void* routine, uint32_t mask) {
  ps->spanFunction = (void (*)(void*))routine;
  ps->activeSlotMask = routine ? mask : 0;
  int n = 0;
  // Lists the set bits in ascending order and zeroes the unused tail.
  for (int k = 0; k < (int)SPAN_INTERPOLANTS; k++)
    if (ps->activeSlotMask >> k & 1) ps->activeSlots[n++] = (uint8_t)k;
  for (int k = n; k < (int)SPAN_INTERPOLANTS; k++) ps->activeSlots[k] = 0;
  ps->activeSlotCount = n;
}

}  // namespace

CodeCache* span_code_cache(PipelineState* ps) { return reinterpret_cast<CodeCache*>(ps->codeCache); }

void span_compile(PipelineState* ps) {
  rcCount(kStatKeyBuilds, 1);
  SpanKey key;
  memset(&key, 0, sizeof key);
  span_key_build(ps, &key);
  CodeCache* cache = span_code_cache(ps);
  uint32_t mask = 0;
  void* routine = span_routine_lookup(cache, &key, &mask);
  if (!routine && span_key_supported(&key) && ps->workOffset >= 0 && ps->workOffset < ps->workSize) {
    // The scratch area: everything from the allocation offset to the end of the working area.
    int32_t saved = ps->workOffset;
    uint8_t* base = ps->workBase + saved;
    uint32_t size = (uint32_t)(ps->workSize - saved) & ~3u;
    // The scratch area is marked as taken only while the compiler runs.
    ps->workOffset = saved + (int32_t)size;
    cache_count_hook = count_cache_event;
    routine = span_routine_compile(cache, &key, base, size, &mask);
    ps->workOffset = saved;
    // Counts attempts, including those that return null.
    rcCount(kStatCompiles, 1);
  }
  set_result(ps, routine, mask);
}

}  // namespace gl3d
