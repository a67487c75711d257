// Tidying after allocation: each rewrite on a small program, and random allocated programs
// (physical registers, two-address forms, frame loads and stores, branches and a loop) run
// with the interpreter before and after, which must leave the same SpanParams words.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "spancc/back/compiler.h"
#include "spancc/back/tidy.h"
#include "spancc/span_frame.h"
#include "tests/spancc/support/ir_interp.h"

namespace spancc {

namespace {

const uint32_t kArea = 236;        // 59 SpanParams words; spill slots from 236 on
const uint32_t kFrameWords = 96;

VxirRecord I(unsigned op, unsigned a, unsigned b, uint32_t imm) { return vxir_make_imm(op, a, b, imm); }
VxirRecord R(unsigned op, unsigned a, unsigned b, unsigned c) { return vxir_make(op, a, b, c); }
VxirRecord ld(unsigned r, uint32_t off) { return I(VXIR_LD, r, 0, off); }
VxirRecord sd(unsigned r, uint32_t off) { return I(VXIR_SD, r, 0, off); }
VxirRecord mov(unsigned d, unsigned s) { return R(VXIR_MOV, d, s, 0); }
VxirRecord label(unsigned l) { return I(VXIR_LABEL, 0, 0, l); }
VxirRecord eop() { return R(VXIR_EOP, 0, 0, 0); }

// Runs p on a frame whose word i holds (i + 1) x 0x9E3779B9 (every byte and sign bit varies,
// so that a narrowed load at a wrong offset or of the wrong sign shows), registers 1-7
// starting from regs; returns the SpanParams words afterwards.
std::vector<uint32_t> run(const std::vector<VxirRecord>& p, const uint32_t regs[8], std::string* error) {
  std::vector<uint32_t> frame(kFrameWords);
  for (uint32_t i = 0; i < kFrameWords; i++) frame[i] = (i + 1) * 0x9E3779B9u;
  uint32_t preset[8];
  memcpy(preset, regs, sizeof preset);
  preset[0] = (uint32_t)(uintptr_t)frame.data();
  IrRunOptions o;
  o.r0 = preset[0];
  o.presetRegs = preset;
  o.presetCount = 8;
  o.maxSteps = 100000;
  IrRunResult r = ir_run(p.data(), {{frame.data(), 4 * kFrameWords, true}}, o);
  if (!r.ok) *error = r.error;
  // The spill slots and the scratch word are the routine's own, not results.
  frame.resize(kArea / 4);
  frame[SPAN_FRAME_SCRATCH / 4] = 0;
  return frame;
}

std::vector<VxirRecord> tidied(const std::vector<VxirRecord>& p) {
  std::vector<uint32_t> mem(65536 / 4);
  ScratchArena a;
  arena_init(&a, mem.data(), 65536);
  VxirRecord* q = (VxirRecord*)arena_alloc_low(&a, 8 * (uint32_t)p.size());
  memcpy(q, p.data(), 8 * p.size());
  tidy_after_allocation(&a, q, kArea, 8);
  return std::vector<VxirRecord>(q, q + program_records(q));
}

std::string dump(const std::vector<VxirRecord>& p) {
  std::string s;
  char line[96];
  for (const VxirRecord& r : p) {
    vxir_format(r, line, sizeof line);
    s += std::string(line) + "\n";
  }
  return s;
}

// Each rewrite where it applies, and where it must not; the result's records are checked and
// both programs run.
TEST(SpanBackTidy, EachRewrite) {
  struct Case {
    const char* name;
    std::vector<VxirRecord> in, out;   // out empty: unchanged
    bool runs = true;   // false: the program stores through a register's value
  };
  const Case cases[] = {
      {"a reload of a word the same register holds goes, and so does the slot store",
       {sd(5, 240), I(VXIR_ADD, 6, 6, 1), ld(5, 240), sd(5, 100), sd(6, 104), eop()},
       {I(VXIR_ADD, 6, 6, 1), sd(5, 100), sd(6, 104), eop()}},
      {"a reload into another register becomes a move; the slot store goes",
       {ld(5, 40), sd(5, 240), ld(6, 240), I(VXIR_ADD, 6, 6, 3), sd(6, 100), sd(5, 104), eop()},
       {ld(5, 40), mov(6, 5), I(VXIR_ADD, 6, 6, 3), sd(6, 100), sd(5, 104), eop()}},
      {"a stored word is not taken from a register that changed since",
       {sd(5, 240), I(VXIR_ADD, 5, 5, 1), ld(6, 240), sd(6, 100), sd(5, 104), eop()},
       {sd(5, 240), I(VXIR_ADD, 5, 5, 1), ld(6, 240), sd(6, 100), sd(5, 104), eop()}},
      {"slot stores that nothing reads go; SpanParams stores stay",
       {sd(5, 240), sd(5, 100), sd(6, 244), ld(7, 244), sd(7, 104), eop()},
       {sd(5, 100), sd(6, 104), eop()}},
      {"a save to the scratch word that nothing reads goes; one that is read again stays",
       {sd(5, 8), I(VXIR_ADD, 6, 6, 1), sd(6, 100), sd(5, 104), eop()},
       {I(VXIR_ADD, 6, 6, 1), sd(6, 100), sd(5, 104), eop()}},
      {"but not one that a later load of the scratch word reads",
       {sd(5, 8), I(VXIR_ADD, 5, 5, 1), sd(5, 100), ld(5, 8), sd(5, 104), eop()},
       {}},
      {"the frame value reaches the fall-through block of a branch",
       {ld(5, 40), I(VXIR_CBEQ, 1, 6, 0), ld(5, 40), sd(5, 100), label(1), eop()},
       {ld(5, 40), I(VXIR_CBEQ, 1, 6, 0), sd(5, 100), label(1), eop()}},
      {"but not a block that another way reaches",
       {ld(5, 40), sd(5, 104), I(VXIR_CBEQ, 1, 6, 0), sd(6, 40), label(1), ld(5, 40), sd(5, 100), eop()},
       {ld(5, 40), sd(5, 104), I(VXIR_CBEQ, 1, 6, 0), sd(6, 40), label(1), ld(5, 40), sd(5, 100), eop()}},
      {"a channel extract computes in its final register",
       {mov(7, 6), I(VXIR_LSR, 7, 7, 16), mov(2, 7), I(VXIR_AND, 2, 2, 255), sd(2, 100), sd(6, 104), eop()},
       {mov(2, 6), I(VXIR_LSR, 2, 2, 16), I(VXIR_AND, 2, 2, 255), sd(2, 100), sd(6, 104), eop()}},
      {"a loaded value moves into the register it is copied to",
       {ld(5, 40), mov(6, 5), I(VXIR_ADD, 6, 6, 2), ld(5, 44), sd(6, 100), sd(5, 104), eop()},
       {ld(6, 40), I(VXIR_ADD, 6, 6, 2), ld(5, 44), sd(6, 100), sd(5, 104), eop()}},
      {"a copy whose destination's later uses read the source instead",
       {ld(5, 40), sd(6, 108), mov(6, 5), I(VXIR_ADD, 6, 6, 2), sd(6, 100), eop()},
       {ld(5, 40), sd(6, 108), I(VXIR_ADD, 5, 5, 2), sd(5, 100), eop()}},
      {"mov o, s; sub o, o, c; mov c, o is c = s - c in c",
       {mov(1, 7), R(VXIR_SUB, 1, 1, 6), mov(6, 1), sd(6, 100), sd(7, 104), eop()},
       {R(VXIR_SUBR, 6, 6, 7), sd(6, 100), sd(7, 104), eop()}},
      {"a commutative operation computes into the operand that dies when the other was just loaded",
       {ld(7, 40), R(VXIR_MULS, 7, 7, 6), sd(7, 100), eop()},
       {ld(7, 40), R(VXIR_MULS, 6, 6, 7), sd(6, 100), eop()}},
      {"or when the loaded word is read again later, which then finds it in the register",
       {ld(7, 40), R(VXIR_MULS, 7, 7, 6), I(VXIR_ASR, 7, 7, 16), R(VXIR_ADD, 2, 2, 7), sd(2, 100), ld(7, 40),
        R(VXIR_MULS, 7, 7, 4), sd(7, 104), sd(3, 40), eop()},
       {ld(7, 40), R(VXIR_MULS, 6, 6, 7), I(VXIR_ASR, 6, 6, 16), R(VXIR_ADD, 2, 2, 6), sd(2, 100),
        R(VXIR_MULS, 7, 7, 4), sd(7, 104), sd(3, 40), eop()}},
      {"subr a, a, c with c dying is sub c, c, a",
       {ld(7, 40), ld(6, 44), R(VXIR_SUBR, 6, 6, 7), sd(6, 100), eop()},
       {ld(7, 40), ld(6, 44), R(VXIR_SUB, 7, 7, 6), sd(7, 100), eop()}},
      {"a new value goes to a free register when the old one holds a word loaded again",
       {ld(7, 40), sd(7, 100), ld(7, 44), I(VXIR_ADD, 7, 7, 1), sd(7, 104), ld(6, 40), sd(6, 108), eop()},
       {ld(6, 40), sd(6, 100), ld(1, 44), I(VXIR_ADD, 1, 1, 1), sd(1, 104), sd(6, 108), eop()}},
      {"and so does one whose register was just stored to a slot that is read again",
       {I(VXIR_ADD, 5, 5, 3), sd(5, 240), ld(5, 44), sd(5, 100), ld(6, 240), sd(6, 104), eop()},
       {I(VXIR_ADD, 6, 5, 3), ld(1, 44), sd(1, 100), sd(6, 104), eop()}},
      {"but not when no register is free",
       {ld(7, 40), ld(1, 60), ld(2, 64), ld(3, 68), ld(4, 72), ld(5, 76), ld(6, 80), sd(7, 100), ld(7, 44),
        I(VXIR_ADD, 7, 7, 1), sd(7, 104), ld(7, 40), sd(7, 108), R(VXIR_SUB, 1, 1, 2), R(VXIR_SUB, 3, 3, 4),
        R(VXIR_SUB, 5, 5, 6), R(VXIR_SUB, 1, 1, 3), R(VXIR_SUB, 1, 1, 5), sd(1, 112), eop()},
       {}},
      {"but not when the loaded word is a spill slot (the load stays a plain load)",
       {label(1), ld(7, 240), R(VXIR_MULS, 7, 7, 6), sd(7, 100), ld(6, 44), I(VXIR_ADD, 5, 5, (uint32_t)-1),
        sd(5, 240), I(VXIR_CBNEQ, 1, 5, 0), eop()},
       {label(1), ld(7, 240), R(VXIR_MULS, 7, 7, 6), sd(7, 100), ld(6, 44), I(VXIR_ADD, 5, 5, (uint32_t)-1),
        sd(5, 240), I(VXIR_CBNEQ, 1, 5, 0), eop()}},
      {"a move of a value the register holds already goes, and the restore nobody reads",
       {ld(7, 40), mov(3, 7), R(VXIR_LSL, 5, 5, 3), mov(3, 7), R(VXIR_LSL, 4, 4, 3), mov(3, 6), sd(5, 100),
        sd(4, 104), eop()},
       {ld(3, 40), R(VXIR_LSL, 5, 5, 3), R(VXIR_LSL, 4, 4, 3), sd(5, 100), sd(4, 104), eop()}},
      {"the shift count stays in register 3",
       {ld(7, 40), sd(3, 108), mov(3, 7), R(VXIR_LSL, 5, 5, 3), sd(5, 100), eop()},
       {ld(7, 40), sd(3, 108), mov(3, 7), R(VXIR_LSL, 5, 5, 3), sd(5, 100), eop()}},
      {"a shifted frame word becomes a load of its upper half, signed for an arithmetic shift",
       {ld(5, 40), I(VXIR_LSR, 5, 5, 16), ld(6, 44), I(VXIR_ASR, 6, 6, 16), sd(5, 100), sd(6, 104), eop()},
       {I(VXIR_LWU, 5, 0, 42), I(VXIR_LWS, 6, 0, 46), sd(5, 100), sd(6, 104), eop()}},
      {"a byte extract becomes a byte load, through two steps and into the register it moves to",
       {ld(5, 40), I(VXIR_LSR, 5, 5, 8), I(VXIR_AND, 5, 5, 0xFF), ld(6, 44), I(VXIR_ASR, 6, 6, 24),
        ld(7, 48), I(VXIR_AND, 2, 7, 0xFFFF), sd(5, 100), sd(6, 104), sd(2, 108), eop()},
       {I(VXIR_LBU, 5, 0, 41), I(VXIR_LBS, 6, 0, 47), I(VXIR_LWU, 2, 0, 48), sd(5, 100), sd(6, 104),
        sd(2, 108), eop()}},
      {"the narrowed value may be read on; the load waits for the last step",
       {ld(5, 40), I(VXIR_ADD, 6, 6, 1), I(VXIR_LSR, 5, 5, 16), I(VXIR_ADD, 5, 5, 1), sd(5, 100), sd(6, 104), eop()},
       {I(VXIR_ADD, 6, 6, 1), I(VXIR_LWU, 5, 0, 42), I(VXIR_ADD, 5, 5, 1), sd(5, 100), sd(6, 104), eop()}},
      {"but not past a store that reaches the word, nor when the whole word is read too",
       {ld(5, 40), I(VXIR_SB, 2, 0, 43), I(VXIR_LSR, 5, 5, 16), ld(7, 44), I(VXIR_AND, 2, 7, 0xFF),
        sd(7, 108), sd(5, 100), sd(2, 104), eop()},
       {}},
      {"nor for shifts that leave three bytes or mix in the sign",
       {ld(5, 40), I(VXIR_LSR, 5, 5, 8), ld(6, 44), I(VXIR_ASR, 6, 6, 24), I(VXIR_LSR, 6, 6, 4), ld(7, 48),
        I(VXIR_ASR, 7, 7, 16), I(VXIR_AND, 7, 7, 0xFFFF), sd(5, 100), sd(6, 104), sd(7, 108), eop()},
       {ld(5, 40), I(VXIR_LSR, 5, 5, 8), I(VXIR_LBS, 6, 0, 47), I(VXIR_LSR, 6, 6, 4), I(VXIR_LWS, 7, 0, 50),
        I(VXIR_AND, 7, 7, 0xFFFF), sd(5, 100), sd(6, 104), sd(7, 108), eop()}},
      {"a sign-extended half masked to a byte or shifted on logically",
       {ld(5, 40), I(VXIR_ASR, 5, 5, 16), I(VXIR_AND, 5, 5, 0xFF), ld(6, 44), I(VXIR_ASR, 6, 6, 16),
        I(VXIR_LSR, 6, 6, 8), sd(5, 100), sd(6, 104), eop()},
       {I(VXIR_LBU, 5, 0, 42), I(VXIR_LWS, 6, 0, 46), I(VXIR_LSR, 6, 6, 8), sd(5, 100), sd(6, 104), eop()}},
      {"a word store that starts before the word reaches its low bytes",
       {ld(5, 40), I(VXIR_SD, 2, 0, 38), I(VXIR_AND, 5, 5, 0xFFFF), sd(5, 100), eop()},
       {}},
      {"a slot holding a copy of frame bytes is reloaded from those bytes, and its store goes",
       {ld(5, 40), I(VXIR_LSR, 5, 5, 16), sd(5, 240), I(VXIR_ADD, 5, 5, 1), ld(6, 240), sd(6, 100), sd(5, 104),
        eop()},
       {I(VXIR_LWU, 5, 0, 42), I(VXIR_ADD, 5, 5, 1), I(VXIR_LWU, 6, 0, 42), sd(6, 100), sd(5, 104), eop()}},
      {"but not once a store changed those bytes",
       {ld(5, 40), I(VXIR_AND, 5, 5, 0xFFFF), sd(5, 240), I(VXIR_ADD, 5, 5, 1), I(VXIR_SB, 2, 0, 41), ld(6, 240),
        sd(6, 100), sd(5, 104), eop()},
       {I(VXIR_LWU, 5, 0, 40), sd(5, 240), I(VXIR_ADD, 5, 5, 1), I(VXIR_SB, 2, 0, 41), ld(6, 240), sd(6, 100),
        sd(5, 104), eop()}},
      {"a word the routine stores is narrowed only to a load that starts at the word",
       {ld(5, 40), I(VXIR_LSR, 5, 5, 16), ld(6, 44), I(VXIR_AND, 6, 6, 0xFFFF), sd(5, 100), sd(6, 104), sd(2, 40),
        sd(2, 44), eop()},
       {ld(5, 40), I(VXIR_LSR, 5, 5, 16), I(VXIR_LWU, 6, 0, 44), sd(5, 100), sd(6, 104), sd(2, 40), sd(2, 44),
        eop()}},
      {"base + step with the base dying computes into the base, so that the step becomes a memory operand",
       {ld(6, 40), R(VXIR_MULS, 5, 5, 6), ld(7, 44), R(VXIR_ADD, 7, 6, 7), sd(7, 100), sd(5, 104), eop()},
       {ld(6, 40), R(VXIR_MULS, 5, 5, 6), ld(7, 44), R(VXIR_ADD, 6, 6, 7), sd(6, 100), sd(5, 104), eop()}},
      {"but not for an operation that does not commute (subr a, b, a is a - b)",
       {ld(6, 40), R(VXIR_MULS, 5, 5, 6), ld(7, 44), R(VXIR_SUBR, 7, 6, 7), sd(7, 100), sd(5, 104), eop()},
       {}},
      {"nor when the copied word was stored over before the slot copy",
       {ld(5, 40), sd(2, 40), sd(5, 240), I(VXIR_ADD, 5, 5, 1), ld(6, 240), sd(6, 100), sd(5, 104), eop()},
       {}},
      {"nor after a store at a computed place (here into the copied word)",
       {ld(5, 44), sd(5, 244), I(VXIR_ADD, 5, 5, 1), I(VXIR_MOV, 7, 0, 11), R(VXIR_SD4, 4, 0, 7), ld(6, 244),
        sd(6, 100), sd(5, 104), eop()},
       {}},
      {"a byte store keeps a byte register",
       {ld(7, 40), sd(2, 108), mov(2, 7), I(VXIR_SB, 2, 1, 0), eop()},
       {ld(7, 40), sd(2, 108), mov(2, 7), I(VXIR_SB, 2, 1, 0), eop()},
       false},
  };
  const uint32_t regs[8] = {0, 11, 22, 3, 44, 55, 66, 77};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<VxirRecord> got = tidied(c.in);
    EXPECT_EQ(dump(c.out.empty() ? c.in : c.out), dump(got));
    if (!c.runs) continue;
    std::string e1, e2;
    EXPECT_EQ(run(c.in, regs, &e1), run(got, regs, &e2));
    EXPECT_EQ("", e1);
    EXPECT_EQ("", e2);
  }
}

// A random allocated program: physical registers 1-7, the lowering's two-address forms with
// variable shift counts in register 3, frame loads and stores of SpanParams words and spill
// slots (some at a computed place, some loads shifted or masked down to a byte or half, some
// words copied to slots), register moves (many of them copies), forward branches and a loop
// of three rounds counted in a slot that nothing else touches. Register values end up in
// SpanParams words.
std::vector<VxirRecord> random_program(std::mt19937& rng) {
  auto pick = [&](int n) { return (unsigned)(rng() % (unsigned)n); };
  auto reg = [&]() { return 1 + pick(7); };
  auto word = [&]() -> uint32_t {
    // SpanParams words 10-17 or spill slots 236-256, few enough that accesses meet; the
    // loop counter is at 272.
    return pick(2) ? 40 + 4 * pick(8) : 236 + 4 * pick(6);
  };
  std::vector<VxirRecord> p;
  const unsigned ops2[] = {VXIR_AND, VXIR_OR, VXIR_XOR, VXIR_SUB, VXIR_SUBR, VXIR_MULS, VXIR_MAXS, VXIR_MINU};
  const unsigned shifts[] = {VXIR_LSL, VXIR_LSR, VXIR_ASR};
  int pendingLabel = -1, labelAt = 0;
  unsigned nextLabel = 10;
  auto body = [&](int n) {
    for (int k = 0; k < n; k++) {
      if (pendingLabel >= 0 && k >= labelAt) {
        p.push_back(label((unsigned)pendingLabel));
        pendingLabel = -1;
      }
      unsigned d = reg(), s = reg();
      switch (pick(14)) {
        case 0: {
          const uint32_t w = word();
          p.push_back(ld(d, w));
          // Often shifted or masked down to a byte or half of the word, now and then after a
          // store into that word.
          if (pick(2)) {
            if (!pick(3)) p.push_back(pick(2) ? sd(s, w) : I(VXIR_SB, 1 + pick(4), 0, w + pick(4)));
            const unsigned narrow[] = {VXIR_LSR, VXIR_ASR, VXIR_AND};
            const unsigned op = narrow[pick(3)], t = pick(4) ? d : s;
            p.push_back(I(op, t, d, op == VXIR_AND ? (pick(2) ? 0xFF : 0xFFFF) : 8 * pick(4)));
            // Now and then a second step on its result: a byte of a half, a mask after a shift.
            if (!pick(3)) {
              const unsigned op2 = narrow[pick(3)];
              p.push_back(I(op2, t, t, op2 == VXIR_AND ? (pick(2) ? 0xFF : 0xFFFF) : 8 * pick(4)));
            }
          }
          break;
        }
        case 1: p.push_back(sd(d, word())); break;
        case 2: case 3: p.push_back(mov(d, s)); break;
        case 4: p.push_back(I(VXIR_MOV, d, 0, rng() % 1000)); break;
        case 5: p.push_back(pick(2) ? R(VXIR_ADD, d, s, reg()) : I(VXIR_ADD, d, s, rng() % 64)); break;
        case 6: p.push_back(pick(3) ? R(ops2[pick(8)], d, d, s) : R(ops2[pick(8)], d, s, d)); break;
        case 7: p.push_back(I(ops2[pick(8)], d, d, rng() % 300)); break;
        case 8: p.push_back(I(shifts[pick(3)], d, d, pick(32))); break;
        case 9:
          // A variable shift as the lowering writes it: count into register 3, saved around.
          if (d != 3 && s != 3) {
            unsigned t = d % 7 + 1 == 3 ? 7 : d % 7 + 1;
            if (t == d || t == s) break;
            p.push_back(mov(t, 3));
            p.push_back(mov(3, s));
            p.push_back(R(shifts[pick(3)], d, d, 3));
            p.push_back(mov(3, t));
          }
          break;
        case 10:
          // A channel extract through a scratch register.
          p.push_back(mov(s, d));
          p.push_back(I(VXIR_LSR, s, s, 8 * pick(3)));
          p.push_back(mov(reg(), s));
          break;
        case 12:
          // A frame word at a computed place: words 0-15, which the other accesses meet.
          if (d != s) {
            p.push_back(I(VXIR_AND, s, s, 15));
            p.push_back(pick(2) ? R(VXIR_SD4, d, 0, s) : R(VXIR_LD4, d, 0, s));
          }
          break;
        case 13: {
          // A frame word, or a byte or half of it, copied to a spill slot, at times after a
          // change to the copied register.
          const uint32_t w = word(), slot = 236 + 4 * pick(6);
          p.push_back(ld(d, w));
          if (pick(2)) p.push_back(I(pick(2) ? VXIR_LSR : VXIR_AND, d, d, pick(2) ? 16 : 0xFF));
          if (!pick(3)) p.push_back(I(VXIR_ADD, d, d, 1));
          p.push_back(sd(d, slot));
          // At times the copied word changes, directly or at a computed place, before the
          // slot is read again.
          if (!pick(3)) {
            if (pick(2)) {
              p.push_back(pick(2) ? sd(s, w) : I(VXIR_SB, 1 + pick(4), 0, w + pick(4)));
            } else if (s != d) {
              p.push_back(I(VXIR_AND, s, s, 15));
              p.push_back(R(VXIR_SD4, reg(), 0, s));
            }
            if (pick(2)) p.push_back(I(VXIR_ADD, d, d, 1));
            p.push_back(ld(reg(), slot));
          }
          break;
        }
        case 11:
          if (pendingLabel < 0) {
            pendingLabel = (int)nextLabel++;
            labelAt = k + 1 + (int)pick(8);
            // Taken about half the time: a bit of a value.
            p.push_back(I(pick(2) ? VXIR_CBA : VXIR_CBNA, (unsigned)pendingLabel, d, 1u << pick(8)));
          }
          break;
      }
    }
    if (pendingLabel >= 0) p.push_back(label((unsigned)pendingLabel));
    pendingLabel = -1;
  };
  body(6 + (int)pick(20));
  // The loop.
  p.push_back(I(VXIR_MOV, 1, 0, 3));
  p.push_back(sd(1, 272));
  p.push_back(label(1));
  body(6 + (int)pick(30));
  unsigned c = reg();
  p.push_back(ld(c, 272));
  p.push_back(I(VXIR_ADD, c, c, (uint32_t)-1));
  p.push_back(sd(c, 272));
  p.push_back(I(VXIR_CBNEQ, 1, c, 0));
  body(4 + (int)pick(10));
  for (unsigned r = 1; r < 8; r++) p.push_back(sd(r, 200 + 4 * r));
  p.push_back(eop());
  return p;
}

TEST(SpanBackTidy, RandomProgramsKeepTheirResults) {
  std::mt19937 rng(717);
  int failures = 0, shrunk = 0;
  const int kPrograms = 3000;
  for (int n = 0; n < kPrograms && failures < 3; n++) {
    std::vector<VxirRecord> p = random_program(rng);
    uint32_t regs[8] = {0};
    for (int r = 1; r < 8; r++) regs[r] = rng();
    std::vector<VxirRecord> t = tidied(p);
    if (t.size() < p.size()) shrunk++;
    std::string e1, e2;
    std::vector<uint32_t> before = run(p, regs, &e1), after = run(t, regs, &e2);
    if (!e1.empty()) continue;   // the random program itself went wrong (never seen; skipped)
    if (!e2.empty() || before != after) {
      ADD_FAILURE() << "program " << n << ": " << e2 << "\nbefore:\n" << dump(p) << "after:\n" << dump(t);
      failures++;
    }
  }
  // The programs exercise the rewrites, not only the checks that refuse them.
  EXPECT_GT(shrunk, kPrograms / 2);
}

}  // namespace

}  // namespace spancc
