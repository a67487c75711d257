// The frame after allocation: the frame-slot allocator (every register in a frame word, for
// compiles without colouring) and the frame passes that tidy the frame traffic of allocated
// programs (load forwarding, entry forwarding, clean-up, slot numbering and the header).
#include <cstring>

#include "spancc/back/compiler.h"
#include "spancc/span_frame.h"

namespace spancc {

// ---- frame-slot allocator ----------------------------------------------------------------

VxirRecord* regalloc_simple(ScratchArena* a, const SpanTarget* t, uint32_t areaSize,
                            const VxirRecord* in) {
  // Registers below K are physical and stay as they are. Register v at or above K lives in the
  // frame word areaSize + 4 * v, and is loaded before each record that reads it and stored after
  // each record that writes it. With K = 8 and areaSize = 64, r9 = r9 + r10 becomes r1 = [100], r2
  // = [104], r1 = r1 + r2, [100] = r1.
  const int K = (int)t->registerCount;
  int nrec = program_records(in);
  // Each record gains at most three loads and a store.
  if (a->low > a->high || (uint64_t)(a->high - a->low) < 8ull * (5 * (uint64_t)nrec + 1)) return nullptr;
  RecordWriter put(a);
  for (int i = 0; i < nrec; i++) {
    VxirRecord r = in[i];
    // Bit 0 is taken from the start because register 0 is the frame base that the loads and stores
    // put here go through.
    uint32_t busy = 1;
    int s[3];
    int ns = vxir_sources(r, s);
    int d = vxir_dest(r);
    // Physical registers the record itself names, as source or destination, must not be picked as
    // temporaries, or a load would overwrite an operand.
    for (int q = 0; q < ns; q++)
      if (s[q] < K) busy |= 1u << s[q];
    if (d >= 0 && d < K) busy |= 1u << d;
    int phys[3];
    for (int q = 0; q < ns; q++) {
      phys[q] = s[q];
      if (s[q] < K) continue;
      int same = -1;
      // A register read twice by one record is loaded once, and both fields get the same
      // temporary.
      for (int e = 0; e < q; e++)
        if (s[e] == s[q]) same = phys[e];
      if (same >= 0) {
        phys[q] = same;
        continue;
      }
      int reg = 1;
      while (reg < K && (busy >> reg & 1)) reg++;
      if (reg >= K) return nullptr;
      busy |= 1u << reg;
      phys[q] = reg;
      put(vxir_make_imm(VXIR_LD, (unsigned)reg, 0, areaSize + 4u * (unsigned)s[q]));
    }
    for (int q = 0; q < ns; q++) vxir_set_source(&r, q, (unsigned)phys[q]);
    int dreg = d;
    if (d >= K) {
      dreg = -1;
      // A destination that is also a source reuses that source's temporary. Otherwise it takes a
      // register still free, so that no operand of the record is disturbed.
      for (int q = 0; q < ns; q++)
        if (s[q] == d) dreg = phys[q];
      if (dreg < 0) {
        int reg = 1;
        while (reg < K && (busy >> reg & 1)) reg++;
        if (reg >= K) return nullptr;
        dreg = reg;
      }
      vxir_set_dest(&r, (unsigned)dreg);
    }
    put(r);
    // The slot offset follows the register number, so slots may lie far apart; frame_number_slots
    // closes the gaps.
    if (d >= K) put(vxir_make_imm(VXIR_SD, (unsigned)dreg, 0, areaSize + 4u * (unsigned)d));
  }
  return put.records;
}

// ---- frame passes ------------------------------------------------------------------------

bool frame_forward_loads(ScratchArena* a, VxirRecord* p, uint32_t areaSize) {
  // Looks for a word h below areaSize that is loaded only to be stored into spill slot g. If
  // neither word changes otherwise, the copy is needless and every load of g can read h. With
  // areaSize = 64, r3 = [8], [72] = r3 and a later r5 = [72] leave just r5 = [8].
  bool changed = false;
  {
    ArenaScope keep(a);
    CfgBlock* b;
    int nb = cfg_build(a, p, &b);
    DefChains ch;
    reaching_defs(a, p, b, nb, RD_USE_DEF | RD_DEF_USE, &ch);
    int nrec = program_records(p);
    auto stores_to = [&](uint32_t off) {
      int count = 0;
      for (int k = 0; k < nrec; k++)
        if (is_frame_access(p[k], VXIR_SD) && vxir_imm(p[k]) == off) count++;
      return count;
    };
    for (int i = 0; i < nrec; i++) {
      VxirRecord st = p[i];
      if (!is_frame_access(st, VXIR_SD) || vxir_a(st) == 0) continue;
      uint32_t g = vxir_imm(st);
      // Only a spill slot: a SpanParams word keeps its own value until the store, and the
      // store itself is part of what the routine leaves behind.
      if (g < areaSize || stores_to(g) != 1) continue;
      const uint16_t* list = rd_use_list(&ch, p, i, 0);   // the stored register comes first
      // Exactly one definition may reach the store; with two, the slot could hold either of two
      // values.
      if (!list || list[0] != 1) continue;
      int d = list[1];
      // The load is read from the current program, so one that was redirected to a word below
      // areaSize earlier in this loop can qualify here too.
      VxirRecord ld = p[d];
      if (!is_frame_access(ld, VXIR_LD) || vxir_imm(ld) >= areaSize) continue;
      uint32_t h = vxir_imm(ld);
      uint32_t du = ch.duIndex[d];
      // The loaded register must have this store as its sole use, because the load disappears as
      // well.
      if (du == RD_NONE || ch.du[du] != 1 || ch.du[du + 1] != i) continue;
      if (stores_to(h) != 0) continue;   // h must keep its value for the redirected loads
      // Emptied records keep their places until the loop is over, since the chains refer to record
      // positions.
      p[i] = vxir_make(VXIR_NOP, 0, 0, 0);
      p[d] = vxir_make(VXIR_NOP, 0, 0, 0);
      for (int k = 0; k < nrec; k++)
        if (is_frame_access(p[k], VXIR_LD) && vxir_imm(p[k]) == g) p[k].w1 = h;
      changed = true;
    }
  }
  if (changed) vxir_compact(p);
  return changed;
}

// Moves a whole spill slot g into the word h its value came from, so that the slot is no longer
// needed. The load and store then name the same word, which is the pair frame_cleanup removes when
// they are adjacent.
bool frame_forward_entry(ScratchArena*, VxirRecord* p, uint32_t areaSize, uint64_t homeMask) {
  bool changed = false;
  int nrec = program_records(p);
  int end = 0;
  // No label lies in this stretch, so nothing jumps into it and the nearest earlier definition of
  // a register is the one the store sees.
  while (end < nrec) {
    unsigned op = vxir_op(p[end]);
    if (op == VXIR_LABEL || vxir_is_cond_branch(op) || op == VXIR_EOP) break;
    end++;
  }
  for (int i = 0; i < end; i++) {
    VxirRecord st = p[i];
    if (!is_frame_access(st, VXIR_SD)) continue;
    uint32_t g = vxir_imm(st);
    if (g < areaSize) continue;
    unsigned r = vxir_a(st);
    int def = -1;
    for (int k = i - 1; k >= 0 && def < 0; k--)
      if (vxir_dest(p[k]) == (int)r) def = k;
    if (def < 0 || !is_frame_access(p[def], VXIR_LD)) continue;
    uint32_t h = vxir_imm(p[def]);
    // homeMask has one bit per frame word: h = 12 asks for bit 3.
    if (h >= areaSize || h % 4 || !(homeMask >> (h / 4) & 1)) continue;
    int loads = 0, stores = 0;
    for (int k = 0; k < nrec; k++) {
      if (is_frame_access(p[k], VXIR_LD) && vxir_imm(p[k]) == h) loads++;
      if (is_frame_access(p[k], VXIR_SD) && vxir_imm(p[k]) == h) stores++;
    }
    // The load found above must be the sole access to h. Another load would still expect the old
    // value after g's stores have moved there, and another store would destroy g's value.
    if (loads != 1 || stores != 0) continue;
    for (int k = 0; k < nrec; k++)
      if ((is_frame_access(p[k], VXIR_LD) || is_frame_access(p[k], VXIR_SD)) && vxir_imm(p[k]) == g)
        p[k].w1 = h;
    changed = true;
  }
  return changed;
}

bool frame_cleanup(ScratchArena* a, VxirRecord* p, int registerCount) {
  bool changed = false;
  {
    ArenaScope keep(a);
    int nrec = program_records(p);
    uint32_t maxOff = 0;
    for (int i = 0; i < nrec; i++)
      if ((is_frame_access(p[i], VXIR_LD) || is_frame_access(p[i], VXIR_SD)) && vxir_imm(p[i]) > maxOff)
        maxOff = vxir_imm(p[i]);
    uint32_t words = maxOff / 4 + 2;
    CfgBlock* b;
    int nb = cfg_build(a, p, &b);
    BitSet needed = bitset_alloc(arena_low_side(a), words);
    for (int j = 0; j < nb; j++) {
      int64_t held[32];
      for (int r = 0; r < 32; r++) held[r] = -1;
      for (int i = b[j].first; i <= b[j].last; i++) {
        VxirRecord r = p[i];
        if (is_frame_access(r, VXIR_LD) && vxir_a(r) < 32) {
          // A reload of a colour group word stays: the register then holds no step result
          // that the target's vector step of the group would have to give.
          if (held[vxir_a(r)] == (int64_t)vxir_imm(r) && vxir_imm(r) < SPAN_COLOUR_GROUP_MARK) {
            p[i] = vxir_make(VXIR_NOP, 0, 0, 0);
            changed = true;
          } else {
            held[vxir_a(r)] = vxir_imm(r);
          }
          continue;
        }
        if (is_frame_access(r, VXIR_SD))
          for (int x = 0; x < 32; x++)
            if (held[x] == (int64_t)vxir_imm(r)) held[x] = -1;
        int d = vxir_dest(r);
        if (d >= 0 && d < 32) held[d] = -1;
      }
      bitset_set_all(needed);
      for (int i = b[j].last; i >= b[j].first; i--) {
        VxirRecord r = p[i];
        if (is_frame_access(r, VXIR_SD)) {
          uint32_t w = vxir_imm(r) / 4;
          if (!bitset_test(needed, w)) {
            p[i] = vxir_make(VXIR_NOP, 0, 0, 0);
            changed = true;
          }
          bitset_clear(needed, w);
        } else if (is_frame_access(r, VXIR_LD)) {
          bitset_set(needed, vxir_imm(r) / 4);
        } else if (vxir_op(r) != VXIR_NOP && (vxir_flags[vxir_op(r)] & VXIR_F_MEMORY) && vxir_b(r) == 0) {
          // Any other access through the frame base keeps everything.
          bitset_set_all(needed);
        }
      }
    }
  }
  if (changed) vxir_compact(p);
  // A store right back to the word just loaded.
  bool again = false;
  {
    ArenaScope keep(a);
    // The liveness of the program as it stands before the first rewrite, taken only when a
    // pair is found.
    RegisterOccupancy occ;
    bool known = false;
    int nrec = program_records(p);
    for (int i = 1; i < nrec; i++) {
      VxirRecord st = p[i], ld = p[i - 1];
      if (!is_frame_access(st, VXIR_SD) || !is_frame_access(ld, VXIR_LD)) continue;
      if (vxir_a(st) != vxir_a(ld) || vxir_imm(st) != vxir_imm(ld)) continue;
      if (!known) register_occupancy(a, p, registerCount, &occ, false);
      known = true;
      p[i] = vxir_make(VXIR_NOP, 0, 0, 0);
      if (vxir_a(ld) < 32 && !(occ.liveAfter[i] >> vxir_a(ld) & 1)) p[i - 1] = vxir_make(VXIR_NOP, 0, 0, 0);
      again = true;
    }
  }
  if (again) vxir_compact(p);
  return changed || again;
}

static_assert(SPAN_COLOUR_GROUP_OFFSET + 16 == SPAN_LIST_FRAME_OFFSET, "the colour group ends at the span list");

uint32_t frame_number_slots(ScratchArena* a, VxirRecord* p, uint32_t areaSize) {
  ArenaScope keep(a);
  int nrec = program_records(p);
  uint32_t* offs = (uint32_t*)arena_alloc_low(a, 4u * nrec + 4);
  int n = 0;
  // The colour group's words (see compiler.h) keep their places in the last 16 bytes before
  // the span list (offsets here lie before the header); the other slots are numbered densely.
  const uint32_t groupFrom = areaSize + SPAN_COLOUR_GROUP_MARK;
  const uint32_t groupAt = SPAN_COLOUR_GROUP_OFFSET - SPAN_FRAME_HEADER_SIZE;
  auto in_group = [&](uint32_t o) { return o >= groupFrom && o < groupFrom + 16; };
  bool group = false;
  for (int i = 0; i < nrec; i++) {
    if (!is_frame_access(p[i], VXIR_LD) && !is_frame_access(p[i], VXIR_SD)) continue;
    uint32_t o = vxir_imm(p[i]);
    if (o < areaSize) continue;
    if (in_group(o)) {
      group = true;
      continue;
    }
    int k = 0;
    while (k < n && offs[k] < o) k++;
    if (k < n && offs[k] == o) continue;
    memmove(offs + k + 1, offs + k, 4u * (n - k));
    offs[k] = o;
    n++;
  }
  for (int i = 0; i < nrec; i++) {
    if (!is_frame_access(p[i], VXIR_LD) && !is_frame_access(p[i], VXIR_SD)) continue;
    uint32_t o = vxir_imm(p[i]);
    if (o < areaSize) continue;
    if (in_group(o)) {
      p[i].w1 = groupAt + (o - groupFrom);
      continue;
    }
    int k = 0;
    while (offs[k] != o) k++;
    p[i].w1 = areaSize + 4u * (uint32_t)k;
  }
  if (!group) return (uint32_t)n;
  // The other slots must end before the group; the count then reaches the group's end, and a
  // frame with more slots than that is refused as one with too many.
  if (areaSize + 4u * (uint32_t)n > groupAt) return SPAN_LIST_FRAME_OFFSET / 4 + 1;
  return (groupAt + 16 - areaSize) / 4;
}

void frame_add_header(VxirRecord* p, uint32_t headerSize) {
  // Every access through the frame base at a constant offset moves, whatever its width: a byte
  // or half of a frame word lies behind the header as the word does.
  static const unsigned kFrameOps[] = {VXIR_LBS, VXIR_LBU, VXIR_LWS, VXIR_LWU, VXIR_LD,
                                       VXIR_SB,  VXIR_SW,  VXIR_SD};
  int nrec = program_records(p);
  for (int i = 0; i < nrec; i++)
    for (unsigned op : kFrameOps)
      if (is_frame_access(p[i], op)) p[i].w1 += headerSize;
}

}  // namespace spancc
