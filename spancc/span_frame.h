// Calling convention of a compiled span routine: the span frame that the rasteriser fills and
// passes, and the SpanParams word numbers shared by the rasteriser, the template program and
// the register allocator.
#pragma once
#include <cstdint>

namespace spancc {

enum : uint32_t {
  SPAN_TARGET_HEADER_BASE = 40,
  SPAN_FRAME_HEADER_SIZE = SPAN_TARGET_HEADER_BASE + 4,   // 44 bytes owned by the routine
  SPAN_FRAME_SAVED_SP = 4,       // header word 1: caller's stack pointer
  SPAN_FRAME_SCRATCH = 8,        // header word 2
  SPAN_FRAME_CONSTANTS = 12,     // header words 3-10: up to eight constants
  SPAN_FRAME_CONSTANT_COUNT = 8,
  SPAN_PARAMS_WORDS = 59,
  SPAN_PARAM_WORD_BYTES = 4,
  SPAN_PARAMS_BYTES = SPAN_PARAMS_WORDS * SPAN_PARAM_WORD_BYTES,   // 236: first spill slot offset
  SPAN_LIST_FRAME_OFFSET = 1024,                           // span list start from frame start
  SPAN_MAX_SPILL_SLOTS =
      (SPAN_LIST_FRAME_OFFSET - SPAN_FRAME_HEADER_SIZE - SPAN_PARAMS_BYTES) / 4,   // 186
  SPAN_INTERPOLANTS = 10,
};

// SpanParams word numbers; word i lies at frame offset 44 + 4i.
enum SpanParamWord : uint32_t {
  SP_COLOR_STRIDE = 0,
  SP_DEPTH_STRIDE = 1,
  SP_STENCIL_STRIDE = 2,
  SP_FOG_COLOR = 3,
  SP_ALPHA_REF = 4,
  SP_STENCIL_REF = 5,
  SP_STENCIL_REF_MASKED = 6,
  SP_STENCIL_VALUE_MASK = 7,
  SP_STENCIL_WRITE_MASK = 8,
  SP_COLOR_ROW = 9,
  SP_DEPTH_ROW = 10,
  SP_STENCIL_ROW = 11,
  SP_SPAN_COUNT = 12,
  SP_SPAN_LIST = 13,
  SP_FIRST_Y = 14,
  SP_UNIT0 = 15,          // seven words per unit, unit u at SP_UNIT0 + 7u
  SP_UNIT_WORDS = 7,
  SP_SLOT_START = 29,     // + interpolant number
  SP_SLOT_DX = 39,
  SP_SLOT_DY = 49,
};

// Offsets of the seven words of a texture unit from SP_UNIT0 + 7u.
enum SpanUnitWord : uint32_t {
  SPU_TEXELS = 0,        // texel base address of the level in use
  SPU_LINEAR = 1,        // non-zero: filter this triangle bilinearly
  SPU_ENV_COLOR = 2,     // red in byte 0 to alpha in byte 3
  SPU_S_MASK = 3,        // level width - 1
  SPU_T_MASK = 4,        // level height - 1
  SPU_UNUSED = 5,
  SPU_ROW_SHIFT = 6,     // log2 of the level width
};

// Interpolant numbers.
enum SpanInterpolant : uint32_t {
  SI_DEPTH = 0, SI_FOG = 1, SI_RED = 2, SI_GREEN = 3, SI_BLUE = 4, SI_ALPHA = 5,
  SI_S0 = 6, SI_T0 = 7, SI_S1 = 8, SI_T1 = 9,
};
// Interpolant masks (bit i for interpolant i).
enum : uint32_t {
  SPAN_COLOR_SLOTS = 1u << SI_RED | 1u << SI_GREEN | 1u << SI_BLUE | 1u << SI_ALPHA,
  SPAN_ALL_SLOTS = (1u << SPAN_INTERPOLANTS) - 1,
};

inline uint32_t span_unit_word(uint32_t unit, uint32_t w) { return SP_UNIT0 + SP_UNIT_WORDS * unit + w; }
inline uint32_t span_param_frame_offset(uint32_t word) {
  return SPAN_FRAME_HEADER_SIZE + SPAN_PARAM_WORD_BYTES * word;
}

// One span list entry, a 32-bit word: x of the first pixel in bits 0-15, pixel count in
// bits 16-31.
enum : uint32_t {
  SPAN_ENTRY_BYTES = 4,
  SPAN_ENTRY_X_MASK = 0xFFFF,
  SPAN_ENTRY_COUNT_SHIFT = 16,
};
inline uint32_t span_entry(uint32_t x, uint32_t count) {
  return (count << SPAN_ENTRY_COUNT_SHIFT) | (x & SPAN_ENTRY_X_MASK);
}
inline uint32_t span_entry_count(uint32_t entry) { return entry >> SPAN_ENTRY_COUNT_SHIFT; }

struct SpanParams {
  uint32_t word[SPAN_PARAMS_WORDS];
};

typedef void (*SpanFunction)(void* frame);

}  // namespace spancc
