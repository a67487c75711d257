/*
 * Runs the span template's bytecode on a small stack machine and writes the intermediate-code
 * records of one span routine for a given SpanKey. An instruction byte with bit 7 clear emits one
 * record; with bit 7 set it pops 0 to 3 values, then does a control, stack or arithmetic step. Key
 * bytes pushed on the stack steer branches, table reads and record operands, so one template
 * yields different programs. Loop counters copied into u, r1 and r3 shift key indices and operand
 * numbers, so the same bytecode can serve several units, interpolants or channels.
 */
#include "spancc/span_template.h"

namespace spancc {

namespace {

enum : int { kValueDepth = 64, kCallDepth = 16, kLoopDepth = 8 };
// Operation field of a record-emitting opcode that takes the operation number from the stack.
const uint32_t kOpFromStack = 63;

struct Machine {
  // Points past the home mask, so that pc counts from the first bytecode byte, as jump and table
  // offsets do.
  const uint8_t* code;
  uint32_t codeSize;     // everything after the home mask (bytecode and tables)
  const SpanKey* key;
  uint32_t stack[kValueDepth];
  int sp;                // number of values on the stack
  uint32_t calls[kCallDepth];
  int csp;
  uint32_t loopLimit[kLoopDepth], loopCounter[kLoopDepth];
  int lsp;
  // Start at 0, change only by copying the innermost loop counter, and keep their last value after
  // the loop ends.
  uint32_t u, r1, r3;
};

uint32_t key_byte(const Machine& m, uint32_t index) {
  // Indices 44-67 name unit 0's bytes: with u = 1, index 60 reads byte 84, the same field of unit
  // 1.
  if (index >= 44 && index < 68) index += 24 * m.u;
  return index < SPAN_KEY_BYTES ? m.key->b[index] : 0;
}

uint32_t map_operand(const Machine& m, uint32_t v, uint32_t d, uint32_t e) {
  // Substituted first, so a number taken from the stack also goes through the bank rules below.
  if (v == 254) v = d;
  else if (v == 253) v = e;
  if (v >= 128 && v <= 140) return v + 13 * m.u;
  // A bank's base lies one below its first register: 182 with r1 = 3 gives 186. Bases 11 apart
  // leave room for ten interpolants.
  if (v == 160 || v == 171 || v == 182 || v == 193) return v + m.r1 + 1;
  if (v == 90 || v == 95 || v == 100 || v == 105 || v == 110 || v == 115) return v + m.r3 + 1;
  return v;
}

}  // namespace

uint64_t span_template_home_mask(const uint8_t* image) {
  uint64_t mask = 0;
  // Byte 7 goes in first, so bit 1 of image[1] ends as bit 9, SP_COLOR_ROW.
  for (int i = 7; i >= 0; i--) mask = (mask << 8) | image[i];
  return mask;
}

int span_template_run(const uint8_t* image, const SpanKey* key, VxirRecord* out,
                      SpanTemplateTrace* trace, bool* complete) {
  if (complete) *complete = false;
  Machine m;
  m.code = image + SPAN_TEMPLATE_HOME_MASK_BYTES;
  m.codeSize = span_template_image_size - SPAN_TEMPLATE_HOME_MASK_BYTES;
  if (image != span_template_image) m.codeSize = 0xFFFF;
  m.key = key;
  m.sp = 2;   // two entries that the program never reads
  m.stack[0] = m.stack[1] = 0;
  m.csp = m.lsp = 0;
  m.u = m.r1 = m.r3 = 0;
  int written = 0;
  uint32_t pc = 0;
  const uint8_t* c = m.code;

  auto mark = [&](uint8_t* arr, uint32_t at) {
    if (trace && arr && at < trace->size) arr[at] = 1;
  };
  auto u16 = [&](uint32_t at) { return (uint32_t)(c[at] << 8 | c[at + 1]); };

  for (;;) {
    // Keeps one slot for the closing VXIR_EOP; out needs room for SPAN_TEMPLATE_MAX_RECORDS
    // records.
    if (pc >= m.codeSize || written >= (int)SPAN_TEMPLATE_MAX_RECORDS - 1) break;
    const uint32_t at = pc;
    mark(trace ? trace->visited : nullptr, at);
    const uint8_t opcode = c[pc++];
    // Read before the pops, so add.2 can remove both operands and still push their sum.
    const uint32_t d = m.sp >= 1 ? m.stack[m.sp - 1] : 0;
    const uint32_t e = m.sp >= 2 ? m.stack[m.sp - 2] : 0;

    if (!(opcode & 0x80)) {
      // Emit one record.
      uint32_t op = opcode & 0x3F;
      bool imm = (opcode >> 6) & 1;
      if (op == kOpFromStack) op = d & 0xFF;
      if (op >= VXIR_OP_COUNT) break;
      if (op == VXIR_LABEL) {
        uint32_t label = c[pc++];
        // Labels 11-13 become 14-16 for unit 1, so a block emitted once per unit gets distinct
        // labels. Branch targets below need the same shift.
        if (label >= 11 && label <= 13) label += 3 * m.u;
        out[written++] = vxir_make_imm(VXIR_LABEL, 0, 0, label);
        continue;
      }
      uint32_t a = map_operand(m, c[pc], d, e);
      uint32_t b = map_operand(m, c[pc + 1], d, e);
      uint32_t cc = map_operand(m, c[pc + 2], d, e);
      pc += 3;
      if (vxir_operand_count(op) == 4) {   // register form only: a fourth operand byte follows
        out[written++] = vxir_make4(op, a, b, cc, map_operand(m, c[pc++], d, e));
        continue;
      }
      if (vxir_is_branch(op) && a >= 11 && a <= 13) a += 3 * m.u;
      if (imm) {
        uint32_t v = c[pc++];
        uint32_t value;
        // The C byte selects the immediate: 0 means four bytes, high byte first; 255 means the top
        // of the stack, with v read but ignored; otherwise v is the value.
        if (cc == 0) {
          value = v << 24 | (uint32_t)c[pc] << 16 | (uint32_t)c[pc + 1] << 8 | c[pc + 2];
          pc += 3;
        } else if (cc == 255) {
          value = d;
        } else {
          value = v;
        }
        out[written++] = vxir_make_imm(op, a, b, value);
      } else if (cc == 255) {
        out[written++] = vxir_make_imm(op, a, b, d);
      } else {
        out[written++] = vxir_make(op, a, b, cc);
      }
      continue;
    }

    const int n = (opcode >> 5) & 3;
    const int operation = opcode & 0x1F;
    if (m.sp - n < 0) break;
    m.sp -= n;
    auto push = [&](uint32_t v) -> bool {
      if (m.sp >= kValueDepth) return false;
      m.stack[m.sp++] = v;
      return true;
    };
    // A break inside the switch leaves only the switch, so ok carries a failure out to the loop.
    bool ok = true;
    switch (operation) {
      case 0: {   // call
        if (m.csp >= kCallDepth) { ok = false; break; }
        m.calls[m.csp++] = pc + 2;
        pc = u16(pc);
        break;
      }
      case 1: {   // call if equal
        uint32_t value = c[pc];
        uint32_t target = u16(pc + 1);
        pc += 3;
        // Tests the top left after the pops, whereas jz tests the one before them. Without pops,
        // the value stays for the next calleq in a chain.
        uint32_t top = m.sp >= 1 ? m.stack[m.sp - 1] : 0;
        if (top == value) {
          mark(trace ? trace->taken : nullptr, at);
          if (m.csp >= kCallDepth) { ok = false; break; }
          m.calls[m.csp++] = pc;
          pc = target;
        } else {
          mark(trace ? trace->fallthrough : nullptr, at);
        }
        break;
      }
      case 2:   // return
        if (m.csp <= 0) { ok = false; break; }
        pc = m.calls[--m.csp];
        break;
      case 3: ok = push(key_byte(m, c[pc++])); break;
      case 4: ok = push(c[pc++]); break;
      case 5: {
        uint32_t k = c[pc++];
        ok = (int)k < m.sp && push(m.stack[m.sp - 1 - k]);
        break;
      }
      case 6: {
        uint32_t where = u16(pc) + d;
        pc += 2;
        ok = where < m.codeSize && push(c[where]);
        break;
      }
      case 7: ok = m.lsp > 0 && push(m.loopCounter[m.lsp - 1]); break;
      case 8: {
        uint32_t k = c[pc++];
        if ((int)k >= m.sp) { ok = false; break; }
        uint32_t t = m.stack[m.sp - 1];
        m.stack[m.sp - 1] = m.stack[m.sp - 1 - k];
        m.stack[m.sp - 1 - k] = t;
        break;
      }
      case 9:
        out[written++] = vxir_make(VXIR_EOP, 0, 0, 0);
        if (complete) *complete = true;
        return written;
      case 10: pc = u16(pc); break;
      case 11:
        if (d == 0) {
          mark(trace ? trace->taken : nullptr, at);
          pc = u16(pc);
        } else {
          mark(trace ? trace->fallthrough : nullptr, at);
          pc += 2;
        }
        break;
      case 12:
        if (m.lsp >= kLoopDepth) { ok = false; break; }
        m.loopLimit[m.lsp] = d;
        m.loopCounter[m.lsp] = 0;
        m.lsp++;
        break;
      case 13: {
        if (m.lsp <= 0) { ok = false; break; }
        uint32_t next = ++m.loopCounter[m.lsp - 1];
        // The test follows the body, so the limit must be at least 1; a limit of 4 gives counters
        // 0 to 3.
        if (next == m.loopLimit[m.lsp - 1]) {
          m.lsp--;
          pc += 2;
        } else {
          pc = u16(pc);
        }
        break;
      }
      case 14: ok = m.lsp > 0; if (ok) m.r1 = m.loopCounter[m.lsp - 1]; break;
      case 15: ok = m.lsp > 0; if (ok) m.u = m.loopCounter[m.lsp - 1] & 1; break;
      case 16: ok = m.lsp > 0; if (ok) m.r3 = m.loopCounter[m.lsp - 1]; break;
      case 17: {
        uint32_t base = c[pc++] ? SPAN_KEY_UNIT0 + SPAN_KEY_UNIT_BYTES * m.u : 0;
        const uint8_t* k = m.key->b + base;
        // Pushes alpha first, so red ends on top, with its bit count above its shift.
        for (int ch = 3; ch >= 0 && ok; ch--) ok = push(k[ch]) && push(k[4 + ch]);
        break;
      }
      // With a pop count, this just drops values.
      case 18: break;
      case 19: ok = push(e + d); break;
      // Top minus second: pushing 3, then 10, gives 7.
      case 20: ok = push(d - e); break;
      case 21: ok = push(~d); break;
      case 22: ok = push(e & d); break;
      case 23: ok = push(e | d); break;
      case 24: ok = push(e ^ d); break;
      case 25: ok = push(d == 0); break;
      case 26: ok = push(d != 0 && e != 0); break;
      case 27: ok = push(d != 0 || e != 0); break;
      case 28: ok = push(e << (d & 31)); break;
      case 29: ok = push(e * d); break;
      case 30: ok = push(d == e); break;
      case 31: ok = push(d != e); break;
    }
    if (!ok) break;
  }
  // Reached only when the run stopped early, so *complete stays false.
  out[written++] = vxir_make(VXIR_EOP, 0, 0, 0);
  return written;
}

}  // namespace spancc
