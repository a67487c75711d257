/*
 * Drives the compiler and its routines for the back-end tests. A key becomes a template program,
 * span_compile_program turns that into machine code while recording each stage, and ExecBlock
 * stores the code in executable memory. The result can then run natively on a scene, or its
 * intermediate code can run in the interpreter. Around these runs, memory is filled with known
 * bytes or split into regions, so that stray writes show up. Programs, code and buffers are copied
 * out of temporary memory before it goes away.
 */
#include "tests/spancc_back/back_support.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "spancc/span_frame.h"
#include "spancc/span_template.h"

namespace spancc {

namespace {

// Taking a copy keeps a stage's snapshot independent of the pointer lent to the trace callback.
std::vector<VxirRecord> copy_program(const VxirRecord* p) {
  int n = vxir_scan(p).records;
  return std::vector<VxirRecord>(p, p + n);
}

// user is the CompiledKey being filled; a stage name not listed here is ignored.
void record_stage(void* user, const char* name, const VxirRecord* p) {
  CompiledKey* c = (CompiledKey*)user;
  std::string s = name;
  if (s == "template") c->templ = copy_program(p);
  else if (s == "passes") c->passes = copy_program(p);
  else if (s == "allocated") c->allocated = copy_program(p);
  else if (s == "final") c->final = copy_program(p);
  else if (s == "mapped") c->mapped = copy_program(p);
}

const uint8_t kGuard = 0xA5;
const uint32_t kGuardBytes = 64;

}  // namespace

std::vector<VxirRecord> span_generate(const SpanKey& key) {
  std::vector<VxirRecord> prog(SPAN_TEMPLATE_MAX_RECORDS);
  prog.resize(span_template_run(span_template_image, &key, prog.data()));
  return prog;
}

// Returns length 0 when the compiler refuses the program. A null target still records the stages
// but leaves code empty. The program is copied to the start of the arena, so size must hold 8
// bytes per record.
CompiledKey span_compile_program(const std::vector<VxirRecord>& program, uint32_t flags,
                                 const SpanTarget* target, uint32_t arenaSize) {
  CompiledKey c;
  // The arena with guard space on both sides that must stay untouched; the untouched middle
  // shows how close the two ends came.
  const uint32_t size = arenaSize & ~3u;
  // Three equal parts: guard, arena, guard. An arenaSize of 4098 is rounded down to 4096 and takes
  // 12288 bytes, with the arena at offset 4096.
  std::vector<uint32_t> mem(3 * size / 4, 0xCDCDCDCDu);
  uint8_t* arena = (uint8_t*)mem.data() + size;
  memcpy(arena, program.data(), 8 * program.size());
  SpanCompileTrace trace{record_stage, &c};
  void* code = nullptr;
  c.length = span_compile_ir(arena, size, (VxirRecord*)arena, target, flags, c.used,
                             span_template_home_mask(span_template_image), SPAN_PARAMS_WORDS, &code,
                             &trace);
  const uint8_t* m = (const uint8_t*)mem.data();
  for (uint32_t i = 0; i < size; i++)
    if (m[i] != 0xCD || m[2 * size + i] != 0xCD) c.arenaOverrun = true;
  // The longest run of bytes still holding the fill value measures the room left between the low
  // and high allocations.
  uint32_t run = 0;
  for (uint32_t i = 0; i < size; i++) {
    run = arena[i] == 0xCD ? run + 1 : 0;
    if (run > c.arenaGap) c.arenaGap = run;
  }
  // The code must be copied out because mem is freed on return.
  if (c.length && target) c.code.assign((uint8_t*)code, (uint8_t*)code + c.length);
  return c;
}

CompiledKey span_compile_key(const SpanKey& key, uint32_t flags) {
  return span_compile_program(span_generate(key), flags, &span_target_x86);
}

SpanKey span_color32_key() {
  SpanKey k{};
  const uint8_t fmt[10] = {16, 8, 0, 24, 8, 8, 8, 8, 15, 4};
  memcpy(k.b, fmt, 10);
  k.b[SK_ONE] = 1;
  k.b[SK_WRITE_MASK] = 15;
  k.b[SK_COLOR_WRITE] = 1;
  return k;
}

// The pages start without execute permission; making them executable is left to the cache, which
// is installed with CODE_CACHE_PROTECT.
ExecBlock::ExecBlock(uint32_t size) : size_(size) {
  block_ = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  cache_init(&cache, entries_, 16);
  cache_install(&cache, block_, size, CODE_CACHE_PROTECT);
}

// Functions returned by load point into this block and must not be called after it is gone.
ExecBlock::~ExecBlock() { munmap(block_, size_); }

// The counter gives each load a key of its own, so loading the same code twice does not reuse a
// key. A null result means the routine was not stored.
SpanFunction ExecBlock::load(const std::vector<uint8_t>& code) {
  uint32_t key[8] = {next_++, 0xC0DE};
  return (SpanFunction)cache_store(&cache, key, 0, code.data(), (uint32_t)code.size());
}

// Places words after the frame header in a zeroed frame, runs the code and returns the parameter
// words as the routine left them. On failure it sets error and returns an empty vector.
std::vector<uint32_t> span_run_frame_words(ExecBlock& exec, const std::vector<uint8_t>& code,
                                           const std::vector<uint32_t>& words, std::string* error) {
  SpanFunction f = exec.load(code);
  if (!f) {
    *error = "routine not stored";
    return {};
  }
  std::vector<uint32_t> frame(4096 / 4, 0);
  std::copy(words.begin(), words.end(), frame.begin() + SPAN_FRAME_HEADER_SIZE / 4);
  f(frame.data());
  return std::vector<uint32_t>(frame.begin() + SPAN_FRAME_HEADER_SIZE / 4,
                               frame.begin() + SPAN_FRAME_HEADER_SIZE / 4 + SPAN_PARAMS_WORDS);
}

// Returns an empty string on success, else the first damage found. The routine works on guarded
// copies of the three buffers, while texels and the span list are the scene's own. Results are
// copied back buffer by buffer, so after an error the scene may be partly updated.
std::string span_run_native(SpanFunction f, SpanScene* s) {
  // Copies of the buffers inside guard bytes.
  std::vector<uint8_t>* bufs[3] = {&s->color, &s->depth, &s->stencil};
  const uint32_t words[3] = {SP_COLOR_ROW, SP_DEPTH_ROW, SP_STENCIL_ROW};
  std::vector<uint8_t> guarded[3];
  uint32_t params[SPAN_PARAMS_WORDS];
  memcpy(params, s->params, sizeof params);
  for (int b = 0; b < 3; b++) {
    guarded[b].assign(bufs[b]->size() + 2 * kGuardBytes, kGuard);
    if (!bufs[b]->empty()) memcpy(guarded[b].data() + kGuardBytes, bufs[b]->data(), bufs[b]->size());
    // Only the local parameter words are redirected; the scene's own words keep pointing at its
    // buffers.
    if (!bufs[b]->empty()) params[words[b]] = (uint32_t)(uintptr_t)(guarded[b].data() + kGuardBytes);
  }
  // Apart from the parameter words, the frame starts as guard bytes, so spill slots hold 0xA5 and
  // not a convenient zero.
  std::vector<uint8_t> frame(SPAN_LIST_FRAME_OFFSET + kGuardBytes, kGuard);
  memcpy(frame.data() + SPAN_FRAME_HEADER_SIZE, params, sizeof params);
  std::vector<uint32_t> list = s->spanList;
  f(frame.data());
  for (int b = 0; b < 3; b++) {
    const uint8_t* g = guarded[b].data();
    for (uint32_t i = 0; i < kGuardBytes; i++)
      if (g[i] != kGuard || g[kGuardBytes + bufs[b]->size() + i] != kGuard) return "guard byte overwritten";
    if (!bufs[b]->empty()) memcpy(bufs[b]->data(), g + kGuardBytes, bufs[b]->size());
  }
  if (memcmp(frame.data() + SPAN_FRAME_HEADER_SIZE, params, 9 * 4) != 0) return "words 0-8 overwritten";
  for (uint32_t i = SPAN_LIST_FRAME_OFFSET; i < frame.size(); i++)
    if (frame[i] != kGuard) return "frame overrun";
  if (list != s->spanList) return "span list overwritten";
  return "";
}

// Interprets the program with its frame address in frameReg, which must be below 8. Unlike
// span_run_native, it writes straight into the scene's buffers, but parameter words change only in
// the local frame.
IrRunResult span_run_final(const std::vector<VxirRecord>& program, SpanScene* s, unsigned frameReg) {
  std::vector<uint8_t> frame(SPAN_LIST_FRAME_OFFSET, 0);
  memcpy(frame.data() + SPAN_FRAME_HEADER_SIZE, s->params, sizeof s->params);
  std::vector<IrMemRegion> regions = s->regions();
  // The header and the spill area are the routine's; params words as in the scene.
  regions.erase(regions.begin(), regions.begin() + 2);
  uint8_t* f = frame.data();
  regions.push_back({f, SPAN_FRAME_HEADER_SIZE, true});
  regions.push_back({f + SPAN_FRAME_HEADER_SIZE, 9 * 4, false});
  regions.push_back({f + SPAN_FRAME_HEADER_SIZE + 36, SPAN_LIST_FRAME_OFFSET - SPAN_FRAME_HEADER_SIZE - 36, true});
  IrRunOptions opt;
  uint32_t preset[8];
  // The other registers start with a conspicuous value, so a routine that relies on one it never
  // set is likely to give wrong results.
  for (uint32_t& v : preset) v = 0xDEADBEEF;
  preset[frameReg] = (uint32_t)(uintptr_t)f;
  opt.presetRegs = preset;
  opt.presetCount = 8;
  opt.r0 = frameReg == 0 ? (uint32_t)(uintptr_t)f : 0xDEADBEEF;
  return ir_run(program.data(), regions, opt);
}

std::string span_dump(const std::vector<VxirRecord>& p) {
  std::string s(64 * p.size() + 64, '\0');
  s.resize(vxir_dump(p.data(), &s[0], (int)s.size()));
  return s;
}

// Calls the emitter directly, with no passes or register allocation before it, so p must already
// use registers the emitter accepts. The end record is added here and must not be in p. Occupancy
// has to be computed first because emit takes it as input.
std::vector<uint8_t> span_emit_x86(std::vector<VxirRecord> p) {
  p.push_back(vxir_make(VXIR_EOP, 0, 0, 0));
  std::vector<uint32_t> mem(65536 / 4);
  ScratchArena a;
  arena_init(&a, mem.data(), 65536);
  VxirRecord* prog = (VxirRecord*)arena_alloc_low(&a, 8 * (uint32_t)p.size());
  memcpy(prog, p.data(), 8 * p.size());
  RegisterOccupancy occ;
  register_occupancy(&a, prog, 8, &occ);
  uint8_t* code = nullptr;
  uint32_t len = span_target_x86.emit(&a, &code, prog, &occ);
  return std::vector<uint8_t>(code, code + len);
}

// Strips the fixed-size prologue and epilogue so that tests can compare just the instructions;
// code shorter than both together gives an empty vector.
std::vector<uint8_t> span_emit_x86_body(const std::vector<VxirRecord>& p) {
  std::vector<uint8_t> c = span_emit_x86(p);
  if (c.size() < kX86Prologue + kX86Epilogue) return {};
  return std::vector<uint8_t>(c.begin() + kX86Prologue, c.end() - kX86Epilogue);
}

const PackedForm kPackedForms[3] = {{"joined", false, true}, {"single", false, false}, {"scalar", true, false}};

// Looks for the bytes 66 0F FE at every offset without decoding instructions, so the same bytes
// inside a constant would match too.
bool span_code_has_paddd(const std::vector<uint8_t>& code) {
  for (size_t q = 0; q + 2 < code.size(); q++)
    if (code[q] == 0x66 && code[q + 1] == 0x0F && code[q + 2] == 0xFE) return true;
  return false;
}

}  // namespace spancc
