/*
 * Finds or makes the span routine for the current pipeline state. span_compile packs a key once
 * and uses the same words for the cache lookup and a later store. On a miss it borrows the rest of
 * the state's working area to run the template and compile its records. Hit, miss and failure all
 * end in set_result, which keeps function pointer, mask and slot list in step.
 */
#include "spancc/back/span_compile.h"

#include <cstring>

#include "gl3d/pipeline_state.h"
#include "gl3d/stats.h"
#include "spancc/back/compiler.h"
#include "spancc/span_frame.h"
#include "spancc/span_key_build.h"
#include "spancc/span_template.h"

static_assert(sizeof(CodeCache) <= kCodeCacheRecordBytes, "the cache record fits the pipeline state");
static_assert(sizeof(CodeEntry) == kCodeCacheEntryBytes, "entry records are 56 bytes");

namespace {

void count_cache_event(int id) { rcCount(id, 1); }

// Channel widths sit in bytes 4 to 7 and the element size in byte 9; a width of 7 or a 3-byte
// element fails, while zero passes.
bool layout_supported(const uint8_t* layout) {
  for (int c = 0; c < 4; c++)
    if (layout[4 + c] == 7 || layout[4 + c] > 8) return false;
  uint8_t bytes = layout[9];
  return bytes == 0 || bytes == 1 || bytes == 2 || bytes == 4;
}

bool element_supported(uint8_t bytes) { return bytes == 0 || bytes == 1 || bytes == 2 || bytes == 4; }

// A null routine forces the mask to 0, which empties the list too. Mask 0x05 gives slots 0 and 2,
// then zeros, and a count of 2.
void set_result(PipelineState* ps, void* routine, uint32_t mask) {
  ps->spanFunction = (void (*)(void*))routine;
  ps->activeSlotMask = routine ? mask : 0;
  int n = 0;
  for (int k = 0; k < (int)SPAN_INTERPOLANTS; k++)
    if (ps->activeSlotMask >> k & 1) ps->activeSlots[n++] = (uint8_t)k;
  for (int k = n; k < (int)SPAN_INTERPOLANTS; k++) ps->activeSlots[k] = 0;
  ps->activeSlotCount = n;
}

}  // namespace

CodeCache* span_code_cache(PipelineState* ps) { return reinterpret_cast<CodeCache*>(ps->codeCache); }

bool span_key_supported(const SpanKey* key) {
  const uint8_t* k = key->b;
  if (!layout_supported(k)) return false;
  if (!element_supported(k[SK_DEPTH_BYTES]) || !element_supported(k[SK_STENCIL_BYTES])) return false;
  for (uint32_t u = 0; u < 2; u++)
    if (k[span_key_unit(u, SKU_ACTIVE)] && !layout_supported(k + span_key_unit(u, 0))) return false;
  return true;
}

void span_compile(PipelineState* ps) {
  rcCount(38, 1);
  SpanKey key;
  memset(&key, 0, sizeof key);
  span_key_build(ps, &key);
  uint32_t packed[SPAN_KEY_PACKED_WORDS];
  memset(packed, 0, sizeof packed);
  span_key_pack(&key, packed);
  CodeCache* cache = span_code_cache(ps);
  uint32_t mask = 0;
  void* routine = cache_lookup(cache, packed, &mask);
  if (!routine && span_key_supported(&key) && ps->workOffset >= 0 && ps->workOffset < ps->workSize) {
    // The scratch area: everything from the allocation offset to the end of the working area.
    int32_t saved = ps->workOffset;
    uint8_t* base = ps->workBase + saved;
    uint32_t size = (uint32_t)(ps->workSize - saved) & ~3u;
    // Claims the area while the compile runs; the offset is put back below whether or not a
    // routine results.
    ps->workOffset = saved + (int32_t)size;
    // The template writes at most SPAN_TEMPLATE_MAX_RECORDS records.
    if (size >= 8u * SPAN_TEMPLATE_MAX_RECORDS) {
      VxirRecord* program = (VxirRecord*)base;
      bool complete = false;
      span_template_run(span_template_image, &key, program, nullptr, &complete);
      uint8_t used[8] = {0};
      void* code = nullptr;
      uint32_t len = !complete ? 0 : span_compile_ir(base, size, program, &span_target_x86, SPAN_PASS_ALL, used,
                                     span_template_home_mask(span_template_image), SPAN_PARAMS_WORDS,
                                     &code);
      if (len) {
        uint64_t bits = 0;
        // Byte i supplies bits 8i to 8i + 7, so used[1] = 0x04 sets bit 10.
        for (int i = 0; i < 8; i++) bits |= (uint64_t)used[i] << (8 * i);
        mask = (uint32_t)(bits >> SP_SLOT_START) & 0x3FF;
        cache_count_hook = count_cache_event;
        // On a null result set_result discards the mask computed above.
        routine = cache_store(cache, packed, mask, code, len);
      }
    }
    ps->workOffset = saved;
    rcCount(39, 1);
  }
  set_result(ps, routine, mask);
}
