/*
 * Single-steps compiled 32-bit x86 code and sorts the memory operands of the stepped instructions
 * by address. Both entry points fill a Tracer and hand it to run_stepped, which publishes it in a
 * global, installs a SIGTRAP handler and makes the call with the trap flag set. The handler
 * decodes one instruction per signal and adds to the Tracer's counts, which reach the caller only
 * if the run succeeded. Handler and global belong to the whole process, so runs must not overlap
 * or nest.
 */
#include "tools/spancc-dump/step_count.h"

#include <capstone/capstone.h>
#include <signal.h>
#include <ucontext.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace spancc;

namespace {

struct Tracer {
  uintptr_t lo = 0, hi = 0, frame = 0, stackTop = 0;
  bool wholeCall = false;   // count everything until the trap flag is cleared
  bool entered = false, done = false, decodeFailed = false;
  csh cs = 0;
  cs_insn* insn = nullptr;
  StepCounts counts;
};
Tracer* tracer = nullptr;

// A register outside these eight reads as 0, so an operand without a base or an index adds nothing
// for it.
uint32_t reg_value(const greg_t* g, x86_reg r) {
  switch (r) {
    case X86_REG_EAX: return (uint32_t)g[REG_EAX];
    case X86_REG_ECX: return (uint32_t)g[REG_ECX];
    case X86_REG_EDX: return (uint32_t)g[REG_EDX];
    case X86_REG_EBX: return (uint32_t)g[REG_EBX];
    case X86_REG_ESP: return (uint32_t)g[REG_ESP];
    case X86_REG_EBP: return (uint32_t)g[REG_EBP];
    case X86_REG_ESI: return (uint32_t)g[REG_ESI];
    case X86_REG_EDI: return (uint32_t)g[REG_EDI];
    default: return 0;
  }
}

// Called before every instruction while the trap flag is set; the context holds the registers
// as the instruction at eip will see them.
void on_step(int, siginfo_t*, void* context) {
  ucontext_t* uc = (ucontext_t*)context;
  greg_t* g = uc->uc_mcontext.gregs;
  Tracer& t = *tracer;
  uintptr_t eip = (uintptr_t)(uint32_t)g[REG_EIP];
  // Steps outside the range before entry belong to the call itself and go uncounted; the first one
  // after entry is taken as the return, so the routine must not call code outside [lo, hi).
  if (!t.wholeCall && (eip < t.lo || eip >= t.hi)) {
    if (t.entered) {             // returned from the routine: stop stepping
      g[REG_EFL] &= ~0x100;
      t.done = true;
    }
    return;
  }
  t.entered = true;
  t.counts.instructions++;
  const uint8_t* p = (const uint8_t*)eip;
  size_t size = t.wholeCall ? 16 : t.hi - eip;
  uint64_t address = eip;
  if (!cs_disasm_iter(t.cs, &p, &size, &address, t.insn)) {
    t.decodeFailed = true;
    return;
  }
  // Both can carry a memory operand in their encoding without accessing memory.
  if (t.insn->id == X86_INS_LEA || t.insn->id == X86_INS_NOP) return;
  const cs_x86& x = t.insn->detail->x86;
  for (int i = 0; i < x.op_count; i++) {
    if (x.operands[i].type != X86_OP_MEM) continue;
    const x86_op_mem& m = x.operands[i].mem;
    // The sum wraps at 32 bits as the processor's does: disp -8 on base 0x1000 gives 0xFF8.
    uint32_t a = (uint32_t)m.disp + reg_value(g, m.base) + reg_value(g, m.index) * (uint32_t)m.scale;
    // Tested before the stack, so that a frame lying on the stack counts as frame.
    if (a >= t.frame && a < t.frame + SPAN_LIST_FRAME_OFFSET) {
      uint32_t off = a - (uint32_t)t.frame;
      t.counts.frameAccesses++;
      if (off < SPAN_FRAME_HEADER_SIZE) t.counts.header++;
      else if (off < SPAN_FRAME_HEADER_SIZE + SPAN_PARAMS_BYTES) t.counts.params++;
      else t.counts.spillSlots++;
    } else if (a < t.stackTop && a + 65536 >= t.stackTop) {
      t.counts.stack++;
    } else {
      t.counts.otherMemory++;
    }
  }
}

// Sets the trap flag, calls, and clears it again (the handler clears it first when it sees the
// routine return).
__attribute__((noinline)) void call_stepped(void (*call)(void*), void* arg) {
  __asm__ volatile("pushfl\n\torl $0x100, (%%esp)\n\tpopfl" ::: "memory", "cc");
  call(arg);
  __asm__ volatile("pushfl\n\tandl $~0x100, (%%esp)\n\tpopfl" ::: "memory", "cc");
}

std::string run_stepped(Tracer& t, void (*call)(void*), void* arg, StepCounts* out) {
  char here;
  t.stackTop = (uintptr_t)&here + 4096;
  if (cs_open(CS_ARCH_X86, CS_MODE_32, &t.cs) != CS_ERR_OK) return "cannot open the disassembler";
  cs_option(t.cs, CS_OPT_DETAIL, CS_OPT_ON);
  t.insn = cs_malloc(t.cs);
  std::vector<uint8_t> altStack(1 << 16);
  stack_t ss{}, oldSs{};
  ss.ss_sp = altStack.data();
  ss.ss_size = altStack.size();
  struct sigaction sa {}, oldSa{};
  sa.sa_sigaction = on_step;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  tracer = &t;
  sigaltstack(&ss, &oldSs);
  sigaction(SIGTRAP, &sa, &oldSa);
  call_stepped(call, arg);
  sigaction(SIGTRAP, &oldSa, nullptr);
  // Must happen before the return, which frees altStack while it would still be registered as the
  // signal stack.
  sigaltstack(&oldSs, nullptr);
  tracer = nullptr;
  cs_free(t.insn, 1);
  cs_close(&t.cs);
  if (!t.wholeCall && !t.done) return "the routine was not stepped to its return";
  if (t.decodeFailed) return "an instruction could not be decoded";
  *out = t.counts;
  return "";
}

}  // namespace

std::string span_step_count(SpanFunction f, const void* code, uint32_t length, void* frame, StepCounts* out) {
  Tracer t;
  t.lo = (uintptr_t)code;
  t.hi = t.lo + length;
  t.frame = (uintptr_t)frame;
  return run_stepped(t, (void (*)(void*))f, frame, out);
}

std::string step_count_call(void (*call)(void*), void* arg, void* frame, StepCounts* out) {
  Tracer t;
  t.wholeCall = true;
  // Without a frame, the range goes to the very top of the address space, where its end does not
  // wrap and ordinary operands do not fall.
  t.frame = frame ? (uintptr_t)frame : (uintptr_t)-1 - SPAN_LIST_FRAME_OFFSET;
  return run_stepped(t, call, arg, out);
}
