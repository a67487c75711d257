// Legalisation before allocation: an immediate operand the target cannot encode moves into a
// register first, and a packed-byte operation (interpolation, channel packing, modulation)
// the target cannot encode becomes scalar code that computes the same bytes.
#include "spancc/back/compiler.h"

namespace spancc {

namespace {

// lerpb a, b, c, f as one channel at a time: each byte of b and c is extracted, the
// difference multiplied by the fraction's low half and shifted right arithmetically by 16
// (the product needs 25 bits, so two channels never share a register), added to the byte of
// b and put back in place. t0-t3 are fresh registers; a may name any of the sources, so the
// result builds up in t3 and moves to a last.
int expand_lerpb(VxirRecord r, unsigned t0, VxirRecord* out) {
  const unsigned a = vxir_a(r), b = vxir_b(r), c = vxir_c(r), f = vxir_d(r);
  const unsigned w = t0, x = t0 + 1, y = t0 + 2, acc = t0 + 3;
  int n = 0;
  auto rr = [&](unsigned op, unsigned d, unsigned s, unsigned t) { out[n++] = vxir_make(op, d, s, t); };
  auto ri = [&](unsigned op, unsigned d, unsigned s, uint32_t k) { out[n++] = vxir_make_imm(op, d, s, k); };
  ri(VXIR_AND, w, f, 0xFFFF);
  for (unsigned shift = 0; shift < 32; shift += 8) {
    const unsigned lane = shift ? x : acc;
    if (shift == 0) {
      ri(VXIR_AND, lane, b, 0xFF);
      ri(VXIR_AND, y, c, 0xFF);
    } else {
      ri(VXIR_LSR, lane, b, shift);
      if (shift < 24) ri(VXIR_AND, lane, lane, 0xFF);
      ri(VXIR_LSR, y, c, shift);
      if (shift < 24) ri(VXIR_AND, y, y, 0xFF);
    }
    rr(VXIR_SUB, y, y, lane);
    rr(VXIR_MULS, y, y, w);
    ri(VXIR_ASR, y, y, 16);
    rr(VXIR_ADD, lane, lane, y);
    if (shift) {
      ri(VXIR_LSL, lane, lane, shift);
      rr(VXIR_OR, acc, acc, lane);
    }
  }
  rr(VXIR_MOV, a, acc, 0);
  return n;
}

// chanp a, b, c as a channel, a shift and an or; mulb a, b, c one byte at a time (each
// product needs 16 bits, so the bytes are multiplied apart and put back in place). A constant
// c (the immediate form) is taken byte by byte as well. t0 and t0 + 1 are fresh registers.
int expand_colour(VxirRecord r, unsigned t0, VxirRecord* out) {
  const unsigned op = vxir_op(r), a = vxir_a(r), b = vxir_b(r), c = vxir_c(r);
  const bool imm = vxir_is_imm(r);
  const uint32_t k = vxir_imm(r);
  int n = 0;
  auto rr = [&](unsigned o, unsigned d, unsigned s, unsigned t) { out[n++] = vxir_make(o, d, s, t); };
  auto ri = [&](unsigned o, unsigned d, unsigned s, uint32_t v) { out[n++] = vxir_make_imm(o, d, s, v); };
  const unsigned x = t0, y = t0 + 1, acc = t0 + 2;
  if (op == VXIR_CHANP) {
    ri(VXIR_LSL, x, b, 8);
    if (imm) {
      ri(VXIR_OR, a, x, vxir_chan(k));
    } else {
      rr(VXIR_CHAN, y, c, 0);
      rr(VXIR_OR, a, x, y);
    }
    return n;
  }
  for (unsigned shift = 0; shift < 32; shift += 8) {
    const unsigned lane = shift ? x : acc;
    if (shift) ri(VXIR_LSR, lane, b, shift);
    if (shift < 24) ri(VXIR_AND, lane, shift ? lane : b, 0xFF);
    if (imm) {
      ri(VXIR_MULS, lane, lane, k >> shift & 0xFF);
    } else {
      if (shift) ri(VXIR_LSR, y, c, shift);
      if (shift < 24) ri(VXIR_AND, y, shift ? y : c, 0xFF);
      rr(VXIR_MULS, lane, lane, y);
    }
    ri(VXIR_LSR, lane, lane, 8);
    if (shift) {
      ri(VXIR_LSL, lane, lane, shift);
      rr(VXIR_OR, acc, acc, lane);
    }
  }
  rr(VXIR_MOV, a, acc, 0);
  return n;
}

}  // namespace

VxirRecord* legalise_immediates(ScratchArena* a, const SpanTarget* t, const VxirRecord* in) {
  VxirScan scan = vxir_scan(in);
  unsigned tmp = (unsigned)scan.registers;
  const bool packed = t->packedLerp && t->packedLerp();
  unsigned fresh = tmp + 1;   // four registers of their own for each expansion (short webs)
  RecordWriter put(a);
  auto legal = [&](VxirRecord r) {
    unsigned op = vxir_op(r);
    bool regOperands = vxir_operand_count(op) >= 2 && op != VXIR_LABEL;
    if (vxir_is_imm(r) && op != VXIR_MOV && regOperands && !t->immediateOk(r)) {
      put(vxir_make_imm(VXIR_MOV, tmp, 0, vxir_imm(r)));
      if (op == VXIR_MOVN) put(vxir_make(op, vxir_a(r), tmp, 0));
      else put(vxir_make(op, vxir_a(r), vxir_b(r), tmp));
      return;
    }
    put(r);
  };
  for (int i = 0; i < scan.records; i++) {
    VxirRecord r = in[i];
    if (vxir_op(r) == VXIR_LERPB && !packed) {
      VxirRecord expanded[SPAN_LERPB_SCALAR_RECORDS];
      int n = expand_lerpb(r, fresh, expanded);
      fresh += 4;
      for (int k = 0; k < n; k++) legal(expanded[k]);
      continue;
    }
    if ((vxir_op(r) == VXIR_CHANP || vxir_op(r) == VXIR_MULB) && !packed) {
      VxirRecord expanded[SPAN_LERPB_SCALAR_RECORDS];
      int n = expand_colour(r, fresh, expanded);
      fresh += 4;
      for (int k = 0; k < n; k++) legal(expanded[k]);
      continue;
    }
    legal(r);
  }
  return put.records;
}

}  // namespace spancc
