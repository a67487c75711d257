// Machine-independent passes over intermediate code: unreachable blocks, constant and copy
// propagation, dead code, branch cleanup, peephole rules, web renaming, shift simplification,
// fill-loop recognition and lowering, and the used-variables set.
#include <cstring>

#include "spancc/back/compiler.h"

namespace spancc {

namespace {

// Relies on the stores and fills being numbered consecutively from VXIR_SB to VXIR_FILLD.
bool is_store_or_fill(unsigned op) { return op >= VXIR_SB && op <= VXIR_FILLD; }
bool is_control(unsigned op) { return (vxir_flags[op] & VXIR_F_CONTROL) != 0; }
bool is_arith3(unsigned op) {
  unsigned f = vxir_flags[op];
  return (f & VXIR_F_OPERANDS) == 3 && !(f & (VXIR_F_MEMORY | VXIR_F_CONTROL));
}

// Walks the use-definition lists of record i: calls f(source index, register, count, defs).
template <class F>
void for_each_use(const DefChains& ch, const VxirRecord* p, int i, F f) {
  // A record's entry holds one list per distinct source, in the order of vxir_distinct_sources: a
  // count, then that many record indices of definitions. The record must therefore still have the
  // sources it had when the chains were built.
  uint32_t at = ch.udIndex[i];
  if (at == RD_NONE) return;
  int src[3];
  int ns = vxir_distinct_sources(p[i], src);
  for (int s = 0; s < ns; s++) {
    uint16_t count = ch.ud[at];
    f(s, src[s], count, ch.ud + at + 1);
    at += 1 + count;
  }
}

// Runs a pass on the flow it builds for p itself; the arena is given back afterwards.
template <class Pass>
auto on_own_flow(ScratchArena* a, VxirRecord* p, bool chains, Pass pass) {
  ArenaScope keep(a);
  ProgramFlow f;
  program_flow(a, p, chains, &f);
  return pass(f);
}

}  // namespace

VxirRecord* program_to_high(ScratchArena* a, const VxirRecord* p) {
  // Gives passes that write their result at the low end an input that lies out of their way.
  int n = program_records(p);
  VxirRecord* h = (VxirRecord*)arena_alloc_high(a, 8u * n);
  memmove(h, p, 8u * n);
  return h;
}

// ---- unreachable blocks ------------------------------------------------------------------

bool pass_unreachable(ScratchArena* a, VxirRecord* p) {
  return on_own_flow(a, p, false, [&](const ProgramFlow& f) { return pass_unreachable_on(a, p, f); });
}

bool pass_unreachable_on(ScratchArena* a, VxirRecord* p, const ProgramFlow& f) {
  bool changed = false;
  {
    ArenaScope keep(a);
    const CfgBlock* b = f.blocks;
    const int n = f.blockCount;
    uint8_t* seen = (uint8_t*)arena_alloc_low(a, n);
    memset(seen, 0, n);
    int16_t* stack = (int16_t*)arena_alloc_low16(a, 2u * (2 * n + 2));
    int top = 0;
    stack[top++] = 0;
    seen[0] = 1;
    while (top > 0) {
      int x = stack[--top];
      for (int s = 0; s < b[x].succCount; s++) {
        int y = b[x].succ[s];
        if (y >= 0 && !seen[y]) {
          seen[y] = 1;
          stack[top++] = (int16_t)y;
        }
      }
    }
    for (int j = 0; j < n; j++) {
      if (seen[j]) continue;
      for (int i = b[j].first; i <= b[j].last; i++) {
        if (vxir_op(p[i]) == VXIR_EOP) continue;   // the program stays closed
        p[i] = vxir_make(VXIR_NOP, 0, 0, 0);
        changed = true;
      }
    }
  }
  if (changed) vxir_compact(p);
  return changed;
}

// ---- constant propagation ----------------------------------------------------------------

bool pass_const_prop(ScratchArena* a, VxirRecord* p) {
  return on_own_flow(a, p, true, [&](const ProgramFlow& f) { return pass_const_prop_on(a, p, f); });
}

bool pass_const_prop_on(ScratchArena*, VxirRecord* p, const ProgramFlow& f) {
  bool changed = false;
  {
    const DefChains& ch = f.chains;
    int nrec = program_records(p);
    for (int i = 0; i < nrec; i++) {
      // Sources and their lists are those of the record before any rewrite.
      uint32_t at = ch.udIndex[i];
      if (at == RD_NONE) continue;
      int src[3];
      int ns = vxir_distinct_sources(p[i], src);
      for (int s = 0; s < ns; s++) {
        uint16_t count = ch.ud[at];
        const uint16_t* defs = ch.ud + at + 1;
        at += 1 + count;
        if (count != 1) continue;
        VxirRecord d = p[defs[0]];
        if (vxir_op(d) != VXIR_MOV || !vxir_is_imm(d) || (int)vxir_a(d) != src[s]) continue;
        VxirRecord r = vxir_propagate(p[i], (unsigned)src[s], vxir_imm(d));
        if (r.w0 != p[i].w0 || r.w1 != p[i].w1) {
          p[i] = r;
          changed = true;
        }
      }
    }
  }
  if (changed) vxir_compact(p);
  return changed;
}

// ---- dead code ---------------------------------------------------------------------------

bool pass_dead_code(ScratchArena* a, VxirRecord* p) {
  return on_own_flow(a, p, true, [&](const ProgramFlow& f) { return pass_dead_code_on(a, p, f); });
}

bool pass_dead_code_on(ScratchArena* a, VxirRecord* p, const ProgramFlow& f) {
  bool changed = false;
  {
    ArenaScope keep(a);
    const DefChains& ch = f.chains;
    int nrec = program_records(p);
    uint8_t* live = (uint8_t*)arena_alloc_low(a, nrec);
    memset(live, 0, nrec);
    // Ring buffer of records to visit, grown by 8 entries when full.
    uint32_t cap = 8, head = 0, size = 0;
    uint16_t* ring = (uint16_t*)arena_alloc_low(a, 2 * cap);
    auto push = [&](int i) {
      if (size == cap) {
        // The ring is the last allocation at the low end: the grown copy moves back into
        // its place, so the old one is reclaimed.
        uint16_t* grown = (uint16_t*)arena_alloc_low(a, 2 * (cap + 8));
        for (uint32_t k = 0; k < size; k++) grown[k] = ring[(head + k) % cap];
        memmove(ring, grown, 2 * size);
        a->low = (uint32_t)((uint8_t*)ring - a->base) + ((2 * (cap + 8) + 3) & ~3u);
        head = 0;
        cap += 8;
      }
      ring[(head + size) % cap] = (uint16_t)i;
      size++;
    };
    for (int i = 0; i < nrec; i++) {
      unsigned op = vxir_op(p[i]);
      if (is_store_or_fill(op) || is_control(op)) {
        live[i] = 1;
        push(i);
      }
    }
    while (size > 0) {
      int i = ring[head];
      head = (head + 1) % cap;
      size--;
      for_each_use(ch, p, i, [&](int, int, int count, const uint16_t* defs) {
        for (int k = 0; k < count; k++)
          if (!live[defs[k]]) {
            live[defs[k]] = 1;
            push(defs[k]);
          }
      });
    }
    for (int i = 0; i < nrec; i++)
      if (!live[i] && vxir_op(p[i]) != VXIR_NOP) {
        p[i] = vxir_make(VXIR_NOP, 0, 0, 0);
        changed = true;
      }
  }
  if (changed) vxir_compact(p);
  return changed;
}

// ---- copy propagation --------------------------------------------------------------------

bool pass_copy_prop(ScratchArena* a, VxirRecord* p) {
  return on_own_flow(a, p, false, [&](const ProgramFlow& f) { return pass_copy_prop_on(a, p, f); });
}

bool pass_copy_prop_on(ScratchArena* a, VxirRecord* p, const ProgramFlow& f) {
  ArenaScope keep(a);
  bool changed = false;
  const CfgBlock* b = f.blocks;
  const int n = f.blockCount;
  for (int j = 0; j < n; j++) {
    int len = b[j].last - b[j].first + 1;
    int16_t* dst = (int16_t*)arena_alloc_low16(a, 2u * len);
    int16_t* src = (int16_t*)arena_alloc_low16(a, 2u * len);
    int pairs = 0;
    for (int i = b[j].first; i <= b[j].last; i++) {
      int s[3];
      int ns = vxir_sources(p[i], s);
      for (int q = 0; q < ns; q++)
        for (int k = 0; k < pairs; k++)
          if (dst[k] == s[q]) {
            vxir_set_source(&p[i], q, (unsigned)src[k]);
            changed = true;
            break;
          }
      int d = vxir_dest(p[i]);
      if (d < 0) continue;
      for (int k = 0; k < pairs; k++)
        if (dst[k] == d || src[k] == d) dst[k] = src[k] = -1;
      if (vxir_op(p[i]) == VXIR_MOV && !vxir_is_imm(p[i]) && (int)vxir_b(p[i]) != d) {
        int k = 0;
        while (k < pairs && dst[k] >= 0) k++;
        if (k == pairs) pairs++;
        dst[k] = (int16_t)d;
        src[k] = (int16_t)vxir_b(p[i]);
      }
    }
  }
  return changed;
}

// ---- branch cleanup ----------------------------------------------------------------------

bool pass_branch_invert(ScratchArena*, VxirRecord* p) {
  bool changed = false;
  int nrec = program_records(p);
  // Turns "if c goto L1; goto L2; L1:" into "if not c goto L2; L1:". The label stays, as other
  // branches may use it; pass_jump_opt removes it once nothing does.
  for (int i = 0; i + 2 < nrec; i++) {
    unsigned op = vxir_op(p[i]);
    if (!vxir_is_cond_branch(op)) continue;
    if (vxir_op(p[i + 1]) != VXIR_BRA || vxir_op(p[i + 2]) != VXIR_LABEL) continue;
    if (vxir_imm(p[i + 2]) != vxir_a(p[i])) continue;
    VxirRecord r = p[i];
    // The opcode is the low byte of w0, so the rest of the record, including its comparison
    // operands, survives the swap.
    r.w0 = (r.w0 & ~0xFFu) | vxir_negate(op);
    vxir_set_a(&r, vxir_a(p[i + 1]));
    p[i] = r;
    p[i + 1] = vxir_make(VXIR_NOP, 0, 0, 0);
    changed = true;
  }
  if (changed) vxir_compact(p);
  return changed;
}

bool pass_jump_opt(ScratchArena* a, VxirRecord* p) {
  return on_own_flow(a, p, false, [&](const ProgramFlow& f) { return pass_jump_opt_on(a, p, f); });
}

bool pass_jump_opt_on(ScratchArena* a, VxirRecord* p, const ProgramFlow& f) {
  bool changed = false;
  {
    ArenaScope keep(a);
    const CfgBlock* b = f.blocks;
    const int n = f.blockCount;
    // Record index of the label that starts a block, by label number.
    int16_t* start = (int16_t*)arena_alloc_low16(a, 2u * 2048);
    for (int l = 0; l < 2048; l++) start[l] = -1;
    for (int j = 0; j < n; j++)
      if (vxir_op(p[b[j].first]) == VXIR_LABEL) start[vxir_imm(p[b[j].first]) & 2047] = (int16_t)b[j].first;
    uint8_t* targeted = (uint8_t*)arena_alloc_low(a, 2048);
    memset(targeted, 0, 2048);
    for (int j = 0; j < n; j++) {
      int ends[2] = {b[j].first, b[j].last};
      for (int e = 0; e < (b[j].first == b[j].last ? 1 : 2); e++) {
        int i = ends[e];
        unsigned op = vxir_op(p[i]);
        if (!vxir_is_branch(op)) continue;
        unsigned label = vxir_a(p[i]);
        int at = start[label];
        if (at < 0) {
          targeted[label] = 1;
          continue;
        }
        if (at == i + 1) {
          p[i] = vxir_make(VXIR_NOP, 0, 0, 0);
          changed = true;
          continue;
        }
        if (op == VXIR_BRA && vxir_op(p[at + 1]) == VXIR_BRA && vxir_a(p[at + 1]) != label) {
          label = vxir_a(p[at + 1]);
          vxir_set_a(&p[i], label);
          changed = true;
        }
        targeted[label] = 1;
      }
    }
    for (int j = 0; j < n; j++) {
      VxirRecord r = p[b[j].first];
      if (vxir_op(r) == VXIR_LABEL && !targeted[vxir_imm(r) & 2047]) {
        p[b[j].first] = vxir_make(VXIR_NOP, 0, 0, 0);
        changed = true;
      }
    }
  }
  if (changed) vxir_compact(p);
  return changed;
}

// ---- peephole ----------------------------------------------------------------------------

namespace {

enum : uint32_t { SLOT_D = 0, SLOT_S = 1, SLOT_I = 3, SLOT_NONE = 4 };

// Packs one side of a rule: the opcode in bits 0-7, the destination slot in 8-9, the two source
// slots in 10-12 and 13-15, and a signed byte constant in 16-23. A constant of -1 is stored as
// 0xFF and is sign-extended to 0xFFFFFFFF when the rule is applied.
constexpr uint32_t rule(unsigned op, uint32_t s1, uint32_t s2, int imm) {
  return op | (SLOT_D << 8) | (s1 << 10) | (s2 << 13) | (((uint32_t)imm & 0xFF) << 16);
}

}  // namespace

#define MOV_S rule(VXIR_MOV, SLOT_S, SLOT_NONE, 0)
#define MOV_I(v) rule(VXIR_MOV, SLOT_I, SLOT_NONE, v)
// Each row is a pattern and its replacement. SUBR subtracts its first source from its second, so
// multiplying by -1 becomes 0 - x. A new row needs the array's size adjusted here and in the
// header.
const uint32_t span_peephole_rules[24][2] = {
    {rule(VXIR_ADD, SLOT_S, SLOT_I, 0), MOV_S},
    {rule(VXIR_AND, SLOT_S, SLOT_S, 0), MOV_S},
    {rule(VXIR_AND, SLOT_S, SLOT_I, -1), MOV_S},
    {rule(VXIR_AND, SLOT_S, SLOT_I, 0), MOV_I(0)},
    {rule(VXIR_ASR, SLOT_S, SLOT_I, 0), MOV_S},
    {rule(VXIR_LSL, SLOT_S, SLOT_I, 0), MOV_S},
    {rule(VXIR_LSR, SLOT_S, SLOT_I, 0), MOV_S},
    {rule(VXIR_MAXS, SLOT_S, SLOT_S, 0), MOV_S},
    {rule(VXIR_MAXU, SLOT_S, SLOT_S, 0), MOV_S},
    {rule(VXIR_MINS, SLOT_S, SLOT_S, 0), MOV_S},
    {rule(VXIR_MINU, SLOT_S, SLOT_S, 0), MOV_S},
    {rule(VXIR_MULS, SLOT_S, SLOT_I, 0), MOV_I(0)},
    {rule(VXIR_MULU, SLOT_S, SLOT_I, 0), MOV_I(0)},
    {rule(VXIR_MULS, SLOT_S, SLOT_I, 1), MOV_S},
    {rule(VXIR_MULU, SLOT_S, SLOT_I, 1), MOV_S},
    {rule(VXIR_MULS, SLOT_S, SLOT_I, -1), rule(VXIR_SUBR, SLOT_S, SLOT_I, 0)},
    {rule(VXIR_OR, SLOT_S, SLOT_S, 0), MOV_S},
    {rule(VXIR_OR, SLOT_S, SLOT_I, 0), MOV_S},
    {rule(VXIR_OR, SLOT_S, SLOT_I, -1), MOV_I(-1)},
    {rule(VXIR_SUB, SLOT_S, SLOT_I, 0), MOV_S},
    {rule(VXIR_SUB, SLOT_S, SLOT_S, 0), MOV_I(0)},
    {rule(VXIR_SUBR, SLOT_S, SLOT_S, 0), MOV_I(0)},
    {rule(VXIR_XOR, SLOT_S, SLOT_I, 0), MOV_S},
    {rule(VXIR_XOR, SLOT_S, SLOT_S, 0), MOV_I(0)},
};
#undef MOV_S
#undef MOV_I

namespace {

bool peephole_record(VxirRecord* r) {
  bool matched = false;
  for (const auto& rl : span_peephole_rules) {
    uint32_t pat = rl[0], rep = rl[1];
    if (vxir_op(*r) != (pat & 0xFF)) continue;
    uint32_t s2 = (pat >> 13) & 7;
    int32_t imm = (int8_t)(pat >> 16);
    // A pattern that names the same register twice must not match an immediate, whose value could
    // happen to equal a register number.
    if (s2 == SLOT_S && (vxir_is_imm(*r) || vxir_c(*r) != vxir_b(*r))) continue;
    if (s2 == SLOT_I && (!vxir_is_imm(*r) || (int32_t)vxir_imm(*r) != imm)) continue;
    // The fields are taken out before the record is overwritten.
    unsigned op = rep & 0xFF, d = vxir_a(*r), s = vxir_b(*r);
    uint32_t rs1 = (rep >> 10) & 7, rs2 = (rep >> 13) & 7;
    uint32_t rimm = (uint32_t)(int32_t)(int8_t)(rep >> 16);
    if (op == VXIR_MOV) *r = rs1 == SLOT_S ? vxir_make(VXIR_MOV, d, s, 0) : vxir_make_imm(VXIR_MOV, d, 0, rimm);
    else if (rs2 == SLOT_I) *r = vxir_make_imm(op, d, s, rimm);
    else *r = vxir_make(op, d, s, s);
    matched = true;
  }
  return matched;
}

}  // namespace

bool pass_peephole(ScratchArena*, VxirRecord* p) {
  bool matched = false;
  int nrec = program_records(p);
  for (int i = 0; i < nrec; i++) {
    unsigned op = vxir_op(p[i]);
    // The rules read fields B and C as plain operands, which holds only for three-operand
    // arithmetic.
    if (!is_arith3(op)) continue;
    matched |= peephole_record(&p[i]);
    // The opcode is read again because a rule may just have replaced the multiplication.
    op = vxir_op(p[i]);
    if ((op == VXIR_MULS || op == VXIR_MULU) && vxir_is_imm(p[i])) {
      uint32_t v = vxir_imm(p[i]);
      // v & (v - 1) clears the lowest set bit, so 0 remains just for a power of two. A
      // multiplication by 8 gives k = 3 and a left shift by 3; the low 32 bits are the same for
      // signed and unsigned operands.
      if (v && !(v & (v - 1))) {
        unsigned k = 0;
        while (!(v >> k & 1)) k++;
        p[i] = vxir_make_imm(VXIR_LSL, vxir_a(p[i]), vxir_b(p[i]), k);
      }
    }
  }
  if (matched) vxir_compact(p);
  return matched;
}

// ---- web renaming ------------------------------------------------------------------------

int pass_web_rename(ScratchArena* a, VxirRecord* p, int fixed) {
  return on_own_flow(a, p, true, [&](const ProgramFlow& f) { return pass_web_rename_on(a, p, fixed, f); });
}

int pass_web_rename_on(ScratchArena* a, VxirRecord* p, int fixed, const ProgramFlow& f) {
  ArenaScope keep(a);
  const DefChains& ch = f.chains;
  int nrec = program_records(p);
  // A web joins each use with every definition that reaches it, so the definitions that reach
  // one use share a web, and the use takes the web of the first of them; a use that no
  // definition reaches is a web of its own. Definitions are joined by record index; each
  // source position (three per record) keeps 1 + its first reaching definition, 0 for none.
  // 16-bit entries suffice, as record indices are 16-bit in the chains already. Registers
  // below fixed keep their numbers, so their uses and definitions, which join only among
  // themselves, are left out.
  uint16_t* parent = (uint16_t*)arena_alloc_low16(a, 2u * nrec);
  uint16_t* firstDef = (uint16_t*)arena_alloc_low16(a, 2u * 3 * nrec);
  for (int i = 0; i < nrec; i++) parent[i] = (uint16_t)i;
  auto find = [&](int x) {
    int r = x;
    while (parent[r] != r) r = parent[r];
    while (parent[x] != r) {
      int nx = parent[x];
      parent[x] = (uint16_t)r;
      x = nx;
    }
    return r;
  };
  for (int i = 0; i < nrec; i++) {
    uint32_t at = ch.udIndex[i];
    if (at == RD_NONE) continue;
    int src[3], all[3];
    int ns = vxir_distinct_sources(p[i], src);
    int na = vxir_sources(p[i], all);
    for (int s = 0; s < ns; s++) {
      uint16_t count = ch.ud[at];
      const uint16_t* defs = ch.ud + at + 1;
      at += 1 + count;
      if (src[s] < fixed) continue;
      for (int q = 0; q < na; q++)
        if (all[q] == src[s]) firstDef[3 * i + q] = count ? (uint16_t)(defs[0] + 1) : 0;
      if (!count) continue;
      int x = find(defs[0]);
      for (int k = 1; k < count; k++) {
        int y = find(defs[k]);
        if (x != y) parent[y] = (uint16_t)x;
      }
    }
  }
  // Register fields hold 11 bits: a program with more webs than register numbers keeps its
  // registers as they are (renaming is an improvement, never needed for correctness) instead of
  // letting the numbers wrap onto other registers.
  int webs = fixed;
  for (int i = 0; i < nrec; i++) {
    if (vxir_dest(p[i]) >= fixed && find(i) == i) webs++;
    int s[3];
    int ns = vxir_sources(p[i], s);
    for (int q = 0; q < ns; q++) webs += s[q] >= fixed && !firstDef[3 * i + q];
  }
  if (webs > kVxirRegisters) return vxir_scan(p).registers;
  int16_t* number = (int16_t*)arena_alloc_low16(a, 2u * nrec);
  for (int i = 0; i < nrec; i++) number[i] = -1;
  int next = fixed;
  auto web_number = [&](int def) {
    int r = find(def);
    if (number[r] < 0) number[r] = (int16_t)next++;
    return (int)number[r];
  };
  for (int i = 0; i < nrec; i++) {
    int s[3];
    int ns = vxir_sources(p[i], s);
    for (int q = 0; q < ns; q++) {
      if (s[q] < fixed) continue;
      uint16_t first = firstDef[3 * i + q];
      int w = first ? web_number(first - 1) : next++;
      if (w != s[q]) vxir_set_source(&p[i], q, (unsigned)w);
    }
    int d = vxir_dest(p[i]);
    if (d >= fixed) {
      int w = web_number(i);
      if (w != d) vxir_set_dest(&p[i], (unsigned)w);
    }
  }
  return next;
}

// ---- shift simplification ----------------------------------------------------------------

bool pass_shift_simplify(ScratchArena* a, VxirRecord* p) {
  return on_own_flow(a, p, true, [&](const ProgramFlow& f) { return pass_shift_simplify_on(a, p, f); });
}

bool pass_shift_simplify_on(ScratchArena*, VxirRecord* p, const ProgramFlow& f) {
  bool changed = false;
  int nrec = program_records(p);
  {
    const DefChains& ch = f.chains;
    for (int i = 0; i < nrec; i++) {
      VxirRecord r = p[i];
      if (vxir_op(r) != VXIR_AND || !vxir_is_imm(r) || ch.udIndex[i] == RD_NONE) continue;
      const uint16_t* list = ch.ud + ch.udIndex[i];   // the first distinct source is B
      if (list[0] != 1) continue;
      VxirRecord d = p[list[1]];
      unsigned dop = vxir_op(d);
      if ((dop != VXIR_LSR && dop != VXIR_LSL) || !vxir_is_imm(d)) continue;
      unsigned k = vxir_imm(d) & 31;
      uint32_t h = dop == VXIR_LSR ? 0xFFFFFFFFu >> k : 0xFFFFFFFFu << k;
      if ((vxir_imm(r) & h) == h) {
        p[i] = vxir_make(VXIR_MOV, vxir_a(r), vxir_b(r), 0);
        changed = true;
      }
    }
  }
  for (int i = 0; i + 1 < nrec; i++) {
    VxirRecord x = p[i], y = p[i + 1];
    unsigned op = vxir_op(x);
    if ((op != VXIR_LSR && op != VXIR_ASR) || vxir_op(y) != op) continue;
    if (!vxir_is_imm(x) || !vxir_is_imm(y)) continue;
    unsigned t = vxir_a(x), src = vxir_b(x);
    if (vxir_b(y) != t || t == src) continue;
    unsigned k = (vxir_imm(x) & 31) + (vxir_imm(y) & 31);
    if (k <= 31) p[i + 1] = vxir_make_imm(op, vxir_a(y), src, k);
    else if (op == VXIR_LSR) p[i + 1] = vxir_make_imm(VXIR_MOV, vxir_a(y), 0, 0);
    else p[i + 1] = vxir_make_imm(VXIR_ASR, vxir_a(y), src, 31);
  }
  if (changed) vxir_compact(p);
  return changed;
}

// ---- fill loops --------------------------------------------------------------------------

namespace {

// Element size of the indexed stores that a fill can replace, or 0 for any other operation.
int fill_size(unsigned op) { return op == VXIR_SB ? 1 : op == VXIR_SW2 ? 2 : op == VXIR_SD4 ? 4 : 0; }

bool is_fill_loop(const VxirRecord* p, int i, int nrec) {
  if (i + 3 >= nrec) return false;
  // The shape is a label, a store of a fixed value at base + index, index = index + 1, and a
  // branch back while the index is not 0. The index thus runs from a negative start up to 0: from
  // -16, the loop stores 16 elements.
  VxirRecord l = p[i], st = p[i + 1], inc = p[i + 2], br = p[i + 3];
  if (vxir_op(l) != VXIR_LABEL) return false;
  if (!fill_size(vxir_op(st)) || vxir_is_imm(st)) return false;
  unsigned idx = vxir_c(st);
  if (vxir_a(st) == idx || vxir_b(st) == idx) return false;   // value and base stay fixed
  // The step must be exactly 1, so that the elements lie next to each other.
  if (vxir_op(inc) != VXIR_ADD || !vxir_is_imm(inc) || vxir_imm(inc) != 1) return false;
  if (vxir_a(inc) != idx || vxir_b(inc) != idx) return false;
  if (vxir_op(br) != VXIR_CBNEQ || !vxir_is_imm(br) || vxir_imm(br) != 0) return false;
  if (vxir_b(br) != idx || vxir_a(br) != vxir_imm(l)) return false;
  // Nothing else may enter the loop at its label.
  for (int k = 0; k < nrec; k++)
    if (k != i + 3 && vxir_is_branch(vxir_op(p[k])) && vxir_a(p[k]) == vxir_imm(l)) return false;
  return true;
}

}  // namespace

int pass_fill_recognise(ScratchArena* a, VxirRecord* p) {
  ArenaScope keep(a);
  VxirScan scan = vxir_scan(p);
  int nrec = scan.records, groups = 0;
  // Flags at the high end: the program grows into the room after it.
  uint8_t* group = (uint8_t*)arena_alloc_high(a, nrec);
  // Groups cannot overlap: a group begins with a label and its other three records are none.
  for (int i = 0; i < nrec; i++) groups += group[i] = is_fill_loop(p, i, nrec);
  if (!groups) return 0;
  // Rebuilt from the end backwards in place: every group of four records becomes five.
  int to = nrec + groups, g = groups;
  for (int i = nrec - 1; i >= 0;) {
    // i stands on the last record of a group, whose flag is at its first.
    if (i >= 3 && group[i - 3]) {
      g--;
      VxirRecord st = p[i - 2];
      unsigned op = vxir_op(st), v = vxir_a(st), base = vxir_b(st), idx = vxir_c(st);
      // Each group has three new registers of its own: n for the byte length, n + 1 for the
      // address and n + 2 for the element count.
      unsigned n = (unsigned)scan.registers + 3u * g;
      int sz = fill_size(op);
      unsigned fop = sz == 1 ? VXIR_FILLB : sz == 2 ? VXIR_FILLW : VXIR_FILLD;
      // For words with idx = -16, the count is 16, the byte length 64 and the first address base -
      // 64. The closing move leaves idx at 0, as the loop did, for code that reads it afterwards.
      // The records are built in full first, since writing them overlaps the group being replaced.
      VxirRecord rep[5] = {
          vxir_make_imm(VXIR_SUBR, n + 2, idx, 0),                          // element count
          vxir_make_imm(VXIR_LSL, n, n + 2, sz == 1 ? 0 : sz == 2 ? 1 : 2),
          vxir_make(VXIR_SUB, n + 1, base, n),                              // first address
          vxir_make(fop, n + 1, v, n + 2),
          vxir_make_imm(VXIR_MOV, idx, 0, 0),
      };
      for (int k = 4; k >= 0; k--) p[--to] = rep[k];
      i -= 4;
    } else {
      p[--to] = p[i--];
    }
  }
  vxir_compact(p);
  return groups;
}

VxirRecord* pass_fill_lower(ScratchArena* a, const VxirRecord* in) {
  VxirScan scan = vxir_scan(in);
  // New labels start above the highest one in use, so they cannot clash with the program's own.
  int maxLabel = -1;
  for (int i = 0; i < scan.records; i++)
    if (vxir_op(in[i]) == VXIR_LABEL && (int)vxir_imm(in[i]) > maxLabel) maxLabel = (int)vxir_imm(in[i]);
  RecordWriter put(a);
  auto rr = [&](unsigned op, unsigned x, unsigned y, unsigned z) { put(vxir_make(op, x, y, z)); };
  auto ri = [&](unsigned op, unsigned x, unsigned y, uint32_t imm) { put(vxir_make_imm(op, x, y, imm)); };
  auto label = [&](unsigned l) { put(vxir_make_imm(VXIR_LABEL, 0, 0, l)); };
  unsigned reg = (unsigned)scan.registers;
  unsigned nextLabel = (unsigned)(maxLabel + 1);
  for (int i = 0; i < scan.records; i++) {
    VxirRecord r = in[i];
    unsigned op = vxir_op(r);
    if (op < VXIR_FILLB || op > VXIR_FILLD) {
      put(r);
      continue;
    }
    // Every fill gets four new registers: V the value, N the remaining count, P the current
    // address and T a temporary. Working on copies leaves the fill's own operands intact for later
    // readers.
    const unsigned V = reg, N = reg + 1, P = reg + 2, T = reg + 3;
    reg += 4;
    const unsigned L = nextLabel;
    nextLabel += 7;
    const unsigned headLoop = L, headDone = L + 1, tailLoop = L + 2, tailDone = L + 3,
                   blockLoop = L + 4, singleLoop = L + 5, done = L + 6;
    rr(VXIR_MOV, P, vxir_a(r), 0);
    rr(VXIR_MOV, V, vxir_b(r), 0);
    if (vxir_is_imm(r)) ri(VXIR_MOV, N, 0, vxir_imm(r));
    else rr(VXIR_MOV, N, vxir_c(r), 0);
    // A count of 0 stores nothing (every loop below runs at least once).
    ri(VXIR_CBEQ, done, N, 0);
    if (op == VXIR_FILLB) {
      // Spreads the byte over the word: 0xAB becomes 0xABAB and then 0xABABABAB. The mask comes
      // first because the upper bits of the register may hold anything.
      ri(VXIR_AND, V, V, 255);
      ri(VXIR_LSL, T, V, 8);
      rr(VXIR_OR, V, V, T);
      ri(VXIR_LSL, T, V, 16);
      rr(VXIR_OR, V, V, T);
      // Single bytes until the address is a multiple of 4. The count is tested in each round, as a
      // short fill can end before that. From an address one past such a multiple, a count of 10
      // stores 3 bytes here and leaves 7.
      label(headLoop);
      ri(VXIR_CBNA, headDone, P, 3);
      ri(VXIR_CBEQ, done, N, 0);
      ri(VXIR_SB, V, P, 0);
      ri(VXIR_ADD, P, P, 1);
      ri(VXIR_SUB, N, N, 1);
      ri(VXIR_BRA, headLoop, 0, 0);
      label(headDone);
      // The bytes beyond the last whole word are stored from the end downwards, so P stays on its
      // word boundary. With 7 left, offsets 6, 5 and 4 are written and one word remains.
      label(tailLoop);
      ri(VXIR_CBNA, tailDone, N, 3);
      ri(VXIR_SUB, N, N, 1);
      rr(VXIR_SB, V, P, N);
      ri(VXIR_BRA, tailLoop, 0, 0);
      label(tailDone);
      // From here on N counts words.
      ri(VXIR_LSR, N, N, 2);
      ri(VXIR_CBEQ, done, N, 0);
    } else if (op == VXIR_FILLW) {
      ri(VXIR_AND, V, V, 0xFFFF);
      ri(VXIR_LSL, T, V, 16);
      rr(VXIR_OR, V, V, T);
      // One half-word is enough to reach a word boundary, given an even address. No test of the
      // count is needed before it, since 0 has already been ruled out.
      ri(VXIR_CBNA, headDone, P, 3);
      ri(VXIR_SW, V, P, 0);
      ri(VXIR_ADD, P, P, 2);
      ri(VXIR_SUB, N, N, 1);
      ri(VXIR_CBEQ, done, N, 0);
      label(headDone);
      // An odd count leaves one half-word at the end, at index N - 1, which the store scales by 2.
      // N itself keeps its low bit, and the shift below drops it: 7 stores index 6 and leaves 3
      // words.
      ri(VXIR_CBNA, tailDone, N, 1);
      ri(VXIR_SUB, T, N, 1);
      rr(VXIR_SW2, V, P, T);
      label(tailDone);
      ri(VXIR_LSR, N, N, 1);
      ri(VXIR_CBEQ, done, N, 0);
      (void)headLoop;
      (void)tailLoop;
    }
    // All three forms meet here with V a full word and N a word count of at least 1. Nineteen
    // words take two rounds of eight and then three single stores.
    ri(VXIR_CBLTS, singleLoop, N, 8);
    label(blockLoop);
    for (uint32_t k = 0; k < 8; k++) ri(VXIR_SD, V, P, 4 * k);
    ri(VXIR_ADD, P, P, 32);
    ri(VXIR_SUB, N, N, 8);
    ri(VXIR_CBGES, blockLoop, N, 8);
    // A multiple of eight leaves nothing over, and the single loop would store a word before
    // testing its count.
    ri(VXIR_CBEQ, done, N, 0);
    label(singleLoop);
    ri(VXIR_SD, V, P, 0);
    ri(VXIR_ADD, P, P, 4);
    ri(VXIR_SUB, N, N, 1);
    ri(VXIR_CBNEQ, singleLoop, N, 0);
    label(done);
  }
  // Unused labels of the half-word and word forms are removed later by the branch cleanup;
  // for the byte form all seven are placed.
  pass_peephole(a, put.records);
  // Give back the reservation beyond the (possibly shortened) program.
  return put.records;
}

// ---- used variables ----------------------------------------------------------------------

void pass_used_vars(const VxirRecord* p, uint8_t* used, uint32_t count) {
  memset(used, 0, (count + 7) / 8);
  int nrec = program_records(p);
  for (int i = 0; i < nrec; i++) {
    unsigned op = vxir_op(p[i]);
    // Variables are the frame words addressed as register 0 plus a constant.
    if ((op != VXIR_LD && op != VXIR_SD) || !vxir_is_imm(p[i]) || vxir_b(p[i]) != 0) continue;
    int32_t off = (int32_t)vxir_imm(p[i]);
    // Offsets past the last variable belong to other frame words and are ignored.
    if (off < 0 || (uint32_t)off >= 4 * count) continue;
    uint32_t v = (uint32_t)off / 4;
    // Offset 40 is variable 10, which is bit 2 of byte 1.
    used[v / 8] |= (uint8_t)(1u << (v % 8));
  }
}

}  // namespace spancc
