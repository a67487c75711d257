// Immediate legalisation: an immediate operand the target cannot encode moves into a
// register first.
#include "spancc/back/compiler.h"

namespace spancc {

VxirRecord* legalise_immediates(ScratchArena* a, const SpanTarget* t, const VxirRecord* in) {
  VxirScan scan = vxir_scan(in);
  unsigned tmp = (unsigned)scan.registers;
  RecordWriter put(a);
  for (int i = 0; i < scan.records; i++) {
    VxirRecord r = in[i];
    unsigned op = vxir_op(r);
    bool regOperands = vxir_operand_count(op) >= 2 && op != VXIR_LABEL;
    if (vxir_is_imm(r) && op != VXIR_MOV && regOperands && !t->immediateOk(r)) {
      put(vxir_make_imm(VXIR_MOV, tmp, 0, vxir_imm(r)));
      if (op == VXIR_MOVN) put(vxir_make(op, vxir_a(r), tmp, 0));
      else put(vxir_make(op, vxir_a(r), vxir_b(r), tmp));
      continue;
    }
    put(r);
  }
  return put.records;
}

}  // namespace spancc
