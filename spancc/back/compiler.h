// The span compiler's back half: machine-independent passes over intermediate code, register
// allocation with frame layout, the target description of 32-bit x86 and the driver that turns
// a template program into native code.
#pragma once
#include <cstdint>

#include "spancc/analysis.h"
#include "spancc/arena.h"
#include "spancc/ir.h"

namespace spancc {

// Pass flags of span_compile_ir.
enum : uint32_t {
  SPAN_PASS_COLOUR = 1,        // graph-colouring allocation; otherwise every register in a frame slot
  SPAN_PASS_CONST = 2,
  SPAN_PASS_COPY = 4,
  SPAN_PASS_UNREACHABLE = 8,
  SPAN_PASS_DEAD = 16,
  SPAN_PASS_BRANCH = 32,
  SPAN_PASS_PEEPHOLE = 64,
  SPAN_PASS_WEBS = 128,        // web renaming and shift simplification
  SPAN_PASS_DEMANDED = 256,    // demanded bits: values no observable bit depends on become 0
  SPAN_PASS_FILL = 512,
  SPAN_PASS_ALL = 1023,
};

// The ten-entry description of a processor.
struct SpanTarget {
  bool (*immediateOk)(VxirRecord r);                                                  // 0
  uint32_t headerBase;                                                                // 1
  const uint8_t* registerEncoding;                                                    // 2
  uint32_t registerCount;                                                             // 3
  VxirRecord* (*lowerBefore)(ScratchArena* a, const VxirRecord* program);             // 4
  // Writes the routine at the arena's low end; returns its length, 0 when it cannot be built.
  uint32_t (*emit)(ScratchArena* a, uint8_t** code, const VxirRecord* program,
                   const RegisterOccupancy* occupancy);                               // 5
  // Gets the occupancy without the chains.
  VxirRecord* (*lowerAfter)(ScratchArena* a, const VxirRecord* program,
                            const RegisterOccupancy* occupancy);                      // 6
  void (*call)(void (*function)(void*), void* argument);                              // 7
  void (*flushCode)(void* address, uint32_t length);                                  // 8
  int (*probe)();                                                                     // 9
  // Bit i set: physical register i has byte forms (a low byte and bits 8-15 that the
  // emitter can read and store directly). The register allocator prefers these registers
  // for the sources of byte extracts and byte stores.
  uint32_t byteRegisters;                                                             // 10
  // Whether the emitter encodes the packed-byte operations (VXIR_LERPB, VXIR_CHANP and
  // VXIR_MULB); when null or false, legalisation writes them as scalar code (at most
  // SPAN_LERPB_SCALAR_RECORDS records each, each immediate legalised).
  bool (*packedLerp)();                                                               // 11
};

enum : int { SPAN_LERPB_SCALAR_RECORDS = 36 };

extern const SpanTarget span_target_x86;
// The x86 target encodes VXIR_LERPB with SSE2 when the processor has it (cpuid, asked once)
// and the scalar form is not forced; the tests force it to check both forms.
void span_x86_force_scalar_lerp(bool force);
// Whether the emitter joins a bilinear triple of VXIR_LERPB into one sequence (default on;
// the tests turn it off to check the single form on the same programs).
void span_x86_fuse_bilerps(bool fuse);
// Whether the emitter joins a chain of VXIR_CHANP (and the VXIR_MULB after it) into one
// SSE2 sequence (default on; tests switch it off to check the records one at a time).
void span_x86_fuse_colour_chains(bool fuse);

// Called with the program at named points of a compilation (tools and tests).
struct SpanCompileTrace {
  void (*stage)(void* user, const char* name, const VxirRecord* program);
  void* user;
};

// Compiles the program at the arena's start. Returns the code length in bytes and the code's
// address in the arena; without a target the result is the optimised program and 8 x its
// record count. usedVars, when given, receives one bit per memory variable that the code
// reads or writes ((varCount + 7) / 8 bytes). Returns 0 when no safe routine can be built
// (more than eight constants, more spill slots than the frame holds, the arena exhausted).
uint32_t span_compile_ir(void* arenaBase, uint32_t arenaSize, VxirRecord* program,
                         const SpanTarget* target, uint32_t passFlags, uint8_t* usedVars,
                         uint64_t homeMask, uint32_t varCount, void** codeOut,
                         const SpanCompileTrace* trace = nullptr);

// ---- passes (each takes the program at its place and rewrites it in place) -----------------
// Each returns whether it changed anything; arena marks are restored on exit.
bool pass_unreachable(ScratchArena* a, VxirRecord* p);
bool pass_const_prop(ScratchArena* a, VxirRecord* p);
bool pass_dead_code(ScratchArena* a, VxirRecord* p);
bool pass_copy_prop(ScratchArena* a, VxirRecord* p);
bool pass_branch_invert(ScratchArena* a, VxirRecord* p);
bool pass_jump_opt(ScratchArena* a, VxirRecord* p);
bool pass_peephole(ScratchArena* a, VxirRecord* p);
// Renumbers registers >= fixed into webs; returns the new register count.
int pass_web_rename(ScratchArena* a, VxirRecord* p, int fixed);
bool pass_shift_simplify(ScratchArena* a, VxirRecord* p);
// Replaces every value of which no store, branch or address can observe a bit by the constant
// 0, and every AND, OR, XOR or BIC with an immediate that changes only such bits by a move.
bool pass_demanded_bits(ScratchArena* a, VxirRecord* p);
// Replaces store loops by fill records; needs room for one more record per loop after the
// program. Returns the number of loops replaced.
int pass_fill_recognise(ScratchArena* a, VxirRecord* p);
// Writes a program without fill records at the arena's low end (the input must not lie there).
VxirRecord* pass_fill_lower(ScratchArena* a, const VxirRecord* p);
void pass_used_vars(const VxirRecord* p, uint8_t* used, uint32_t varCount);

// The same passes on the blocks (and, for those that read them, the use-definition chains) of
// p as it stands, built by the caller with program_flow: the driver keeps them while passes
// leave the program unchanged. Each pass above builds its own and calls its form here.
bool pass_unreachable_on(ScratchArena* a, VxirRecord* p, const ProgramFlow& blocks);
bool pass_const_prop_on(ScratchArena* a, VxirRecord* p, const ProgramFlow& chained);
bool pass_dead_code_on(ScratchArena* a, VxirRecord* p, const ProgramFlow& chained);
bool pass_copy_prop_on(ScratchArena* a, VxirRecord* p, const ProgramFlow& blocks);
bool pass_jump_opt_on(ScratchArena* a, VxirRecord* p, const ProgramFlow& blocks);
int pass_web_rename_on(ScratchArena* a, VxirRecord* p, int fixed, const ProgramFlow& chained);
bool pass_shift_simplify_on(ScratchArena* a, VxirRecord* p, const ProgramFlow& chained);
bool pass_demanded_bits_on(ScratchArena* a, VxirRecord* p, const ProgramFlow& chained);

// The peephole rules as pattern and replacement words.
extern const uint32_t span_peephole_rules[24][2];

// ---- register allocation and frame layout ------------------------------------------------
// The colour group: up to four colour interpolants of the pixel loop whose only uses there are
// the lanes of one channel chain and their own step by a parameter word. The allocator keeps
// them in no register: they live in four consecutive frame words, lane j at the allocator's
// offset areaSize + SPAN_COLOUR_GROUP_MARK + 4j (lane j stepped by the parameter word at 4j
// past the first lane's), the words no lane takes being the group's own padding. Slot
// numbering moves the group to the last 16 bytes before the span list, where the x86 target
// takes it as one vector: the chain reads it and the steps add to it with SSE2.
enum : uint32_t {
  SPAN_COLOUR_GROUP_MARK = 0x10000,
  SPAN_COLOUR_GROUP_OFFSET = 1024 - 16,   // frame offset of lane 0 (the span list starts at 1024)
};
// Both return the new program at the arena's low end (the input must not lie there), or null
// when allocation does not settle. byteRegisters is the target's set of registers with byte
// forms (SpanTarget::byteRegisters).
VxirRecord* regalloc_colour(ScratchArena* a, const VxirRecord* program, uint32_t areaSize, int K,
                            uint32_t byteRegisters = 0);
VxirRecord* regalloc_simple(ScratchArena* a, const SpanTarget* t, uint32_t areaSize,
                            const VxirRecord* program);
VxirRecord* legalise_immediates(ScratchArena* a, const SpanTarget* t, const VxirRecord* program);
bool frame_forward_loads(ScratchArena* a, VxirRecord* p, uint32_t areaSize);
bool frame_forward_entry(ScratchArena* a, VxirRecord* p, uint32_t areaSize, uint64_t homeMask);
bool frame_cleanup(ScratchArena* a, VxirRecord* p, int registerCount);
// Returns the number of spill slots.
uint32_t frame_number_slots(ScratchArena* a, VxirRecord* p, uint32_t areaSize);
void frame_add_header(VxirRecord* p, uint32_t headerSize);

// ---- scratch room ---------------------------------------------------------------------
// The analyses write into the arena without checking its end. Before every step that
// allocates, the driver and the allocator compare the free middle of the arena (between the
// two ends) with an upper bound of what the step allocates for the program at hand; the
// bounds follow the allocations of the analyses and passes one by one.
enum SpanRoomStep : int {
  ROOM_NONE,            // a pass that allocates nothing
  ROOM_UNREACHABLE,
  ROOM_CHAINS,          // constant propagation, shift simplification: use-definition chains
  ROOM_DEAD_CODE,
  ROOM_COPY,
  ROOM_JUMPS,
  ROOM_WEBS,            // web renaming
  ROOM_DEMANDED,        // demanded bits: use-definition chains and a word per record
  ROOM_FILL,            // fill recognition and lowering
  ROOM_LOWER_BEFORE,    // a lowering or legalisation that writes at most four records per record,
                        // 2 x SPAN_LERPB_SCALAR_RECORDS per VXIR_LERPB
  ROOM_GRAPH,           // interference graph (the program's registers are its nodes)
  ROOM_COLOUR,          // graph, node records, spill costs, simplify and select
  ROOM_SPILL,           // spill code, counted from the allocator's program start
  ROOM_FRAME_LOADS,
  ROOM_FRAME_CLEANUP,
  ROOM_LOWER_AFTER,     // register occupancy and a program of at most five records per record
  ROOM_TIDY,            // the tidying after the lowering: blocks and its per-pass tables
  ROOM_EMIT,            // register occupancy and the emitter's tables
};

// An upper bound of the bytes that step allocates on program p.
uint64_t span_room_need(const VxirRecord* p, SpanRoomStep step);
// Whether the arena has that room between the low offset `from` and its high end.
bool span_room_fits_from(const ScratchArena* a, uint32_t from, const VxirRecord* p, SpanRoomStep step);
inline bool span_room_fits(const ScratchArena* a, const VxirRecord* p, SpanRoomStep step) {
  return span_room_fits_from(a, a->low, p, step);
}

// Records up to and including VXIR_EOP (vxir_scan without the register count).
inline int program_records(const VxirRecord* p) {
  int i = 0;
  while (vxir_op(p[i]) != VXIR_EOP) i++;
  return i + 1;
}

// Whether r is the operation op on a frame word: [frame + immediate], the frame being
// register 0.
inline bool is_frame_access(VxirRecord r, unsigned op) {
  return vxir_op(r) == op && vxir_is_imm(r) && vxir_b(r) == 0;
}

// Writes a program record by record at the arena's low end, growing it 8 bytes a record.
struct RecordWriter {
  ScratchArena* a;
  VxirRecord* records;
  int count = 0;
  explicit RecordWriter(ScratchArena* arena)
      : a(arena), records((VxirRecord*)arena_alloc_low(arena, 0)) {}
  void operator()(VxirRecord r) {
    arena_alloc_low(a, 8);
    records[count++] = r;
  }
};

// Copies a program to the arena's high end and returns the copy.
VxirRecord* program_to_high(ScratchArena* a, const VxirRecord* p);

}  // namespace spancc
