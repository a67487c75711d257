// The compiler driver: the pass loop until the program stops shrinking, fill loops, the
// used-variables set, then allocation, frame passes, lowerings and the emitter.
#include <cstring>

#include "spancc/back/compiler.h"
#include "spancc/span_frame.h"

namespace {

int records_of(const VxirRecord* p) { return vxir_scan(p).records; }

// Room kept after the program at the arena's low end, for passes that let it grow.
const uint32_t kGrowthRecords = 32;

struct Driver {
  ScratchArena arena;
  uint32_t start = 0;   // offset of the program (always the arena's start)
  VxirRecord* program() { return (VxirRecord*)(arena.base + start); }
  // Keeps the low mark just past the program plus the growth room.
  void reserve() { arena.low = start + 8u * (records_of(program()) + kGrowthRecords); }
  bool exhausted() const { return arena.low > arena.high || arena.high > arena.size; }
  // Moves a program built elsewhere to the arena's start.
  void adopt(const VxirRecord* p) {
    int n = records_of(p);
    memmove(arena.base + start, p, 8u * n);
  }
};

void stage(const SpanCompileTrace* t, const char* name, const VxirRecord* p) {
  if (t && t->stage) t->stage(t->user, name, p);
}

void add_to_registers(VxirRecord* p, int k) {
  int n = records_of(p);
  for (int i = 0; i < n; i++) {
    int s[3];
    int ns = vxir_sources(p[i], s);
    for (int q = 0; q < ns; q++)
      if (s[q] != 0) vxir_set_source(&p[i], q, (unsigned)(s[q] + k));
    int d = vxir_dest(p[i]);
    if (d > 0) vxir_set_dest(&p[i], (unsigned)(d + k));
  }
}

void map_registers(VxirRecord* p, const uint8_t* enc) {
  int n = records_of(p);
  for (int i = 0; i < n; i++) {
    int s[3];
    int ns = vxir_sources(p[i], s);
    for (int q = 0; q < ns; q++) vxir_set_source(&p[i], q, enc[s[q] & 7]);
    int d = vxir_dest(p[i]);
    if (d >= 0) vxir_set_dest(&p[i], enc[d & 7]);
  }
}

}  // namespace

bool span_room_ok(const ScratchArena* a, const VxirRecord* p) {
  if (a->low > a->high || a->high > a->size) return false;
  VxirScan scan = vxir_scan(p);
  uint64_t R = (uint64_t)scan.records, G = (uint64_t)scan.registers, B = 1;
  for (int i = 0; i < scan.records; i++) {
    unsigned op = vxir_op(p[i]);
    B += op == VXIR_LABEL || vxir_is_branch(op);
  }
  uint64_t recSet = R / 8 + 16, regSet = G / 8 + 16, blockSet = B / 8 + 16;
  // Passes use either chains (reaching definitions, webs) or the interference graph with
  // liveness and loops, never both at once.
  uint64_t chains = 4 * B * recSet + 18 * recSet + 8 * (G + 1) + 40 * R + 32 * R;
  uint64_t graph = G * G / 16 + 3 * B * regSet + B * blockSet + 16 * G;
  uint64_t need = 4096 + 8192 + B * 64 + B * 8 + 3 * B * regSet + (chains > graph ? chains : graph) +
                  8 * R + 2048;
  return need <= (uint64_t)(a->high - a->low);
}

uint32_t span_compile_ir(void* arenaBase, uint32_t arenaSize, VxirRecord* program,
                         const SpanTarget* target, uint32_t flags, uint8_t* usedVars,
                         uint64_t homeMask, uint32_t varCount, void** codeOut,
                         const SpanCompileTrace* trace) {
  Driver d;
  arena_init(&d.arena, arenaBase, arenaSize);
  ScratchArena* a = &d.arena;
  if ((uint8_t*)program != a->base) d.adopt(program);
  const int K = target ? (int)target->registerCount : 1;
  const uint32_t areaSize = varCount ? 4 * varCount : 4;
  d.reserve();
  if (d.exhausted()) return 0;
  stage(trace, "template", d.program());

  // 2. Machine-independent passes until the record count stops falling.
  for (;;) {
    int before = records_of(d.program());
    VxirRecord* p = d.program();
    if (!span_room_ok(a, p)) return 0;
    if (flags & SPAN_PASS_UNREACHABLE) pass_unreachable(a, p);
    if (flags & SPAN_PASS_CONST) pass_const_prop(a, p);
    if (flags & SPAN_PASS_DEAD) pass_dead_code(a, p);
    if (flags & SPAN_PASS_COPY) pass_copy_prop(a, p);
    if (flags & SPAN_PASS_BRANCH) {
      pass_branch_invert(a, p);
      pass_jump_opt(a, p);
    }
    if (flags & SPAN_PASS_PEEPHOLE) pass_peephole(a, p);
    if (flags & SPAN_PASS_WEBS) {
      pass_web_rename(a, p, 1);
      pass_shift_simplify(a, p);
    }
    if (flags & SPAN_PASS_COPY) pass_copy_prop(a, p);
    if (flags & SPAN_PASS_DEAD) pass_dead_code(a, p);
    d.reserve();
    if (d.exhausted()) return 0;
    if (records_of(p) >= before) break;
  }
  // 3. Fill loops.
  if (flags & SPAN_PASS_FILL) {
    if (!span_room_ok(a, d.program())) return 0;
    if (pass_fill_recognise(a, d.program()) > 0) {
      d.reserve();
      a->low = d.start;
      VxirRecord* high = program_to_high(a, d.program());
      VxirRecord* lowered = pass_fill_lower(a, high);
      a->high = a->size;
      (void)lowered;   // written at the arena's start
      d.reserve();
      if (d.exhausted()) return 0;
    }
  }
  stage(trace, "passes", d.program());
  // 4. Used variables.
  if (usedVars) pass_used_vars(d.program(), usedVars, varCount);
  if (!target) {
    *codeOut = d.program();
    return 8u * records_of(d.program());
  }

  // 5. Target steps.
  add_to_registers(d.program(), K);
  auto rebuild = [&](VxirRecord* (*step)(ScratchArena*, const VxirRecord*)) {
    a->low = d.start;
    VxirRecord* high = program_to_high(a, d.program());
    step(a, high);
    a->high = a->size;
    d.reserve();
  };
  if (target->lowerBefore) rebuild(target->lowerBefore);
  if (!span_room_ok(a, d.program())) return 0;
  {
    a->low = d.start;
    VxirRecord* high = program_to_high(a, d.program());
    legalise_immediates(a, target, high);
    a->high = a->size;
    d.reserve();
  }
  if (d.exhausted()) return 0;
  {
    a->low = d.start;
    VxirRecord* high = program_to_high(a, d.program());
    VxirRecord* out = (flags & SPAN_PASS_COLOUR) ? regalloc_colour(a, high, areaSize, K)
                                                 : regalloc_simple(a, target, areaSize, high);
    a->high = a->size;
    if (!out) return 0;
    d.reserve();
    if (d.exhausted()) return 0;
  }
  stage(trace, "allocated", d.program());
  if (!span_room_ok(a, d.program())) return 0;
  if (flags & SPAN_PASS_COLOUR) {
    frame_forward_loads(a, d.program(), areaSize);
    frame_forward_entry(a, d.program(), areaSize, homeMask);
  }
  if (!span_room_ok(a, d.program())) return 0;
  frame_cleanup(a, d.program(), K);
  uint32_t slots = frame_number_slots(a, d.program(), areaSize);
  // Spill slots must end before the rasteriser's span list.
  if (target->headerBase + 4 + areaSize + 4 * slots > SPAN_LIST_FRAME_OFFSET) return 0;
  frame_add_header(d.program(), target->headerBase + 4);
  if (target->lowerAfter) {
    if (!span_room_ok(a, d.program())) return 0;
    a->low = d.start;
    VxirRecord* high = program_to_high(a, d.program());
    RegisterOccupancy occ;
    register_occupancy(a, high, K, &occ);
    // The occupancy lies at the low end too; build the new program after it, then move it.
    VxirRecord* out = target->lowerAfter(a, high, &occ);
    d.adopt(out);
    a->high = a->size;
    d.reserve();
    if (d.exhausted()) return 0;
  }
  if (!span_room_ok(a, d.program())) return 0;
  pass_dead_code(a, d.program());
  stage(trace, "final", d.program());
  map_registers(d.program(), target->registerEncoding);
  stage(trace, "mapped", d.program());
  d.reserve();
  if (!span_room_ok(a, d.program())) return 0;
  RegisterOccupancy occ;
  register_occupancy(a, d.program(), K, &occ);
  if (d.exhausted()) return 0;
  uint8_t* code = nullptr;
  uint32_t len = target->emit(a, &code, d.program(), &occ);
  if (d.exhausted() || !len) return 0;
  *codeOut = code;
  return len;
}
