#include "spancc/analysis.h"

namespace spancc {

namespace {

void* alloc_low(ScratchArena* a, uint32_t size) { return arena_alloc_low(a, size); }

bool starts_block(const VxirRecord* p, int i) {
  if (i == 0) return true;
  if (vxir_op(p[i]) == VXIR_LABEL) return true;
  return vxir_is_branch(vxir_op(p[i - 1]));
}

// Blocks still to visit in an iterative data-flow solution, on the stack (not in the arena,
// whose room the callers bound); with more blocks than it holds, every block is visited in
// every round.
class DirtyBlocks {
 public:
  explicit DirtyBlocks(int n) : tracked_(n <= kMax) {
    if (tracked_)
      for (int j = 0; j < n; j++) flag_[j] = 1;
  }
  // Whether block j must be visited; clears its flag.
  bool take(int j) {
    if (!tracked_) return true;
    bool d = flag_[j] != 0;
    flag_[j] = 0;
    return d;
  }
  void mark(int j) {
    if (tracked_) flag_[j] = 1;
  }

 private:
  static const int kMax = 1024;
  bool tracked_;
  uint8_t flag_[kMax];
};

}  // namespace

int cfg_build(ScratchArena* a, const VxirRecord* p, CfgBlock** out) {
  // Records, blocks, and the highest label number that a label or branch names: the label
  // table is only read up to it.
  int records = 0, n = 0;
  unsigned maxLabel = 0;
  for (;; records++) {
    unsigned op = vxir_op(p[records]);
    n += starts_block(p, records);
    if (op == VXIR_LABEL && (vxir_imm(p[records]) & 2047) > maxLabel) maxLabel = vxir_imm(p[records]) & 2047;
    if (vxir_is_branch(op) && vxir_a(p[records]) > maxLabel) maxLabel = vxir_a(p[records]);
    if (op == VXIR_EOP) break;
  }
  records++;
  CfgBlock* b = (CfgBlock*)alloc_low(a, sizeof(CfgBlock) * n);
  int16_t* labelBlock = (int16_t*)alloc_low(a, 2048 * sizeof(int16_t));
  for (unsigned i = 0; i <= maxLabel; i++) labelBlock[i] = -1;
  int k = -1;
  for (int i = 0; i < records; i++) {
    if (starts_block(p, i)) {
      k++;
      CfgBlock z = {};
      b[k] = z;
      b[k].first = (uint16_t)i;
      b[k].succ[0] = b[k].succ[1] = -1;
      if (vxir_op(p[i]) == VXIR_LABEL) labelBlock[vxir_imm(p[i]) & 2047] = (int16_t)k;
    }
    b[k].last = (uint16_t)i;
  }
  for (int j = 0; j < n; j++) {
    VxirRecord last = p[b[j].last];
    unsigned op = vxir_op(last);
    if (op != VXIR_BRA && op != VXIR_EOP && j + 1 < n) b[j].succ[b[j].succCount++] = (int16_t)(j + 1);
    if (vxir_is_branch(op)) b[j].succ[b[j].succCount++] = labelBlock[vxir_a(last)];
  }
  // Predecessors: counted, then filled, each list taking exactly its room.
  for (int j = 0; j < n; j++)
    for (int s = 0; s < b[j].succCount; s++) {
      int t = b[j].succ[s];
      if (t >= 0 && !(s == 1 && b[j].succ[0] == t)) b[t].predCount++;
    }
  for (int j = 0; j < n; j++) {
    b[j].preds = (uint16_t*)arena_alloc_low16(a, 2u * b[j].predCount);
    b[j].predCount = 0;
  }
  for (int j = 0; j < n; j++)
    for (int s = 0; s < b[j].succCount; s++) {
      int t = b[j].succ[s];
      if (t >= 0 && !(s == 1 && b[j].succ[0] == t)) b[t].preds[b[t].predCount++] = (uint16_t)j;
    }
  *out = b;
  return n;
}

namespace {

// Definitions bucketed by destination register: the records defining register r are
// index[start[r]] .. index[start[r + 1] - 1], in increasing order. A register with few
// definitions (the virtual registers before allocation) is handled by walking its list; one
// with many (the physical registers after it) through its materialised set, word by word,
// kept in a cache of 16 sets indexed by register number modulo 16 and tagged with the
// register. Both give the same bits in the same order.
struct DefSets {
  int records, registers;
  uint32_t words;
  uint32_t* start;     // registers + 1 prefix sums
  uint16_t* index;     // defining records by register
  uint32_t* fill;      // registers + 1 words, free for the caller once built
  BitSet cache[16];
  int tag[16];

  void build(ScratchArena* a, const VxirRecord* p, int nrec, int nreg) {
    records = nrec;
    registers = nreg;
    words = bitset_words((uint32_t)nrec);
    start = (uint32_t*)alloc_low(a, 4u * (nreg + 1));
    for (int r = 0; r <= nreg; r++) start[r] = 0;
    for (int i = 0; i < nrec; i++) {
      int d = vxir_dest(p[i]);
      if (d >= 0) start[d + 1]++;
    }
    for (int r = 0; r < nreg; r++) start[r + 1] += start[r];
    index = (uint16_t*)arena_alloc_low16(a, 2u * start[nreg] + 2);
    fill = (uint32_t*)alloc_low(a, 4u * (nreg + 1));
    for (int r = 0; r <= nreg; r++) fill[r] = start[r];
    for (int i = 0; i < nrec; i++) {
      int d = vxir_dest(p[i]);
      if (d >= 0) index[fill[d]++] = (uint16_t)i;
    }
    for (int c = 0; c < 16; c++) {
      cache[c] = bitset_alloc(arena_low_side(a), nrec);
      tag[c] = -1;
    }
  }
  const uint16_t* begin(int r) const { return index + start[r]; }
  const uint16_t* end(int r) const { return index + start[r + 1]; }
  bool dense(int r) const { return start[r + 1] - start[r] > words; }
  BitSet set(int r) {
    int c = r & 15;
    if (tag[c] != r) {
      bitset_clear_all(cache[c]);
      for (const uint16_t* k = begin(r); k != end(r); k++) bitset_set(cache[c], *k);
      tag[c] = r;
    }
    return cache[c];
  }
  // s = s minus defs(r).
  void remove_from(BitSet s, int r) {
    if (dense(r)) {
      bitset_difference(s, set(r));
      return;
    }
    for (const uint16_t* k = begin(r); k != end(r); k++) bitset_clear(s, *k);
  }
  // Calls f(d) for every definition d of r in s, in increasing order.
  template <class F>
  void for_each_in(BitSet s, int r, F f) {
    if (dense(r)) {
      BitSet m = set(r);
      for (uint32_t w = 0; w < words; w++)
        for (uint32_t x = s[1 + w] & m[1 + w]; x; x &= x - 1) f((int)(w * 32 + (uint32_t)__builtin_ctz(x)));
      return;
    }
    for (const uint16_t* k = begin(r); k != end(r); k++)
      if (bitset_test(s, *k)) f((int)*k);
  }
};

}  // namespace

void reaching_defs(ScratchArena* a, const VxirRecord* p, CfgBlock* b, int n, uint32_t options,
                   DefChains* out) {
  VxirScan scan = vxir_scan(p);
  const int nrec = scan.records, nreg = scan.registers;
  DefSets ds;
  ds.build(a, p, nrec, nreg);
  ArenaSide low = arena_low_side(a);

  // Walking the blocks in order, local[r] is 1 + the latest definition of r seen so far (0:
  // none yet). Blocks are consecutive runs of records, so that definition lies in the block
  // at hand exactly when it is not below the block's first record; nothing is reset between
  // blocks.
  const uint32_t kNone = 0xFFFFFFFFu;
  uint32_t* local = ds.fill;
  auto forget_all = [&]() {
    for (int r = 0; r <= nreg; r++) local[r] = 0;
  };
  // The latest definition of r in the block that starts at record first, or kNone.
  auto local_def = [&](int r, uint32_t first) -> uint32_t {
    uint32_t v = local[r];
    return v > first ? v - 1 : kNone;
  };
  auto set_local = [&](int r, int i) { local[r] = (uint32_t)i + 1; };
  forget_all();
  for (int j = 0; j < n; j++) {
    b[j].rdIn = bitset_alloc(low, nrec);
    b[j].rdOut = bitset_alloc(low, nrec);
    b[j].rdNotKilled = bitset_alloc(low, nrec);
    b[j].rdGen = bitset_alloc(low, nrec);
    bitset_set_all(b[j].rdNotKilled);
    for (int i = b[j].first; i <= b[j].last; i++) {
      int d = vxir_dest(p[i]);
      if (d < 0) continue;
      if (local_def(d, b[j].first) == kNone) ds.remove_from(b[j].rdNotKilled, d);   // once per register
      set_local(d, i);
      bitset_set(b[j].rdGen, i);
    }
  }
  BitSet tmp = bitset_alloc(low, nrec);
  // As for liveness: a block none of whose predecessors' out-sets changed since its last
  // visit is skipped, which leaves the least solution unchanged.
  DirtyBlocks dirty(n);
  for (bool changed = true; changed;) {
    changed = false;
    for (int j = 0; j < n; j++) {
      if (!dirty.take(j)) continue;
      bitset_clear_all(b[j].rdIn);
      for (int k = 0; k < b[j].predCount; k++) bitset_union(b[j].rdIn, b[b[j].preds[k]].rdOut);
      bitset_copy(tmp, b[j].rdIn);
      bitset_intersect(tmp, b[j].rdNotKilled);
      bitset_union(tmp, b[j].rdGen);
      if (!bitset_equal(tmp, b[j].rdOut)) {
        bitset_copy(b[j].rdOut, tmp);
        changed = true;
        for (int k = 0; k < b[j].succCount; k++)
          if (b[j].succ[k] >= 0) dirty.mark(b[j].succ[k]);
      }
    }
  }

  const bool wantUd = options & RD_USE_DEF, wantDu = options & RD_DEF_USE;
  const bool positions = options & RD_POSITIONS;
  // Use-definition lists alone (the passes' chains) need no count of uses per definition.
  const bool countUses = wantDu || positions || !wantUd;
  out->udIndex = (uint32_t*)alloc_low(a, 4u * nrec);
  out->duIndex = countUses ? (uint32_t*)alloc_low(a, 4u * nrec) : nullptr;
  uint32_t* duFill = countUses ? (uint32_t*)alloc_low(a, 4u * nrec) : nullptr;
  out->ud = nullptr;
  out->du = nullptr;

  // The definitions reaching a use of r are those of defs(r) in the set that reaches the use,
  // found in increasing record order. That set is the block's in-set with each definition in
  // the block, up to the use, replacing the register's definitions by itself: so a register
  // defined earlier in the block is reached by that one definition alone, and any other by
  // its definitions in the in-set.
  //
  // With use-definition lists wanted, one walk writes them where they are then allocated (the
  // arena's room is bounded for them) and counts the uses of each definition; the
  // definition-use lists follow from them in the same order without a second walk. Otherwise
  // a first walk counts and a second fills.
  auto append_use = [&](int d, int i, int reg, int na, const int* all) {
    if (positions) {
      for (int q = 0; q < na; q++)
        if (all[q] == reg) out->du[duFill[d]++] = (uint16_t)(3 * i + q), out->du[out->duIndex[d]]++;
    } else {
      out->du[duFill[d]++] = (uint16_t)i, out->du[out->duIndex[d]]++;
    }
  };
  auto walk = [&](bool count, uint16_t* ud, bool fillDu) {
    uint32_t udAt = 0;
    forget_all();
    for (int j = 0; j < n; j++) {
      for (int i = b[j].first; i <= b[j].last; i++) {
        int src[3], all[3];
        int ns = vxir_distinct_sources(p[i], src);
        int na = positions ? vxir_sources(p[i], all) : 0;
        out->udIndex[i] = ns ? udAt : (uint32_t)RD_NONE;
        for (int s = 0; s < ns; s++) {
          uint32_t countAt = udAt++;
          uint16_t found = 0;
          auto reached = [&](int d) {
            if (ud) ud[udAt] = (uint16_t)d;
            udAt++;
            found++;
            if (count) {
              if (positions) {
                for (int q = 0; q < na; q++) out->duIndex[d] += all[q] == src[s];
              } else {
                out->duIndex[d]++;
              }
            }
            if (fillDu) append_use(d, i, src[s], na, all);
          };
          uint32_t l = local_def(src[s], b[j].first);
          if (l != kNone) reached((int)l);
          else ds.for_each_in(b[j].rdIn, src[s], reached);
          if (ud) ud[countAt] = found;
        }
        int d = vxir_dest(p[i]);
        if (d >= 0) set_local(d, i);
      }
    }
    return udAt;
  };
  // The walk of use-definition lists without positions, the one the passes ask for: the
  // same lists and definition counts with the options decided once.
  auto walk_use_def = [&](uint16_t* ud, uint32_t* duCount) {
    uint32_t udAt = 0;
    forget_all();
    for (int j = 0; j < n; j++) {
      const BitSet in = b[j].rdIn;
      const uint32_t first = b[j].first;
      for (int i = b[j].first; i <= b[j].last; i++) {
        const VxirRecord r = p[i];
        int src[3];
        const int ns = vxir_distinct_sources(r, src);
        out->udIndex[i] = ns ? udAt : (uint32_t)RD_NONE;
        for (int s = 0; s < ns; s++) {
          const uint32_t l = local_def(src[s], first);
          if (l != kNone) {
            ud[udAt] = 1;
            ud[udAt + 1] = (uint16_t)l;
            udAt += 2;
            if (duCount) duCount[l]++;
            continue;
          }
          const uint32_t countAt = udAt++;
          ds.for_each_in(in, src[s], [&](int d) {
            ud[udAt++] = (uint16_t)d;
            if (duCount) duCount[d]++;
          });
          ud[countAt] = (uint16_t)(udAt - countAt - 1);
        }
        const int d = vxir_dest(r);
        if (d >= 0) set_local(d, i);
      }
    }
    return udAt;
  };
  // Definition-use lists: offsets from the counts.
  auto place_du = [&]() {
    uint32_t duSize = 0;
    for (int i = 0; i < nrec; i++)
      if (out->duIndex[i] != RD_NONE) duSize += 1 + out->duIndex[i];
    if (wantDu) out->du = (uint16_t*)arena_alloc_low16(a, 2u * duSize + 2);
    uint32_t at = 0;
    for (int i = 0; i < nrec; i++) {
      if (out->duIndex[i] == RD_NONE) continue;
      uint32_t count = out->duIndex[i];
      out->duIndex[i] = at;
      if (wantDu) out->du[at] = 0;
      duFill[i] = at + 1;
      at += 1 + count;
    }
  };
  if (countUses)
    for (int i = 0; i < nrec; i++) out->duIndex[i] = vxir_dest(p[i]) >= 0 ? 0u : (uint32_t)RD_NONE;
  if (wantUd) {
    uint16_t* ud = (uint16_t*)arena_alloc_low16(a, 0);
    uint32_t udSize = positions ? walk(true, ud, false) : walk_use_def(ud, out->duIndex);
    out->ud = (uint16_t*)arena_alloc_low16(a, 2u * udSize + 2);
    if (countUses) place_du();
    if (wantDu)
      for (int i = 0; i < nrec; i++) {
        uint32_t at = out->udIndex[i];
        if (at == RD_NONE) continue;
        int src[3], all[3];
        int ns = vxir_distinct_sources(p[i], src);
        int na = positions ? vxir_sources(p[i], all) : 0;
        for (int s = 0; s < ns; s++) {
          uint16_t count = out->ud[at];
          for (uint16_t k = 0; k < count; k++) append_use(out->ud[at + 1 + k], i, src[s], na, all);
          at += 1 + count;
        }
      }
  } else {
    walk(true, nullptr, false);
    place_du();
    walk(false, nullptr, wantDu);
  }
}

void program_flow(ScratchArena* a, const VxirRecord* p, bool chains, ProgramFlow* out) {
  out->blockCount = cfg_build(a, p, &out->blocks);
  out->chained = false;
  out->chains = DefChains{nullptr, nullptr, nullptr, nullptr};
  if (chains) program_flow_chain(a, p, out);
}

void program_flow_chain(ScratchArena* a, const VxirRecord* p, ProgramFlow* f) {
  reaching_defs(a, p, f->blocks, f->blockCount, RD_USE_DEF, &f->chains);
  f->chained = true;
}

const uint16_t* rd_use_list(const DefChains* c, const VxirRecord* p, int record, int source) {
  uint32_t at = c->udIndex[record];
  if (at == RD_NONE) return nullptr;
  int src[3];
  int ns = vxir_distinct_sources(p[record], src);
  if (source >= ns) return nullptr;
  for (int s = 0; s < source; s++) at += 1 + c->ud[at];
  return c->ud + at;
}

void liveness(ScratchArena* a, const VxirRecord* p, CfgBlock* b, int n) {
  VxirScan scan = vxir_scan(p);
  ArenaSide low = arena_low_side(a);
  for (int j = 0; j < n; j++) {
    b[j].liveIn = bitset_alloc(low, scan.registers);
    b[j].liveOut = bitset_alloc(low, scan.registers);
  }
  BitSet cur = bitset_alloc(low, scan.registers);
  // The sets only grow towards the least solution of the equations, whatever the order in
  // which blocks are visited; a block whose successors' live-in sets did not change since its
  // last visit would give the same sets again and is skipped. So is the walk of a block
  // visited before whose live-out set comes out as it was: its live-in set follows from that
  // set alone.
  DirtyBlocks dirty(n);
  bool first = true;
  for (bool changed = true; changed; first = false) {
    changed = false;
    for (int j = n - 1; j >= 0; j--) {
      if (!dirty.take(j)) continue;
      bitset_clear_all(cur);
      for (int s = 0; s < b[j].succCount; s++)
        if (b[j].succ[s] >= 0) bitset_union(cur, b[b[j].succ[s]].liveIn);
      if (!bitset_equal(cur, b[j].liveOut)) {
        bitset_copy(b[j].liveOut, cur);
        changed = true;
      } else if (!first) {
        continue;
      }
      for (int i = b[j].last; i >= b[j].first; i--) {
        int d = vxir_dest(p[i]);
        if (d >= 0) bitset_clear(cur, d);
        int src[3];
        int ns = vxir_sources(p[i], src);
        for (int s = 0; s < ns; s++) bitset_set(cur, src[s]);
      }
      if (!bitset_equal(cur, b[j].liveIn)) {
        bitset_copy(b[j].liveIn, cur);
        changed = true;
        for (int k = 0; k < b[j].predCount; k++) dirty.mark(b[j].preds[k]);
      }
    }
  }
}

void dominators(ScratchArena* a, CfgBlock* b, int n) {
  ArenaSide low = arena_low_side(a);
  for (int j = 0; j < n; j++) {
    b[j].dom = bitset_alloc(low, n);
    if (j == 0) bitset_set(b[j].dom, 0);
    else bitset_set_all(b[j].dom);
  }
  BitSet tmp = bitset_alloc(low, n);
  for (bool changed = true; changed;) {
    changed = false;
    for (int j = 1; j < n; j++) {
      bitset_set_all(tmp);
      for (int k = 0; k < b[j].predCount; k++) bitset_intersect(tmp, b[b[j].preds[k]].dom);
      bitset_set(tmp, j);
      if (!bitset_equal(tmp, b[j].dom)) {
        bitset_copy(b[j].dom, tmp);
        changed = true;
      }
    }
  }
}

int natural_loops(ScratchArena* a, CfgBlock* b, int n) {
  for (int j = 0; j < n; j++) {
    b[j].loopDepth = 0;
    b[j].loopMask = 0;
  }
  if (n < 3) return 0;
  ArenaSide low = arena_low_side(a);
  BitSet inLoop = bitset_alloc(low, n);
  uint16_t* work = (uint16_t*)arena_alloc_low16(a, 2u * n + 2);
  int loops = 0;
  for (int bb = 0; bb < n; bb++) {
    for (int s = 0; s < b[bb].succCount; s++) {
      int h = b[bb].succ[s];
      if (h < 0 || !bitset_test(b[bb].dom, h)) continue;
      bitset_clear_all(inLoop);
      bitset_set(inLoop, h);
      bitset_set(inLoop, bb);
      int top = 0;
      if (bb != h) work[top++] = (uint16_t)bb;
      while (top > 0) {
        int x = work[--top];
        for (int k = 0; k < b[x].predCount; k++) {
          int pr = b[x].preds[k];
          if (!bitset_test(inLoop, pr)) {
            bitset_set(inLoop, pr);
            work[top++] = (uint16_t)pr;
          }
        }
      }
      for (int x = bitset_first_set(inLoop); x >= 0; x = bitset_next_set(inLoop, x)) {
        b[x].loopDepth++;
        if (loops < 32) b[x].loopMask |= 1u << loops;
      }
      loops++;
    }
  }
  return loops;
}

void register_occupancy(ScratchArena* a, const VxirRecord* p, int registerCount,
                        RegisterOccupancy* out, bool chains) {
  VxirScan scan = vxir_scan(p);
  out->blockCount = cfg_build(a, p, &out->blocks);
  liveness(a, p, out->blocks, out->blockCount);
  out->liveAfter = (uint32_t*)alloc_low(a, 4u * scan.records);
  out->freeRegs = (uint32_t*)alloc_low(a, 4u * scan.records);
  uint32_t all = 0;
  for (int r = 1; r < registerCount && r < 32; r++) all |= 1u << r;
  for (int j = 0; j < out->blockCount; j++) {
    const CfgBlock& blk = out->blocks[j];
    uint32_t cur = 0;
    for (int r = 0; r < 32 && r < (int)bitset_count(blk.liveOut); r++)
      if (bitset_test(blk.liveOut, r)) cur |= 1u << r;
    for (int i = blk.last; i >= blk.first; i--) {
      out->liveAfter[i] = cur;
      uint32_t used = 0;
      int d = vxir_dest(p[i]);
      if (d >= 0 && d < 32) {
        cur &= ~(1u << d);
        used |= 1u << d;
      }
      int src[3];
      int ns = vxir_sources(p[i], src);
      for (int s = 0; s < ns; s++)
        if (src[s] < 32) {
          cur |= 1u << src[s];
          used |= 1u << src[s];
        }
      used |= cur;
      out->freeRegs[i] = all & ~used;
    }
  }
  if (chains) reaching_defs(a, p, out->blocks, out->blockCount, RD_USE_DEF | RD_DEF_USE, &out->chains);
  else out->chains = DefChains{nullptr, nullptr, nullptr, nullptr};
}

}  // namespace spancc
