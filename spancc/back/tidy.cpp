// Tidying after allocation and the lowering after it. The allocator leaves every spilled value
// in a frame slot that is stored and reloaded around each use, and the two-address lowering
// adds a register move in front of most operations; both leave work that the registers at hand
// make unnecessary. The program here names only physical registers (at most 32), register 0
// being the frame base, and keeps the lowering's fixed registers: register 3 holds every
// variable shift count and byte stores come from registers 1-4.
//
// Every rewrite keeps the value that each record computes and stores, so the routine's
// results do not change:
// - keeping frame values: a register that holds a frame word the block loads again is not
//   overwritten where a free register can take the new value;
// - frame forwarding: a reload of a frame word that a register still holds becomes nothing
//   (the same register) or a register move (another one), and a move into a register that
//   holds the value already disappears;
// - dead slot stores: a store to a spill slot that no load can read before the slot is stored
//   again, or before the routine returns, is dropped (SpanParams words are left alone: what
//   the routine stores there is part of what it leaves behind);
// - copy coalescing: mov y, x where x dies renames x's value into y back to its definition, or
//   y's later uses to x; mov o, s; op o, o, c; mov c, o (o dying) becomes op c, c, s; and
//   a commutative op a, a, c whose c dies there becomes op c, c, a when that lets a frame
//   load become a memory operand or removes a later move back.
//
// Frame words are reached only through register 0 plus an immediate; stores through any
// other base never reach the frame (the frame is its own block of memory).
#include "spancc/back/tidy.h"

#include <cstring>

#include "spancc/analysis.h"
#include "spancc/back/compiler.h"
#include "spancc/span_frame.h"

namespace spancc {

namespace {

const unsigned kShiftCountReg = 3;

uint32_t bit(int r) { return r >= 0 && r < 32 ? 1u << r : 0; }

uint32_t use_mask(VxirRecord r) {
  int s[3];
  int n = vxir_sources(r, s);
  uint32_t m = 0;
  for (int q = 0; q < n; q++) m |= bit(s[q]);
  return m;
}
uint32_t def_mask(VxirRecord r) { return bit(vxir_dest(r)); }

bool is_reg_move(VxirRecord r) { return vxir_op(r) == VXIR_MOV && !vxir_is_imm(r); }
bool is_load(unsigned op) { return op >= VXIR_LBS && op <= VXIR_LD4; }

// Whether every register of the program is below 32 (physical).
bool physical_only(const VxirRecord* p, int nrec) {
  for (int i = 0; i < nrec; i++) {
    int s[3];
    int n = vxir_sources(p[i], s);
    for (int q = 0; q < n; q++)
      if (s[q] >= 32) return false;
    if (vxir_dest(p[i]) >= 32) return false;
  }
  return true;
}

// Blocks with the registers live after each record.
struct Flow {
  CfgBlock* blocks;
  int blockCount;
  uint32_t* liveAfter;
};

void flow(ScratchArena* a, const VxirRecord* p, int nrec, Flow* f) {
  f->blockCount = cfg_build(a, p, &f->blocks);
  const int nb = f->blockCount;
  CfgBlock* b = f->blocks;
  uint32_t* in = (uint32_t*)arena_alloc_low(a, 4u * nb);
  memset(in, 0, 4u * nb);
  f->liveAfter = (uint32_t*)arena_alloc_low(a, 4u * nrec);
  for (bool changed = true; changed;) {
    changed = false;
    for (int j = nb - 1; j >= 0; j--) {
      uint32_t live = 0;
      for (int s = 0; s < b[j].succCount; s++)
        if (b[j].succ[s] >= 0) live |= in[b[j].succ[s]];
      for (int i = b[j].last; i >= b[j].first; i--) {
        f->liveAfter[i] = live;
        live = (live & ~def_mask(p[i])) | use_mask(p[i]);
      }
      if (live != in[j]) {
        in[j] = live;
        changed = true;
      }
    }
  }
}

// Whether record r, after its registers were renamed, still meets the lowering's fixed
// registers.
bool fits_fixed_registers(VxirRecord r) {
  unsigned op = vxir_op(r);
  if ((op == VXIR_ASR || op == VXIR_LSL || op == VXIR_LSR) && !vxir_is_imm(r) && vxir_c(r) != kShiftCountReg)
    return false;
  if (op == VXIR_SB && (vxir_a(r) < 1 || vxir_a(r) > 4)) return false;
  return true;
}

// r with register x renamed to y wherever it occurs (sources and destination), or only in the
// destination.
VxirRecord renamed(VxirRecord r, unsigned x, unsigned y, bool destOnly = false) {
  int s[3];
  int n = vxir_sources(r, s);
  if (!destOnly)
    for (int q = 0; q < n; q++)
      if (s[q] == (int)x) vxir_set_source(&r, q, y);
  if (vxir_dest(r) == (int)x) vxir_set_dest(&r, y);
  return r;
}

VxirRecord nop() { return vxir_make(VXIR_NOP, 0, 0, 0); }

// mov y, x at k, x dying there: computes x's value in y from its definition on. The stretch
// from the definition to the move must not name y, and lies in k's block.
bool coalesce_backward(VxirRecord* p, int k, int first, uint32_t* liveAfter) {
  const unsigned y = vxir_a(p[k]), x = vxir_b(p[k]);
  int j = -1;
  bool destOnly = false;
  for (int i = k - 1; i >= first && j < 0; i--) {
    VxirRecord r = p[i];
    uint32_t u = use_mask(r), d = def_mask(r);
    if ((u | d) & bit((int)y)) return false;
    if (vxir_op(r) == VXIR_LABEL) return false;
    if (!(d & bit((int)x))) continue;
    if (!(u & bit((int)x))) {
      j = i;
    } else if (is_load(vxir_op(r)) || vxir_op(r) == VXIR_ADD) {
      // The address or addend keeps reading x; only the result moves to y (a lea for add).
      j = i;
      destOnly = true;
    }
  }
  if (j < 0) return false;
  VxirRecord next[64];
  if (k - j > 64) return false;
  for (int i = j; i < k; i++) {
    next[i - j] = renamed(p[i], x, y, i == j && destOnly);
    if (!fits_fixed_registers(next[i - j])) return false;
  }
  for (int i = j; i < k; i++) {
    p[i] = next[i - j];
    liveAfter[i] = (liveAfter[i] & ~bit((int)x)) | bit((int)y);
  }
  p[k] = nop();
  return true;
}

// Renames y to x from record k + 1 to where y dies, in k's block. That stretch must not name
// x, except as the destination of its last record. Returns the last record renamed, or -1
// (nothing changed).
int rename_forward(VxirRecord* p, int k, int last, uint32_t* liveAfter, unsigned y, unsigned x) {
  int e = -1;
  for (int i = k + 1; i <= last && e < 0; i++) {
    VxirRecord r = p[i];
    uint32_t u = use_mask(r), d = def_mask(r);
    bool dies = !(liveAfter[i] & bit((int)y));
    if (u & bit((int)x)) return -1;
    if ((d & bit((int)x)) && !dies) return -1;
    if (vxir_op(r) == VXIR_LABEL) return -1;
    if (dies) e = i;
  }
  if (e < 0 || e - k > 64) return -1;
  VxirRecord next[64];
  for (int i = k + 1; i <= e; i++) {
    next[i - k - 1] = renamed(p[i], y, x);
    if (!fits_fixed_registers(next[i - k - 1])) return -1;
  }
  for (int i = k + 1; i <= e; i++) p[i] = next[i - k - 1];
  for (int i = k; i < e; i++) liveAfter[i] = (liveAfter[i] & ~bit((int)y)) | bit((int)x);
  return e;
}

// mov y, x at k, x dying there: y's later uses read x instead.
bool coalesce_forward(VxirRecord* p, int k, int last, uint32_t* liveAfter) {
  const unsigned y = vxir_a(p[k]), x = vxir_b(p[k]);
  if (rename_forward(p, k, last, liveAfter, y, x) < 0) return false;
  p[k] = nop();
  return true;
}

// Whether some record stores frame word off (the emitter reads only the others as memory
// operands).
bool stored_word(const VxirRecord* p, uint32_t off) {
  for (int i = 0; vxir_op(p[i]) != VXIR_EOP; i++)
    if (is_frame_access(p[i], VXIR_SD) && vxir_imm(p[i]) == off) return true;
  return false;
}

// op a, a, c (or op a, c, a) at k, commutative, c dying there: computed as op c, c, a with
// a's later uses reading c, when that lets the emitter read a's frame load as a memory
// operand (a was just loaded, for this operation alone, from a frame word the routine never
// stores), removes a later mov c, a, or keeps in a the frame word it was loaded from for a
// later reload of it.
// subr a, a, c (a = c - a) likewise becomes sub c, c, a, which is always shorter.
bool swap_commutative(VxirRecord* p, int k, int first, int last, uint32_t* liveAfter) {
  VxirRecord r = p[k];
  unsigned op = vxir_op(r);
  const unsigned f = vxir_flags[op];
  // c = a - c (subr, a neg and an add) is a = a - c reversed: one instruction less.
  const bool reverses = op == VXIR_SUBR;
  if (vxir_is_imm(r) || !((f & VXIR_F_COMMUTES) || reverses) || vxir_operand_count(op) != 3 ||
      (f & (VXIR_F_MEMORY | VXIR_F_CONTROL)))
    return false;
  const unsigned a = vxir_a(r);
  // op a, b, a is op a, a, b when op commutes (the interpolant steps at a span's start:
  // base + step with the base dying).
  // Only right after a's frame load, the one case that pays, so that the other records cost
  // no search.
  const bool mirrored = (f & VXIR_F_COMMUTES) && vxir_c(r) == a && vxir_b(r) != a && k > first &&
                        is_frame_access(p[k - 1], VXIR_LD) && vxir_a(p[k - 1]) == a;
  if ((f & VXIR_F_COMMUTES) && vxir_c(r) == a && !mirrored) return false;
  const unsigned c = mirrored ? vxir_b(r) : vxir_c(r);
  if ((!mirrored && vxir_b(r) != a) || c == a || a == 0 || c == 0 || (liveAfter[k] & bit((int)c))) return false;
  const unsigned to = reverses ? (unsigned)VXIR_SUB : op;
  // The frame word that a holds, when its latest definition loaded it.
  int64_t word = -1;
  bool usedSince = false, loaded = false;
  for (int i = k - 1; i >= first; i--) {
    if (def_mask(p[i]) & bit((int)a)) {
      if (is_frame_access(p[i], VXIR_LD)) word = vxir_imm(p[i]);
      for (int m = i + 1; m < k && word >= 0; m++)
        if (is_frame_access(p[m], VXIR_SD) && vxir_imm(p[m]) == word) word = -1;
      break;
    }
    if (use_mask(p[i]) & bit((int)a)) usedSince = true;
  }
  loaded = word >= 0 && !usedSince && !stored_word(p, (uint32_t)word);
  if (mirrored) {
    // Only for the memory operand, and not when c, loaded for this operation alone, is one
    // already (add a, c reads c's word): the two would take turns. A word the routine stores
    // is never read as a memory operand, so c's load of such a word stays a load either way.
    if (!loaded) return false;
    for (int i = k - 1; i >= first; i--) {
      if (def_mask(p[i]) & bit((int)c)) {
        if (is_frame_access(p[i], VXIR_LD) && !stored_word(p, (uint32_t)vxir_imm(p[i]))) return false;
        break;
      }
      if (use_mask(p[i]) & bit((int)c)) break;
    }
  }
  bool moveBack = false;
  for (int i = k + 1; i <= last; i++) {
    if (!((use_mask(p[i]) | def_mask(p[i])) & (bit((int)a) | bit((int)c)))) continue;
    moveBack = is_reg_move(p[i]) && vxir_a(p[i]) == c && vxir_b(p[i]) == a && !(liveAfter[i] & bit((int)a));
    break;
  }
  if (!loaded && !moveBack && word < 0 && !reverses) return false;
  // The rename touches at most 65 records from k on; keep them to undo it.
  VxirRecord keptRecords[66];
  uint32_t keptLive[66];
  const int n = last - k + 1 < 66 ? last - k + 1 : 66;
  memcpy(keptRecords, p + k, 8u * n);
  memcpy(keptLive, liveAfter + k, 4u * n);
  int e = rename_forward(p, k, last, liveAfter, a, c);
  if (e < 0) return false;
  // Otherwise a keeps its word for a later reload of it, which then finds it in a.
  bool reloaded = false;
  for (int i = e + 1; i <= last && word >= 0 && !loaded && !moveBack; i++) {
    if (is_frame_access(p[i], VXIR_LD) && vxir_imm(p[i]) == word) {
      reloaded = true;
      break;
    }
    if (is_frame_access(p[i], VXIR_SD) && vxir_imm(p[i]) == word) break;
    // Another frame load into a may move to a free register (tidy_keep_frame_values).
    if ((def_mask(p[i]) & bit((int)a)) && !is_frame_access(p[i], VXIR_LD)) break;
  }
  if (!loaded && !moveBack && !reloaded && !reverses) {
    memcpy(p + k, keptRecords, 8u * n);
    memcpy(liveAfter + k, keptLive, 4u * n);
    return false;
  }
  p[k] = vxir_make(to, c, c, a);
  return true;
}

// mov o, s; op o, o, c; mov c, o with o dying at the last move: c = s op c, computed in c.
bool reverse_operands(VxirRecord* p, int k, uint32_t* liveAfter) {
  VxirRecord m1 = p[k], r = p[k + 1], m2 = p[k + 2];
  if (!is_reg_move(m1) || !is_reg_move(m2) || vxir_is_imm(r)) return false;
  const unsigned o = vxir_a(m1), s = vxir_b(m1), op = vxir_op(r), c = vxir_c(r);
  if (vxir_a(r) != o || vxir_b(r) != o || vxir_a(m2) != c || vxir_b(m2) != o) return false;
  if (o == s || o == c || s == c || c == 0 || s == 0) return false;
  if (liveAfter[k + 2] & bit((int)o)) return false;
  unsigned to;
  if (op == VXIR_SUB) to = VXIR_SUBR;
  else if (op == VXIR_SUBR) to = VXIR_SUB;
  else if ((vxir_flags[op] & VXIR_F_COMMUTES) && vxir_operand_count(op) == 3 && !(vxir_flags[op] & VXIR_F_MEMORY) &&
           !(vxir_flags[op] & VXIR_F_CONTROL))
    to = op;
  else
    return false;
  p[k] = nop();
  p[k + 1] = vxir_make(to, c, c, s);
  p[k + 2] = nop();
  uint32_t after = liveAfter[k + 2];
  liveAfter[k + 1] = after;
  liveAfter[k] = after | bit((int)c) | bit((int)s);
  return true;
}

// A frame load narrowed by the shifts and masks applied to it: the value of a load of width
// bytes at offset from the frame base, zero-extended or, with sign, sign-extended. The frame
// is little-endian memory, so bits 8k and up of a word are the bytes from offset + k on.
struct NarrowLoad {
  uint32_t offset;
  unsigned width;   // 1, 2 or 4 bytes; 3 between two steps
  bool sign;
};

// The load that gives what op (an immediate shift or mask) makes of the value l; false when
// no single load gives it.
bool narrowed(NarrowLoad l, unsigned op, uint32_t v, NarrowLoad* out) {
  if (op == VXIR_AND && (v == 0xFF || v == 0xFFFF)) {
    const unsigned w = v == 0xFF ? 1 : 2;
    if (l.width <= w) {
      if (l.sign) return false;   // a sign-extended byte masked to 16 bits keeps its sign bits
      *out = l;
      return true;
    }
    *out = {l.offset, w, false};
    return true;
  }
  if ((op != VXIR_LSR && op != VXIR_ASR) || v == 0 || v % 8 || v >= 8 * l.width) return false;
  // Three bytes are no load, but a mask after the shift may make one.
  const unsigned k = v / 8, w = l.width - k;
  // A logical shift of a sign-extended narrow value brings the sign bits down; an arithmetic
  // shift of a zero-extended narrow value is a logical one.
  const bool sign = op == VXIR_ASR && (l.sign || l.width == 4);
  if (op == VXIR_LSR && l.sign) return false;
  *out = {l.offset + k, w, sign};
  return true;
}

unsigned load_op(NarrowLoad l) {
  if (l.width == 4) return VXIR_LD;
  if (l.width == 2) return l.sign ? VXIR_LWS : VXIR_LWU;
  return l.sign ? VXIR_LBS : VXIR_LBU;
}

// Whether record r may write frame bytes offset to offset + 3: a store through the frame base
// at a computed place or at an immediate offset that overlaps them.
// Bytes written by a store with an immediate offset (sb, sw / sw2, sd / sd4).
unsigned store_bytes(unsigned op) { return op == VXIR_SB ? 1 : op == VXIR_SW || op == VXIR_SW2 ? 2 : 4; }

bool may_store_frame_word(VxirRecord r, uint32_t offset) {
  const unsigned op = vxir_op(r);
  if (op < VXIR_SB || op > VXIR_SD4) return false;
  if (op >= VXIR_FILLB) return true;
  if (vxir_b(r) != 0) return false;   // other bases never reach the frame
  if (!vxir_is_imm(r)) return true;
  const unsigned size = store_bytes(op);
  const uint32_t at = vxir_imm(r) * vxir_scale(op);
  return at < offset + 4 && offset < at + size;
}

// Whether a narrower load of l may take the place of the whole word's. One that starts inside
// a word the routine stores (an interpolant's slot, stored every pixel) cannot take its value
// from the store still on its way to memory and waits for it; measured on the pixel loops,
// that costs more than the shift or mask it saves. Such words keep their whole-word loads
// unless the narrow load starts at the word.
bool narrow_load_pays(const VxirRecord* p, NarrowLoad l) {
  if (l.offset % 4 == 0) return true;
  for (int i = 0; vxir_op(p[i]) != VXIR_EOP; i++)
    if (may_store_frame_word(p[i], l.offset & ~3u)) return false;
  return true;
}

// The frame bytes that load record r reads as a NarrowLoad: a load through the frame base at
// an immediate offset; false for any other record.
bool frame_load_of(VxirRecord r, NarrowLoad* out) {
  const unsigned op = vxir_op(r);
  if (!is_load(op) || op == VXIR_LW2S || op == VXIR_LW2U || !vxir_is_imm(r) || vxir_b(r) != 0) return false;
  const uint32_t at = vxir_imm(r) * vxir_scale(op);
  if (op == VXIR_LD || op == VXIR_LD4) *out = {at, 4, false};
  else if (op == VXIR_LWS || op == VXIR_LWU) *out = {at, 2, op == VXIR_LWS};
  else *out = {at, 1, op == VXIR_LBS};
  return true;
}

// Whether the bytes of l overlap the word at offset.
bool overlaps(NarrowLoad l, uint32_t offset) { return l.offset < offset + 4 && offset < l.offset + l.width; }


}  // namespace

bool tidy_forward_frame(ScratchArena* a, VxirRecord* p) {
  ArenaScope keep(a);
  CfgBlock* b;
  const int nb = cfg_build(a, p, &b);
  bool changed = false;
  // Value numbers: registers with the same number hold the same value, and a frame word
  // (offset / 4, below kWords) holds the value of its number while its generation is the
  // current one.
  const uint32_t kWords = 1024;
  uint32_t* wordValue = (uint32_t*)arena_alloc_low(a, 4 * kWords);
  uint32_t* wordGen = (uint32_t*)arena_alloc_low(a, 4 * kWords);
  memset(wordGen, 0, 4 * kWords);
  uint32_t value[32];
  uint32_t fresh = 0, gen = 0;
  auto word = [&](VxirRecord r) -> int {
    uint32_t off = vxir_imm(r);
    return off % 4 == 0 && off / 4 < kWords ? (int)(off / 4) : -1;
  };
  for (int j = 0; j < nb; j++) {
    // The state flows on only into a fall-through block that has no other way in.
    bool inherits = j > 0 && b[j].predCount == 1 && b[j].preds[0] == j - 1 &&
                    vxir_op(p[b[j - 1].last]) != VXIR_BRA && b[j - 1].succ[0] == j;
    if (!inherits) {
      gen++;
      for (int r = 0; r < 32; r++) value[r] = fresh++;
    }
    for (int i = b[j].first; i <= b[j].last; i++) {
      VxirRecord r = p[i];
      unsigned op = vxir_op(r);
      if (is_frame_access(r, VXIR_LD)) {
        const unsigned d = vxir_a(r);
        const int w = word(r);
        if (w < 0) {
          value[d] = fresh++;
          continue;
        }
        if (wordGen[w] == gen) {
          const uint32_t v = wordValue[w];
          if (value[d] == v) {
            p[i] = nop();   // the register holds the word already
            changed = true;
            continue;
          }
          int h = -1;
          for (int x = 1; x < 32 && h < 0; x++)
            if (value[x] == v) h = x;
          if (h > 0) {
            p[i] = vxir_make(VXIR_MOV, d, (unsigned)h, 0);
            changed = true;
          }
          value[d] = v;
          continue;
        }
        value[d] = fresh++;
        wordValue[w] = value[d];
        wordGen[w] = gen;
        continue;
      }
      if (is_frame_access(r, VXIR_SD)) {
        const int w = word(r);
        if (w >= 0) {
          wordValue[w] = value[vxir_a(r)];
          wordGen[w] = gen;
        } else {
          gen++;   // a word beyond the table: forget them all, to be safe
        }
        continue;
      }
      if (vxir_writes_memory(op) && vxir_b(r) == 0)
        gen++;   // a store into the frame at a computed place
      int d = vxir_dest(r);
      if (d < 0) continue;
      if (is_reg_move(r)) {
        unsigned src = vxir_b(r);
        if (value[d] == value[src]) {
          p[i] = nop();   // the destination holds that value already
          changed = true;
          continue;
        }
        value[d] = value[src];
      } else {
        value[d] = fresh++;
      }
    }
  }
  if (changed) vxir_compact(p);
  return changed;
}

bool tidy_dead_slot_stores(ScratchArena* a, VxirRecord* p, uint32_t slotBase) {
  ArenaScope keep(a);
  // Slot words tracked: up to 255 from slotBase on; stores beyond are kept. The last bit is
  // the frame's scratch word, where the lowering saves a register it borrows: a restore that
  // the tidying found unnecessary leaves its save unread, like a slot store.
  const int W = 8;
  const int kScratchBit = 32 * W - 1;
  auto word_of = [&](VxirRecord r) -> int {
    uint32_t off = vxir_imm(r);
    if (off == SPAN_FRAME_SCRATCH) return kScratchBit;
    if (off < slotBase || (off - slotBase) % 4 || (off - slotBase) / 4 >= (uint32_t)kScratchBit) return -1;
    return (int)((off - slotBase) / 4);
  };
  CfgBlock* b;
  const int nb = cfg_build(a, p, &b);
  uint32_t* in = (uint32_t*)arena_alloc_low(a, 4u * W * nb);
  memset(in, 0, 4u * W * nb);
  // Walks block j backwards from its live-out; with remove set, drops the dead stores.
  auto walk = [&](int j, uint32_t* live, bool remove) {
    bool any = false;
    for (int i = b[j].last; i >= b[j].first; i--) {
      VxirRecord r = p[i];
      unsigned op = vxir_op(r);
      if (is_frame_access(r, VXIR_SD)) {
        int w = word_of(r);
        if (w < 0) continue;
        if (!(live[w >> 5] >> (w & 31) & 1)) {
          if (remove) {
            p[i] = nop();
            any = true;
          }
        }
        live[w >> 5] &= ~(1u << (w & 31));
      } else if (is_frame_access(r, VXIR_LD)) {
        int w = word_of(r);
        if (w >= 0) live[w >> 5] |= 1u << (w & 31);
      } else if (NarrowLoad l; frame_load_of(r, &l)) {
        // A byte or half of a word: that word is read.
        VxirRecord whole = vxir_make_imm(VXIR_LD, 0, 0, l.offset & ~3u);
        int w = word_of(whole);
        if (w >= 0) live[w >> 5] |= 1u << (w & 31);
      } else if (op != VXIR_NOP && (vxir_flags[op] & VXIR_F_MEMORY) && vxir_b(r) == 0) {
        for (int q = 0; q < W; q++) live[q] = ~0u;   // a frame access at a computed place
      }
    }
    return any;
  };
  uint32_t live[W];
  auto live_out = [&](int j) {
    memset(live, 0, sizeof live);
    for (int s = 0; s < b[j].succCount; s++)
      if (b[j].succ[s] >= 0)
        for (int q = 0; q < W; q++) live[q] |= in[W * b[j].succ[s] + q];
  };
  for (bool changed = true; changed;) {
    changed = false;
    for (int j = nb - 1; j >= 0; j--) {
      live_out(j);
      walk(j, live, false);
      if (memcmp(live, in + W * j, sizeof live)) {
        memcpy(in + W * j, live, sizeof live);
        changed = true;
      }
    }
  }
  bool removed = false;
  for (int j = 0; j < nb; j++) {
    live_out(j);
    removed |= walk(j, live, true);
  }
  if (removed) vxir_compact(p);
  return removed;
}

bool tidy_coalesce_copies(ScratchArena* a, VxirRecord* p) {
  bool changed = false;
  {
    ArenaScope keep(a);
    const int nrec = program_records(p);
      Flow f;
    flow(a, p, nrec, &f);
    for (int j = 0; j < f.blockCount; j++) {
      const int first = f.blocks[j].first, last = f.blocks[j].last;
      for (int k = first; k <= last; k++) {
        if (k + 2 <= last && reverse_operands(p, k, f.liveAfter)) {
          changed = true;
          continue;
        }
        // A register result that nothing reads (the lowering's restore of a borrowed
        // register, often) goes first, so that it hides no copy.
        int d = vxir_dest(p[k]);
        if (d > 0 && vxir_op(p[k]) <= VXIR_LD4 && vxir_op(p[k]) != VXIR_NOP && !(f.liveAfter[k] & bit(d))) {
          p[k] = nop();
          changed = true;
          continue;
        }
        if (swap_commutative(p, k, first, last, f.liveAfter)) {
          changed = true;
          continue;
        }
        VxirRecord r = p[k];
        if (!is_reg_move(r)) continue;
        const unsigned y = vxir_a(r), x = vxir_b(r);
        if (x == y || x == 0 || y == 0 || (f.liveAfter[k] & bit((int)x))) continue;
        if (coalesce_backward(p, k, first, f.liveAfter) || coalesce_forward(p, k, last, f.liveAfter))
          changed = true;
      }
    }
  }
  if (changed) vxir_compact(p);
  return changed;
}

bool tidy_keep_frame_values(ScratchArena* a, VxirRecord* p, int registerCount) {
  bool changed = false;
  ArenaScope keep(a);
  const int nrec = program_records(p);
  Flow f;
  flow(a, p, nrec, &f);
  CfgBlock* b = f.blocks;
  for (int j = 0; j < f.blockCount; j++) {
    const int first = b[j].first, last = b[j].last;
    // The reload may come in the fall-through blocks that have no other way in, where the
    // forwarding follows the frame words too.
    int reach = last;
    for (int n = j + 1; n < f.blockCount && b[n].predCount == 1 && b[n].preds[0] == n - 1 &&
                        vxir_op(p[b[n - 1].last]) != VXIR_BRA && b[n - 1].succ[0] == n;
         n++)
      reach = b[n].last;
    for (int i = first + 1; i <= last; i++) {
      // A definition of r that does not read it, or a load with r in its address: the new
      // value can live elsewhere.
      const int dest = vxir_dest(p[i]);
      if (dest <= 0) continue;
      const bool addressOnly = is_load(vxir_op(p[i])) && (use_mask(p[i]) & bit(dest));
      if ((use_mask(p[i]) & bit(dest)) && !addressOnly) continue;
      const unsigned r = (unsigned)dest;
      // The frame words that r holds here: those it was stored to since its latest
      // definition, and the word that definition loaded, when no other store to them came
      // since.
      int64_t held[4];
      int nheld = 0;
      int from = -1;
      for (int k = i - 1; k >= first && from < 0; k--) {
        if (is_frame_access(p[k], VXIR_SD) && vxir_a(p[k]) == r && nheld < 3) {
          held[nheld++] = vxir_imm(p[k]);
        } else if (def_mask(p[k]) & bit((int)r)) {
          if (is_frame_access(p[k], VXIR_LD)) held[nheld++] = vxir_imm(p[k]);
          from = k;
        }
      }
      if (from < 0) continue;
      for (int q = 0; q < nheld; q++)
        for (int m = from + 1; m < i; m++)
          if (is_frame_access(p[m], VXIR_SD) && vxir_imm(p[m]) == held[q] && vxir_a(p[m]) != r) held[q] = -1;
      if (is_frame_access(p[i], VXIR_LD))
        for (int q = 0; q < nheld; q++)
          if (held[q] == vxir_imm(p[i])) held[q] = -1;   // reloading what it holds: forwarding's work
      // The new value's stretch: from i to where r dies.
      int e = -1;
      for (int k = i; k <= last && e < 0; k++)
        if (!(f.liveAfter[k] & bit((int)r))) e = k;
      if (e < 0) continue;
      // A later reload of one of them, with r untouched between the stretch and it.
      int again = -1;
      for (int k = e + 1; k <= reach && again < 0; k++) {
        bool stop = def_mask(p[k]) & bit((int)r);
        for (int q = 0; q < nheld; q++) {
          if (held[q] < 0) continue;
          if (is_frame_access(p[k], VXIR_LD) && vxir_imm(p[k]) == held[q]) again = k;
          else if (is_frame_access(p[k], VXIR_SD) && vxir_imm(p[k]) == held[q]) held[q] = -1;
        }
        if (stop && again < 0) break;
      }
      if (again < 0) continue;
      // A register free over the whole stretch and named nowhere in it.
      uint32_t busy = 1u | bit((int)r) | f.liveAfter[i - 1];
      for (int k = i; k <= e; k++) busy |= f.liveAfter[k] | use_mask(p[k]) | def_mask(p[k]);
      unsigned g = 0;
      for (int x = 1; x < registerCount && x < 32 && !g; x++)
        if (!(busy & bit(x))) g = (unsigned)x;
      if (!g || e - i > 63) continue;
      VxirRecord next[64];
      bool fits = true;
      for (int k = i; k <= e && fits; k++) {
        next[k - i] = renamed(p[k], r, g, k == i && addressOnly);
        fits = fits_fixed_registers(next[k - i]);
      }
      if (!fits) continue;
      for (int k = i; k <= e; k++) {
        p[k] = next[k - i];
        f.liveAfter[k] = (f.liveAfter[k] & ~bit((int)r)) | bit((int)g);
      }
      // r keeps w from before i on, up to the reload.
      for (int k = i - 1; k < again; k++) f.liveAfter[k] |= bit((int)r);
      changed = true;
    }
  }
  return changed;
}


// The redirection over the given blocks of p.
static bool redirect_in_blocks(VxirRecord* p, const CfgBlock* b, int nb, uint32_t slotBase) {
  bool changed = false;
  // Per register, the frame load whose value it holds; per spill slot stored in the block (up
  // to kSlots of them), the frame load whose value the slot holds.
  const int kSlots = 16;
  struct Alias {
    uint32_t slot;
    NarrowLoad from;
  };
  for (int j = 0; j < nb; j++) {
    NarrowLoad held[32];
    bool holds[32] = {};
    Alias alias[kSlots];
    int count = 0;
    // Forgets every value read from the bytes of the word at offset, and that word's alias.
    auto store_to = [&](uint32_t offset) {
      for (int r = 0; r < 32; r++)
        if (holds[r] && overlaps(held[r], offset)) holds[r] = false;
      for (int q = 0; q < count;)
        if (alias[q].slot == offset || overlaps(alias[q].from, offset)) alias[q] = alias[--count];
        else q++;
    };
    for (int i = b[j].first; i <= b[j].last; i++) {
      VxirRecord r = p[i];
      const unsigned op = vxir_op(r);
      NarrowLoad l;
      if (frame_load_of(r, &l)) {
        const unsigned d = vxir_a(r);
        if (op == VXIR_LD && l.offset >= slotBase) {
          for (int q = 0; q < count; q++)
            if (alias[q].slot == l.offset && narrow_load_pays(p, alias[q].from)) {
              l = alias[q].from;
              p[i] = vxir_make_imm(load_op(l), d, 0, l.offset);
              changed = true;
              break;
            }
        }
        if (d < 32) {
          held[d] = l;
          holds[d] = true;
        }
        continue;
      }
      if (op >= VXIR_SB && op <= VXIR_FILLD && (op >= VXIR_FILLB || vxir_b(r) == 0)) {
        if (op >= VXIR_FILLB || !vxir_is_imm(r)) {
          // A store into the frame at a computed place: forget everything.
          for (int x = 0; x < 32; x++) holds[x] = false;
          count = 0;
          continue;
        }
        const uint32_t at = vxir_imm(r) * vxir_scale(op), size = store_bytes(op);
        for (uint32_t w = at & ~3u; w < at + size; w += 4) store_to(w);
        const unsigned x = vxir_a(r);
        if (op == VXIR_SD && at >= slotBase && at % 4 == 0 && x < 32 && holds[x] && !overlaps(held[x], at) &&
            count < kSlots)
          alias[count++] = {at, held[x]};
        continue;
      }
      const int d = vxir_dest(r);
      if (d < 0 || d >= 32) continue;
      if (is_reg_move(r) && vxir_b(r) < 32) {
        holds[d] = holds[vxir_b(r)];
        held[d] = held[vxir_b(r)];
      } else {
        holds[d] = false;
      }
    }
  }
  return changed;
}

// The narrowing over the given blocks of p; the loads and steps it replaces become nop.
static bool narrow_in_blocks(VxirRecord* p, const CfgBlock* b, int nb) {
  // Whether x's value after record k is dead: written before any read in the rest of the
  // block, or the routine ends first (without liveness, a value that reaches another block
  // counts as read).
  auto dead_after = [&](int k, int last, unsigned x) {
    for (int m = k + 1; m <= last; m++) {
      if (vxir_op(p[m]) == VXIR_EOP) return true;
      if (use_mask(p[m]) & bit((int)x)) return false;
      if (def_mask(p[m]) & bit((int)x)) return true;
    }
    return false;
  };
  bool changed = false;
  for (int j = 0; j < nb; j++) {
    const int first = b[j].first, last = b[j].last;
    for (int i = first; i < last; i++) {
      if (!is_frame_access(p[i], VXIR_LD)) continue;
      const unsigned x = vxir_a(p[i]);
      if (x == 0) continue;
      NarrowLoad l = {vxir_imm(p[i]), 4, false};
      // The shifts and masks that read the loaded value, each the only reader of the one
      // before; the last may leave its result in another register when x dies there.
      int chain[4], length = 0, end = -1;
      unsigned dest = x;
      // The longest start of the chain whose value one load gives.
      int loadable = 0;
      NarrowLoad best = l;
      unsigned bestDest = x;
      for (int k = i + 1; k <= last && end < 0; k++) {
        VxirRecord r = p[k];
        if (may_store_frame_word(r, vxir_imm(p[i]))) break;
        const bool reads = use_mask(r) & bit((int)x), writes = def_mask(r) & bit((int)x);
        if (!reads) {
          if (writes || vxir_op(r) == VXIR_LABEL) break;
          continue;
        }
        NarrowLoad n;
        if (!vxir_is_imm(r) || vxir_b(r) != x || length == 4 || !narrowed(l, vxir_op(r), vxir_imm(r), &n)) break;
        const unsigned d = vxir_a(r);
        if (d != x && !dead_after(k, last, x)) break;
        l = n;
        chain[length++] = k;
        if (d != x) {
          dest = d;
          end = k;
        }
        if (l.width != 3) {
          loadable = length;
          best = l;
          bestDest = dest;
        }
      }
      if (loadable == 0 || !narrow_load_pays(p, best)) continue;
      // The load gives the value the last step of that start left; the steps after it, if
      // any, and the record that stopped the walk read it as they read that step's result.
      const int at = chain[loadable - 1];
      for (int q = 0; q < loadable - 1; q++) p[chain[q]] = nop();
      p[i] = nop();
      p[at] = vxir_make_imm(load_op(best), bestDest, 0, best.offset);
      changed = true;
      i = at;
    }
  }
  return changed;
}

bool tidy_after_allocation(ScratchArena* a, VxirRecord* p, uint32_t slotBase, int registerCount) {
  if (!physical_only(p, program_records(p))) return false;
  bool any = false;
  for (int round = 0; round < 4; round++) {
    bool changed = tidy_keep_frame_values(a, p, registerCount);
    changed |= tidy_forward_frame(a, p);
    changed |= tidy_dead_slot_stores(a, p, slotBase);
    changed |= tidy_coalesce_copies(a, p);
    if (!changed) break;
    any = true;
  }
  // Last, as the passes above follow whole-word frame loads only; the slot stores whose
  // every reload the redirection took then go.
  // The two walk the same blocks: the narrowing leaves nop in place of what it replaces.
  bool narrowed, redirected;
  {
    ArenaScope keep(a);
    CfgBlock* b;
    const int nb = cfg_build(a, p, &b);
    narrowed = narrow_in_blocks(p, b, nb);
    redirected = redirect_in_blocks(p, b, nb, slotBase);
  }
  if (narrowed) vxir_compact(p);
  if (redirected) tidy_dead_slot_stores(a, p, slotBase);
  return any || narrowed || redirected;
}

}  // namespace spancc
