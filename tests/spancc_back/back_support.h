// Test support for the span compiler's back half: compiling a key with snapshots of the
// program at each stage, running compiled code natively from an executable block with
// guard bytes around every buffer, and running the final program with the interpreter.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "spancc/back/code_cache.h"
#include "spancc/back/compiler.h"
#include "spancc/span_key.h"
#include "tests/spancc/support/span_fixture.h"

namespace spancc {

struct CompiledKey {
  uint32_t length = 0;
  std::vector<uint8_t> code;
  std::vector<VxirRecord> templ, passes, allocated, final, mapped;
  uint8_t used[8] = {};
  bool arenaOverrun = false;
  uint32_t arenaGap = 0;   // longest untouched stretch of the arena
};

std::vector<VxirRecord> span_generate(const SpanKey& key);
CompiledKey span_compile_key(const SpanKey& key, uint32_t flags = SPAN_PASS_ALL);
// Compiles an arbitrary program through the driver (no template), in an arena of the given
// size (the working area's by default).
CompiledKey span_compile_program(const std::vector<VxirRecord>& program, uint32_t flags,
                                 const SpanTarget* target, uint32_t arenaSize = 81920);

// The key of a 32-bit colour buffer (red at 16, green 8, blue 0, alpha 24) and nothing else.
SpanKey span_color32_key();

// An executable block holding routines, through a protected code cache.
class ExecBlock {
 public:
  explicit ExecBlock(uint32_t size = 1 << 16);
  ~ExecBlock();
  SpanFunction load(const std::vector<uint8_t>& code);
  CodeCache cache{};

 private:
  void* block_;
  uint32_t size_;
  CodeEntry entries_[16];
  uint32_t next_ = 0;
};

// Runs a routine on the scene; returns an empty string, or what went wrong (a guard byte or
// a read-only word overwritten).
std::string span_run_native(SpanFunction f, SpanScene* scene);
// Runs compiled code on a frame whose SpanParams words start as `words` (the rest of the frame
// zero); gives the SpanParams words afterwards, or nothing with *error set when the code cannot
// be stored.
std::vector<uint32_t> span_run_frame_words(ExecBlock& exec, const std::vector<uint8_t>& code,
                                           const std::vector<uint32_t>& words, std::string* error);
// Runs a program whose frame offsets count from the frame start (after the header pass),
// with the frame base in register frameReg.
IrRunResult span_run_final(const std::vector<VxirRecord>& program, SpanScene* scene, unsigned frameReg = 0);

std::string span_dump(const std::vector<VxirRecord>& p);

// The forms of the x86 target's packed-byte operations: SSE2 with the records it can join
// joined, SSE2 one record at a time, and the scalar expansion (span_x86_force_scalar_lerp and
// the span_x86_fuse_* switches select them).
struct PackedForm {
  const char* name;
  bool scalar, join;
};
extern const PackedForm kPackedForms[3];
// Whether the code holds a paddd (66 0F FE): the colour group's vector step.
bool span_code_has_paddd(const std::vector<uint8_t>& code);

// The x86 routine's entry and exit code around the body, in bytes.
const size_t kX86Prologue = 25, kX86Epilogue = 21;
// Emits records whose registers are x86 encodings already (an end record is appended) and
// gives the whole routine, or nothing when the emitter refuses.
std::vector<uint8_t> span_emit_x86(std::vector<VxirRecord> p);
// The same without the entry and exit code.
std::vector<uint8_t> span_emit_x86_body(const std::vector<VxirRecord>& p);

}  // namespace spancc
