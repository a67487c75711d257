#include "spancc/ir.h"

#include <cstdio>

namespace spancc {

const uint8_t vxir_flags[VXIR_OP_COUNT] = {
    0x23, 0x23, 0x03, 0x03, 0x03, 0x03, 0x23, 0x23, 0x23, 0x23, 0x23, 0x23, 0x22, 0x22, 0xE0,
    0x23, 0x03, 0x03, 0x23, 0x2B, 0x2B, 0x2B, 0x2B, 0x0B, 0x0B, 0x2B, 0x0B, 0x6B, 0x6B, 0x4B,
    0x6B, 0x4B, 0x4B, 0x4B, 0x4B, 0xD0, 0x91, 0xB3, 0xB3, 0x93, 0x93, 0x93, 0x93, 0x93, 0x93,
    0x93, 0x93, 0xB3, 0xB3, 0xD0, 0xD1, 0x04, 0x02, 0x03, 0x23,
};

const char* const vxir_mnemonics[VXIR_OP_COUNT] = {
    "add", "and", "asr", "bic", "lsl", "lsr", "max.s", "max.u", "min.s", "min.u", "mul.s",
    "mul.u", "mov", "movn", "nop", "or", "sub", "subr", "xor", "lb.s", "lb.u", "lw.s", "lw.u",
    "lw2.s", "lw2.u", "ld", "ld4", "sb", "sw", "sw2", "sd", "sd4", "fillb", "fillw", "filld",
    "ansa", "bra", "cba", "cbeq", "cbge.s", "cbge.u", "cbgt.s", "cbgt.u", "cble.s", "cble.u",
    "cblt.s", "cblt.u", "cbna", "cbneq", "eop", "label", "lerpb", "chan", "chanp", "mulb",
};

// Each entry is the branch taken exactly when the original is not, in the order cba to cbneq:
// cbge.s pairs with cblt.s.
const uint8_t vxir_negation[12] = {
    VXIR_CBNA, VXIR_CBNEQ, VXIR_CBLTS, VXIR_CBLTU, VXIR_CBLES, VXIR_CBLEU,
    VXIR_CBGTS, VXIR_CBGTU, VXIR_CBGES, VXIR_CBGEU, VXIR_CBA, VXIR_CBEQ,
};

// Gives the same outcome with the two operands exchanged, which is not negation: 3 >= 5 becomes 5
// <= 3, and both are false.
const uint8_t vxir_mirror[12] = {
    VXIR_CBA, VXIR_CBEQ, VXIR_CBLES, VXIR_CBLEU, VXIR_CBLTS, VXIR_CBLTU,
    VXIR_CBGES, VXIR_CBGEU, VXIR_CBGTS, VXIR_CBGTU, VXIR_CBNA, VXIR_CBNEQ,
};

namespace {
struct ScaleRow { uint8_t op, scale; };
const ScaleRow kScaleTable[5] = {
    {VXIR_LW2S, 2}, {VXIR_LW2U, 2}, {VXIR_SW2, 2}, {VXIR_LD4, 4}, {VXIR_SD4, 4},
};
}  // namespace

// Multiplier for the index register in C; opcodes outside the table use 1.
unsigned vxir_scale(unsigned op) {
  for (const ScaleRow& row : kScaleTable)
    if (row.op == op) return row.scale;
  return 1;
}

VxirRecord vxir_make(unsigned op, unsigned a, unsigned b, unsigned c) {
  VxirRecord r;
  // The opcode takes bits 0 to 7, A starts at bit 10 and B at bit 21: A = 3 and B = 5 add 0xC00
  // and 0xA00000. Register numbers above 2047 lose their high bits.
  r.w0 = (op & 0xFF) | ((a & 0x7FF) << 10) | ((b & 0x7FF) << 21);
  r.w1 = c & 0x7FF;
  return r;
}

VxirRecord vxir_make_imm(unsigned op, unsigned a, unsigned b, uint32_t imm) {
  VxirRecord r;
  r.w0 = (op & 0xFF) | 0x100 | ((a & 0x7FF) << 10) | ((b & 0x7FF) << 21);
  r.w1 = imm;
  return r;
}

VxirRecord vxir_make4(unsigned op, unsigned a, unsigned b, unsigned c, unsigned d) {
  VxirRecord r = vxir_make(op, a, b, c);
  vxir_set_d(&r, d);
  return r;
}

uint32_t vxir_lerpb(uint32_t b, uint32_t c, uint32_t f) {
  const int32_t w = (int32_t)(f & 0xFFFF);
  uint32_t out = 0;
  for (int s = 0; s < 32; s += 8) {
    const int32_t x = (int32_t)(b >> s & 0xFF), y = (int32_t)(c >> s & 0xFF);
    out |= (uint32_t)(x + (((y - x) * w) >> 16)) << s;
  }
  return out;
}

uint32_t vxir_chan(uint32_t b) { return b >> 16 & 0xFF; }

uint32_t vxir_mulb(uint32_t b, uint32_t c) {
  uint32_t out = 0;
  for (int s = 0; s < 32; s += 8) out |= ((b >> s & 0xFF) * (c >> s & 0xFF)) >> 8 << s;
  return out;
}

void vxir_set_source(VxirRecord* r, int i, unsigned reg) {
  int fields[3];
  int n = vxir_source_fields(*r, fields);
  if (i < 0 || i >= n) return;
  if (fields[i] == 0) vxir_set_a(r, reg);
  else if (fields[i] == 1) vxir_set_b(r, reg);
  else if (fields[i] == 2) vxir_set_c(r, reg);
  else vxir_set_d(r, reg);
}

void vxir_set_dest(VxirRecord* r, unsigned reg) {
  if (vxir_dest(*r) >= 0) vxir_set_a(r, reg);
}

VxirScan vxir_scan(const VxirRecord* program) {
  // The register fields of each record read straight from its flags, as vxir_dest and
  // vxir_sources name them: A when it is a destination or a source, B with three or four
  // operand fields or with two in register form, C with three in register form or with four,
  // D with four.
  unsigned top = 0;
  for (int i = 0;; i++) {
    VxirRecord r = program[i];
    unsigned op = vxir_op(r), f = vxir_flags[op], n = f & VXIR_F_OPERANDS;
    unsigned role = f & VXIR_F_AROLE;
    if (n >= 1 && (role == 0 || (role == VXIR_F_A_SOURCE && n >= 2))) {
      unsigned x = vxir_a(r) + 1;
      if (x > top) top = x;
    }
    if (n >= 3 || (n == 2 && !vxir_is_imm(r))) {
      unsigned x = vxir_b(r) + 1;
      if (x > top) top = x;
    }
    if (n >= 3 && !vxir_is_imm(r)) {
      unsigned x = vxir_c(r) + 1;
      if (x > top) top = x;
    }
    if (n == 4) {
      unsigned x = vxir_d(r) + 1;
      if (x > top) top = x;
    }
    if (op == VXIR_EOP) return {(int)top, i + 1};
  }
}

uint32_t vxir_fold(unsigned op, uint32_t b, uint32_t c) {
  switch (op) {
    case VXIR_ADD: return b + c;
    case VXIR_AND: return b & c;
    case VXIR_ASR: return (uint32_t)((int32_t)b >> (c & 31));
    case VXIR_BIC: return b & ~c;
    case VXIR_LSL: return b << (c & 31);
    case VXIR_LSR: return b >> (c & 31);
    case VXIR_MAXS: return (int32_t)b > (int32_t)c ? b : c;
    case VXIR_MAXU: return b > c ? b : c;
    case VXIR_MINS: return (int32_t)b < (int32_t)c ? b : c;
    case VXIR_MINU: return b < c ? b : c;
    case VXIR_MULS:
    case VXIR_MULU: return b * c;
    case VXIR_MOV: return b;
    case VXIR_MOVN: return ~b;
    case VXIR_OR: return b | c;
    case VXIR_SUB: return b - c;
    case VXIR_SUBR: return c - b;
    case VXIR_XOR: return b ^ c;
    case VXIR_CHAN: return vxir_chan(b);
    case VXIR_CHANP: return b << 8 | vxir_chan(c);
    case VXIR_MULB: return vxir_mulb(b, c);
    default: return 0;
  }
}

bool vxir_decide(unsigned op, uint32_t b, uint32_t c) {
  int32_t sb = (int32_t)b, sc = (int32_t)c;
  switch (op) {
    case VXIR_CBA: return (b & c) != 0;
    case VXIR_CBEQ: return b == c;
    case VXIR_CBGES: return sb >= sc;
    case VXIR_CBGEU: return b >= c;
    case VXIR_CBGTS: return sb > sc;
    case VXIR_CBGTU: return b > c;
    case VXIR_CBLES: return sb <= sc;
    case VXIR_CBLEU: return b <= c;
    case VXIR_CBLTS: return sb < sc;
    case VXIR_CBLTU: return b < c;
    case VXIR_CBNA: return (b & c) == 0;
    case VXIR_CBNEQ: return b != c;
    default: return false;
  }
}

int vxir_compact(VxirRecord* program) {
  int out = 0;
  for (int i = 0;; i++) {
    VxirRecord r = program[i];
    unsigned op = vxir_op(r);
    // In immediate form B is not a source, so a mov whose A and B fields match is dropped only in
    // register form.
    bool drop = op == VXIR_NOP ||
                (op == VXIR_MOV && !vxir_is_imm(r) && vxir_a(r) == vxir_b(r));
    // out never passes i, so writing in place cannot overwrite an unread record.
    if (!drop) program[out++] = r;
    if (op == VXIR_EOP) return out;
  }
}

VxirRecord vxir_propagate(VxirRecord r, unsigned reg, uint32_t k) {
  unsigned op = vxir_op(r);
  unsigned f = vxir_flags[op];
  bool imm = vxir_is_imm(r);
  unsigned a = vxir_a(r), b = vxir_b(r), c = vxir_c(r);

  if (op >= VXIR_LBS && op <= VXIR_SD4) {
    if (imm) return r;
    unsigned scale = vxir_scale(op);
    if (scale != 1) {
      if (c != reg) return r;
      unsigned unscaled = op == VXIR_LW2S ? (unsigned)VXIR_LWS
                        : op == VXIR_LW2U ? (unsigned)VXIR_LWU
                        : op == VXIR_LD4 ? (unsigned)VXIR_LD
                        : op == VXIR_SW2 ? (unsigned)VXIR_SW : (unsigned)VXIR_SD;
      return vxir_make_imm(unscaled, a, b, k * scale);
    }
    if (c == reg) return vxir_make_imm(op, a, b, k);
    if (b == reg) return vxir_make_imm(op, a, c, k);
    return r;
  }
  if (vxir_is_cond_branch(op)) {
    if (imm) {
      if (b != reg) return r;
      return vxir_decide(op, k, vxir_imm(r)) ? vxir_make(VXIR_BRA, a, 0, 0)
                                              : vxir_make(VXIR_NOP, 0, 0, 0);
    }
    if (c == reg) return vxir_make_imm(op, a, b, k);
    if (b == reg) return vxir_make_imm(vxir_mirrored(op), a, c, k);
    return r;
  }
  if ((f & VXIR_F_OPERANDS) == 3 && !(f & (VXIR_F_MEMORY | VXIR_F_CONTROL))) {
    if (imm) {
      if (b != reg) return r;
      return vxir_make_imm(VXIR_MOV, a, 0, vxir_fold(op, k, vxir_imm(r)));
    }
    if (b == reg && c == reg) return vxir_make_imm(VXIR_MOV, a, 0, vxir_fold(op, k, k));
    if (c == reg) return vxir_make_imm(op, a, b, k);
    if (b == reg && ((f & VXIR_F_COMMUTES) || op == VXIR_SUB || op == VXIR_SUBR)) {
      unsigned swapped = op == VXIR_SUB ? (unsigned)VXIR_SUBR : op == VXIR_SUBR ? (unsigned)VXIR_SUB : op;
      return vxir_make_imm(swapped, a, c, k);
    }
    return r;
  }
  if (op == VXIR_MOV || op == VXIR_MOVN || op == VXIR_CHAN) {
    if (imm) return vxir_make_imm(VXIR_MOV, a, 0, vxir_fold(op, vxir_imm(r), 0));
    if (b == reg) return vxir_make_imm(VXIR_MOV, a, 0, vxir_fold(op, k, 0));
    return r;
  }
  return r;
}

int vxir_format(VxirRecord r, char* out, int size) {
  unsigned op = vxir_op(r);
  if (op >= VXIR_OP_COUNT) return snprintf(out, size, "??? %08x %08x", (unsigned)r.w0, (unsigned)r.w1);
  unsigned f = vxir_flags[op];
  unsigned n = f & VXIR_F_OPERANDS;
  const char* m = vxir_mnemonics[op];
  bool imm = vxir_is_imm(r);
  if (op == VXIR_LABEL) return snprintf(out, size, "L%u:", (unsigned)vxir_imm(r));
  if (n == 0) return snprintf(out, size, "%s", m);
  if (n == 1) return snprintf(out, size, "%s L%u", m, vxir_a(r));
  char a[16];
  if ((f & VXIR_F_AROLE) >= 0x80) snprintf(a, sizeof a, "L%u", vxir_a(r));
  else snprintf(a, sizeof a, "r%u", vxir_a(r));
  if (n == 2) {
    if (imm) return snprintf(out, size, "%s %s, #0x%x", m, a, (unsigned)vxir_imm(r));
    return snprintf(out, size, "%s %s, r%u", m, a, vxir_b(r));
  }
  if (n == 4) return snprintf(out, size, "%s %s, r%u, r%u, r%u", m, a, vxir_b(r), vxir_c(r), vxir_d(r));
  if (imm) return snprintf(out, size, "%s %s, r%u, #0x%x", m, a, vxir_b(r), (unsigned)vxir_imm(r));
  return snprintf(out, size, "%s %s, r%u, r%u", m, a, vxir_b(r), vxir_c(r));
}

int vxir_dump(const VxirRecord* program, char* out, int size) {
  int used = 0;
  if (size > 0) out[0] = 0;
  for (int i = 0;; i++) {
    char line[64];
    vxir_format(program[i], line, sizeof line);
    if (used < size - 1) {
      int w = snprintf(out + used, size - used, "%4d: %s\n", i, line);
      used += w;
      // snprintf returns the length it wanted, so a cut line would push used past the buffer.
      // Clamping leaves it on the terminator and later lines are skipped: a 14-character line with
      // size 10 gives 9.
      if (used > size - 1) used = size - 1;
    }
    if (vxir_op(program[i]) == VXIR_EOP) return used;
  }
}

}  // namespace spancc
