// The 32-bit x86 target: the lowerings that fit intermediate code to two-address and
// fixed-register instructions, and a two-pass emitter with backward short branches,
// memory-operand folding, constants in the frame header and elision of compares whose flags
// are already set.
//
// Register convention. Physical register i of the intermediate code is x86 register
// kEncoding[i]: 0 is esp, which points at the span frame for the whole routine (frame loads
// and stores are [esp + offset]); 1-4 are eax, ebx, ecx and edx, the only ones with byte forms,
// so byte stores are moved into one of them; 3 (ecx) holds every variable shift count; 5-7 are
// esi, edi and ebp. The routine is called with the frame address as its one argument: the
// prologue stores the caller's esp in the frame's second word, saves esi, edi, ebx and ebp
// just below the caller's stack pointer and moves esp to the frame; the epilogue undoes it.
// Every register but esp is free inside the routine. The frame scratch word holds a register
// that a lowering must borrow when none is free.
//
// Emitter. Every operation has a row in kEncodings (group, prefix, opcode, group extension,
// eax short form, condition, flags); emit_body switches on the group, and the forms the groups
// share (group-1 immediates, frame operands, jumps) are Emitter helpers.
#include <cpuid.h>

#include <cstring>

#include "spancc/back/compiler.h"
#include "spancc/span_frame.h"

namespace spancc {

namespace {

bool x86_immediate_ok(VxirRecord) { return true; }
void x86_call(void (*f)(void*), void* arg) { f(arg); }
void x86_flush(void*, uint32_t) {}
int x86_probe() { return 1; }

bool g_forceScalarLerp = false;
bool g_noBilerpFusion = false;
bool g_noChainFusion = false;

// SSE2 (cpuid leaf 1, edx bit 26), asked once.
bool x86_has_sse2() {
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) && (d & bit_SSE2) != 0;
  }();
  return has;
}
bool x86_packed_lerp() { return !g_forceScalarLerp && x86_has_sse2(); }

// Physical register i of the intermediate code is x86 register kEncoding[i].
const uint8_t kEncoding[8] = {4, 0, 3, 1, 2, 6, 7, 5};
enum : unsigned { EAX = 0, ECX = 1, EDX = 2, EBX = 3, ESP = 4, EBP = 5, ESI = 6, EDI = 7 };
const unsigned kShiftCountReg = 3;   // physical register holding variable shift counts (ecx)

// ---- lowering before allocation ----------------------------------------------------------

VxirRecord* lower_before(ScratchArena* a, const VxirRecord* in) {
  VxirScan scan = vxir_scan(in);
  const unsigned t = (unsigned)scan.registers;
  RecordWriter put(a);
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
  return put.records;
}

// ---- lowering after allocation -----------------------------------------------------------

VxirRecord* lower_after(ScratchArena* a, const VxirRecord* in, const RegisterOccupancy* occ) {
  int nrec = program_records(in);
  RecordWriter put(a);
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
  return put.records;
}

// ---- emitter -----------------------------------------------------------------------------

// Opcode bytes and the /digit extensions of the group opcodes.
enum : uint8_t {
  OP_ADD_RM_R = 0x01, OP_ADD_R_RM = 0x03, OP_OR_R_RM = 0x0B, OP_AND_R_RM = 0x23, OP_SUB_R_RM = 0x2B,
  OP_SBB_R_RM = 0x1B, OP_XOR_RM_R = 0x31, OP_CMP_RM_R = 0x39, OP_CMP_R_RM = 0x3B, OP_TEST_RM_R = 0x85,
  OP_ADD_EAX = 0x05, OP_OR_EAX = 0x0D, OP_AND_EAX = 0x25, OP_SUB_EAX = 0x2D, OP_XOR_EAX = 0x35,
  OP_CMP_EAX = 0x3D, OP_TEST_EAX = 0xA9,
  OP_GROUP1_IMM32 = 0x81, OP_GROUP1_IMM8 = 0x83,     // /ext r/m32, imm
  OP_GROUP2_IMM8 = 0xC1, OP_GROUP2_CL = 0xD3,         // shifts by an immediate, by cl
  OP_GROUP3_BYTE = 0xF6, OP_GROUP3 = 0xF7,            // test, not, neg
  OP_MOV_RM8_R = 0x88, OP_MOV_RM_R = 0x89, OP_MOV_R_RM = 0x8B, OP_MOV_RM_IMM = 0xC7,
  OP_LEA = 0x8D, OP_IMUL_IMM32 = 0x69, OP_INT = 0xCD,
  OP_TWO_BYTE = 0x0F, OP_SIZE16 = 0x66,
  OP2_IMUL = 0xAF, OP2_MOVZX8 = 0xB6, OP2_MOVZX16 = 0xB7, OP2_MOVSX8 = 0xBE, OP2_MOVSX16 = 0xBF,
  OP2_CMOV = 0x40,                                    // + condition
  OP_JCC_SHORT = 0x70, OP2_JCC_NEAR = 0x80,           // + condition
  OP_JMP_SHORT = 0xEB, OP_JMP_NEAR = 0xE9,
};
enum : uint8_t {
  EXT_ADD = 0, EXT_OR = 1, EXT_AND = 4, EXT_SUB = 5, EXT_XOR = 6, EXT_CMP = 7,   // group 1
  EXT_SHL = 4, EXT_SHR = 5, EXT_SAR = 7,                                         // group 2
  EXT_TEST = 0, EXT_NOT = 2, EXT_NEG = 3,                                        // group 3
};
// Condition codes, the low nibble of jcc and cmovcc.
enum : uint8_t {
  CC_B = 0x2, CC_AE = 0x3, CC_E = 0x4, CC_NE = 0x5, CC_BE = 0x6, CC_A = 0x7,
  CC_L = 0xC, CC_GE = 0xD, CC_LE = 0xE, CC_G = 0xF,
};

// How an operation is encoded: the emitter switches on the group; the columns say what the
// group's shared forms need.
enum Group : uint8_t {
  G_INVALID,   // lowered before the emitter (bic, fills)
  G_NOTHING,   // nop, end of program
  G_ALU,       // two-address arithmetic: register, immediate (group 1) and folded frame forms
  G_SHIFT,     // group 2 by an immediate or by cl; lsl by 1-3 into another register is a lea
  G_MINMAX,    // cmp, then cmov on the row's condition
  G_MUL,       // imul
  G_MOVE,      // mov and mov-not
  G_SUBR,      // neg, then add
  G_LOAD,      // mov or movzx/movsx from memory
  G_STORE,     // mov to memory
  G_TRAP,      // int 3
  G_JUMP,      // jmp
  G_BRANCH,    // cmp or test, then jcc on the row's condition
  G_LABEL,
  G_LERP,      // SSE2: the bytes widened to words, the difference scaled by pmulhw
  G_CHAN,      // movzx of a frame word's third byte, or shr by 16 and movzx or and
  G_CHANP,     // SSE2: the channel by two shifts, packed by packssdw and packuswb; chains join
  G_MULB,      // SSE2: the bytes widened to words, pmullw, psrlw by 8, packed back
};
enum : uint8_t {
  X_SETS = 1,          // the register and immediate forms leave flags the branches may reuse
  X_COMMUTES = 2,      // a = c op b may be emitted as a = a op b
  X_LEA = 4,           // add: a three-address form is a lea
  X_SOURCE_IN_REG = 8, // the register form is op r/m32, r32 (the source in the reg field)
  X_BYTE_REG = 16,     // the stored register needs a byte form (eax, ecx, edx, ebx)
  X_TEST = 32,         // the branch tests (and) instead of comparing (subtract)
  X_NOT = 64,          // mov-not: invert the moved value
};

struct Encoding {
  uint8_t group;
  uint8_t prefix;   // byte before the opcode, or 0: OP_TWO_BYTE or OP_SIZE16
  uint8_t opcode;   // register (and memory) form
  uint8_t ext;      // extension of the immediate group
  uint8_t eaxOp;    // short form with eax and a 32-bit immediate, or 0
  uint8_t cond;     // condition of cmov or jcc
  uint8_t flags;
};

// By operation, in the order of VxirOp.
const Encoding kEncodings[VXIR_OP_COUNT] = {
    //  group     prefix       opcode        ext       eaxOp       cond   flags
    {G_ALU,     0,           OP_ADD_R_RM,  EXT_ADD,  OP_ADD_EAX, 0,     X_SETS | X_COMMUTES | X_LEA},  // add
    {G_ALU,     0,           OP_AND_R_RM,  EXT_AND,  OP_AND_EAX, 0,     0},                            // and
    {G_SHIFT,   0,           0,            EXT_SAR,  0,          0,     0},                            // asr
    {G_INVALID, 0,           0,            0,        0,          0,     0},                            // bic
    {G_SHIFT,   0,           0,            EXT_SHL,  0,          0,     X_LEA},                        // lsl
    {G_SHIFT,   0,           0,            EXT_SHR,  0,          0,     0},                            // lsr
    {G_MINMAX,  0,           0,            0,        0,          CC_L,  0},                            // max.s
    {G_MINMAX,  0,           0,            0,        0,          CC_B,  0},                            // max.u
    {G_MINMAX,  0,           0,            0,        0,          CC_G,  0},                            // min.s
    {G_MINMAX,  0,           0,            0,        0,          CC_A,  0},                            // min.u
    {G_MUL,     OP_TWO_BYTE, OP2_IMUL,     0,        0,          0,     0},                            // mul.s
    {G_MUL,     OP_TWO_BYTE, OP2_IMUL,     0,        0,          0,     0},                            // mul.u
    {G_MOVE,    0,           OP_MOV_RM_R,  0,        0,          0,     0},                            // mov
    {G_MOVE,    0,           OP_MOV_RM_R,  0,        0,          0,     X_NOT},                        // movn
    {G_NOTHING, 0,           0,            0,        0,          0,     0},                            // nop
    {G_ALU,     0,           OP_OR_R_RM,   EXT_OR,   OP_OR_EAX,  0,     0},                            // or
    {G_ALU,     0,           OP_SUB_R_RM,  EXT_SUB,  OP_SUB_EAX, 0,     X_SETS},                       // sub
    {G_SUBR,    0,           0,            0,        0,          0,     0},                            // subr
    {G_ALU,     0,           OP_XOR_RM_R,  EXT_XOR,  OP_XOR_EAX, 0,     X_SOURCE_IN_REG},              // xor
    {G_LOAD,    OP_TWO_BYTE, OP2_MOVSX8,   0,        0,          0,     0},                            // lbs
    {G_LOAD,    OP_TWO_BYTE, OP2_MOVZX8,   0,        0,          0,     0},                            // lbu
    {G_LOAD,    OP_TWO_BYTE, OP2_MOVSX16,  0,        0,          0,     0},                            // lws
    {G_LOAD,    OP_TWO_BYTE, OP2_MOVZX16,  0,        0,          0,     0},                            // lwu
    {G_LOAD,    OP_TWO_BYTE, OP2_MOVSX16,  0,        0,          0,     0},                            // lw2s
    {G_LOAD,    OP_TWO_BYTE, OP2_MOVZX16,  0,        0,          0,     0},                            // lw2u
    {G_LOAD,    0,           OP_MOV_R_RM,  0,        0,          0,     0},                            // ld
    {G_LOAD,    0,           OP_MOV_R_RM,  0,        0,          0,     0},                            // ld4
    {G_STORE,   0,           OP_MOV_RM8_R, 0,        0,          0,     X_BYTE_REG},                   // sb
    {G_STORE,   OP_SIZE16,   OP_MOV_RM_R,  0,        0,          0,     0},                            // sw
    {G_STORE,   OP_SIZE16,   OP_MOV_RM_R,  0,        0,          0,     0},                            // sw2
    {G_STORE,   0,           OP_MOV_RM_R,  0,        0,          0,     0},                            // sd
    {G_STORE,   0,           OP_MOV_RM_R,  0,        0,          0,     0},                            // sd4
    {G_INVALID, 0,           0,            0,        0,          0,     0},                            // fillb
    {G_INVALID, 0,           0,            0,        0,          0,     0},                            // fillw
    {G_INVALID, 0,           0,            0,        0,          0,     0},                            // filld
    {G_TRAP,    0,           OP_INT,       3,        0,          0,     0},                            // ansa
    {G_JUMP,    0,           0,            0,        0,          0,     0},                            // bra
    {G_BRANCH,  0,           0,            0,        0,          CC_NE, X_TEST},                       // cba
    {G_BRANCH,  0,           0,            0,        0,          CC_E,  0},                            // cbeq
    {G_BRANCH,  0,           0,            0,        0,          CC_GE, 0},                            // cbges
    {G_BRANCH,  0,           0,            0,        0,          CC_AE, 0},                            // cbgeu
    {G_BRANCH,  0,           0,            0,        0,          CC_G,  0},                            // cbgts
    {G_BRANCH,  0,           0,            0,        0,          CC_A,  0},                            // cbgtu
    {G_BRANCH,  0,           0,            0,        0,          CC_LE, 0},                            // cbles
    {G_BRANCH,  0,           0,            0,        0,          CC_BE, 0},                            // cbleu
    {G_BRANCH,  0,           0,            0,        0,          CC_L,  0},                            // cblts
    {G_BRANCH,  0,           0,            0,        0,          CC_B,  0},                            // cbltu
    {G_BRANCH,  0,           0,            0,        0,          CC_E,  X_TEST},                       // cbna
    {G_BRANCH,  0,           0,            0,        0,          CC_NE, 0},                            // cbneq
    {G_NOTHING, 0,           0,            0,        0,          0,     0},                            // eop
    {G_LABEL,   0,           0,            0,        0,          0,     0},                            // label
    {G_LERP,    0,           0,            0,        0,          0,     0},                            // lerpb
    {G_CHAN,    0,           0,            0,        0,          0,     0},                            // chan
    {G_CHANP,   0,           0,            0,        0,          0,     0},                            // chanp
    {G_MULB,    0,           0,            0,        0,          0,     0},                            // mulb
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
  // Group-1 arithmetic with an immediate: 83 /ext ib, the eax short form, 81 /ext id.
  void group1(unsigned ext, unsigned A, uint32_t v, uint8_t eaxOp) {
    if (fits8((int32_t)v)) {
      byte(OP_GROUP1_IMM8);
      rr(ext, A);
      byte((uint8_t)v);
    } else if (A == EAX) {
      byte(eaxOp);
      word(v);
    } else {
      byte(OP_GROUP1_IMM32);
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
  // jmp (op VXIR_BRA) or jcc on the condition; short when the label is placed behind and
  // near enough, otherwise near with a displacement known in pass 2.
  void jump(unsigned op, uint8_t cond, unsigned label) {
    const bool always = op == VXIR_BRA;
    label &= 2047;
    if (placedIn[label] == pass) {
      int32_t target = (int32_t)(bodyStart + labels[label]);
      int32_t disp = target - (int32_t)(pos + 2);
      if (disp >= -128) {
        byte(always ? (uint8_t)OP_JMP_SHORT : (uint8_t)(OP_JCC_SHORT | cond));
        byte((uint8_t)disp);
        return;
      }
    } else if (pass == 2 && labels[label] < 0) {
      failed = true;   // a branch to a label that is never placed
    }
    int len = always ? 5 : 6;
    int32_t target = (int32_t)(bodyStart + labels[label]);
    int32_t disp = pass == 2 ? target - (int32_t)(pos + len) : 0;
    if (always) {
      byte(OP_JMP_NEAR);
    } else {
      byte(OP_TWO_BYTE);
      byte((uint8_t)(OP2_JCC_NEAR | cond));
    }
    word((uint32_t)disp);
  }
  // The opcode of a row, after its prefix.
  void opcode(const Encoding& x) {
    if (x.prefix) byte(x.prefix);
    byte(x.opcode);
  }
  // [esp + disp]: the frame.
  void frame(unsigned reg, int32_t disp) { mem(reg, ESP, -1, 1, disp); }
  // The opcode of an SSE2 instruction: prefix, 0F, opcode; its operands follow.
  void sse_opcode(uint8_t prefix, uint8_t op) {
    byte(prefix);
    byte(OP_TWO_BYTE);
    byte(op);
  }
  // An SSE2 instruction on registers: the opcode, ModRM (reg, rm), optional imm8.
  void sse(uint8_t prefix, uint8_t op, unsigned reg, unsigned rm, int imm = -1) {
    sse_opcode(prefix, op);
    rr(reg, rm);
    if (imm >= 0) byte((uint8_t)imm);
  }
};

// SSE2 opcodes (after 66 0F, pshuflw after F2 0F) and the xmm registers of the interpolation.
enum : uint8_t {
  SSE_66 = 0x66, SSE_F2 = 0xF2,
  SSE_MOVD_X_R = 0x6E, SSE_MOVD_R_X = 0x7E, SSE_MOVDQA = 0x6F, SSE_PUNPCKLBW = 0x60,
  SSE_PUNPCKLDQ = 0x62, SSE_PUNPCKLQDQ = 0x6C, SSE_PXOR = 0xEF, SSE_PSUBW = 0xF9, SSE_PADDW = 0xFD,
  SSE_PMULHW = 0xE5, SSE_PAND = 0xDB, SSE_PACKUSWB = 0x67, SSE_PSHUF = 0x70, SSE_SHIFTW = 0x71,
  SSE_EXT_PSRAW = 4,
  SSE_PACKSSDW = 0x6B, SSE_POR = 0xEB, SSE_PMULLW = 0xD5, SSE_SHIFTD = 0x72, SSE_EXT_PSRL = 2,
  SSE_EXT_PSRAD = 4, SSE_EXT_PSLL = 6, SSE_F3 = 0xF3, SSE_MOVDQU = 0x6F,
  SSE_MOVDQU_STORE = 0x7F, SSE_PADDD = 0xFE, SSE_SHIFTDQ = 0x73, SSE_EXT_PSRLDQ = 3,
};
// XMM_ZERO is cleared once on entry to a routine with packed operations and nothing writes
// it after that.
enum : unsigned { XMM_B = 0, XMM_C = 1, XMM_F = 2, XMM_MASK = 3, XMM_ZERO = 4, XMM_SPARE = 5, XMM_R = 6, XMM_S = 7 };

// The fraction register's low half in words 0-3 of XMM_F (and 4-7 with wide). With from (a
// frame offset + 1) the fraction is read from that frame word instead: its low half is word
// 0 of the dword that movd brings, whatever the high half holds.
void lerp_fraction(Emitter& e, unsigned f, bool wide, uint32_t from = 0) {
  if (from) {
    e.sse_opcode(SSE_66, SSE_MOVD_X_R);
    e.frame(XMM_F, (int32_t)(from - 1));
  } else {
    e.sse(SSE_66, SSE_MOVD_X_R, XMM_F, f);
  }
  e.sse(SSE_F2, SSE_PSHUF, XMM_F, XMM_F, 0);
  if (wide) e.sse(SSE_66, SSE_PUNPCKLQDQ, XMM_F, XMM_F);
}

// d = c - b in words, then c := b + (d * f >> 16). pmulhw multiplies signed words, so for
// f >= 0x8000 it sees f - 65536 and its result lacks d: (d * f) >> 16 = pmulhw(d, f) +
// (d AND (f >> 15, arithmetic)). The result lies between b and c. b joins the correction
// while the multiplication runs, so one addition follows it.
void lerp_words(Emitter& e, unsigned b, unsigned c) {
  e.sse(SSE_66, SSE_PSUBW, c, b);
  e.sse(SSE_66, SSE_MOVDQA, XMM_MASK, XMM_F);
  e.sse(SSE_66, SSE_SHIFTW, SSE_EXT_PSRAW, XMM_MASK, 15);
  e.sse(SSE_66, SSE_PAND, XMM_MASK, c);
  e.sse(SSE_66, SSE_PMULHW, c, XMM_F);
  e.sse(SSE_66, SSE_PADDW, XMM_MASK, b);
  e.sse(SSE_66, SSE_PADDW, c, XMM_MASK);
}

// lerpb a, b, c, f: the four bytes of b and c widened to words, interpolated, packed back.
void emit_lerp(Emitter& e, unsigned A, unsigned B, unsigned C, unsigned F) {
  e.sse(SSE_66, SSE_MOVD_X_R, XMM_B, B);
  e.sse(SSE_66, SSE_MOVD_X_R, XMM_C, C);
  e.sse(SSE_66, SSE_PUNPCKLBW, XMM_B, XMM_ZERO);
  e.sse(SSE_66, SSE_PUNPCKLBW, XMM_C, XMM_ZERO);
  lerp_fraction(e, F, false);
  lerp_words(e, XMM_B, XMM_C);
  e.sse(SSE_66, SSE_PACKUSWB, XMM_C, XMM_C);
  e.sse(SSE_66, SSE_MOVD_R_X, XMM_C, A);
}

// A texel word into xmm from its register, unless its load put it there already.
void movd_in(Emitter& e, unsigned xmm, unsigned reg, bool loaded) {
  if (!loaded) e.sse(SSE_66, SSE_MOVD_X_R, xmm, reg);
}

// The load of a texel that only the joined form reads: movd straight into the xmm register
// that the form takes it from (skip of the load is kXmmLoad + that register).
const uint8_t kXmmLoad = 16;
void emit_xmm_load(Emitter& e, VxirRecord ld, unsigned xmm) {
  const unsigned scale = vxir_scale(vxir_op(ld));
  e.sse_opcode(SSE_66, SSE_MOVD_X_R);
  if (vxir_is_imm(ld)) e.mem(xmm, vxir_b(ld), -1, 1, (int32_t)(vxir_imm(ld) * scale));
  else e.mem(xmm, vxir_b(ld), (int)vxir_c(ld), scale, 0);
}

// The bilinear triple lerpb x0, p, q, s; lerpb x1, r, t, s; ...; lerpb y, x0, x1, v: row 0's
// texels into xmm at the first record, both rows in one register at the second (row 0 in
// words 0-3, row 1 in 4-7, left in XMM_C), then the step between its halves at the third. x0
// and x1 are never written. loaded: bit 0 p, 1 q, 2 r, 3 t came with their loads (p in XMM_B,
// q in XMM_C, r in XMM_R, t in XMM_S); from bit kFractionShift on, the frame offset + 1 of
// the record's fraction when it is read from its frame word (0: from its register).
const unsigned kFractionShift = 8;
void emit_bilerp_first(Emitter& e, VxirRecord r0, unsigned loaded) {
  movd_in(e, XMM_B, vxir_b(r0), loaded & 1);
  movd_in(e, XMM_C, vxir_c(r0), loaded & 2);
}
void emit_bilerp_rows(Emitter& e, VxirRecord r1, uint32_t loaded) {
  movd_in(e, XMM_R, vxir_b(r1), loaded & 4);
  movd_in(e, XMM_S, vxir_c(r1), loaded & 8);
  e.sse(SSE_66, SSE_PUNPCKLDQ, XMM_B, XMM_R);
  e.sse(SSE_66, SSE_PUNPCKLDQ, XMM_C, XMM_S);
  e.sse(SSE_66, SSE_PUNPCKLBW, XMM_B, XMM_ZERO);
  e.sse(SSE_66, SSE_PUNPCKLBW, XMM_C, XMM_ZERO);
  lerp_fraction(e, vxir_d(r1), true, loaded >> kFractionShift);
  lerp_words(e, XMM_B, XMM_C);
}
// info bit kStepToFactor: the result goes as words to XMM_R, where the modulation that alone
// reads it takes it, and not to the register.
const uint32_t kStepToFactor = 1;
void emit_bilerp_step(Emitter& e, VxirRecord r2, uint32_t info) {
  const unsigned y = (info & kStepToFactor) ? XMM_R : XMM_B;
  e.sse(SSE_66, SSE_PSHUF, y, XMM_C, 0xEE);   // row 1 to the low words of y
  lerp_fraction(e, vxir_d(r2), false, info >> kFractionShift);
  lerp_words(e, XMM_C, y);
  if (info & kStepToFactor) return;   // words between the texels' bytes: 0-255 each
  e.sse(SSE_66, SSE_PACKUSWB, y, y);
  e.sse(SSE_66, SSE_MOVD_R_X, y, vxir_a(r2));
}

// chan a, b: bits 16-23 of b. From its frame word (folded = offset + 1) one movzx of the
// word's third byte; from a register a shift by 16 and a zero extension of the low byte
// (eax to ebx) or a mask.
void emit_chan(Emitter& e, unsigned A, unsigned B, uint32_t folded) {
  if (folded) {
    e.byte(OP_TWO_BYTE);
    e.byte(OP2_MOVZX8);
    e.frame(A, (int32_t)(folded - 1 + 2));
    return;
  }
  if (A != B) {
    e.byte(OP_MOV_RM_R);
    e.rr(B, A);
  }
  e.byte(OP_GROUP2_IMM8);
  e.rr(EXT_SHR, A);
  e.byte(16);
  if (A <= EBX) {
    e.byte(OP_TWO_BYTE);
    e.byte(OP2_MOVZX8);
    e.rr(A, A);
  } else {
    e.group1(EXT_AND, A, 0xFF, OP_AND_EAX);
  }
}

// movd xmm, [esp + disp].
void movd_from_frame(Emitter& e, unsigned xmm, int32_t disp) {
  e.sse_opcode(SSE_66, SSE_MOVD_X_R);
  e.frame(xmm, disp);
}

// The colour channels of the interpolants in the dword lanes of x, packed into its low 4
// bytes (lane i to byte i): pslld by 8 and psrld by 24 leave bits 16-23 of each lane, which
// packssdw and packuswb take over unchanged. With words, they are left as the words 0-3 (and
// again 4-7) that packssdw gives, which is what unpacking the packed bytes would give back.
void pack_channels(Emitter& e, unsigned x, bool words = false) {
  e.sse(SSE_66, SSE_SHIFTD, SSE_EXT_PSLL, x, 8);
  e.sse(SSE_66, SSE_SHIFTD, SSE_EXT_PSRL, x, 24);
  e.sse(SSE_66, SSE_PACKSSDW, x, x);
  if (!words) e.sse(SSE_66, SSE_PACKUSWB, x, x);
}

// The bytes of x times the bytes of y (y is clobbered), each product shifted right by 8,
// left in the low 4 bytes of x. With xWords or yWords, x or y holds its bytes as words already
// (words 0-3).
void modulate_bytes(Emitter& e, unsigned x, unsigned y, bool yWords = false, bool xWords = false) {
  if (!xWords) e.sse(SSE_66, SSE_PUNPCKLBW, x, XMM_ZERO);
  if (!yWords) e.sse(SSE_66, SSE_PUNPCKLBW, y, XMM_ZERO);
  e.sse(SSE_66, SSE_PMULLW, x, y);
  e.sse(SSE_66, SSE_SHIFTW, SSE_EXT_PSRL, x, 8);
  e.sse(SSE_66, SSE_PACKUSWB, x, x);
}

// chanp a, a, c alone: the channel of c in xmm0, a shifted left by 8 in xmm1, or'ed. With an
// immediate the channel is a constant: shl and or.
void emit_chanp(Emitter& e, unsigned A, unsigned C, bool imm, uint32_t v) {
  if (imm) {
    e.byte(OP_GROUP2_IMM8);
    e.rr(EXT_SHL, A);
    e.byte(8);
    if (vxir_chan(v)) e.group1(EXT_OR, A, vxir_chan(v), OP_OR_EAX);
    return;
  }
  e.sse(SSE_66, SSE_MOVD_X_R, XMM_B, C);
  pack_channels(e, XMM_B);
  e.sse(SSE_66, SSE_MOVD_X_R, XMM_C, A);
  e.sse(SSE_66, SSE_SHIFTD, SSE_EXT_PSLL, XMM_C, 8);
  e.sse(SSE_66, SSE_POR, XMM_C, XMM_B);
  e.sse(SSE_66, SSE_MOVD_R_X, XMM_C, A);
}

// mulb a, a, c alone; an immediate c comes from the frame's constants.
void emit_mulb(Emitter& e, unsigned A, unsigned C, bool imm, uint32_t v) {
  e.sse(SSE_66, SSE_MOVD_X_R, XMM_B, A);
  if (imm) movd_from_frame(e, XMM_C, e.constant(v));
  else e.sse(SSE_66, SSE_MOVD_X_R, XMM_C, C);
  modulate_bytes(e, XMM_B, XMM_C);
  e.sse(SSE_66, SSE_MOVD_R_X, XMM_B, A);
}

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

// Frame words (offset / 4) that some record of the program stores, for offsets below 4096.
struct StoredWords {
  uint32_t bits[32] = {};
  explicit StoredWords(const VxirRecord* p, int nrec) {
    for (int i = 0; i < nrec; i++)
      if (vxir_op(p[i]) == VXIR_SD && vxir_is_imm(p[i]) && vxir_b(p[i]) == ESP) set(vxir_imm(p[i]));
  }
  void set(uint32_t off) {
    if (off < 4096) bits[off / 128] |= 1u << (off / 4 % 32);
  }
  bool test(uint32_t off) const { return off >= 4096 || (bits[off / 128] >> (off / 4 % 32) & 1); }
};

// The register a two-address operation may read from r/m as a frame operand, and its position
// among the record's distinct sources: add, and, or, sub, imul, and the add that follows
// subr's neg (xor's register form is r/m, reg: no fold), c of a, a, c or b of add a, b, a
// (emitted as add a, b). False for any other record.
bool fold_operand(VxirRecord r, unsigned* src, int* position) {
  const unsigned op = vxir_op(r);
  if (op != VXIR_ADD && op != VXIR_AND && op != VXIR_OR && op != VXIR_SUB && op != VXIR_SUBR &&
      op != VXIR_MULS && op != VXIR_MULU)
    return false;
  if (vxir_is_imm(r)) return false;
  const unsigned A = vxir_a(r), B = vxir_b(r), C = vxir_c(r);
  if (A == B && C != A) {
    *src = C;
    *position = 1;
  } else if (op == VXIR_ADD && A == C && B != A) {
    *src = B;
    *position = 0;
  } else {
    return false;
  }
  return true;
}

// Whether the frame word d may be read at record i in place of its load at j: no label or
// branch and no store to d lies between them.
bool frame_word_clear(const VxirRecord* p, int j, int i, uint32_t d) {
  for (int k = j + 1; k < i; k++) {
    VxirRecord x = p[k];
    unsigned xo = vxir_op(x);
    if (xo == VXIR_LABEL || vxir_is_branch(xo)) return false;
    if (xo == VXIR_SD && vxir_is_imm(x) && vxir_b(x) == ESP && vxir_imm(x) == d) return false;
  }
  return true;
}

// What the finders below leave per record in skip and fold (emit_body reads them). skip: 0
// the record as it is; 1 a load folded into its user; kFused (2) nothing, another record's
// code does the work; 3-6 the load of an in-place addition (RMW_*); 7 and 8 the second and
// third record of a joined bilinear triple, 14 its first; 9-12 a chain's lane, last lane,
// last lane kept for the modulation, and that modulation; 13 a scalar chain's lane; 15 the
// colour group's vector step; 16-23 a load straight into xmm 0-7 (kXmmLoad + register).
// fold says what the skip code needs, so its bits mean different things on different
// records: a frame offset + 1 for an operand read from the frame (on its user, whose skip is
// 0); kExtend, form and source for a zero extension; loaded texels and fraction words for
// bilinear records; lane, count and flags for chain records, where kChainLoaded (0x100) on a
// lane is a source that came with its load and on a modulation a chain that is its second
// factor, and 0x400 on a lane is kChainGroup and on a modulation kFactorWords; the first step
// word for the group step.
//
// Memory-operand folding: fold[i] = frame offset + 1 for a record that reads its operand from
// the frame; skip[j] for the load that it replaces. Only words that the routine never stores
// are read that way: a plain load of a word just stored gets its value straight from the
// store on processors that track stack stores (a load folded into an operation waits for the
// store to be forwarded), so the words that are spilled and reloaded keep their loads.
void find_folds(const VxirRecord* p, int nrec, const RegisterOccupancy* occ, uint32_t* fold, uint8_t* skip) {
  for (int i = 0; i < nrec; i++) {
    fold[i] = 0;
    skip[i] = 0;
  }
  const StoredWords stored(p, nrec);
  for (int i = 0; i < nrec; i++) {
    unsigned src;
    int position;
    if (!fold_operand(p[i], &src, &position)) continue;
    const uint16_t* list = rd_use_list(&occ->chains, p, i, position);
    if (!list || list[0] != 1) continue;
    int j = list[1];
    if (j >= i || !is_frame_load(p[j]) || vxir_a(p[j]) != src || skip[j]) continue;
    uint32_t du = occ->chains.duIndex[j];
    if (du == RD_NONE) continue;
    uint32_t d = vxir_imm(p[j]);
    if (stored.test(d)) continue;
    // The load's one use, or two that both read the word as an operand (a wrap mask applied
    // to both texel coordinates: two operations reading memory in place of a load and two
    // register operations).
    const uint16_t uses = occ->chains.du[du];
    if (uses == 1) {
      if (occ->chains.du[du + 1] != i || !frame_word_clear(p, j, i, d)) continue;
      fold[i] = d + 1;
      skip[j] = 1;
      continue;
    }
    if (uses != 2 || occ->chains.du[du + 2] != i) continue;
    const int h = occ->chains.du[du + 1];
    unsigned hsrc;
    int hposition;
    if (h <= j || h >= i || fold[h] || !fold_operand(p[h], &hsrc, &hposition) || hsrc != src) continue;
    const uint16_t* hlist = rd_use_list(&occ->chains, p, h, hposition);
    if (!hlist || hlist[0] != 1 || hlist[1] != j || !frame_word_clear(p, j, i, d)) continue;
    fold[h] = fold[i] = d + 1;
    skip[j] = 1;
  }
}

bool names(VxirRecord r, unsigned x) {
  int s[3];
  int n = vxir_sources(r, s);
  for (int q = 0; q < n; q++)
    if (s[q] == (int)x) return true;
  return vxir_dest(r) == (int)x;
}

// A colour channel of a frame word: chan a, s whose s a frame load alone defines, with s dead
// after the chan and nothing between that names s, branches, is a label or may store to that
// word, reads the word's third byte itself (fold = offset + 1, the load skipped).
void find_chan_loads(const VxirRecord* p, int nrec, const RegisterOccupancy* occ, uint32_t* fold, uint8_t* skip) {
  for (int i = 0; i < nrec; i++) {
    const VxirRecord r = p[i];
    if (vxir_op(r) != VXIR_CHAN || vxir_is_imm(r) || skip[i] || fold[i]) continue;
    const uint16_t* list = rd_use_list(&occ->chains, p, i, 0);
    if (!list || list[0] != 1) continue;
    const int j = list[1];
    if (j >= i || !is_frame_load(p[j]) || vxir_a(p[j]) != vxir_b(r) || skip[j] || fold[j]) continue;
    // The loaded value dies at the chan: it overwrites it, or it is not live after it.
    const unsigned s = vxir_b(r);
    if (vxir_a(r) != s && (occ->liveAfter[i] >> s & 1)) continue;
    const uint32_t d = vxir_imm(p[j]);
    bool clear = true;
    for (int k = j + 1; k < i && clear; k++) {
      const VxirRecord x = p[k];
      const unsigned xo = vxir_op(x);
      if (xo == VXIR_LABEL || vxir_is_branch(xo) || names(x, s)) clear = false;
      if (vxir_writes_memory(xo) &&
          (!vxir_is_imm(x) || vxir_b(x) != ESP || (vxir_imm(x) + 4 > d && vxir_imm(x) < d + 4)))
        clear = false;   // a store that may write the word
    }
    if (!clear) continue;
    fold[i] = d + 1;
    skip[j] = 1;
  }
}

// Zero extensions: and a, a, #0xFF or #0xFFFF is movzx a, a8 or a16 (3 bytes), and a move
// or a shift by 8 right before it folds in: mov a, s; and a, a, #0xFFFF is movzx a, s16;
// mov a, s; (lsr a, a, #8;) and a, a, #0xFF is movzx a, s8 (or s8 of bits 8-15) when s has
// byte forms. fold[i] of the and becomes kExtend | form << 8 | source; skip[j] = kFused for
// the records folded into it, which emit nothing.
const uint32_t kExtend = 0x80000000u;
enum : uint8_t { ZX_BYTE, ZX_HIGH_BYTE, ZX_WORD, kFused = 2 };

void find_extends(const VxirRecord* p, int nrec, uint32_t* fold, uint8_t* skip) {
  auto imm_op = [&](int i, unsigned op, unsigned a, uint32_t v) {
    return i >= 0 && vxir_op(p[i]) == op && vxir_is_imm(p[i]) && vxir_a(p[i]) == a && vxir_b(p[i]) == a &&
           vxir_imm(p[i]) == v && !skip[i] && !fold[i];
  };
  auto move_into = [&](int i, unsigned a) {
    return i >= 0 && vxir_op(p[i]) == VXIR_MOV && !vxir_is_imm(p[i]) && vxir_a(p[i]) == a && vxir_b(p[i]) != a &&
           !skip[i];
  };
  for (int i = 0; i < nrec; i++) {
    VxirRecord r = p[i];
    if (vxir_op(r) != VXIR_AND || !vxir_is_imm(r) || vxir_a(r) != vxir_b(r)) continue;
    const unsigned a = vxir_a(r);
    const uint32_t v = vxir_imm(r);
    if (v != 0xFF && v != 0xFFFF) continue;
    unsigned src = a, form = v == 0xFF ? ZX_BYTE : ZX_WORD;
    int fused[2] = {-1, -1};
    if (v == 0xFF && imm_op(i - 1, VXIR_LSR, a, 8)) {
      if (move_into(i - 2, a) && vxir_b(p[i - 2]) <= EBX) {
        src = vxir_b(p[i - 2]);
        fused[0] = i - 2;
        fused[1] = i - 1;
        form = ZX_HIGH_BYTE;
      } else if (a <= EBX) {
        fused[0] = i - 1;
        form = ZX_HIGH_BYTE;
      }
    } else if (move_into(i - 1, a) && (v == 0xFFFF || vxir_b(p[i - 1]) <= EBX)) {
      src = vxir_b(p[i - 1]);
      fused[0] = i - 1;
    }
    if (form == ZX_BYTE && src > EBX) continue;   // esi, edi and ebp have no byte form
    fold[i] = kExtend | form << 8 | src;
    for (int f : fused)
      if (f >= 0) skip[f] = kFused;
  }
}

// Additions to a frame word in place: ld x, [s]; add x, x, y; sd x, [s] with x dead after the
// store is add [s], y (y a register; an operand read from a frame word d goes through x:
// mov x, [d]; add [s], x), and with an immediate add [s], i, whose flags then serve a
// following cbeq or cbneq of x against 0 when x dies there. The add and the store emit
// nothing (skip = kFused); skip of the load is the kind.
enum : uint8_t { RMW_NONE, RMW_REG = 3, RMW_THROUGH, RMW_IMM, RMW_IMM_FLAGS };

void find_rmw(const VxirRecord* p, int nrec, const RegisterOccupancy* occ, const uint32_t* fold, uint8_t* skip) {
  for (int i = 0; i + 2 < nrec; i++) {
    VxirRecord ld = p[i], add = p[i + 1], st = p[i + 2];
    if (!is_frame_load(ld) || skip[i] || skip[i + 1] || skip[i + 2]) continue;
    const unsigned x = vxir_a(ld);
    const uint32_t s = vxir_imm(ld);
    if (vxir_op(add) != VXIR_ADD || vxir_a(add) != x || vxir_b(add) != x) continue;
    if (vxir_op(st) != VXIR_SD || !vxir_is_imm(st) || vxir_b(st) != ESP || vxir_imm(st) != s || vxir_a(st) != x)
      continue;
    const bool dead = !(occ->liveAfter[i + 2] >> x & 1);
    uint8_t kind = RMW_NONE;
    if (vxir_is_imm(add)) {
      VxirRecord br = p[i + 3];
      unsigned bo = vxir_op(br);
      if (dead) kind = RMW_IMM;
      else if (i + 3 < nrec && (bo == VXIR_CBEQ || bo == VXIR_CBNEQ) && vxir_is_imm(br) && vxir_imm(br) == 0 &&
               vxir_b(br) == x && !(occ->liveAfter[i + 3] >> x & 1))
        kind = RMW_IMM_FLAGS;
    } else if (dead && vxir_c(add) != x) {
      kind = (fold[i + 1] & kExtend) ? RMW_NONE : fold[i + 1] ? RMW_THROUGH : RMW_REG;
    }
    if (kind == RMW_NONE) continue;
    skip[i] = kind;
    skip[i + 1] = skip[i + 2] = kFused;
  }
}

// Bilinear triples: lerpb x0, p, q, s; then, within kBilerpReach records that touch no xmm
// register, neither branch nor name x0 and do not write s, lerpb x1, r, t, s; then, within
// kBilerpReach records that neither name x0 or x1 nor branch, lerpb y, x0, x1, v. x0 and x1
// must differ, x0 must not be read by the second record (so both rows can be read there), v
// must be neither, and both must be dead after the third record unless y is them; the records
// between touch no xmm register, which carries the rows across them. The first record moves
// row 0's texels into xmm; skip of the first record is kBilerpFirst, of the second
// kBilerpRows, of the third kBilerpStep, and fold of the first two which texels came with
// their loads.
enum : uint8_t { kBilerpRows = 7, kBilerpStep = 8, kBilerpFirst = 14 };
const int kBilerpReach = 8;

// Whether record r may stand between the first two records of a bilinear triple whose first
// record writes x0 and reads the fraction s.
bool bilerp_gap(VxirRecord r, unsigned x0, unsigned s) {
  const unsigned op = vxir_op(r);
  return !(vxir_flags[op] & VXIR_F_CONTROL) && op != VXIR_LERPB && op != VXIR_CHANP && op != VXIR_MULB &&
         !names(r, x0) && vxir_dest(r) != (int)s;
}

bool is_control(VxirRecord r) { return (vxir_flags[vxir_op(r)] & VXIR_F_CONTROL) != 0; }

// Whether definition j reaches only records that `allowed` accepts.
template <class F>
bool uses_only(const RegisterOccupancy* occ, int j, F&& allowed) {
  const uint32_t du = occ->chains.duIndex[j];
  if (du == RD_NONE) return false;
  for (uint32_t u = 0; u < occ->chains.du[du]; u++)
    if (!allowed((int)occ->chains.du[du + 1 + u])) return false;
  return true;
}

// The load that alone defines distinct source `position` of record r, when it is a 32-bit
// load whose value nothing but r reads and no other step has taken: its index, else -1.
int sole_word_load(const VxirRecord* p, const RegisterOccupancy* occ, const uint32_t* fold, const uint8_t* skip, int r,
                   int position) {
  const uint16_t* list = rd_use_list(&occ->chains, p, r, position);
  if (!list || list[0] != 1) return -1;
  const int j = list[1];
  const VxirRecord ld = p[j];
  const unsigned op = vxir_op(ld);
  if (j >= r || (op != VXIR_LD && op != VXIR_LD4) || skip[j] || fold[j]) return -1;
  if (!vxir_is_imm(ld) && vxir_c(ld) == ESP) return -1;
  const uint32_t du = occ->chains.duIndex[j];
  if (du == RD_NONE || occ->chains.du[du] != 1 || occ->chains.du[du + 1] != r) return -1;
  return j;
}

// Whether the joined form may take source field `field` (1 = b, 2 = c) of record r, the
// first (silent) or second of a triple, with its load: a 32-bit load that alone defines it
// there, whose value nothing else reads, with no label, branch or other lerpb up to r (the
// xmm register holds the value from the load on). Marks the load's skip with the register.
bool xmm_texel_load(const VxirRecord* p, const RegisterOccupancy* occ, const uint32_t* fold, uint8_t* skip, int r,
                    int field, int silent, unsigned xmm) {
  const VxirRecord x = p[r];
  if (vxir_b(x) == vxir_c(x) || vxir_b(x) == vxir_d(x) || vxir_c(x) == vxir_d(x)) return false;
  const int j = sole_word_load(p, occ, fold, skip, r, field - 1);
  if (j < 0) return false;
  for (int k = j + 1; k < r; k++) {
    const unsigned o = vxir_op(p[k]);
    if ((vxir_flags[o] & VXIR_F_CONTROL) || (o == VXIR_LERPB && k != silent) || o == VXIR_CHANP || o == VXIR_MULB)
      return false;
  }
  skip[j] = (uint8_t)(kXmmLoad + xmm);
  return true;
}

// Position of field (1 = b, 2 = c, 3 = d) of r among its distinct sources.
int distinct_position(VxirRecord r, int field) {
  int s[3];
  const int n = vxir_sources(r, s);
  const int want = field == 1 ? (int)vxir_b(r) : field == 2 ? (int)vxir_c(r) : (int)vxir_d(r);
  for (int q = 0; q < n; q++)
    if (s[q] == want) return q;
  return -1;
}

// The fraction of lerpb record r straight from its frame word: the frame load that alone
// defines it there (a word, or its low half, at a word's start), read by nothing but r and
// `other` (the silent first record of its triple, or -1), neither of them taking it as a
// texel too, with nothing between the load and r
// that branches, is a label or stores to the frame at that word or at a computed place. The
// fraction is then the word's low half at r, as the load gave it; returns the offset + 1 and
// marks the load as folded, else 0.
uint32_t frame_fraction(const VxirRecord* p, const RegisterOccupancy* occ, uint32_t* fold, uint8_t* skip, int r,
                        int other) {
  // Only the fraction may read the register: r and other must not take it as a texel too.
  const unsigned f = vxir_d(p[r]);
  if (vxir_b(p[r]) == f || vxir_c(p[r]) == f) return 0;
  if (other >= 0 && (vxir_b(p[other]) == f || vxir_c(p[other]) == f)) return 0;
  const int position = distinct_position(p[r], 3);
  if (position < 0) return 0;
  const uint16_t* list = rd_use_list(&occ->chains, p, r, position);
  if (!list || list[0] != 1) return 0;
  const int j = list[1];
  const VxirRecord ld = p[j];
  const unsigned op = vxir_op(ld);
  if (j >= r || skip[j] || fold[j] || (op != VXIR_LD && op != VXIR_LWU && op != VXIR_LWS)) return 0;
  if (!vxir_is_imm(ld) || vxir_b(ld) != ESP || vxir_a(ld) != vxir_d(p[r])) return 0;
  const uint32_t off = vxir_imm(ld) * vxir_scale(op);
  if (off % 4) return 0;
  if (!uses_only(occ, j, [&](int u) { return u == r || u == other; })) return 0;
  for (int k = j + 1; k < r; k++) {
    const VxirRecord x = p[k];
    const unsigned xo = vxir_op(x);
    if (is_control(x)) return 0;
    if (vxir_writes_memory(xo) && vxir_b(x) == ESP) {
      if (xo >= VXIR_FILLB || !vxir_is_imm(x)) return 0;
      const uint32_t at = vxir_imm(x) * vxir_scale(xo);
      if (at < off + 4 && off < at + 4) return 0;
    }
  }
  skip[j] = kFused;
  return off + 1;
}

// The second record of a bilinear triple whose first is i: its index, else -1.
int bilerp_second(const VxirRecord* p, int nrec, const uint8_t* skip, int i) {
  const VxirRecord r0 = p[i];
  const unsigned x0 = vxir_a(r0), s = vxir_d(r0);
  for (int k = i + 1; k < nrec && k <= i + kBilerpReach; k++) {
    const VxirRecord r1 = p[k];
    if (vxir_op(r1) == VXIR_LERPB) {
      if (skip[k] || vxir_a(r1) == x0 || vxir_d(r1) != s) return -1;
      if (x0 == vxir_b(r1) || x0 == vxir_c(r1) || x0 == vxir_d(r1)) return -1;
      return k;
    }
    if (!bilerp_gap(r1, x0, s) || skip[k] >= kXmmLoad) return -1;
  }
  return -1;
}

void find_bilerps(const VxirRecord* p, int nrec, const RegisterOccupancy* occ, uint32_t* fold, uint8_t* skip) {
  for (int i = 0; i + 2 < nrec; i++) {
    const VxirRecord r0 = p[i];
    if (vxir_op(r0) != VXIR_LERPB || skip[i]) continue;
    const int k = bilerp_second(p, nrec, skip, i);
    if (k < 0) continue;
    const VxirRecord r1 = p[k];
    const unsigned x0 = vxir_a(r0), x1 = vxir_a(r1);
    for (int j = k + 1; j < nrec && j <= k + kBilerpReach; j++) {
      const VxirRecord r2 = p[j];
      const unsigned op = vxir_op(r2);
      if (op == VXIR_LERPB) {
        const unsigned y = vxir_a(r2), v = vxir_d(r2);
        const uint32_t after = occ->liveAfter[j];
        if (!skip[j] && vxir_b(r2) == x0 && vxir_c(r2) == x1 && v != x0 && v != x1 &&
            !(x0 != y && (after >> x0 & 1)) && !(x1 != y && (after >> x1 & 1))) {
          skip[i] = kBilerpFirst;
          skip[k] = kBilerpRows;
          skip[j] = kBilerpStep;
          const uint32_t loaded = (xmm_texel_load(p, occ, fold, skip, i, 1, i, XMM_B) ? 1 : 0) |
                                  (xmm_texel_load(p, occ, fold, skip, i, 2, i, XMM_C) ? 2 : 0) |
                                  (xmm_texel_load(p, occ, fold, skip, k, 1, i, XMM_R) ? 4 : 0) |
                                  (xmm_texel_load(p, occ, fold, skip, k, 2, i, XMM_S) ? 8 : 0);
          fold[i] = loaded;
          fold[k] = loaded | frame_fraction(p, occ, fold, skip, k, i) << kFractionShift;
          fold[j] = frame_fraction(p, occ, fold, skip, j, -1) << kFractionShift;
          i = j;
        }
        break;
      }
      if ((vxir_flags[op] & VXIR_F_CONTROL) || names(r2, x0) || names(r2, x1) || op == VXIR_CHANP || op == VXIR_MULB)
        break;
    }
  }
}

// Channel chains: mov a, #0, then one to four chanp a, a, s with only records between that
// name neither a nor an xmm register (chain_gap). The channels go to the dword lanes of xmm0-3 (the k-th source to
// xmm k, straight from its frame word when a load there alone defines it and nothing else
// reads it), and the last record packs them at once; the word a is written only there, or,
// when a mulb a, a, t follows (frame loads between again), only by the mulb, which takes the
// packed channels from their xmm register. skip of the move is kFused, of the chanp records
// kChainLane, of the last kChainLast (kChainKept when the mulb takes the result), of the mulb
// kChainMulb; fold of a chanp record holds its lane and the chain's length, bit 8 when its
// source came with its load, and fold of the mulb the xmm register of the channels, bit 8
// when the mulb names the chain's word second (mulb x, x, a, a dead after it), bit 9 when its
// other factor came with its load into XMM_R.
enum : uint8_t { kChainLane = 9, kChainLast = 10, kChainKept = 11, kChainMulb = 12 };
const uint32_t kChainLoaded = 0x100;

// What may stand between the records of a chain: no branch or label, nothing that names a
// (whose value the chain leaves unwritten until its end) and nothing that uses xmm registers.
bool chain_gap(VxirRecord r, unsigned A) {
  const unsigned op = vxir_op(r);
  return !(vxir_flags[op] & VXIR_F_CONTROL) && op != VXIR_LERPB && op != VXIR_CHANP && op != VXIR_MULB &&
         !names(r, A);
}
const int kChainReach = 12;   // records looked at past the previous one

// The register the packed channels of a chain of n end in.
unsigned chain_result(unsigned n) { return n - 1; }

// The other factor of a joined mulb at q (distinct source `position`) straight into XMM_R
// with its load: a 32-bit load that alone defines it there and whose value nothing else reads,
// with nothing between that branches, is a label or may use XMM_R (a lone packed operation or
// another load into an xmm register but a chain's).
const uint32_t kFactorLoaded = 0x200;
// Bit 10 of a joined mulb's fold: its other factor is a bilinear result that the step left in
// XMM_R as words (bilerp_to_factor).
const uint32_t kFactorWords = 0x400;
bool xmm_factor_load(const VxirRecord* p, int nrec, const RegisterOccupancy* occ, const uint32_t* fold, uint8_t* skip,
                     int q, int position) {
  const int j = sole_word_load(p, occ, fold, skip, q, position);
  if (j < 0 || j >= nrec) return false;
  for (int k = j + 1; k < q; k++) {
    const unsigned o = vxir_op(p[k]);
    if (vxir_flags[o] & VXIR_F_CONTROL) return false;
    if ((o == VXIR_LERPB || o == VXIR_CHANP || o == VXIR_MULB) && (skip[k] < kChainLane || skip[k] > kChainMulb))
      return false;
    if (skip[k] >= kXmmLoad && skip[k] - kXmmLoad > 3) return false;
  }
  skip[j] = (uint8_t)(kXmmLoad + XMM_R);
  return true;
}

// A chain that no mulb takes is written in scalar code when each lane after the first has a
// free register for its byte: the byte of lane k goes straight to its place p = n - 1 - k
// (bits 16-23 of the source moved by 16 - 8p and masked) and is or'ed into a, the first
// lane's into a itself. Moving four words into xmm registers and packing them there takes
// longer than that. skip of each lane kChainScalar, fold its place and the free register.
enum : uint8_t { kChainScalar = 13 };
// The first record after a chain's last lane that may not stand between chain records (nrec
// when there is none within reach): a mulb there may take the packed channels.
int after_chain(const VxirRecord* p, int nrec, const uint8_t* skip, unsigned A, int last) {
  int q = last + 1;
  while (q < nrec && q - last <= kChainReach && chain_gap(p[q], A) && skip[q] < kBilerpRows) q++;
  return q;
}

bool scalar_chain(const VxirRecord* p, int nrec, const RegisterOccupancy* occ, uint32_t* fold, uint8_t* skip,
                  unsigned A, const int* lanes, int n) {
  // A mulb right after would take the packed channels from their xmm register.
  const int q = after_chain(p, nrec, skip, A, lanes[n - 1]);
  if (q < nrec && vxir_op(p[q]) == VXIR_MULB) return false;
  unsigned temp[4] = {0, 0, 0, 0};
  for (int k = 1; k < n; k++) {
    const unsigned S = vxir_c(p[lanes[k]]);
    for (unsigned x = 1; x < 8 && !temp[k]; x++)
      if (x != A && x != S && x != ESP && (occ->freeRegs[lanes[k]] >> x & 1)) temp[k] = x;
    if (!temp[k]) return false;
  }
  for (int k = 0; k < n; k++) {
    skip[lanes[k]] = kChainScalar;
    fold[lanes[k]] = (uint32_t)(n - 1 - k) | temp[k] << 4 | (k == 0 ? kChainLoaded : 0);
  }
  return true;
}

// The colour group (see compiler.h): the chain's lanes read four consecutive frame words at
// SPAN_COLOUR_GROUP_OFFSET that no record but their loads and their steps touches, and each
// step ld x, [g]; add x, x, y; sd x, [g] adds a parameter word w (y loaded from it, or folded
// from it) at the same distance from the first step word as g from the group's first word.
// Then the chain reads the four words as one vector at its last lane and the steps are one
// paddd of the group and the step words at the last step's store, both with movdqu (the
// frame's 16-byte alignment is unknown). A word of the group that no record names is the
// group's padding: the vector step changes it, and nothing reads it. Since the group is then
// only read and written by SSE2 in the loop, no integer load waits for a vector store. skip
// of the step's store kGroupStep (fold the first step word), of every other record taken
// over kFused; fold of the chain's lanes kChainGroup with the pshufd order in bits 16-23.
enum : uint8_t { kGroupStep = 15 };
static_assert(+kBilerpFirst > +kChainScalar && +kGroupStep > +kBilerpFirst && +kGroupStep < kXmmLoad,
              "each skip code has one meaning");
const uint32_t kChainGroup = 0x400;

// The word of the group that r accesses through the frame (0-3), -1 for none, -2 for an
// access the group cannot have (narrower, unaligned or at a register offset).
int group_word(VxirRecord r) {
  const unsigned op = vxir_op(r);
  if (!(vxir_flags[op] & VXIR_F_MEMORY) || vxir_b(r) != ESP) return -1;
  if (!vxir_is_imm(r)) return -2;
  const uint32_t off = vxir_imm(r);
  if (off + 4 <= SPAN_COLOUR_GROUP_OFFSET || off >= SPAN_COLOUR_GROUP_OFFSET + 16) return -1;
  if ((op != VXIR_LD && op != VXIR_SD) || (off - SPAN_COLOUR_GROUP_OFFSET) % 4) return -2;
  return (int)((off - SPAN_COLOUR_GROUP_OFFSET) / 4);
}

// The single definition of distinct source `position` of record r, -1 when there is none or
// more than one.
int sole_def(const VxirRecord* p, const RegisterOccupancy* occ, int r, int position) {
  const uint16_t* list = rd_use_list(&occ->chains, p, r, position);
  return list && list[0] == 1 && list[1] < r ? list[1] : -1;
}

// The loop that keeps the colour group in XMM_SPARE: loaded before its head's label, stored
// back before the record after its back branch.
struct GroupLoop {
  int head = -1, exit = -1;
  unsigned named = 0;   // the group's words that records name (bit j: word j)
};

// The innermost loop around records [from, to]: a label before them and a conditional branch
// after them back to it, entered only by falling into its label and left only by falling out
// of that branch (every branch inside stays inside, none outside enters). head = the label's
// index, exit = the index after the branch; false when there is none.
bool group_loop(const VxirRecord* p, int nrec, int from, int to, GroupLoop* loop) {
  int h = -1, e = -1;
  for (int i = to + 1; i < nrec; i++) {
    if (!vxir_is_branch(vxir_op(p[i]))) continue;
    for (int k = from - 1; k >= 0 && k > h; k--)
      if (vxir_op(p[k]) == VXIR_LABEL && vxir_imm(p[k]) == vxir_a(p[i])) {
        if (e < 0 || k > h) {
          h = k;
          e = i;
        }
        break;
      }
  }
  if (h < 1 || !vxir_is_cond_branch(vxir_op(p[e]))) return false;
  const unsigned before = vxir_op(p[h - 1]);
  if (before == VXIR_BRA || before == VXIR_EOP) return false;
  for (int i = 0; i < nrec; i++) {
    if (!vxir_is_branch(vxir_op(p[i]))) continue;
    const unsigned label = vxir_a(p[i]);
    int at = -1;
    for (int k = 0; k < nrec && at < 0; k++)
      if (vxir_op(p[k]) == VXIR_LABEL && vxir_imm(p[k]) == label) at = k;
    const bool inside = i >= h && i <= e, targetInside = at >= h && at <= e;
    if (inside != targetInside) return false;
  }
  loop->head = h;
  loop->exit = e + 1;
  return true;
}

bool group_chain(const VxirRecord* p, int nrec, const RegisterOccupancy* occ, uint32_t* fold, uint8_t* skip,
                 const int* lanes, int n, GroupLoop* kept) {
  struct Step {
    int load = -1, add = -1, store = -1, y = -1;
    uint32_t w = 0;
  } step[4];
  int laneLoad[4], laneWord[4];
  unsigned named = 0;
  const int Q = lanes[n - 1];
  for (int i = 0; i < nrec; i++) {
    const int g = group_word(p[i]);
    if (g == -2) return false;
    if (g < 0) continue;
    named |= 1u << g;
    // The step's store: the first store to the word after the chain.
    if (vxir_op(p[i]) == VXIR_SD && i > Q && step[g].store < 0) step[g].store = i;
  }
  // The lanes: each source loaded from a word of the group after the previous lane (or the
  // chain's start), read by nothing but its lane and that word's step.
  for (int k = 0; k < n; k++) {
    const int j = sole_def(p, occ, lanes[k], 1);
    if (j < 0 || vxir_op(p[j]) != VXIR_LD || (laneWord[k] = group_word(p[j])) < 0) return false;
    laneLoad[k] = j;
    for (int q = j + 1; q < Q; q++)
      if (is_control(p[q]) || (group_word(p[q]) == laneWord[k] && vxir_op(p[q]) == VXIR_SD)) return false;
  }
  // The steps.
  int P = -1;
  uint32_t base = 0;
  bool haveBase = false;
  for (int g = 0; g < 4; g++) {
    Step& s = step[g];
    if (!(named >> g & 1)) continue;
    if (s.store < 0 || s.store <= Q) return false;
    const unsigned x = vxir_a(p[s.store]);
    s.add = sole_def(p, occ, s.store, 0);
    if (s.add < 0) return false;
    const VxirRecord add = p[s.add];
    if (vxir_op(add) != VXIR_ADD || vxir_is_imm(add) || vxir_a(add) != x || vxir_b(add) == vxir_c(add))
      return false;
    if (!uses_only(occ, s.add, [&](int u) { return u == s.store; }) || (occ->liveAfter[s.store] >> x & 1))
      return false;
    // The word's value among the add's sources (distinct positions 0 and 1) and the step word:
    // folded into the add (c of add a, a, c or b of add a, b, a), or loaded for it.
    const bool folded = fold[s.add] && !(fold[s.add] & kExtend);
    if (folded && vxir_b(add) != x && vxir_c(add) != x) return false;
    int at = folded ? (vxir_b(add) == x ? 0 : 1) : 0;
    s.load = sole_def(p, occ, s.add, at);
    if (!folded && (s.load < 0 || group_word(p[s.load]) != g)) s.load = sole_def(p, occ, s.add, at = 1);
    if (s.load < 0 || vxir_op(p[s.load]) != VXIR_LD || group_word(p[s.load]) != g) return false;
    if (folded) {
      s.w = fold[s.add] - 1;
    } else {
      // A load whose value serves others too stays (the frame word keeps the value).
      s.y = sole_def(p, occ, s.add, 1 - at);
      if (s.y < 0 || !is_frame_load(p[s.y])) return false;
      s.w = vxir_imm(p[s.y]);
      if (skip[s.y] > 1 || !uses_only(occ, s.y, [&](int u) { return u == s.add; })) s.y = -1;
    }
    if (s.w % 4 || s.w < 4u * (unsigned)g) return false;
    if (haveBase && s.w - 4u * (unsigned)g != base) return false;
    base = s.w - 4u * (unsigned)g;
    haveBase = true;
    P = s.store > P ? s.store : P;
  }
  if (!haveBase || base + 16 > SPAN_COLOUR_GROUP_OFFSET) return false;
  // Every lane's word is stepped, and its load serves the lane and the step only.
  for (int k = 0; k < n; k++) {
    const int j = laneLoad[k];
    if (!uses_only(occ, j, [&](int u) { return u == lanes[k] || u == step[laneWord[k]].add; })) return false;
  }
  const StoredWords stored(p, nrec);
  for (int g = 0; g < 4; g++) {
    const Step& s = step[g];
    if (!(named >> g & 1)) continue;
    if (stored.test(s.w)) return false;
    // From the step's load to the joined step: no branch or label, and no other record
    // touching the word; the step's value is not read elsewhere.
    for (int q = s.load + 1; q < P; q++) {
      if (is_control(p[q])) return false;
      if (group_word(p[q]) == g && q != s.store) return false;
    }
    bool lane = false;
    for (int k = 0; k < n; k++) lane |= laneLoad[k] == s.load;
    if (!lane && !uses_only(occ, s.load, [&](int u) { return u == s.add; })) return false;
  }
  // The joined step uses XMM_B and XMM_SPARE: between the chain and it nothing may hold a
  // value in them. Only a modulation there may take xmm values across records: the chain's
  // channels (xmm n - 1, not XMM_B) and its other factor (XMM_R).
  for (int q = Q + 1; q < P; q++) {
    const unsigned o = vxir_op(p[q]);
    if (o == VXIR_LERPB || o == VXIR_CHANP || skip[q] >= kXmmLoad) return false;
  }
  // The loop that carries the group in XMM_SPARE: in it, nothing but the records taken over
  // touches the group's words (one loop per routine).
  int from = Q, to = P;
  for (int k = 0; k < n; k++) from = laneLoad[k] < from ? laneLoad[k] : from;
  for (int g = 0; g < 4; g++)
    if (named >> g & 1) from = step[g].load < from ? step[g].load : from;
  GroupLoop loop;
  if (!group_loop(p, nrec, from, to, &loop)) return false;
  if (kept->head >= 0 && (kept->head != loop.head || kept->exit != loop.exit || kept->named != named)) return false;
  for (int q = loop.head; q < loop.exit; q++) {
    if (group_word(p[q]) < 0) continue;
    bool taken = false;
    for (int k = 0; k < n; k++) taken |= q == laneLoad[k];
    for (int g = 0; g < 4; g++) taken |= q == step[g].load || q == step[g].store;
    if (!taken) return false;
  }
  loop.named = named;
  *kept = loop;
  // The pshufd order: lane k's word to dword n - 1 - k + (4 - n), which the byte shift by
  // 4 - n dwords moves to dword n - 1 - k, byte n - 1 - k of the packed word.
  uint32_t order = 0;
  for (int k = 0; k < n; k++) order |= (uint32_t)laneWord[k] << (2 * (3 - k));
  for (int k = 0; k < n; k++) {
    skip[laneLoad[k]] = kFused;
    skip[lanes[k]] = k == n - 1 ? kChainLast : kChainLane;
    fold[lanes[k]] = kChainGroup | (uint32_t)n << 4 | (uint32_t)k | order << 16;
  }
  for (int g = 0; g < 4; g++) {
    const Step& s = step[g];
    if (!(named >> g & 1)) continue;
    skip[s.load] = skip[s.add] = skip[s.store] = kFused;
    if (s.y >= 0) skip[s.y] = kFused;
  }
  skip[P] = kGroupStep;
  fold[P] = base;
  return true;
}

void find_colour_chains(const VxirRecord* p, int nrec, const RegisterOccupancy* occ, uint32_t* fold, uint8_t* skip,
                        GroupLoop* groupLoop) {
  for (int i = 0; i + 1 < nrec; i++) {
    const VxirRecord m = p[i];
    if (vxir_op(m) != VXIR_MOV || !vxir_is_imm(m) || vxir_imm(m) != 0 || skip[i]) continue;
    const unsigned A = vxir_a(m);
    int lanes[4], n = 0, j = i + 1;
    while (n < 4) {
      const int from = j;
      while (j < nrec && j - from < kChainReach && chain_gap(p[j], A) && skip[j] < kBilerpRows) j++;
      if (j >= nrec) break;
      const VxirRecord r = p[j];
      if (vxir_op(r) != VXIR_CHANP || vxir_is_imm(r) || skip[j] || vxir_a(r) != A || vxir_b(r) != A ||
          vxir_c(r) == A || vxir_c(r) == ESP)
        break;
      lanes[n++] = j++;
    }
    if (n == 0) continue;
    skip[i] = kFused;
    const bool grouped = n >= 2 && group_chain(p, nrec, occ, fold, skip, lanes, n, groupLoop);
    if (!grouped && scalar_chain(p, nrec, occ, fold, skip, A, lanes, n)) {
      i = lanes[n - 1];
      continue;
    }
    for (int k = 0; k < n && !grouped; k++) {
      const int at = lanes[k];
      skip[at] = k == n - 1 ? kChainLast : kChainLane;
      fold[at] = (uint32_t)k | (uint32_t)n << 4;
      // The source straight from its frame word: a load after the previous lane that alone
      // defines it here and whose value nothing else reads.
      const int ld = sole_word_load(p, occ, fold, skip, at, 1);
      if (ld <= (k ? lanes[k - 1] : i) || !is_frame_load(p[ld])) continue;
      skip[ld] = (uint8_t)(kXmmLoad + k);
      fold[at] |= kChainLoaded;
    }
    // A modulation of the packed channels right after.
    const int q = after_chain(p, nrec, skip, A, lanes[n - 1]);
    if (q < nrec && vxir_op(p[q]) == VXIR_MULB && !skip[q]) {
      // mulb a, a, t, or mulb x, x, a with a dead after it (nothing reads the word unwritten).
      const VxirRecord mq = p[q];
      const bool imm = vxir_is_imm(mq);
      const bool first = vxir_a(mq) == A && vxir_b(mq) == A && (imm || vxir_c(mq) != A);
      const bool second = !imm && vxir_c(mq) == A && vxir_a(mq) == vxir_b(mq) && vxir_a(mq) != A &&
                          !(occ->liveAfter[q] >> A & 1);
      if (first || second) {
        skip[lanes[n - 1]] = kChainKept;
        skip[q] = kChainMulb;
        fold[q] = chain_result((unsigned)n) | (second ? kChainLoaded : 0);
        if (!imm && xmm_factor_load(p, nrec, occ, fold, skip, q, second ? 0 : 1)) fold[q] |= kFactorLoaded;
      }
    }
    i = lanes[n - 1];
  }
}

// A bilinear result that only a joined mulb reads as its other factor stays in xmm as words
// for it: from the step to the mulb nothing branches, and the records between that use xmm
// registers are the lanes of the mulb's chain (which leave XMM_R alone). Run after both
// kinds of joined forms are found.
void bilerp_to_factor(const VxirRecord* p, int nrec, const RegisterOccupancy* occ, uint32_t* fold,
                      const uint8_t* skip) {
  for (int j = 0; j < nrec; j++) {
    if (skip[j] != kBilerpStep) continue;
    const uint32_t du = occ->chains.duIndex[j];
    if (du == RD_NONE || occ->chains.du[du] != 1) continue;
    const int q = occ->chains.du[du + 1];
    if (q <= j || q >= nrec || skip[q] != kChainMulb || vxir_is_imm(p[q])) continue;
    if (fold[q] & (kFactorLoaded | kFactorWords)) continue;
    const unsigned y = vxir_a(p[j]);
    const unsigned factor = (fold[q] & kChainLoaded) ? vxir_b(p[q]) : vxir_c(p[q]);
    // The factor must be the result, and the result nothing else of the mulb.
    if (factor != y || (vxir_b(p[q]) == y && vxir_c(p[q]) == y)) continue;
    bool clear = true;
    for (int k = j + 1; k < q && clear; k++) {
      const unsigned o = vxir_op(p[k]);
      if (is_control(p[k])) clear = false;
      else if (o == VXIR_LERPB || o == VXIR_MULB) clear = false;
      else if (o == VXIR_CHANP && !(skip[k] >= kChainLane && skip[k] <= kChainKept) && skip[k] != kChainScalar)
        clear = false;
      else if (skip[k] >= kXmmLoad && skip[k] - kXmmLoad > 3) clear = false;
    }
    if (!clear) continue;
    fold[j] |= kStepToFactor;
    fold[q] |= kFactorWords;
  }
}

// One lane of a chain: its source into xmm k unless its load put it there; at the last lane
// the lanes are joined (lane i to byte i: the last source in the lowest) and packed, and
// written to a unless a modulation takes them.
void emit_chain_lane(Emitter& e, VxirRecord r, uint32_t info, bool last, bool kept) {
  const unsigned k = info & 15, n = info >> 4 & 15;
  if (info & kChainGroup) {
    // The group as one vector, its lanes in packing order in the top n dwords, shifted down.
    if (!last) return;
    const unsigned x = chain_result(n), order = info >> 16 & 0xFF;
    if (order != 0xE4) e.sse(SSE_66, SSE_PSHUF, x, XMM_SPARE, (int)order);
    else e.sse(SSE_66, SSE_MOVDQA, x, XMM_SPARE);
    if (n < 4) e.sse(SSE_66, SSE_SHIFTDQ, SSE_EXT_PSRLDQ, x, (int)(4 * (4 - n)));
    pack_channels(e, x, kept);
    if (!kept) e.sse(SSE_66, SSE_MOVD_R_X, x, vxir_a(r));
    return;
  }
  if (!(info & kChainLoaded)) e.sse(SSE_66, SSE_MOVD_X_R, k, vxir_c(r));
  if (!last) return;
  if (n == 2) e.sse(SSE_66, SSE_PUNPCKLDQ, 1, 0);
  if (n == 3) {
    e.sse(SSE_66, SSE_PUNPCKLDQ, 2, 1);
    e.sse(SSE_66, SSE_PUNPCKLQDQ, 2, 0);
  }
  if (n == 4) {
    e.sse(SSE_66, SSE_PUNPCKLDQ, 3, 2);
    e.sse(SSE_66, SSE_PUNPCKLDQ, 1, 0);
    e.sse(SSE_66, SSE_PUNPCKLQDQ, 3, 1);
  }
  const unsigned x = chain_result(n);
  pack_channels(e, x, kept);   // kept: the modulation takes the channels as words
  if (!kept) e.sse(SSE_66, SSE_MOVD_R_X, x, vxir_a(r));
}

// The steps of the colour group at once: the group in XMM_SPARE plus the step words from
// `base`.
void emit_group_step(Emitter& e, uint32_t base) {
  e.sse_opcode(SSE_F3, SSE_MOVDQU);
  e.frame(XMM_B, (int32_t)base);
  e.sse(SSE_66, SSE_PADDD, XMM_SPARE, XMM_B);
}

// The colour group into XMM_SPARE before its loop, and back after it. The words come in one
// by one (the padding as 0): the per-span code has just stored them with integer stores, which
// a 16-byte load would have to wait for.
void emit_group_move(Emitter& e, const GroupLoop& g, bool load) {
  auto word = [&](unsigned x, unsigned j) {
    if (g.named >> j & 1) movd_from_frame(e, x, (int32_t)(SPAN_COLOUR_GROUP_OFFSET + 4 * j));
    else e.sse(SSE_66, SSE_PXOR, x, x);
  };
  if (!load) {
    e.sse_opcode(SSE_F3, SSE_MOVDQU_STORE);
    e.frame(XMM_SPARE, (int32_t)SPAN_COLOUR_GROUP_OFFSET);
    return;
  }
  // At a loop's label no other xmm register holds a value.
  word(XMM_SPARE, 0);
  if (g.named >> 1 & 1) {
    word(XMM_B, 1);
    e.sse(SSE_66, SSE_PUNPCKLDQ, XMM_SPARE, XMM_B);
  }
  if (g.named >> 2) {
    word(XMM_B, 2);
    if (g.named >> 3 & 1) {
      word(XMM_C, 3);
      e.sse(SSE_66, SSE_PUNPCKLDQ, XMM_B, XMM_C);
    }
    e.sse(SSE_66, SSE_PUNPCKLQDQ, XMM_SPARE, XMM_B);
  }
}

// One lane of a scalar chain: bits 16-23 of the source to byte p of a (the first lane) or
// of the free register, then or'ed into a.
void emit_scalar_lane(Emitter& e, VxirRecord r, uint32_t info) {
  const unsigned place = info & 3, A = vxir_a(r), S = vxir_c(r);
  const bool first = info & kChainLoaded;
  const unsigned t = first ? A : info >> 4 & 7;
  if (t != S) {
    e.byte(OP_MOV_RM_R);
    e.rr(S, t);
  }
  if (place != 2) {
    e.byte(OP_GROUP2_IMM8);
    e.rr(place == 3 ? EXT_SHL : EXT_SHR, t);
    e.byte(place == 3 ? 8 : place == 1 ? 8 : 16);
  }
  if (place == 0 && t <= EBX) {
    e.byte(OP_TWO_BYTE);
    e.byte(OP2_MOVZX8);
    e.rr(t, t);
  } else {
    e.group1(EXT_AND, t, 0xFFu << (8 * place), OP_AND_EAX);
  }
  if (!first) {
    e.byte(OP_OR_R_RM);
    e.rr(A, t);
  }
}

// The modulation that takes a chain's packed channels from xmm x (info bit 8: the chain's
// word is c, the other factor b).
void emit_chain_mulb(Emitter& e, VxirRecord r, uint32_t info) {
  const unsigned x = info & 15, y = XMM_R;
  if (vxir_is_imm(r)) movd_from_frame(e, y, e.constant(vxir_imm(r)));
  else if (!(info & (kFactorLoaded | kFactorWords)))
    e.sse(SSE_66, SSE_MOVD_X_R, y, (info & kChainLoaded) ? vxir_b(r) : vxir_c(r));
  modulate_bytes(e, x, y, info & kFactorWords, true);
  e.sse(SSE_66, SSE_MOVD_R_X, x, vxir_a(r));
}

// The flags of a conditional branch: test b, c (and) or cmp b, c (subtract), c a register or
// an immediate.
void compare(Emitter& e, bool test, unsigned B, unsigned C, bool imm, uint32_t v) {
  if (test && !imm) {
    e.byte(OP_TEST_RM_R);
    e.rr(C, B);
  } else if (test && B <= EBX && v <= 127) {
    e.byte(OP_GROUP3_BYTE);
    e.rr(EXT_TEST, B);
    e.byte((uint8_t)v);
  } else if (test && B == EAX) {
    e.byte(OP_TEST_EAX);
    e.word(v);
  } else if (test) {
    e.byte(OP_GROUP3);
    e.rr(EXT_TEST, B);
    e.word(v);
  } else if (!imm) {
    e.byte(OP_CMP_RM_R);
    e.rr(C, B);
  } else if (v == 0) {
    // test b, b leaves the flags of cmp b, 0 (carry and overflow clear, zero and sign of b)
    // that every condition reads, in 2 bytes instead of 3.
    e.byte(OP_TEST_RM_R);
    e.rr(B, B);
  } else {
    e.group1(EXT_CMP, B, v, OP_CMP_EAX);
  }
}

void emit_body(Emitter& e, const VxirRecord* p, int nrec, const uint32_t* fold, const uint8_t* skip,
               const GroupLoop& group) {
  for (int i = 0; i < nrec && !e.failed; i++) {
    VxirRecord r = p[i];
    if (i == group.head) emit_group_move(e, group, true);
    if (i == group.exit) emit_group_move(e, group, false);
    unsigned op = vxir_op(r);
    const Encoding& x = kEncodings[op];
    unsigned A = vxir_a(r), B = vxir_b(r), C = vxir_c(r);
    bool imm = vxir_is_imm(r);
    uint32_t v = vxir_imm(r);
    // The flag tracker ages: a validity that the previous record did not refresh lapses.
    if (!e.trackFresh) e.trackValid = false;
    e.trackFresh = false;
    bool sets = false, preserves = false;
    int written = vxir_dest(r);
    if (skip[i] == kBilerpFirst || skip[i] == kBilerpRows || skip[i] == kBilerpStep) {
      if (skip[i] == kBilerpFirst) emit_bilerp_first(e, r, fold[i]);
      else if (skip[i] == kBilerpRows) emit_bilerp_rows(e, r, fold[i]);
      else emit_bilerp_step(e, r, fold[i]);
      if (written >= 0 && written == e.trackReg) e.trackValid = false;
      continue;
    }
    if (skip[i] == kChainScalar) {
      emit_scalar_lane(e, r, fold[i]);
      if (written >= 0 && written == e.trackReg) e.trackValid = false;
      continue;
    }
    if (skip[i] >= kChainLane && skip[i] <= kChainMulb) {
      if (skip[i] == kChainMulb) emit_chain_mulb(e, r, fold[i]);
      else emit_chain_lane(e, r, fold[i], skip[i] != kChainLane, skip[i] == kChainKept);
      if (written >= 0 && written == e.trackReg) e.trackValid = false;
      continue;
    }
    if (skip[i] >= kXmmLoad) {
      emit_xmm_load(e, r, skip[i] - kXmmLoad);
      continue;
    }
    if (skip[i] == kGroupStep) {
      emit_group_step(e, fold[i]);
      continue;
    }
    if (skip[i] >= RMW_REG) {
      const uint8_t kind = skip[i];
      const int32_t slot = (int32_t)vxir_imm(r);
      const VxirRecord add = p[i + 1];
      if (kind == RMW_THROUGH) {
        e.byte(OP_MOV_R_RM);
        e.frame(A, (int32_t)(fold[i + 1] - 1));
      }
      if (kind == RMW_REG || kind == RMW_THROUGH) {
        e.byte(OP_ADD_RM_R);
        e.frame(kind == RMW_REG ? vxir_c(add) : A, slot);
      } else {
        const uint32_t v = vxir_imm(add);
        e.byte(fits8((int32_t)v) ? OP_GROUP1_IMM8 : OP_GROUP1_IMM32);
        e.frame(EXT_ADD, slot);
        if (fits8((int32_t)v)) e.byte((uint8_t)v);
        else e.word(v);
      }
      // The add and the store that follow emit nothing; the flags describe the frame word,
      // which the tracker stands for with x when the branch after them tests x.
      e.trackReg = (int)A;
      e.trackValid = kind == RMW_IMM_FLAGS;
      e.trackFresh = false;
      i += 2;
      if (e.trackValid) e.trackFresh = true;
      continue;
    }
    if (skip[i] == kFused) {
      // Folded into the zero extension that follows: the flags stay as they were, which the
      // tracker may keep relying on only across the move.
      if (written >= 0 && written == e.trackReg) e.trackValid = false;
      if (op == VXIR_MOV) e.trackFresh = e.trackValid;
      continue;
    }
    switch (x.group) {
      case G_ALU: {
        // a = c op b is a = a op b when the operation commutes; add has three-address leas.
        unsigned src = C;
        if (!imm && A == C && A != B && (x.flags & X_COMMUTES)) src = B;
        else if (A != B) {
          if (!(x.flags & X_LEA)) {
            e.failed = true;   // lowered to two-address form before the emitter
          } else if (imm) {
            e.byte(OP_LEA);
            e.mem(A, B, -1, 1, (int32_t)v, true);
          } else {
            e.byte(OP_LEA);
            e.mem(A, C, (int)B, 1, 0, true);
          }
          break;
        }
        if (imm && (fold[i] & kExtend)) {
          const unsigned form = fold[i] >> 8 & 0xFF, src = fold[i] & 7;
          e.byte(OP_TWO_BYTE);
          e.byte(form == ZX_WORD ? OP2_MOVZX16 : OP2_MOVZX8);
          e.rr(A, form == ZX_HIGH_BYTE ? src + 4 : src);   // ah, ch, dh, bh are 4-7
        } else if (imm) {
          e.group1(x.ext, A, v, x.eaxOp);
          sets = x.flags & X_SETS;
        } else if (fold[i]) {
          e.opcode(x);
          e.frame(A, (int32_t)(fold[i] - 1));
          sets = true;   // add, and, or and sub leave the flags of their result
        } else {
          e.opcode(x);
          if (x.flags & X_SOURCE_IN_REG) e.rr(src, A);
          else e.rr(A, src);
          sets = x.flags & X_SETS;
        }
        break;
      }
      case G_SHIFT:
        if (imm && (x.flags & X_LEA) && A != B && v == 1) {
          e.byte(OP_LEA);   // lea a, [b+b]
          e.mem(A, B, (int)B, 1, 0, true);
        } else if (imm && (x.flags & X_LEA) && A != B && (v == 2 || v == 3)) {
          if (B == ESP) e.failed = true;
          e.byte(OP_LEA);   // lea a, [b*4] or [b*8], no base
          e.byte((uint8_t)(A << 3 | 4));
          e.byte((uint8_t)((v == 2 ? 2 : 3) << 6 | B << 3 | 5));
          e.word(0);
        } else if (A != B) {
          e.failed = true;
        } else if (imm) {
          e.byte(OP_GROUP2_IMM8);
          e.rr(x.ext, A);
          e.byte((uint8_t)(v & 31));
        } else {
          if (C != ECX) e.failed = true;
          e.byte(OP_GROUP2_CL);
          e.rr(x.ext, A);
        }
        break;
      case G_MINMAX: {
        if (A != B) e.failed = true;
        const uint8_t cmov = (uint8_t)(OP2_CMOV | x.cond);
        if (imm) {
          int k = e.constant(v);
          e.byte(OP_CMP_R_RM);
          e.frame(A, k);
          e.byte(OP_TWO_BYTE);
          e.byte(cmov);
          e.frame(A, k);
        } else {
          e.byte(OP_CMP_RM_R);
          e.rr(C, A);
          e.byte(OP_TWO_BYTE);
          e.byte(cmov);
          e.rr(A, C);
        }
        break;
      }
      case G_MUL:
        if (A != B) e.failed = true;
        if (imm) {
          e.byte(OP_IMUL_IMM32);
          e.rr(A, A);
          e.word(v);
        } else if (fold[i]) {
          e.opcode(x);
          e.frame(A, (int32_t)(fold[i] - 1));
        } else {
          e.opcode(x);
          e.rr(A, C);
        }
        break;
      case G_MOVE:
        if (imm) {
          uint32_t value = (x.flags & X_NOT) ? ~v : v;
          if (value == 0) {
            e.byte(OP_XOR_RM_R);
            e.rr(A, A);
            sets = true;
          } else {
            e.byte(OP_MOV_RM_IMM);
            e.rr(0, A);
            e.word(value);
            preserves = !(x.flags & X_NOT);
          }
        } else {
          if (A != B) {
            e.opcode(x);
            e.rr(B, A);
          }
          if (x.flags & X_NOT) {
            e.byte(OP_GROUP3);
            e.rr(EXT_NOT, A);
          } else {
            preserves = true;
          }
        }
        break;
      case G_SUBR:
        if (A != B) e.failed = true;
        if (!imm && C == A) {
          e.byte(OP_XOR_RM_R);
          e.rr(A, A);
          break;
        }
        e.byte(OP_GROUP3);
        e.rr(EXT_NEG, A);
        if (imm) {
          if (v) e.group1(EXT_ADD, A, v, OP_ADD_EAX);
        } else if (fold[i]) {
          e.byte(OP_ADD_R_RM);
          e.frame(A, (int32_t)(fold[i] - 1));
        } else {
          e.byte(OP_ADD_R_RM);
          e.rr(A, C);
        }
        break;
      case G_NOTHING:
        preserves = true;
        break;
      case G_LOAD:
      case G_STORE: {
        preserves = true;
        if (skip[i]) break;   // a load folded into its user
        if ((x.flags & X_BYTE_REG) && A > EBX) e.failed = true;
        unsigned scale = vxir_scale(op);
        e.opcode(x);
        if (imm) e.mem(A, B, -1, 1, (int32_t)(v * scale));
        else e.mem(A, B, (int)C, scale, 0);
        break;
      }
      case G_TRAP:
        e.byte(x.opcode);
        e.byte(x.ext);
        break;
      case G_JUMP:
        e.jump(op, 0, A);
        break;
      case G_LABEL: {
        unsigned l = v & 2047;
        e.labels[l] = (int32_t)(e.pos - e.bodyStart);
        e.placedIn[l] = (uint8_t)e.pass;
        e.trackValid = false;
        break;
      }
      case G_LERP:
        emit_lerp(e, A, B, C, vxir_d(r));
        break;
      case G_CHAN:
        emit_chan(e, A, B, fold[i]);
        break;
      case G_CHANP:
      case G_MULB:
        if (A != B) e.failed = true;   // lowered to two-address form before the emitter
        else if (x.group == G_CHANP) emit_chanp(e, A, C, imm, v);
        else emit_mulb(e, A, C, imm, v);
        break;
      case G_BRANCH: {
        // The compare is left out when the flags of the value tested against zero are set.
        bool test = x.flags & X_TEST;
        bool elide = e.trackValid && e.trackReg == (int)B &&
                     (((op == VXIR_CBEQ || op == VXIR_CBNEQ) && imm && v == 0) || (test && !imm && C == B));
        if (!elide) compare(e, test, B, C, imm, v);
        e.jump(op, x.cond, A);
        break;
      }
      default:
        e.failed = true;   // fills and bic are lowered before the emitter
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
  int nrec = program_records(p);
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
  bool packed = false;   // any record the emitter encodes with SSE2
  for (int i = 0; i < nrec; i++) {
    const unsigned op = vxir_op(p[i]);
    packed |= op == VXIR_LERPB || op == VXIR_CHANP || op == VXIR_MULB;
  }
  find_folds(p, nrec, occ, fold, skip);
  find_extends(p, nrec, fold, skip);
  find_rmw(p, nrec, occ, fold, skip);
  find_chan_loads(p, nrec, occ, fold, skip);
  if (!g_noBilerpFusion) find_bilerps(p, nrec, occ, fold, skip);
  GroupLoop group;
  if (!g_noChainFusion) find_colour_chains(p, nrec, occ, fold, skip, &group);
  if (!g_noBilerpFusion && !g_noChainFusion) bilerp_to_factor(p, nrec, occ, fold, skip);
  e.code = (uint8_t*)arena_alloc_low(a, 0);
  for (e.pass = 1; e.pass <= 2 && !e.failed; e.pass++) {
    e.pos = 0;
    e.trackValid = e.trackFresh = false;
    e.trackReg = -1;
    e.bytes(kPrologue, sizeof kPrologue);
    if (e.pass == 2)
      for (int k = 0; k < e.nconst; k++) {
        // mov dword [esp + disp32], imm32: ModRM with a SIB byte and a 32-bit displacement.
        const uint8_t head[3] = {OP_MOV_RM_IMM, 0x84, 0x24};
        e.bytes(head, 3);
        e.word(SPAN_FRAME_CONSTANTS + 4u * k);
        e.word(e.consts[k]);
      }
    if (packed) e.sse(SSE_66, SSE_PXOR, XMM_ZERO, XMM_ZERO);
    e.bodyStart = e.pos;
    emit_body(e, p, nrec, fold, skip, group);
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
    0x1E,   // eax, ebx, ecx and edx
    x86_packed_lerp,
};

void span_x86_force_scalar_lerp(bool force) { g_forceScalarLerp = force; }
void span_x86_fuse_bilerps(bool fuse) { g_noBilerpFusion = !fuse; }
void span_x86_fuse_colour_chains(bool fuse) { g_noChainFusion = !fuse; }

}  // namespace spancc
