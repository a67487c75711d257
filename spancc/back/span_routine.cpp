/*
 * Offers lookup and compilation as two separate calls that work only on the cache, key and scratch
 * memory passed in. span_routine_compile does not search the cache itself, so a caller tries
 * span_routine_lookup first. Both pack the key through the same helper, so a stored routine is
 * found again under the same words.
 */
#include "spancc/back/span_routine.h"

#include <cstring>

#include "spancc/back/compiler.h"
#include "spancc/span_frame.h"
#include "spancc/span_template.h"

namespace spancc {

namespace {

bool layout_supported(const uint8_t* layout) {
  for (int c = 0; c < 4; c++)
    if (layout[4 + c] == 7 || layout[4 + c] > 8) return false;
  uint8_t bytes = layout[9];
  return bytes == 0 || bytes == 1 || bytes == 2 || bytes == 4;
}

bool element_supported(uint8_t bytes) { return bytes == 0 || bytes == 1 || bytes == 2 || bytes == 4; }

// Clears all words first, so that nothing left on the caller's stack can get into the cache key.
void pack(const SpanKey* key, uint32_t packed[SPAN_KEY_PACKED_WORDS]) {
  memset(packed, 0, SPAN_KEY_PACKED_WORDS * sizeof(uint32_t));
  span_key_pack(key, packed);
}

}  // namespace

bool span_key_supported(const SpanKey* key) {
  const uint8_t* k = key->b;
  if (!layout_supported(k)) return false;
  if (!element_supported(k[SK_DEPTH_BYTES]) || !element_supported(k[SK_STENCIL_BYTES])) return false;
  // An inactive unit's layout is ignored, so stale widths there do not reject the key.
  for (uint32_t u = 0; u < 2; u++)
    if (k[span_key_unit(u, SKU_ACTIVE)] && !layout_supported(k + span_key_unit(u, 0))) return false;
  return true;
}

void* span_routine_lookup(CodeCache* cache, const SpanKey* key, uint32_t* slotMask) {
  uint32_t packed[SPAN_KEY_PACKED_WORDS];
  pack(key, packed);
  return cache_lookup(cache, packed, slotMask);
}

void* span_routine_compile(CodeCache* cache, const SpanKey* key, uint8_t* scratch, uint32_t size,
                           uint32_t* slotMask) {
  // The template writes at most SPAN_TEMPLATE_MAX_RECORDS records.
  if (size < 8u * SPAN_TEMPLATE_MAX_RECORDS) return nullptr;
  // The records start at the base of the same area that span_compile_ir then works in.
  VxirRecord* program = (VxirRecord*)scratch;
  bool complete = false;
  span_template_run(span_template_image, key, program, nullptr, &complete);
  if (!complete) return nullptr;
  uint8_t used[8] = {0};
  void* code = nullptr;
  uint32_t len = span_compile_ir(scratch, size, program, &span_target_x86, SPAN_PASS_ALL, used,
                                 span_template_home_mask(span_template_image), SPAN_PARAMS_WORDS, &code);
  if (!len) return nullptr;
  uint64_t bits = 0;
  for (int i = 0; i < 8; i++) bits |= (uint64_t)used[i] << (8 * i);
  uint32_t mask = (uint32_t)(bits >> SP_SLOT_START) & SPAN_ALL_SLOTS;
  uint32_t packed[SPAN_KEY_PACKED_WORDS];
  pack(key, packed);
  void* routine = cache_store(cache, packed, mask, code, len);
  // Each failure path leaves the caller's slotMask unwritten, so it counts only with a non-null
  // return.
  if (routine) *slotMask = mask;
  return routine;
}

}  // namespace spancc
