// The colour operations of the x86 target: the clamped colour channel of an interpolant
// (chan), run natively on edge values in every register pairing and in random programs
// under register pressure (where the allocator may compute it again at its uses instead of
// spilling it). Native code must give what the interpreter gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "spancc/back/compiler.h"
#include "spancc/span_frame.h"
#include "tests/spancc_back/back_support.h"
#include "tests/spancc_back/random_loops.h"

namespace spancc {

namespace {

enum { EAX = 0, ECX = 1, EDX = 2, EBX = 3, ESP = 4, EBP = 5, ESI = 6, EDI = 7 };

VxirRecord I(unsigned op, unsigned a, unsigned b, uint32_t v) { return vxir_make_imm(op, a, b, v); }
VxirRecord R(unsigned op, unsigned a, unsigned b, unsigned c) { return vxir_make(op, a, b, c); }

// Runs a routine on a frame whose SpanParams words start as `words`; gives them afterwards.
std::vector<uint32_t> run_native(ExecBlock& exec, const std::vector<uint8_t>& code, const std::vector<uint32_t>& words,
                                 std::string* error) {
  SpanFunction f = exec.load(code);
  if (!f) {
    *error = "routine not stored";
    return {};
  }
  std::vector<uint32_t> frame(4096 / 4, 0);
  std::copy(words.begin(), words.end(), frame.begin() + SPAN_FRAME_HEADER_SIZE / 4);
  f(frame.data());
  return std::vector<uint32_t>(frame.begin() + SPAN_FRAME_HEADER_SIZE / 4,
                               frame.begin() + SPAN_FRAME_HEADER_SIZE / 4 + SPAN_PARAMS_WORDS);
}

// Values on both sides of every boundary of the clamp, and the ends of 32 bits.
const uint32_t kChannelEdges[] = {
    0,          0xFFFF,     0x10000,    0x7FFFFF,   0xFEFFFF,   0xFF0000,   0xFFFFFF,   0x1000000,
    0x7FFF0000, 0x7FFFFFFF, 0x80000000, 0x8000FFFF, 0xFFFF0000, 0xFFFFFFFF, 0xFF00FFFF, 0x00FF8000,
};

// chan d, s for every pair of registers (the same one included: eax has the shorter compare
// forms, so the jump over the clamp differs), on every edge value.
TEST(SpanColourOps, ChannelClampsInEveryRegisterPairing) {
  const unsigned regs[] = {EAX, ECX, EDX, EBX, EBP, ESI, EDI};
  const uint32_t H = SPAN_FRAME_HEADER_SIZE;
  const uint32_t n = sizeof kChannelEdges / sizeof kChannelEdges[0];
  ExecBlock exec(1 << 16);
  for (unsigned s : regs)
    for (unsigned d : regs) {
      std::vector<VxirRecord> prog;
      for (uint32_t k = 0; k < n; k++) {
        prog.push_back(I(VXIR_LD, s, ESP, H + 4 * k));
        prog.push_back(R(VXIR_CHAN, d, s, 0));
        prog.push_back(I(VXIR_SD, d, ESP, H + 4 * (n + k)));
      }
      std::vector<uint8_t> code = span_emit_x86(prog);
      ASSERT_FALSE(code.empty()) << "chan " << d << ", " << s;
      std::vector<uint32_t> words(kChannelEdges, kChannelEdges + n);
      std::string error;
      std::vector<uint32_t> got = run_native(exec, code, words, &error);
      ASSERT_TRUE(error.empty()) << error;
      for (uint32_t k = 0; k < n; k++)
        EXPECT_EQ(vxir_chan(kChannelEdges[k]), got[n + k])
            << "chan " << d << ", " << s << " of 0x" << std::hex << kChannelEdges[k];
    }
}

// Random loop programs mixing chan with other arithmetic under register pressure, the frame
// words drawn from the edge values and from anywhere: compiled and run natively, the stored
// words must match the interpreter's run of the program as written.
TEST(SpanColourOps, RandomProgramsWithChannelsMatchTheInterpreter) {
  std::mt19937 rng(2601);
  const unsigned ops[] = {VXIR_ADD, VXIR_XOR, VXIR_AND, VXIR_OR, VXIR_SUB, VXIR_MULS};
  int failures = 0, channels = 0;
  for (int t = 0; t < 200 && failures < 3; t++) {
    std::vector<VxirRecord> prog = random_loop_program(rng, [&](LoopProgram& p, int length) {
      std::vector<unsigned> local = p.pool;
      auto any = [&] { return local[rng() % local.size()]; };
      for (int k = 0; k < length; k++) {
        const unsigned d = rng() % 2 ? p.pool[rng() % p.pool.size()] : p.next++;
        if (rng() % 3 == 0) {
          p.records.push_back(R(VXIR_CHAN, d, any(), 0));
          channels++;
        } else {
          p.records.push_back(R(ops[rng() % (sizeof ops / sizeof ops[0])], d, any(), any()));
        }
        local.push_back(d);
      }
    });
    std::vector<uint32_t> words(SPAN_PARAMS_WORDS);
    for (uint32_t& w : words) w = rng() % 2 ? kChannelEdges[rng() % 16] : (uint32_t)rng();
    auto stored = [&](const std::vector<uint32_t>& all) {
      std::vector<uint32_t> out;
      for (const VxirRecord& r : prog)
        if (vxir_op(r) == VXIR_SD && all.size() > vxir_imm(r) / 4) out.push_back(all[vxir_imm(r) / 4]);
      return out;
    };
    std::string e0;
    const std::vector<uint32_t> want = stored(run_on_frame(prog, words, &e0));
    ASSERT_TRUE(e0.empty()) << e0;
    CompiledKey c = span_compile_program(prog, SPAN_PASS_ALL, &span_target_x86, 1 << 20);
    ASSERT_FALSE(c.arenaOverrun);
    if (!c.length) {
      ADD_FAILURE() << "program " << t << ": no routine\n" << span_dump(prog);
      failures++;
      continue;
    }
    ExecBlock exec(1 << 15);
    std::string e1;
    std::vector<uint32_t> got = stored(run_native(exec, c.code, words, &e1));
    if (!e1.empty() || got != want) {
      ADD_FAILURE() << "program " << t << ": " << e1 << "\n" << span_dump(prog) << "\nfinal:\n" << span_dump(c.final);
      failures++;
    }
  }
  EXPECT_GT(channels, 1000);
}

}  // namespace

}  // namespace spancc
