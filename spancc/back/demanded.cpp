// Demanded bits: which bits of each defined value some store, branch, address or other
// observable use can depend on, followed backwards through the definition-use chains. A value
// of which no bit is demanded is replaced by the constant 0, and a mask with an immediate that
// changes only undemanded bits becomes a move; constant propagation and dead-code removal
// then take away what computed the value.
//
// The demand of a use is an upper bound: a bit counts as demanded when any demanded bit of
// the use's result might depend on it. Stores demand the bits they write (a byte, a half-word
// or the word), branches and addresses every bit.
#include <cstring>

#include "spancc/back/compiler.h"

namespace spancc {

namespace {

const uint32_t kAll = 0xFFFFFFFFu;

// Bits at and below the highest bit of d: what an addition, subtraction or multiplication
// (whose result bits depend on the operand bits at and below them) needs of its operands.
uint32_t at_and_below(uint32_t d) { return d ? kAll >> __builtin_clz(d) : 0; }
// Bits at and above the lowest bit of d: what a right shift by an unknown count needs.
uint32_t at_and_above(uint32_t d) { return d ? kAll << __builtin_ctz(d) : 0; }

// What record r demands of the operand in field f (0 = A, 1 = B, 2 = C) when the bits d of
// its own result are demanded (records without a result ignore d).
uint32_t operand_demand(VxirRecord r, int f, uint32_t d) {
  const unsigned op = vxir_op(r);
  const bool imm = vxir_is_imm(r);
  const uint32_t k = vxir_imm(r);
  if (vxir_dest(r) < 0) {
    // Stores write the low byte, half or word of A; everything else (addresses, counts,
    // branch operands) is needed whole.
    if (f == 0 && (op == VXIR_SB)) return 0xFF;
    if (f == 0 && (op == VXIR_SW || op == VXIR_SW2)) return 0xFFFF;
    if (f == 1 && op == VXIR_FILLB) return 0xFF;
    if (f == 1 && op == VXIR_FILLW) return 0xFFFF;
    return kAll;
  }
  if (!d) return 0;
  switch (op) {
    case VXIR_ADD: case VXIR_SUB: case VXIR_SUBR: case VXIR_MULS: case VXIR_MULU:
      return at_and_below(d);
    case VXIR_AND: return imm ? d & k : d;
    case VXIR_OR: return imm ? d & ~k : d;
    case VXIR_BIC: return f == 1 && imm ? d & ~k : d;
    case VXIR_XOR: case VXIR_MOV: case VXIR_MOVN: return d;
    case VXIR_LSL:
      if (f == 2) return 31;
      return imm ? d >> (k & 31) : at_and_below(d);
    case VXIR_LSR:
      if (f == 2) return 31;
      return imm ? d << (k & 31) : at_and_above(d);
    case VXIR_ASR: {
      if (f == 2) return 31;
      if (!imm) return at_and_above(d) | 0x80000000u;
      unsigned s = k & 31;
      // Result bits 32 - s and up are copies of the sign bit.
      uint32_t sign = s && (d >> (32 - s)) ? 0x80000000u : 0;
      return d << s | sign;
    }
    default:   // comparisons (minimum, maximum) and loads: every bit of every operand
      return kAll;
  }
}

}  // namespace

bool pass_demanded_bits(ScratchArena* a, VxirRecord* p) {
  ArenaScope keep(a);
  ProgramFlow f;
  program_flow(a, p, true, &f);
  return pass_demanded_bits_on(a, p, f);
}

bool pass_demanded_bits_on(ScratchArena* a, VxirRecord* p, const ProgramFlow& f) {
  bool changed = false;
  {
    ArenaScope keep(a);
    const DefChains& ch = f.chains;
    const int nrec = program_records(p);
    uint32_t* demand = (uint32_t*)arena_alloc_low(a, 4u * nrec);
    memset(demand, 0, 4u * nrec);
    // The demand of a definition is the union of what its uses demand of it, which in turn
    // depends on the demand of the uses' own results: each use adds its demand to the
    // definitions reaching it, in rounds from nothing demanded until nothing grows (each
    // round can only add bits).
    for (bool grew = true; grew;) {
      grew = false;
      for (int u = nrec - 1; u >= 0; u--) {
        uint32_t at = ch.udIndex[u];
        if (at == RD_NONE) continue;
        int src[3], all[3], fields[3];
        int ns = vxir_distinct_sources(p[u], src);
        int na = vxir_sources(p[u], all);
        vxir_source_fields(p[u], fields);
        for (int s = 0; s < ns; s++) {
          uint32_t need = 0;
          for (int q = 0; q < na; q++)
            if (all[q] == src[s]) need |= operand_demand(p[u], fields[q], demand[u]);
          uint16_t count = ch.ud[at];
          for (uint16_t k = 0; k < count; k++) {
            uint32_t& d = demand[ch.ud[at + 1 + k]];
            if (need & ~d) {
              d |= need;
              grew = true;
            }
          }
          at += 1 + count;
        }
      }
    }
    for (int i = 0; i < nrec; i++) {
      VxirRecord r = p[i];
      int dst = vxir_dest(r);
      if (dst < 0) continue;
      unsigned op = vxir_op(r);
      uint32_t d = demand[i], k = vxir_imm(r);
      VxirRecord to = r;
      if (!d) to = vxir_make_imm(VXIR_MOV, (unsigned)dst, 0, 0);
      else if (vxir_is_imm(r) && ((op == VXIR_AND && !(d & ~k)) ||
                                  ((op == VXIR_OR || op == VXIR_XOR || op == VXIR_BIC) && !(d & k))))
        to = vxir_make(VXIR_MOV, (unsigned)dst, vxir_b(r), 0);
      if (to.w0 != r.w0 || to.w1 != r.w1) {
        p[i] = to;
        changed = true;
      }
    }
  }
  if (changed) vxir_compact(p);
  return changed;
}

}  // namespace spancc
