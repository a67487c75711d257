// The compiler driver: the pass loop until the program stops shrinking, fill loops, the
// used-variables set, then allocation, frame passes, lowerings and the emitter.
#include <cstring>

#include "spancc/back/compiler.h"
#include "spancc/back/program_memo.h"
#include "spancc/back/tidy.h"
#include "spancc/span_frame.h"

namespace spancc {

namespace {

// Room kept after the program at the arena's low end, for passes that let it grow.
const uint32_t kGrowthRecords = 32;

struct Driver {
  ScratchArena arena;
  uint32_t start = 0;   // offset of the program (always the arena's start)
  VxirRecord* program() { return (VxirRecord*)(arena.base + start); }
  // Keeps the low mark just past the program plus the growth room.
  void reserve() { arena.low = start + 8u * (program_records(program()) + kGrowthRecords); }
  bool exhausted() const { return arena.low > arena.high || arena.high > arena.size; }
  // Moves a program built elsewhere to the arena's start.
  void adopt(const VxirRecord* p) {
    int n = program_records(p);
    memmove(arena.base + start, p, 8u * n);
  }
};

void stage(const SpanCompileTrace* t, const char* name, const VxirRecord* p) {
  if (t && t->stage) t->stage(t->user, name, p);
}

void add_to_registers(VxirRecord* p, int k) {
  int n = program_records(p);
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
  int n = program_records(p);
  for (int i = 0; i < n; i++) {
    int s[3];
    int ns = vxir_sources(p[i], s);
    for (int q = 0; q < ns; q++) vxir_set_source(&p[i], q, enc[s[q] & 7]);
    int d = vxir_dest(p[i]);
    if (d >= 0) vxir_set_dest(&p[i], enc[d & 7]);
  }
}

}  // namespace

// ---- scratch room ---------------------------------------------------------------------

namespace {

// With chains false, the use-definition and definition-use sizes are left 0 (for the steps
// that build no chains).
ProgramShape shape_of(const VxirRecord* p, bool chains) {
  ProgramShape s;
  VxirScan scan = vxir_scan(p);
  s.R = (uint64_t)scan.records;
  s.G = (uint64_t)scan.registers;
  // A use reached by a definition earlier in its own block has exactly that one reaching
  // definition; any other use at most every definition of its register. One walk counts the
  // definitions per register and, per register, the uses of the second kind (by distinct
  // source and by source position); their products with the definition counts follow.
  // Registers are below scan.registers; only that part of each table is cleared.
  uint32_t defs[2048], farUses[2048], farPositions[2048];
  uint16_t definedIn[2048];   // block number + 1 of the register's latest definition
  for (int r = 0; r < scan.registers; r++) defs[r] = farUses[r] = farPositions[r] = definedIn[r] = 0;
  uint64_t reach = 0, reachPos = 0;
  uint16_t block = 0;
  for (int i = 0; i < scan.records; i++) {
    VxirRecord r = p[i];
    unsigned op = vxir_op(r);
    if (i == 0 || op == VXIR_LABEL || vxir_is_branch(vxir_op(p[i - 1]))) {
      s.B++;
      block++;
    }
    if (op >= VXIR_FILLB && op <= VXIR_FILLD) s.fills++;
    if (op == VXIR_LERPB || op == VXIR_CHANP || op == VXIR_MULB) s.lerps++;   // scalar forms no longer
    if ((vxir_flags[op] & VXIR_F_MEMORY) && vxir_is_imm(r) && vxir_b(r) == 0) {
      uint64_t w = vxir_imm(r) / 4 + 1;
      if (w > s.frameWords) s.frameWords = w;
    }
    int src[3];
    int ns = chains ? vxir_sources(r, src) : 0;
    for (int q = 0; q < ns; q++) {
      int x = src[q];
      bool local = definedIn[x] == block;
      bool first = true;   // the first position naming x counts as its distinct source too
      for (int e = 0; e < q; e++) first &= src[e] != x;
      if (local) {
        reachPos++;
        if (first) reach++;
      } else {
        farPositions[x]++;
        if (first) farUses[x]++;
      }
      if (first) s.udWords++;
    }
    int d = vxir_dest(r);
    if (d >= 0) {
      s.D++;
      defs[d]++;
      definedIn[d] = block;
    }
  }
  for (int x = 0; x < scan.registers; x++) {
    reach += (uint64_t)farUses[x] * defs[x];
    reachPos += (uint64_t)farPositions[x] * defs[x];
  }
  s.udWords += reach;
  s.duWords = s.D + reach;
  s.duPosWords = s.D + reachPos;
  return s;
}

// An aligned allocation: up to 3 bytes to align the mark and up to 3 to round the size.
uint64_t low32(uint64_t bytes) { return bytes + 6; }
uint64_t low16(uint64_t bytes) { return bytes + 1; }
uint64_t bitset(uint64_t bits) { return low32(4 * ((bits + 31) / 32 + 3)); }

uint64_t cfg(const ProgramShape& s) { return low32(sizeof(CfgBlock) * s.B) + low32(2 * 2048) + 4 * s.B; }
uint64_t reaching(const ProgramShape& s, uint32_t options) {
  uint64_t n = 2 * low32(4 * (s.G + 1)) + low16(2 * s.D + 2);   // definitions by register
  n += (16 + 4 * s.B + 3) * bitset(s.R);                          // set cache, block sets, temporaries
  n += 3 * low32(4 * s.R);                                        // list offsets
  if (options & RD_USE_DEF) n += low16(2 * s.udWords + 2);
  if (options & RD_DEF_USE) n += low16(2 * ((options & RD_POSITIONS) ? s.duPosWords : s.duWords) + 2);
  return n;
}
uint64_t live(const ProgramShape& s) { return (2 * s.B + 1) * bitset(s.G); }
uint64_t loops(const ProgramShape& s) { return (s.B + 2) * bitset(s.B) + low16(2 * s.B + 2); }
uint64_t occupancy(const ProgramShape& s, bool chains) {
  return cfg(s) + live(s) + 2 * low32(4 * s.R) + (chains ? reaching(s, RD_USE_DEF | RD_DEF_USE) : 0);
}
uint64_t matrix(uint64_t n) { return low32(4 * ((n * (n - 1) / 2 + 1 + 31) / 32)); }
const uint64_t kNodeBytes = 8;          // the allocator's node record
uint64_t max2(uint64_t x, uint64_t y) { return x > y ? x : y; }

// Whether the step builds use-definition or definition-use chains.
bool builds_chains(SpanRoomStep step) {
  switch (step) {
    case ROOM_CHAINS: case ROOM_DEAD_CODE: case ROOM_WEBS: case ROOM_DEMANDED: case ROOM_FRAME_LOADS:
    case ROOM_EMIT:
      return true;
    default:
      return false;
  }
}

}  // namespace

namespace {

// The bound of span_room_need from the program's sizes (a shape with the chain sizes serves
// every step; one without them only the steps that build no chains).
uint64_t room_need(const ProgramShape& s, SpanRoomStep step) {
  const uint64_t n = s.G, R = s.R;
  switch (step) {
    case ROOM_NONE: return 0;
    case ROOM_UNREACHABLE: return cfg(s) + low32(s.B) + low16(4 * s.B + 4);
    case ROOM_CHAINS: return cfg(s) + reaching(s, RD_USE_DEF);
    case ROOM_DEAD_CODE:   // chains, live flags and the ring of records to visit while it grows
      return cfg(s) + reaching(s, RD_USE_DEF) + low32(R) + 2 * low32(2 * (R + 16));
    case ROOM_COPY: return cfg(s) + low16(4 * R) + 4;
    case ROOM_JUMPS: return cfg(s) + low16(2 * 2048) + low32(2048);
    case ROOM_WEBS: return cfg(s) + reaching(s, RD_USE_DEF) + 2 * low16(8 * R) + 4;
    case ROOM_DEMANDED: return cfg(s) + reaching(s, RD_USE_DEF) + low32(4 * R);
    case ROOM_FILL:   // recognition: flags at the high end, one more record per loop of four
      return max2(low32(R) + 8 * (R / 4 + 1),
                  // lowering: the program at the high end, each fill a loop nest of 64 records
                  low32(8 * R) + 8 * (R + 64 * s.fills));
    case ROOM_LOWER_BEFORE: return low32(8 * R) + 8 * 4 * R + 8 * 2 * SPAN_LERPB_SCALAR_RECORDS * s.lerps;
    case ROOM_GRAPH: return matrix(n) + cfg(s) + live(s) + bitset(n);
    case ROOM_COLOUR: {
      uint64_t costs = cfg(s) + live(s) + loops(s) + 3 * bitset(n) + 2 * low32(4 * n) + low32(n);
      uint64_t select = 2 * low32(4 * n) + 2 * low32(n) + low16(2 * n + 2);
      return matrix(n) + low32(kNodeBytes * n) + max2(costs, select);
    }
    case ROOM_SPILL: {
      // Counted from the allocator's program: the program, graph and nodes stay while their
      // copies and the slot table go to the high end; then the low end restarts with the
      // analyses of the spill code, which checks the room of its requests and new program.
      uint64_t high = low32(8 * R) + low32(kNodeBytes * n) + low32(4 * n);
      uint64_t before = low32(8 * R) + matrix(n) + low32(kNodeBytes * n) + low32(4 * n);
      uint64_t analyses = cfg(s) + live(s) + 2 * bitset(n) + low32(4 * n);
      return high + max2(before, analyses);
    }
    case ROOM_FRAME_LOADS: return cfg(s) + reaching(s, RD_USE_DEF | RD_DEF_USE);
    case ROOM_FRAME_CLEANUP:
      return max2(max2(cfg(s) + bitset(s.frameWords + 2), occupancy(s, false)), low32(4 * R + 4));
    case ROOM_LOWER_AFTER: return low32(8 * R) + occupancy(s, false) + 8 * 5 * R;
    case ROOM_TIDY:   // the largest of: the frame-word value table (two arrays of 1,024 words),
                      // the live slot words per block (8 per block), the live registers per
                      // block and per record; the program never grows there
      return cfg(s) + max2(2 * low32(4 * 1024), max2(low32(4 * 8 * s.B), low32(4 * s.B) + low32(4 * R)));
    case ROOM_EMIT: return occupancy(s, true) + low32(4 * 2048) + low32(2048) + low32(4 * R) + low32(R);
  }
  return ~0ull;
}

}  // namespace

uint64_t ProgramMemo::need(const VxirRecord* p, SpanRoomStep step) {
  if (step == ROOM_NONE) return 0;
  const bool chains = builds_chains(step);
  const int n = program_records(p);
  const bool same = n == records_ && memcmp(copy_, p, 8u * n) == 0;
  if (!same) {
    version_++;
    records_ = -1;   // a program too long for the copy is never taken for the same one
    if (n <= kRecords) {
      memcpy(copy_, p, 8u * n);
      records_ = n;
    }
  }
  if (!same || (chains && !chains_)) {
    shape_ = shape_of(p, chains);
    chains_ = chains;
  }
  return room_need(shape_, step);
}

void FlowMemo::reset(uint32_t base) {
  base_ = base;
  a_->low = base;
  level_ = kNothing;
}

void FlowMemo::rebase(uint32_t low) {
  if (low == base_ && level_ != kNothing) a_->low = top_;
  else reset(low);
}

const ProgramFlow& FlowMemo::for_pass(const VxirRecord* p, uint32_t version, bool chains, uint64_t need) {
  if (level_ != kNothing && version != version_) level_ = kNothing;
  if (level_ == kNothing) {
    a_->low = base_;
    program_flow(a_, p, false, &flow_);
    blocksEnd_ = a_->low;
    level_ = kBlocks;
    version_ = version;
  }
  if (chains && level_ == kBlocks) {
    program_flow_chain(a_, p, &flow_);
    level_ = kChains;
  } else if (!chains && level_ == kChains && need + (a_->low - blocksEnd_) > (uint64_t)(a_->high - base_)) {
    a_->low = blocksEnd_;
    flow_.chained = false;
    level_ = kBlocks;
  }
  top_ = a_->low;
  return flow_;
}

uint64_t span_room_need(const VxirRecord* p, SpanRoomStep step) {
  if (step == ROOM_NONE) return 0;
  return room_need(shape_of(p, builds_chains(step)), step);
}

bool span_room_fits_from(const ScratchArena* a, uint32_t from, const VxirRecord* p, SpanRoomStep step) {
  if (from > a->high || a->high > a->size) return false;
  return span_room_need(p, step) <= (uint64_t)(a->high - from);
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

  // Each step runs only when the arena holds what it allocates: need bytes above from.
  ProgramMemo memo;
  auto holds = [&](uint32_t from, uint64_t need) {
    return from <= a->high && a->high <= a->size && need <= (uint64_t)(a->high - from);
  };
  auto fits_from = [&](uint32_t from, SpanRoomStep s) { return holds(from, memo.need(d.program(), s)); };
  auto fits = [&](SpanRoomStep s) { return fits_from(a->low, s); };
  auto fits_from_start = [&](SpanRoomStep s) { return fits_from(d.start, s); };

  // 2. Machine-independent passes until the record count stops falling. Returns false when
  // the arena lacks room. The passes that read blocks or chains share them while the program
  // stays the same (in the last rounds most passes change nothing); every room check counts
  // from where they start, as though each pass built its own.
  FlowMemo flow(a);
  flow.reset(a->low);
  enum Reads { kNone, kBlocks, kChains };
  auto settle = [&]() {
    for (;;) {
      int before = program_records(d.program());
      VxirRecord* p = d.program();
      bool room = true;
      auto run = [&](uint32_t flag, SpanRoomStep step, Reads reads, auto pass) {
        if (!(flags & flag) || !room) return;
        const uint64_t need = memo.need(p, step);
        room = holds(flow.base(), need);
        if (!room) return;
        if (reads == kNone) {
          pass(a, p, nullptr);
          return;
        }
        pass(a, p, &flow.for_pass(p, memo.version(), reads == kChains, need));
      };
      using F = const ProgramFlow*;
      run(SPAN_PASS_UNREACHABLE, ROOM_UNREACHABLE, kBlocks,
          [](ScratchArena* x, VxirRecord* q, F f) { pass_unreachable_on(x, q, *f); });
      run(SPAN_PASS_CONST, ROOM_CHAINS, kChains, [](ScratchArena* x, VxirRecord* q, F f) { pass_const_prop_on(x, q, *f); });
      run(SPAN_PASS_DEAD, ROOM_DEAD_CODE, kChains, [](ScratchArena* x, VxirRecord* q, F f) { pass_dead_code_on(x, q, *f); });
      run(SPAN_PASS_COPY, ROOM_COPY, kBlocks, [](ScratchArena* x, VxirRecord* q, F f) { pass_copy_prop_on(x, q, *f); });
      // Jump cleanup reads the blocks of the program as inversion leaves it, within the room
      // checked before the inversion, which only removes records.
      run(SPAN_PASS_BRANCH, ROOM_JUMPS, kNone, [](ScratchArena* x, VxirRecord* q, F) { pass_branch_invert(x, q); });
      if ((flags & SPAN_PASS_BRANCH) && room) {
        const uint64_t need = memo.need(p, ROOM_JUMPS);
        pass_jump_opt_on(a, p, flow.for_pass(p, memo.version(), false, need));
      }
      run(SPAN_PASS_PEEPHOLE, ROOM_NONE, kNone, [](ScratchArena* x, VxirRecord* q, F) { pass_peephole(x, q); });
      run(SPAN_PASS_WEBS, ROOM_WEBS, kChains, [](ScratchArena* x, VxirRecord* q, F f) { pass_web_rename_on(x, q, 1, *f); });
      run(SPAN_PASS_WEBS, ROOM_CHAINS, kChains,
          [](ScratchArena* x, VxirRecord* q, F f) { pass_shift_simplify_on(x, q, *f); });
      run(SPAN_PASS_COPY, ROOM_COPY, kBlocks, [](ScratchArena* x, VxirRecord* q, F f) { pass_copy_prop_on(x, q, *f); });
      run(SPAN_PASS_DEAD, ROOM_DEAD_CODE, kChains, [](ScratchArena* x, VxirRecord* q, F f) { pass_dead_code_on(x, q, *f); });
      if (!room) return false;
      d.reserve();
      if (d.exhausted()) return false;
      flow.rebase(a->low);
      if (program_records(p) >= before) return true;
    }
  };
  // Then demanded bits, once the others have settled; when it rewrote anything (values no
  // stored byte or branch depends on into constants, masks into moves), the passes run again
  // to remove what computed them.
  for (bool again = true; again;) {
    if (!settle()) return 0;
    again = false;
    if (flags & SPAN_PASS_DEMANDED) {
      const uint64_t need = memo.need(d.program(), ROOM_DEMANDED);
      if (!holds(flow.base(), need)) return 0;
      again = pass_demanded_bits_on(a, d.program(), flow.for_pass(d.program(), memo.version(), true, need));
    }
  }
  flow.reset(flow.base());
  // 3. Fill loops.
  if (flags & SPAN_PASS_FILL) {
    if (!fits(ROOM_FILL)) return 0;
    if (pass_fill_recognise(a, d.program()) > 0) {
      if (!fits_from_start(ROOM_FILL)) return 0;
      a->low = d.start;
      VxirRecord* high = program_to_high(a, d.program());
      pass_fill_lower(a, high);   // written at the arena's start
      a->high = a->size;
      d.reserve();
      if (d.exhausted()) return 0;
    }
  }
  stage(trace, "passes", d.program());
  // 4. Used variables.
  if (usedVars) pass_used_vars(d.program(), usedVars, varCount);
  if (!target) {
    *codeOut = d.program();
    return 8u * program_records(d.program());
  }

  // 5. Target steps.
  add_to_registers(d.program(), K);
  // A step that writes a new program from the high copy of the old one.
  auto rebuild = [&](VxirRecord* (*step)(ScratchArena*, const VxirRecord*)) {
    if (!fits_from_start(ROOM_LOWER_BEFORE)) return false;
    a->low = d.start;
    VxirRecord* high = program_to_high(a, d.program());
    step(a, high);
    a->high = a->size;
    d.reserve();
    return !d.exhausted();
  };
  if (target->lowerBefore && !rebuild(target->lowerBefore)) return 0;
  {
    if (!fits_from_start(ROOM_LOWER_BEFORE)) return 0;
    a->low = d.start;
    VxirRecord* high = program_to_high(a, d.program());
    legalise_immediates(a, target, high);
    a->high = a->size;
    d.reserve();
    if (d.exhausted()) return 0;
  }
  {
    a->low = d.start;
    VxirRecord* high = program_to_high(a, d.program());
    // The allocators check their own room.
    VxirRecord* out = (flags & SPAN_PASS_COLOUR) ? regalloc_colour(a, high, areaSize, K, target->byteRegisters)
                                                 : regalloc_simple(a, target, areaSize, high);
    a->high = a->size;
    if (!out) return 0;
    d.reserve();
    if (d.exhausted()) return 0;
  }
  stage(trace, "allocated", d.program());
  if (flags & SPAN_PASS_COLOUR) {
    if (!fits(ROOM_FRAME_LOADS)) return 0;
    frame_forward_loads(a, d.program(), areaSize);
    frame_forward_entry(a, d.program(), areaSize, homeMask);
  }
  if (!fits(ROOM_FRAME_CLEANUP)) return 0;
  frame_cleanup(a, d.program(), K);
  uint32_t slots = frame_number_slots(a, d.program(), areaSize);
  // Spill slots must end before the rasteriser's span list.
  if (target->headerBase + 4 + areaSize + 4 * slots > SPAN_LIST_FRAME_OFFSET) return 0;
  frame_add_header(d.program(), target->headerBase + 4);
  if (target->lowerAfter) {
    if (!fits_from_start(ROOM_LOWER_AFTER)) return 0;
    a->low = d.start;
    VxirRecord* high = program_to_high(a, d.program());
    RegisterOccupancy occ;
    register_occupancy(a, high, K, &occ, false);
    // The occupancy lies at the low end too; build the new program after it, then move it.
    VxirRecord* out = target->lowerAfter(a, high, &occ);
    d.adopt(out);
    a->high = a->size;
    d.reserve();
    if (d.exhausted()) return 0;
  }
  // Frame traffic and copies that the registers at hand make unnecessary. Without the room
  // the key is refused rather than compiled without it: a smaller arena either gives the
  // routine the full one gives or none.
  if (flags & SPAN_PASS_PEEPHOLE) {
    if (!fits(ROOM_TIDY)) return 0;
    tidy_after_allocation(a, d.program(), target->headerBase + 4 + areaSize, K);
  }
  if (!fits(ROOM_DEAD_CODE)) return 0;
  pass_dead_code(a, d.program());
  stage(trace, "final", d.program());
  map_registers(d.program(), target->registerEncoding);
  stage(trace, "mapped", d.program());
  d.reserve();
  if (!fits(ROOM_EMIT)) return 0;
  RegisterOccupancy occ;
  register_occupancy(a, d.program(), K, &occ);
  uint8_t* code = nullptr;
  // The emitter checks the room of the code it writes.
  uint32_t len = target->emit(a, &code, d.program(), &occ);
  if (d.exhausted() || !len) return 0;
  *codeOut = code;
  return len;
}

}  // namespace spancc
