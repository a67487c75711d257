/*
 * Runs intermediate code record by record on an array of registers, with loads and stores made on
 * the process's own memory. ir_run first maps label numbers to record positions, then fetches and
 * executes until eop, a trap, an undefined label, a refused access or the step limit. Machine
 * checks each access against the given regions before touching memory; its failed flag ends the
 * main loop, and its message goes straight into the result that ir_run returns. Plain arithmetic
 * and branch conditions come from vxir_fold and vxir_decide, while lerpb and mulb are worked out
 * here byte by byte.
 */
#include "tests/spancc/support/ir_interp.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace spancc {

namespace {

struct Machine {
  const std::vector<IrMemRegion>* regions;
  IrRunResult* result;
  bool failed = false;

  // The whole access must fit in one region. Comparing by subtraction avoids wrap-around at the
  // top of the address space: 4 bytes at offset 2 of a 4-byte region leave 2 < 4 and are refused.
  bool check(uint32_t addr, uint32_t size, bool write) {
    for (const IrMemRegion& r : *regions) {
      uint32_t start = (uint32_t)(uintptr_t)r.start;
      if (addr >= start && addr - start <= r.size && r.size - (addr - start) >= size) {
        // The first region that holds the range decides, so a writable region listed after an
        // overlapping read-only one does not help.
        if (write && !r.writable) break;
        return true;
      }
    }
    if (!failed) {
      char msg[96];
      snprintf(msg, sizeof msg, "%s of %u bytes at 0x%08x outside the given regions",
               write ? "store" : "load", size, addr);
      result->error = msg;
    }
    failed = true;
    return false;
  }
  uint32_t load(uint32_t addr, uint32_t size) {
    // Counted before the check, so a refused access is included.
    result->loads++;
    if (!check(addr, size, false)) return 0;
    // Narrow loads fill just the low bytes of v, which relies on a little-endian machine; the
    // zeros above give the unsigned result.
    uint32_t v = 0;
    memcpy(&v, (const void*)(uintptr_t)addr, size);
    return v;
  }
  void store(uint32_t addr, uint32_t size, uint32_t v) {
    result->stores++;
    if (!check(addr, size, true)) return;
    memcpy((void*)(uintptr_t)addr, &v, size);
  }
};

}  // namespace

IrRunResult ir_run(const VxirRecord* program, const std::vector<IrMemRegion>& regions,
                   const IrRunOptions& options) {
  IrRunResult result;
  Machine m;
  m.regions = &regions;
  m.result = &result;
  VxirScan scan = vxir_scan(program);
  std::map<uint32_t, int> labels;
  for (int i = 0; i < scan.records; i++) {
    if (vxir_op(program[i]) == VXIR_LABEL) {
      uint32_t l = vxir_imm(program[i]);
      if (labels.count(l)) {
        result.error = "label " + std::to_string(l) + " defined twice";
        return result;
      }
      labels[l] = i;
    }
  }
  // 2048 registers cover every 11-bit field. The filler makes a read of a register never written
  // stand out, where zero might pass unnoticed.
  std::vector<uint32_t> reg(2048, 0xDEADBEEFu);
  for (uint32_t i = 0; i < options.presetCount && i < 2048; i++) reg[i] = options.presetRegs[i];
  // Set after the presets, so options.r0 wins over presetRegs[0].
  reg[0] = options.r0;

  int pc = 0;
  while (!m.failed) {
    // Nops and labels count as steps too. When the limit is hit, steps ends one above maxSteps.
    if (result.steps++ >= options.maxSteps) {
      result.error = "step limit reached";
      return result;
    }
    VxirRecord r = program[pc++];
    unsigned op = vxir_op(r);
    unsigned a = vxir_a(r), b = vxir_b(r);
    uint32_t vb = reg[b];
    uint32_t vc = vxir_is_imm(r) ? vxir_imm(r) : reg[vxir_c(r)];
    // Relies on the plain arithmetic operations being numbered up to VXIR_XOR. Nop must leave
    // early, or its fold result of 0 would be written to register A.
    if (op <= VXIR_XOR) {
      if (op == VXIR_NOP) continue;
      uint32_t v;
      if (op == VXIR_MOV || op == VXIR_MOVN) {
        uint32_t src = vxir_is_imm(r) ? vxir_imm(r) : vb;
        v = op == VXIR_MOV ? src : ~src;
      } else {
        v = vxir_fold(op, vb, vc);
      }
      reg[a] = v;
      continue;
    }
    switch (op) {
      case VXIR_LBS: reg[a] = (uint32_t)(int32_t)(int8_t)m.load(vb + vc, 1); break;
      case VXIR_LBU: reg[a] = m.load(vb + vc, 1); break;
      case VXIR_LWS: reg[a] = (uint32_t)(int32_t)(int16_t)m.load(vb + vc, 2); break;
      case VXIR_LWU: reg[a] = m.load(vb + vc, 2); break;
      case VXIR_LW2S: reg[a] = (uint32_t)(int32_t)(int16_t)m.load(vb + 2 * vc, 2); break;
      case VXIR_LW2U: reg[a] = m.load(vb + 2 * vc, 2); break;
      case VXIR_LD: reg[a] = m.load(vb + vc, 4); break;
      case VXIR_LD4: reg[a] = m.load(vb + 4 * vc, 4); break;
      case VXIR_SB: m.store(vb + vc, 1, reg[a]); break;
      case VXIR_SW: m.store(vb + vc, 2, reg[a]); break;
      case VXIR_SW2: m.store(vb + 2 * vc, 2, reg[a]); break;
      case VXIR_SD: m.store(vb + vc, 4, reg[a]); break;
      case VXIR_SD4: m.store(vb + 4 * vc, 4, reg[a]); break;
      case VXIR_FILLB:
      case VXIR_FILLW:
      case VXIR_FILLD: {
        uint32_t size = op == VXIR_FILLB ? 1 : op == VXIR_FILLW ? 2 : 4;
        // A is the address, B the value and C a count of elements, not bytes. Each element is
        // checked and counted as a store.
        for (uint32_t i = 0; i < vc && !m.failed; i++) m.store(reg[a] + i * size, size, vb);
        break;
      }
      case VXIR_ANSA:
        result.error = "breakpoint trap reached";
        return result;
      case VXIR_EOP:
        result.ok = true;
        return result;
      case VXIR_LABEL: break;
      case VXIR_LERPB: {
        // Byte by byte: b + ((c - b) * f >> 16), f the low half of D, the shift arithmetic.
        const int64_t f = reg[vxir_d(r)] & 0xFFFF;
        uint32_t v = 0;
        for (int lane = 0; lane < 4; lane++) {
          const int64_t x = (vb >> (8 * lane)) & 0xFF, y = (vc >> (8 * lane)) & 0xFF;
          const int64_t prod = (y - x) * f;
          // Division truncates towards zero, so negatives are rounded by hand: a product of -1
          // gives -(65536 / 65536) = -1, as an arithmetic shift would.
          const int64_t q = prod >= 0 ? prod / 65536 : -((-prod + 65535) / 65536);   // floor
          v |= (uint32_t)((x + q) & 0xFF) << (8 * lane);
        }
        reg[a] = v;
        break;
      }
      case VXIR_CHAN: reg[a] = vxir_chan(vb); break;
      case VXIR_CHANP: reg[a] = vb << 8 | vxir_chan(vc); break;
      case VXIR_MULB: {
        uint32_t v = 0;   // byte by byte, as the operation is defined
        for (int lane = 0; lane < 32; lane += 8) v |= (((vb >> lane) & 0xFF) * ((vc >> lane) & 0xFF) >> 8) << lane;
        reg[a] = v;
        break;
      }
      // Whatever remains is a branch, with its label number in field A.
      default: {
        bool jump = op == VXIR_BRA || vxir_decide(op, vb, vc);
        if (jump) {
          auto it = labels.find(a);
          if (it == labels.end()) {
            result.error = "branch to undefined label " + std::to_string(a);
            return result;
          }
          // Execution resumes at the label record itself, which costs a step and does nothing.
          pc = it->second;
        }
        break;
      }
    }
  }
  // Reached after a refused access, with ok still false and the error already set.
  return result;
}

}  // namespace spancc
