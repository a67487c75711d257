// The 32-bit x86 target: register convention (the stack pointer is the span-frame base), the
// lowerings that fit intermediate code to two-address and fixed-register instructions, and a
// two-pass emitter with backward short branches, memory-operand folding, constants in the
// frame header and elision of compares whose flags are already set.
#include <cstring>

#include "spancc/back/compiler.h"
#include "spancc/span_frame.h"

namespace {

int records_of(const VxirRecord* p) { return program_records(p); }

bool x86_immediate_ok(VxirRecord) { return true; }
void x86_call(void (*f)(void*), void* arg) { f(arg); }
void x86_flush(void*, uint32_t) {}
int x86_probe() { return 1; }

// Physical register i of the intermediate code is x86 register kEncoding[i].
const uint8_t kEncoding[8] = {4, 0, 3, 1, 2, 6, 7, 5};
enum : unsigned { EAX = 0, ECX = 1, EDX = 2, EBX = 3, ESP = 4, EBP = 5, ESI = 6, EDI = 7 };
const unsigned kShiftCountReg = 3;   // physical register holding variable shift counts (ecx)

// ---- lowering before allocation ----------------------------------------------------------

VxirRecord* lower_before(ScratchArena* a, const VxirRecord* in) {
  VxirScan scan = vxir_scan(in);
  const unsigned t = (unsigned)scan.registers;
  VxirRecord* out = (VxirRecord*)arena_alloc_low(a, 0);
  int n = 0;
  auto put = [&](VxirRecord r) {
    arena_alloc_low(a, 8);
    out[n++] = r;
  };
  for (int i = 0; i < scan.records; i++) {
    VxirRecord r = in[i];
    unsigned op = vxir_op(r);
    if ((op == VXIR_ASR || op == VXIR_LSL || op == VXIR_LSR) && !vxir_is_imm(r) &&
        vxir_c(r) != kShiftCountReg) {
      put(vxir_make(VXIR_MOV, t, kShiftCountReg, 0));
      put(vxir_make(VXIR_MOV, kShiftCountReg, vxir_c(r), 0));
      put(vxir_make(op, vxir_a(r), vxir_b(r), kShiftCountReg));
      put(vxir_make(VXIR_MOV, kShiftCountReg, t, 0));
    } else if (op == VXIR_BIC && !vxir_is_imm(r)) {
      put(vxir_make(VXIR_MOVN, t, vxir_c(r), 0));
      put(vxir_make(VXIR_AND, vxir_a(r), vxir_b(r), t));
    } else if (op == VXIR_BIC) {
      put(vxir_make_imm(VXIR_AND, vxir_a(r), vxir_b(r), ~vxir_imm(r)));
    } else {
      put(r);
    }
  }
  return out;
}

// ---- lowering after allocation -----------------------------------------------------------

VxirRecord* lower_after(ScratchArena* a, const VxirRecord* in, const RegisterOccupancy* occ) {
  int nrec = records_of(in);
  VxirRecord* out = (VxirRecord*)arena_alloc_low(a, 0);
  int n = 0;
  auto put = [&](VxirRecord r) {
    arena_alloc_low(a, 8);
    out[n++] = r;
  };
  auto save = [&](unsigned g) { put(vxir_make_imm(VXIR_SD, g, 0, SPAN_FRAME_SCRATCH)); };
  auto restore = [&](unsigned g) { put(vxir_make_imm(VXIR_LD, g, 0, SPAN_FRAME_SCRATCH)); };
  for (int i = 0; i < nrec; i++) {
    VxirRecord r = in[i];
    unsigned op = vxir_op(r), f = vxir_flags[op];
    unsigned A = vxir_a(r), B = vxir_b(r), C = vxir_c(r);
    bool imm = vxir_is_imm(r);
    if (f & VXIR_F_MEMORY) {
      if (op == VXIR_SB && (A < 1 || A > 4)) {
        uint32_t named = 1u << A | 1u << B | (imm ? 0 : 1u << C);
        unsigned g = 0;
        for (unsigned x = 1; x <= 4 && !g; x++)
          if (!(named >> x & 1) && (occ->freeRegs[i] >> x & 1)) g = x;
        bool saved = false;
        if (!g) {
          for (unsigned x = 1; x <= 4 && !g; x++)
            if (!(named >> x & 1)) g = x;
          saved = true;
          save(g);
        }
        put(vxir_make(VXIR_MOV, g, A, 0));
        VxirRecord st = r;
        vxir_set_a(&st, g);
        put(st);
        if (saved) restore(g);
        continue;
      }
      put(r);
      continue;
    }
    if (op == VXIR_ADD) {
      put(r);
      continue;
    }
    if (op == VXIR_SUB && imm) {
      put(vxir_make_imm(VXIR_ADD, A, B, (uint32_t)(-(int32_t)vxir_imm(r))));
      continue;
    }
    if ((f & VXIR_F_OPERANDS) != 3 || (f & VXIR_F_CONTROL)) {
      put(r);
      continue;
    }
    if (imm) {
      uint32_t v = vxir_imm(r);
      if ((op == VXIR_LSL && v >= 1 && v <= 3) || A == B) {
        put(r);
      } else {
        put(vxir_make(VXIR_MOV, A, B, 0));
        put(vxir_make_imm(op, A, A, v));
      }
      continue;
    }
    if (A == B) {
      put(r);
    } else if (A != C) {
      put(vxir_make(VXIR_MOV, A, B, 0));
      put(vxir_make(op, A, A, C));
    } else if (f & VXIR_F_COMMUTES) {
      put(vxir_make(op, A, A, B));
    } else {
      unsigned o = 0;
      for (unsigned x = 1; x < 8 && !o; x++)
        if (x != A && x != B && (occ->freeRegs[i] >> x & 1)) o = x;
      bool saved = false;
      if (!o) {
        for (unsigned x = 1; x < 8 && !o; x++)
          if (x != A && x != B) o = x;
        saved = true;
        save(o);
      }
      put(vxir_make(VXIR_MOV, o, B, 0));
      put(vxir_make(op, o, o, C));
      put(vxir_make(VXIR_MOV, A, o, 0));
      if (saved) restore(o);
    }
  }
  return out;
}

// ---- emitter -----------------------------------------------------------------------------

// Conditional-move condition bytes (0F 4x) by comparison, preceded by neg and not.
const char kCmovTable[] = "\xF7\x03\xF7\x02"
                          "DMCOGNFLBE";
enum { CM_NEG = 0, CM_NOT = 2, CM_BASE = 4, CM_L = 7, CM_B = 8, CM_G = 3, CM_A = 4 };

struct JumpCode {
  uint8_t shortOp, nearOp;
};
// By operation - VXIR_BRA.
const JumpCode kJumps[13] = {
    {0xEB, 0xE9}, {0x75, 0x85}, {0x74, 0x84}, {0x7D, 0x8D}, {0x73, 0x83}, {0x7F, 0x8F}, {0x77, 0x87},
    {0x7E, 0x8E}, {0x76, 0x86}, {0x7C, 0x8C}, {0x72, 0x82}, {0x74, 0x84}, {0x75, 0x85},
};

bool fits8(int32_t v) { return v >= -128 && v <= 127; }

struct Emitter {
  ScratchArena* a;
  uint8_t* code;
  uint32_t pos = 0, reserved = 0;
  bool failed = false;
  int32_t* labels;      // offset from the end of the prologue, -1 until placed
  uint8_t* placedIn;    // pass in which the label was last placed
  uint32_t consts[SPAN_FRAME_CONSTANT_COUNT];
  int nconst = 0;
  int pass = 0;
  uint32_t bodyStart = 0;
  int trackReg = -1;
  bool trackValid = false, trackFresh = false;

  void byte(uint8_t b) {
    if (pos + 64 > reserved) {
      arena_alloc_low(a, 128);
      reserved += 128;
      if (a->low > a->high) failed = true;
    }
    if (failed) return;
    code[pos++] = b;
  }
  void bytes(const uint8_t* b, int n) {
    for (int i = 0; i < n; i++) byte(b[i]);
  }
  void word(uint32_t v) {
    for (int i = 0; i < 4; i++) byte((uint8_t)(v >> (8 * i)));
  }
  void rr(unsigned reg, unsigned rm) { byte((uint8_t)(0xC0 | reg << 3 | rm)); }
  // [base + index * scale + disp]; index < 0 for none.
  void mem(unsigned reg, unsigned base, int index, unsigned scale, int32_t disp, bool forceDisp = false) {
    if (index == (int)ESP) {
      failed = true;
      return;
    }
    unsigned mod = (disp == 0 && base != EBP && !forceDisp) ? 0 : fits8(disp) ? 1 : 2;
    if (index < 0) {
      byte((uint8_t)(mod << 6 | reg << 3 | base));
      if (base == ESP) byte(0x24);
    } else {
      unsigned sb = scale == 4 ? 2 : scale == 2 ? 1 : 0;
      byte((uint8_t)(mod << 6 | reg << 3 | 4));
      byte((uint8_t)(sb << 6 | (unsigned)index << 3 | base));
    }
    if (mod == 1) byte((uint8_t)disp);
    if (mod == 2) word((uint32_t)disp);
  }
  // Group-1 arithmetic with an immediate: 83 /ext ib, eax short form, 81 /ext id.
  void group1(unsigned ext, unsigned A, uint32_t v, uint8_t eaxOp) {
    if (fits8((int32_t)v)) {
      byte(0x83);
      rr(ext, A);
      byte((uint8_t)v);
    } else if (A == EAX) {
      byte(eaxOp);
      word(v);
    } else {
      byte(0x81);
      rr(ext, A);
      word(v);
    }
  }
  int constant(uint32_t v) {
    for (int i = 0; i < nconst; i++)
      if (consts[i] == v) return (int)(SPAN_FRAME_CONSTANTS + 4 * i);
    if (pass == 2 || nconst == (int)SPAN_FRAME_CONSTANT_COUNT) {
      failed = true;
      return SPAN_FRAME_CONSTANTS;
    }
    consts[nconst] = v;
    return (int)(SPAN_FRAME_CONSTANTS + 4 * nconst++);
  }
  void jump(unsigned op, unsigned label) {
    const JumpCode& j = kJumps[op - VXIR_BRA];
    label &= 2047;
    if (placedIn[label] == pass) {
      int32_t target = (int32_t)(bodyStart + labels[label]);
      int32_t disp = target - (int32_t)(pos + 2);
      if (disp >= -128) {
        byte(j.shortOp);
        byte((uint8_t)disp);
        return;
      }
    } else if (pass == 2 && labels[label] < 0) {
      failed = true;   // a branch to a label that is never placed
    }
    int len = op == VXIR_BRA ? 5 : 6;
    int32_t target = (int32_t)(bodyStart + labels[label]);
    int32_t disp = pass == 2 ? target - (int32_t)(pos + len) : 0;
    if (op != VXIR_BRA) byte(0x0F);
    byte(j.nearOp);
    word((uint32_t)disp);
  }
};

const uint8_t kPrologue[] = {
    0x8B, 0x44, 0x24, 0x04,   // mov eax, [esp+4]
    0x89, 0x60, 0x04,         // mov [eax+4], esp
    0x89, 0x74, 0x24, 0xF0,   // mov [esp-16], esi
    0x89, 0x7C, 0x24, 0xF4,   // mov [esp-12], edi
    0x89, 0x5C, 0x24, 0xF8,   // mov [esp-8], ebx
    0x89, 0x6C, 0x24, 0xFC,   // mov [esp-4], ebp
    0x89, 0xC4,               // mov esp, eax
};
const uint8_t kEpilogue[] = {
    0x8B, 0x64, 0x24, 0x04,   // mov esp, [esp+4]
    0x8B, 0x74, 0x24, 0xF0,   // mov esi, [esp-16]
    0x8B, 0x7C, 0x24, 0xF4,   // mov edi, [esp-12]
    0x8B, 0x5C, 0x24, 0xF8,   // mov ebx, [esp-8]
    0x8B, 0x6C, 0x24, 0xFC,   // mov ebp, [esp-4]
    0xC3,                     // ret
};

bool is_frame_load(VxirRecord r) { return vxir_op(r) == VXIR_LD && vxir_is_imm(r) && vxir_b(r) == ESP; }

// Memory-operand folding: fold[i] = frame offset + 1 for a record that reads its operand from
// the frame; skip[j] for the load that it replaces.
void find_folds(const VxirRecord* p, int nrec, const RegisterOccupancy* occ, uint32_t* fold, uint8_t* skip) {
  for (int i = 0; i < nrec; i++) {
    fold[i] = 0;
    skip[i] = 0;
  }
  for (int i = 0; i < nrec; i++) {
    VxirRecord r = p[i];
    unsigned op = vxir_op(r);
    if (op != VXIR_ADD && op != VXIR_AND && op != VXIR_MULS && op != VXIR_MULU) continue;
    if (vxir_is_imm(r) || vxir_a(r) != vxir_b(r) || vxir_c(r) == vxir_a(r)) continue;
    const uint16_t* list = rd_use_list(&occ->chains, p, i, 1);
    if (!list || list[0] != 1) continue;
    int j = list[1];
    if (j >= i || !is_frame_load(p[j]) || vxir_a(p[j]) != vxir_c(r) || skip[j]) continue;
    uint32_t du = occ->chains.duIndex[j];
    if (du == RD_NONE || occ->chains.du[du] != 1 || occ->chains.du[du + 1] != i) continue;
    uint32_t d = vxir_imm(p[j]);
    bool clear = true;
    for (int k = j + 1; k < i && clear; k++) {
      VxirRecord x = p[k];
      unsigned xo = vxir_op(x);
      if (xo == VXIR_LABEL || vxir_is_branch(xo)) clear = false;
      if (xo == VXIR_SD && vxir_is_imm(x) && vxir_b(x) == ESP && vxir_imm(x) == d) clear = false;
    }
    if (!clear) continue;
    fold[i] = d + 1;
    skip[j] = 1;
  }
}

void emit_body(Emitter& e, const VxirRecord* p, int nrec, const uint32_t* fold, const uint8_t* skip) {
  for (int i = 0; i < nrec && !e.failed; i++) {
    VxirRecord r = p[i];
    unsigned op = vxir_op(r);
    unsigned A = vxir_a(r), B = vxir_b(r), C = vxir_c(r);
    bool imm = vxir_is_imm(r);
    uint32_t v = vxir_imm(r);
    // The flag tracker ages: a validity that the previous record did not refresh lapses.
    if (!e.trackFresh) e.trackValid = false;
    e.trackFresh = false;
    bool sets = false, preserves = false;
    int written = vxir_dest(r);
    auto need_two_address = [&]() {
      if (A != B) e.failed = true;
    };
    switch (op) {
      case VXIR_ADD:
        if (imm) {
          if (A == B) {
            e.group1(0, A, v, 0x05);
            sets = true;
          } else {
            e.byte(0x8D);
            e.mem(A, B, -1, 1, (int32_t)v, true);
          }
        } else if (fold[i]) {
          e.byte(0x03);
          e.mem(A, ESP, -1, 1, (int32_t)(fold[i] - 1));
          sets = true;
        } else if (A == B || A == C) {
          e.byte(0x03);
          e.rr(A, A == B ? C : B);
          sets = true;
        } else {
          e.byte(0x8D);
          e.mem(A, C, (int)B, 1, 0, true);
        }
        break;
      case VXIR_AND:
      case VXIR_OR:
      case VXIR_SUB:
      case VXIR_XOR: {
        need_two_address();
        static const uint8_t ext[4] = {4, 1, 5, 6}, eaxOp[4] = {0x25, 0x0D, 0x2D, 0x35},
                             regOp[4] = {0x23, 0x0B, 0x2B, 0x31};
        int k = op == VXIR_AND ? 0 : op == VXIR_OR ? 1 : op == VXIR_SUB ? 2 : 3;
        if (imm) {
          e.group1(ext[k], A, v, eaxOp[k]);
        } else if (fold[i]) {
          e.byte(0x23);
          e.mem(A, ESP, -1, 1, (int32_t)(fold[i] - 1));
          sets = true;
        } else if (op == VXIR_XOR) {
          e.byte(0x31);
          e.rr(C, A);
        } else {
          e.byte(regOp[k]);
          e.rr(A, C);
        }
        if (op == VXIR_SUB) sets = true;
        break;
      }
      case VXIR_ASR:
      case VXIR_LSL:
      case VXIR_LSR: {
        unsigned ext = op == VXIR_ASR ? 7 : op == VXIR_LSL ? 4 : 5;
        if (imm && op == VXIR_LSL && A != B && v == 1) {
          e.byte(0x8D);
          e.byte((uint8_t)(0x44 | A << 3));
          e.byte((uint8_t)(B << 3 | B));
          e.byte(0);
        } else if (imm && op == VXIR_LSL && A != B && (v == 2 || v == 3)) {
          if (B == ESP) e.failed = true;
          e.byte(0x8D);
          e.byte((uint8_t)(A << 3 | 4));
          e.byte((uint8_t)((v == 2 ? 2 : 3) << 6 | B << 3 | 5));
          e.word(0);
        } else if (imm) {
          need_two_address();
          e.byte(0xC1);
          e.rr(ext, A);
          e.byte((uint8_t)(v & 31));
        } else {
          need_two_address();
          if (C != ECX) e.failed = true;
          e.byte(0xD3);
          e.rr(ext, A);
        }
        break;
      }
      case VXIR_MAXS:
      case VXIR_MAXU:
      case VXIR_MINS:
      case VXIR_MINU: {
        need_two_address();
        int idx = op == VXIR_MAXS ? CM_L : op == VXIR_MAXU ? CM_B : op == VXIR_MINS ? CM_G : CM_A;
        uint8_t cc = (uint8_t)kCmovTable[CM_BASE + idx];
        if (imm) {
          int k = e.constant(v);
          e.byte(0x3B);
          e.mem(A, ESP, -1, 1, k);
          e.byte(0x0F);
          e.byte(cc);
          e.mem(A, ESP, -1, 1, k);
        } else {
          e.byte(0x39);
          e.rr(C, A);
          e.byte(0x0F);
          e.byte(cc);
          e.rr(A, C);
        }
        break;
      }
      case VXIR_MULS:
      case VXIR_MULU:
        need_two_address();
        if (imm) {
          e.byte(0x69);
          e.rr(A, A);
          e.word(v);
        } else if (fold[i]) {
          e.byte(0x0F);
          e.byte(0xAF);
          e.mem(A, ESP, -1, 1, (int32_t)(fold[i] - 1));
        } else {
          e.byte(0x0F);
          e.byte(0xAF);
          e.rr(A, C);
        }
        break;
      case VXIR_MOV:
      case VXIR_MOVN:
        if (imm) {
          uint32_t x = op == VXIR_MOVN ? ~v : v;
          if (x == 0) {
            e.byte(0x31);
            e.rr(A, A);
            sets = true;
          } else {
            e.byte(0xC7);
            e.rr(0, A);
            e.word(x);
            preserves = op == VXIR_MOV;
          }
        } else {
          if (A != B) {
            e.byte(0x89);
            e.rr(B, A);
          }
          if (op == VXIR_MOVN) {
            e.byte((uint8_t)kCmovTable[CM_NOT]);
            e.rr((uint8_t)kCmovTable[CM_NOT + 1], A);
          } else {
            preserves = true;
          }
        }
        break;
      case VXIR_SUBR:
        need_two_address();
        if (!imm && C == A) {
          e.byte(0x31);
          e.rr(A, A);
          break;
        }
        e.byte((uint8_t)kCmovTable[CM_NEG]);
        e.rr((uint8_t)kCmovTable[CM_NEG + 1], A);
        if (imm) {
          if (v) e.group1(0, A, v, 0x05);
        } else {
          e.byte(0x03);
          e.rr(A, C);
        }
        break;
      case VXIR_NOP:
      case VXIR_EOP:
        preserves = true;
        break;
      case VXIR_LBS: case VXIR_LBU: case VXIR_LWS: case VXIR_LWU:
      case VXIR_LW2S: case VXIR_LW2U: case VXIR_LD: case VXIR_LD4: {
        preserves = true;
        if (skip[i]) break;
        unsigned scale = vxir_scale(op);
        if (op == VXIR_LD || op == VXIR_LD4) {
          e.byte(0x8B);
        } else {
          e.byte(0x0F);
          e.byte(op == VXIR_LBS ? 0xBE : op == VXIR_LBU ? 0xB6 : (op == VXIR_LWS || op == VXIR_LW2S) ? 0xBF : 0xB7);
        }
        if (imm) e.mem(A, B, -1, 1, (int32_t)(v * scale));
        else e.mem(A, B, (int)C, scale, 0);
        break;
      }
      case VXIR_SB: case VXIR_SW: case VXIR_SW2: case VXIR_SD: case VXIR_SD4: {
        preserves = true;
        unsigned scale = vxir_scale(op);
        if (op == VXIR_SB) {
          if (A > EBX) e.failed = true;   // only eax, ecx, edx and ebx have byte forms
          e.byte(0x88);
        } else if (op == VXIR_SW || op == VXIR_SW2) {
          e.byte(0x66);
          e.byte(0x89);
        } else {
          e.byte(0x89);
        }
        if (imm) e.mem(A, B, -1, 1, (int32_t)(v * scale));
        else e.mem(A, B, (int)C, scale, 0);
        break;
      }
      case VXIR_ANSA:
        e.byte(0xCD);
        e.byte(0x03);
        break;
      case VXIR_BRA:
        e.jump(op, A);
        break;
      case VXIR_LABEL: {
        unsigned l = v & 2047;
        e.labels[l] = (int32_t)(e.pos - e.bodyStart);
        e.placedIn[l] = (uint8_t)e.pass;
        e.trackValid = false;
        break;
      }
      default:
        if (vxir_is_cond_branch(op)) {
          bool testOp = op == VXIR_CBA || op == VXIR_CBNA;
          bool elide = e.trackValid && e.trackReg == (int)B &&
                       (((op == VXIR_CBEQ || op == VXIR_CBNEQ) && imm && v == 0) ||
                        (testOp && !imm && C == B));
          if (!elide) {
            if (testOp) {
              if (!imm) {
                e.byte(0x85);
                e.rr(C, B);
              } else if (B <= EBX && v <= 127) {
                e.byte(0xF6);
                e.rr(0, B);
                e.byte((uint8_t)v);
              } else if (B == EAX) {
                e.byte(0xA9);
                e.word(v);
              } else {
                e.byte(0xF7);
                e.rr(0, B);
                e.word(v);
              }
            } else if (!imm) {
              e.byte(0x39);
              e.rr(C, B);
            } else {
              e.group1(7, B, v, 0x3D);
            }
          }
          e.jump(op, A);
        } else {
          e.failed = true;   // fills and bic are lowered before the emitter
        }
        break;
    }
    if (sets) {
      e.trackReg = (int)A;
      e.trackValid = true;
      e.trackFresh = true;
    } else {
      if (written >= 0 && written == e.trackReg) e.trackValid = false;
      if (preserves) e.trackFresh = e.trackValid;
    }
  }
}

uint32_t x86_emit(ScratchArena* a, uint8_t** codeOut, const VxirRecord* p, const RegisterOccupancy* occ) {
  int nrec = records_of(p);
  // Tables at the high end; the code grows at the low end.
  ArenaMarks marks = arena_save(a);
  Emitter e;
  e.a = a;
  e.labels = (int32_t*)arena_alloc_high(a, 4 * 2048);
  e.placedIn = (uint8_t*)arena_alloc_high(a, 2048);
  uint32_t* fold = (uint32_t*)arena_alloc_high(a, 4u * nrec);
  uint8_t* skip = (uint8_t*)arena_alloc_high(a, (uint32_t)nrec);
  for (int l = 0; l < 2048; l++) {
    e.labels[l] = -1;
    e.placedIn[l] = 0;
  }
  find_folds(p, nrec, occ, fold, skip);
  e.code = (uint8_t*)arena_alloc_low(a, 0);
  for (e.pass = 1; e.pass <= 2 && !e.failed; e.pass++) {
    e.pos = 0;
    e.trackValid = e.trackFresh = false;
    e.trackReg = -1;
    e.bytes(kPrologue, sizeof kPrologue);
    if (e.pass == 2)
      for (int k = 0; k < e.nconst; k++) {
        const uint8_t head[3] = {0xC7, 0x84, 0x24};
        e.bytes(head, 3);
        e.word(SPAN_FRAME_CONSTANTS + 4u * k);
        e.word(e.consts[k]);
      }
    e.bodyStart = e.pos;
    emit_body(e, p, nrec, fold, skip);
    e.bytes(kEpilogue, sizeof kEpilogue);
  }
  uint32_t len = e.failed ? 0 : e.pos;
  a->high = marks.high;
  a->low = (uint32_t)(e.code - a->base) + ((len + 3) & ~3u);
  *codeOut = e.code;
  return len;
}

}  // namespace

const SpanTarget span_target_x86 = {
    x86_immediate_ok, SPAN_TARGET_HEADER_BASE, kEncoding, 8, lower_before,
    x86_emit,         lower_after,             x86_call,  x86_flush, x86_probe,
};
