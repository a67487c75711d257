// Register-allocation fixtures shared by the allocation tests: allocating a program by graph
// colouring in a fresh arena, the frame cleanup after it, running a program over a frame of
// SpanParams words, and random loop programs under heavy register pressure.
#pragma once
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "spancc/back/compiler.h"
#include "tests/spancc/support/ir_interp.h"
#include "tests/spancc_back/back_support.h"

namespace spancc {

// The program after graph colouring with a 236-byte memory-variable area and 8 registers,
// or empty when the allocator gives up.
inline std::vector<VxirRecord> colour_program(const std::vector<VxirRecord>& prog, uint32_t byteRegisters = 0) {
  std::vector<uint32_t> mem(81920 / 4);
  ScratchArena a;
  arena_init(&a, mem.data(), 81920);
  VxirRecord* in = (VxirRecord*)arena_alloc_high(&a, 8 * prog.size());
  memcpy(in, prog.data(), 8 * prog.size());
  VxirRecord* out = regalloc_colour(&a, in, 236, 8, byteRegisters);
  return out ? std::vector<VxirRecord>(out, out + vxir_scan(out).records) : std::vector<VxirRecord>();
}

// Runs the program with register 0 on a zeroed 2,048-word frame whose first words are `words`;
// gives the first 59 words afterwards and sets *error when the run fails.
inline std::vector<uint32_t> run_on_frame(const std::vector<VxirRecord>& prog, const std::vector<uint32_t>& words,
                                          std::string* error) {
  std::vector<uint32_t> frame(2048, 0);
  std::copy(words.begin(), words.end(), frame.begin());
  IrRunOptions opt;
  opt.r0 = (uint32_t)(uintptr_t)frame.data();
  IrRunResult r = ir_run(prog.data(), {{frame.data(), 4 * 2048, true}}, opt);
  if (!r.ok) *error = r.error;
  return std::vector<uint32_t>(frame.begin(), frame.begin() + 59);
}

// The program after the frame cleanup (with the 8-register target's slot numbering).
inline std::vector<VxirRecord> frame_cleaned(const std::vector<VxirRecord>& prog) {
  std::vector<uint32_t> mem(81920 / 4);
  ScratchArena a;
  arena_init(&a, mem.data(), 81920);
  VxirRecord* q = (VxirRecord*)arena_alloc_low(&a, 8 * (uint32_t)prog.size());
  memcpy(q, prog.data(), 8 * prog.size());
  frame_cleanup(&a, q, 8);
  return std::vector<VxirRecord>(q, q + vxir_scan(q).records);
}

// A random program being built: the records so far, the carried values (registers 8 up,
// loaded from frame words 0 up and stored back at the end) and the next unused register.
struct LoopProgram {
  std::vector<VxirRecord> records;
  std::vector<unsigned> pool;
  unsigned next = 0;
};

// Four to 24 values loaded from the frame and carried round a loop of one to four turns whose
// body `stretch` writes (10 to 49 records), then a straight stretch of up to 19 records, then
// every value stored back. stretch(program, length) appends records; it reads and rewrites
// the carried values and takes temporaries from program.next.
template <class Stretch>
std::vector<VxirRecord> random_loop_program(std::mt19937& rng, Stretch stretch) {
  const int values = 4 + (int)(rng() % 21);
  LoopProgram p;
  for (int i = 0; i < values; i++) {
    p.records.push_back(vxir_make_imm(VXIR_LD, 8 + i, 0, 4 * i));
    p.pool.push_back(8 + i);
  }
  const unsigned counter = 8 + values;
  p.next = counter + 1;
  p.records.push_back(vxir_make_imm(VXIR_LD, counter, 0, 4 * 58));
  p.records.push_back(vxir_make_imm(VXIR_AND, counter, counter, 3));
  p.records.push_back(vxir_make_imm(VXIR_ADD, counter, counter, 1));
  p.records.push_back(vxir_make_imm(VXIR_LABEL, 0, 0, 1));
  stretch(p, 10 + (int)(rng() % 40));
  p.records.push_back(vxir_make_imm(VXIR_SUB, counter, counter, 1));
  p.records.push_back(vxir_make_imm(VXIR_CBNEQ, 1, counter, 0));
  stretch(p, (int)(rng() % 20));
  for (int i = 0; i < values; i++) p.records.push_back(vxir_make_imm(VXIR_SD, 8 + i, 0, 4 * i));
  p.records.push_back(vxir_make(VXIR_EOP, 0, 0, 0));
  return p.records;
}

}  // namespace spancc
