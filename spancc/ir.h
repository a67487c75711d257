// Intermediate code of the span compiler: fixed 8-byte records, the operation table and the
// helpers through which every pass reads and writes operands.
#pragma once
#include <cstdint>

namespace spancc {

enum VxirOp : uint8_t {
  VXIR_ADD, VXIR_AND, VXIR_ASR, VXIR_BIC, VXIR_LSL, VXIR_LSR, VXIR_MAXS, VXIR_MAXU,
  VXIR_MINS, VXIR_MINU, VXIR_MULS, VXIR_MULU, VXIR_MOV, VXIR_MOVN, VXIR_NOP, VXIR_OR,
  VXIR_SUB, VXIR_SUBR, VXIR_XOR, VXIR_LBS, VXIR_LBU, VXIR_LWS, VXIR_LWU, VXIR_LW2S,
  VXIR_LW2U, VXIR_LD, VXIR_LD4, VXIR_SB, VXIR_SW, VXIR_SW2, VXIR_SD, VXIR_SD4,
  VXIR_FILLB, VXIR_FILLW, VXIR_FILLD, VXIR_ANSA, VXIR_BRA, VXIR_CBA, VXIR_CBEQ, VXIR_CBGES,
  VXIR_CBGEU, VXIR_CBGTS, VXIR_CBGTU, VXIR_CBLES, VXIR_CBLEU, VXIR_CBLTS, VXIR_CBLTU,
  VXIR_CBNA, VXIR_CBNEQ, VXIR_EOP, VXIR_LABEL, VXIR_LERPB, VXIR_CHAN, VXIR_CHANP, VXIR_MULB,
  VXIR_OP_COUNT
};

// Flag bits of the operation table.
enum : uint8_t {
  VXIR_F_OPERANDS = 0x07,   // number of operand fields used (4: A, B, C and D, registers only)
  VXIR_F_MEMORY = 0x08,
  VXIR_F_CONTROL = 0x10,
  VXIR_F_COMMUTES = 0x20,   // B and C may be exchanged
  VXIR_F_AROLE = 0xC0,      // 0: A is a destination, 0x40: A is a source, else not a register
  VXIR_F_A_SOURCE = 0x40,
};

// Register fields are 11 bits wide: registers 0 to 2047.
const int kVxirRegisters = 2048;

struct VxirRecord {
  uint32_t w0;   // op 0-7, immediate flag 8, A 10-20, B 21-31
  uint32_t w1;   // C (bits 0-10) and, with four operand fields, D (bits 11-21); or the immediate
};

extern const uint8_t vxir_flags[VXIR_OP_COUNT];
extern const char* const vxir_mnemonics[VXIR_OP_COUNT];
extern const uint8_t vxir_negation[12];    // indexed by operation - VXIR_CBA
extern const uint8_t vxir_mirror[12];

inline unsigned vxir_op(VxirRecord r) { return r.w0 & 0xFF; }
inline bool vxir_is_imm(VxirRecord r) { return (r.w0 >> 8) & 1; }
inline unsigned vxir_a(VxirRecord r) { return (r.w0 >> 10) & 0x7FF; }
inline unsigned vxir_b(VxirRecord r) { return (r.w0 >> 21) & 0x7FF; }
inline unsigned vxir_c(VxirRecord r) { return r.w1 & 0x7FF; }
inline uint32_t vxir_imm(VxirRecord r) { return r.w1; }
inline void vxir_set_a(VxirRecord* r, unsigned a) { r->w0 = (r->w0 & ~(0x7FFu << 10)) | ((a & 0x7FF) << 10); }
inline void vxir_set_b(VxirRecord* r, unsigned b) { r->w0 = (r->w0 & ~(0x7FFu << 21)) | ((b & 0x7FF) << 21); }
inline unsigned vxir_d(VxirRecord r) { return (r.w1 >> 11) & 0x7FF; }
inline void vxir_set_c(VxirRecord* r, unsigned c) { r->w1 = (r->w1 & ~0x7FFu) | (c & 0x7FF); }
inline void vxir_set_d(VxirRecord* r, unsigned d) { r->w1 = (r->w1 & ~(0x7FFu << 11)) | ((d & 0x7FF) << 11); }

inline unsigned vxir_operand_count(unsigned op) { return vxir_flags[op] & VXIR_F_OPERANDS; }
// Stores and fills: the memory operations that write memory (A, when a register, is a source).
inline bool vxir_writes_memory(unsigned op) {
  return (vxir_flags[op] & VXIR_F_MEMORY) && (vxir_flags[op] & VXIR_F_AROLE) == VXIR_F_A_SOURCE;
}
inline bool vxir_is_branch(unsigned op) { return op >= VXIR_BRA && op <= VXIR_CBNEQ; }
inline bool vxir_is_cond_branch(unsigned op) { return op >= VXIR_CBA && op <= VXIR_CBNEQ; }
inline unsigned vxir_negate(unsigned op) { return vxir_negation[op - VXIR_CBA]; }
inline unsigned vxir_mirrored(unsigned op) { return vxir_mirror[op - VXIR_CBA]; }
// 1, or 2 for the 16-bit scaled forms, 4 for the word scaled forms.
unsigned vxir_scale(unsigned op);

VxirRecord vxir_make(unsigned op, unsigned a, unsigned b, unsigned c);
VxirRecord vxir_make_imm(unsigned op, unsigned a, unsigned b, uint32_t imm);
// A record with four register operands (VXIR_LERPB).
VxirRecord vxir_make4(unsigned op, unsigned a, unsigned b, unsigned c, unsigned d);

// The value of VXIR_LERPB: byte i of the result is b_i + (((c_i - b_i) x f) >> 16) for the
// bytes b_i, c_i of b and c and the low 16 bits f of the fraction, the shift arithmetic. Each
// result byte lies between b_i and c_i.
uint32_t vxir_lerpb(uint32_t b, uint32_t c, uint32_t f);

// The value of VXIR_CHAN: the 8-bit colour channel of a 16.16 interpolant, the low 8 bits of
// its integer part ((b >> 16) AND 255: b >> 16 for every b in 0..0xFFFFFF, the range the
// rasteriser hands over). A channel so taken never reaches into the bits of its neighbour
// when channels are packed into a word.
uint32_t vxir_chan(uint32_t b);
// VXIR_CHANP d, b, c: d = (b << 8) | vxir_chan(c), the colour channel of c put below the
// channels of b. A chain that starts from 0 packs up to four channels into one word, the
// first in the highest byte.
// VXIR_MULB d, b, c: byte i of d is (b_i x c_i) >> 8 for the bytes b_i, c_i of b and c (the
// modulation of four channels at once).
uint32_t vxir_mulb(uint32_t b, uint32_t c);

// The operand helpers run for every record in every analysis, so they are inline.
inline int vxir_dest(VxirRecord r) {
  unsigned f = vxir_flags[vxir_op(r)];
  if ((f & VXIR_F_AROLE) != 0 || (f & VXIR_F_OPERANDS) == 0) return -1;
  return (int)vxir_a(r);
}

// Source fields in list order: 0 = A, 1 = B, 2 = C, 3 = D. No record has more than three
// sources: the four-field records have A as their destination.
inline int vxir_source_fields(VxirRecord r, int fields[3]) {
  unsigned f = vxir_flags[vxir_op(r)];
  unsigned n = f & VXIR_F_OPERANDS;
  int count = 0;
  if (n < 2) return 0;
  if (n == 4) {
    fields[0] = 1;
    fields[1] = 2;
    fields[2] = 3;
    return 3;
  }
  if ((f & VXIR_F_AROLE) == VXIR_F_A_SOURCE) fields[count++] = 0;
  if (n == 2) {
    if (!vxir_is_imm(r)) fields[count++] = 1;
  } else {
    fields[count++] = 1;
    if (!vxir_is_imm(r)) fields[count++] = 2;
  }
  return count;
}

// The fields of vxir_source_fields, read directly.
inline int vxir_sources(VxirRecord r, int out[3]) {
  unsigned f = vxir_flags[vxir_op(r)];
  unsigned n = f & VXIR_F_OPERANDS;
  if (n < 2) return 0;
  if (n == 4) {
    out[0] = (int)vxir_b(r);
    out[1] = (int)vxir_c(r);
    out[2] = (int)vxir_d(r);
    return 3;
  }
  bool imm = vxir_is_imm(r);
  int count = 0;
  if ((f & VXIR_F_AROLE) == VXIR_F_A_SOURCE) out[count++] = (int)vxir_a(r);
  if (n == 3 || !imm) out[count++] = (int)vxir_b(r);
  if (n == 3 && !imm) out[count++] = (int)vxir_c(r);
  return count;
}

void vxir_set_source(VxirRecord* r, int i, unsigned reg);
void vxir_set_dest(VxirRecord* r, unsigned reg);

inline int vxir_distinct_sources(VxirRecord r, int out[3]) {
  int all[3];
  int n = vxir_sources(r, all);
  int count = 0;
  for (int i = 0; i < n; i++) {
    bool seen = false;
    for (int j = 0; j < count; j++) seen |= out[j] == all[i];
    if (!seen) out[count++] = all[i];
  }
  return count;
}

struct VxirScan {
  int registers;   // highest register named as a register, plus one
  int records;     // records up to and including VXIR_EOP
};
VxirScan vxir_scan(const VxirRecord* program);

uint32_t vxir_fold(unsigned op, uint32_t b, uint32_t c);
bool vxir_decide(unsigned op, uint32_t b, uint32_t c);
// Removes NOPs and register moves onto themselves; returns the new record count (EOP included).
int vxir_compact(VxirRecord* program);
// Rewrites one record knowing that source register r holds the constant k.
VxirRecord vxir_propagate(VxirRecord r, unsigned reg, uint32_t k);

// Readable listing: one record per line ("  12: add r13, r13, #0x1"); returns chars written
// (without the terminating zero, truncated to size - 1).
int vxir_format(VxirRecord r, char* out, int size);
int vxir_dump(const VxirRecord* program, char* out, int size);

}  // namespace spancc
