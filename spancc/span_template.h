// The span template program: a stack-machine bytecode that, run against a SpanKey, writes the
// intermediate code of one span routine.
//
// Image layout: an 8-byte home mask (64-bit little-endian set over the SpanParams words that
// the rasteriser rewrites before every call), then the bytecode, then its tables. Jump, call
// and table offsets are 16-bit big-endian and count from the first bytecode byte.
#pragma once
#include <cstdint>

#include "spancc/ir.h"
#include "spancc/span_key.h"

namespace spancc {

enum : uint32_t {
  SPAN_TEMPLATE_HOME_MASK_BYTES = 8,
  SPAN_TEMPLATE_MAX_RECORDS = 1024,   // generous bound on one program's size
};

// The template image built from spancc/span_template.vxt.
extern const uint8_t span_template_image[];
extern const uint32_t span_template_image_size;
extern const uint32_t span_template_code_size;    // bytecode bytes
extern const uint32_t span_template_table_size;   // table bytes after the bytecode

// Optional record of what a run visited: visited[i] is set for every executed bytecode
// position i; taken / fallthrough mark conditional instructions at i that went either way.
struct SpanTemplateTrace {
  uint8_t* visited;
  uint8_t* taken;
  uint8_t* fallthrough;
  uint32_t size;   // bytes available in each array
};

uint64_t span_template_home_mask(const uint8_t* image);

// Runs the template from its first bytecode byte and returns the number of records written,
// VXIR_EOP included. A malformed template (stack or position out of range) or a program that
// reaches SPAN_TEMPLATE_MAX_RECORDS stops the run with a VXIR_EOP so that the output is always
// a closed program; *complete (when given) then says false, so that a caller never compiles a
// program that was cut short. It says true when the template ran to its end instruction.
int span_template_run(const uint8_t* image, const SpanKey* key, VxirRecord* out,
                      SpanTemplateTrace* trace = nullptr, bool* complete = nullptr);

}  // namespace spancc
