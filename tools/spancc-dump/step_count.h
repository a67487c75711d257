// Counting what a compiled span routine executes: the routine runs single-stepped (the trap
// flag, one signal per instruction on an alternate stack, since the routine keeps values just
// below the caller's stack pointer and uses the stack pointer as its frame base), and every
// instruction inside the code is counted, decoded and its memory operands' addresses computed
// from the registers of that moment.
#pragma once
#include <cstdint>
#include <string>

#include "spancc/span_frame.h"

struct StepCounts {
  uint64_t instructions = 0;
  uint64_t frameAccesses = 0;   // memory operands inside the span frame, of which:
  uint64_t header = 0;          //   the routine's header words (constants, scratch)
  uint64_t params = 0;          //   SpanParams words (inputs, and homes of spilled values)
  uint64_t spillSlots = 0;      //   spill slots after the SpanParams words
  uint64_t stack = 0;           // memory operands on the caller's stack (64 KB below its pointer)
  uint64_t otherMemory = 0;     // memory operands elsewhere: buffers, texels, span list
};

// Runs f(frame) once under the counter; code and length delimit the routine's instructions.
// Returns "" or what went wrong.
std::string span_step_count(spancc::SpanFunction f, const void* code, uint32_t length, void* frame, StepCounts* out);

// Runs call(arg) once and counts every instruction until it returns (the few of the call
// itself included); accesses to `frame` (SPAN_LIST_FRAME_OFFSET bytes, may be null) count as
// frame accesses.
std::string step_count_call(void (*call)(void*), void* arg, void* frame, StepCounts* out);
