// The colour operations of the x86 target: the colour channel of an interpolant (chan, the
// low byte of its integer part), run natively on edge values in every register pairing and in random programs
// under register pressure (where the allocator may compute it again at its uses instead of
// spilling it); channel chains (chanp) and the byte-wise modulation (mulb) in each of their
// forms (joined, one record at a time, scalar). Native code must give what the interpreter
// gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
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


// Values on both sides of every boundary of the channel's range, and the ends of 32 bits.
const uint32_t kChannelEdges[] = {
    0,          0xFFFF,     0x10000,    0x7FFFFF,   0xFEFFFF,   0xFF0000,   0xFFFFFF,   0x1000000,
    0x7FFF0000, 0x7FFFFFFF, 0x80000000, 0x8000FFFF, 0xFFFF0000, 0xFFFFFFFF, 0xFF00FFFF, 0x00FF8000,
};

// chan d, s for every pair of registers (the same one included; eax to ebx take the channel
// by a zero extension of their low byte, the others by a mask), on every edge value; with s
// read from its frame word by the chan itself (the load's only use), and kept in its register
// (s stored as well).
TEST(SpanColourOps, ChannelInEveryRegisterPairing) {
  const unsigned regs[] = {EAX, ECX, EDX, EBX, EBP, ESI, EDI};
  const uint32_t H = SPAN_FRAME_HEADER_SIZE;
  const uint32_t n = sizeof kChannelEdges / sizeof kChannelEdges[0];
  ExecBlock exec(1 << 16);
  for (bool kept : {false, true})
  for (unsigned s : regs)
    for (unsigned d : regs) {
      if (kept && s == d) continue;
      std::vector<VxirRecord> prog;
      for (uint32_t k = 0; k < n; k++) {
        prog.push_back(I(VXIR_LD, s, ESP, H + 4 * k));
        prog.push_back(R(VXIR_CHAN, d, s, 0));
        prog.push_back(I(VXIR_SD, d, ESP, H + 4 * (n + k)));
        if (kept) prog.push_back(I(VXIR_SD, s, ESP, H + 4 * (2 * n + k)));
      }
      std::vector<uint8_t> code = span_emit_x86(prog);
      ASSERT_FALSE(code.empty()) << "chan " << d << ", " << s;
      // movzx d, byte [esp + disp]: the frame word's third byte read directly.
      bool direct = false;
      for (size_t q = 0; q + 3 < code.size(); q++)
        direct |= code[q] == 0x0F && code[q + 1] == 0xB6 && ((code[q + 2] & 0xC7) == 0x44 || (code[q + 2] & 0xC7) == 0x84) &&
                  code[q + 3] == 0x24;
      EXPECT_EQ(!kept, direct) << "chan " << d << ", " << s;
      std::vector<uint32_t> words(kChannelEdges, kChannelEdges + n);
      std::string error;
      std::vector<uint32_t> got = span_run_frame_words(exec, code, words, &error);
      ASSERT_TRUE(error.empty()) << error;
      for (uint32_t k = 0; k < n; k++)
        EXPECT_EQ(vxir_chan(kChannelEdges[k]), got[n + k])
            << "chan " << d << ", " << s << (kept ? " kept" : "") << " of 0x" << std::hex << kChannelEdges[k];
    }
}

// Runs a random loop program natively and in the interpreter on SpanParams words drawn from
// the channel edge values and from anywhere; the words it stores must be the same. Reports a
// difference (or a program that gets no routine) as a failure named by `label`.
bool native_matches_interpreter(std::mt19937& rng, const std::vector<VxirRecord>& prog, const std::string& label) {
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
  if (!e0.empty()) {
    ADD_FAILURE() << label << ": the interpreter stopped: " << e0;
    return false;
  }
  CompiledKey c = span_compile_program(prog, SPAN_PASS_ALL, &span_target_x86, 1 << 20);
  EXPECT_FALSE(c.arenaOverrun) << label;
  if (!c.length || c.arenaOverrun) {
    ADD_FAILURE() << label << ": no routine\n" << span_dump(prog);
    return false;
  }
  ExecBlock exec(1 << 15);
  std::string e1;
  std::vector<uint32_t> got = stored(span_run_frame_words(exec, c.code, words, &e1));
  if (!e1.empty() || got != want) {
    ADD_FAILURE() << label << ": " << e1 << "\n" << span_dump(prog) << "\nfinal:\n" << span_dump(c.final);
    return false;
  }
  return true;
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
    if (!native_matches_interpreter(rng, prog, "program " + std::to_string(t))) failures++;
  }
  EXPECT_GT(channels, 1000);
}

// The forms the x86 target gives chanp and mulb, set for the lifetime of the object.
struct ColourForm {
  const char* name;
  bool scalar, join;
};
const ColourForm kColourForms[] = {{"joined", false, true}, {"single", false, false}, {"scalar", true, false}};
struct UseColourForm {
  explicit UseColourForm(const ColourForm& f) {
    span_x86_force_scalar_lerp(f.scalar);
    span_x86_fuse_colour_chains(f.join);
  }
  ~UseColourForm() {
    span_x86_force_scalar_lerp(false);
    span_x86_fuse_colour_chains(true);
  }
};

// Chains of one to four channels from interpolant words, alone and modulated by a texel word,
// on edge values: interpolants at and beyond the channel's boundaries, texel bytes 0, 1, 0x80
// and 255 side by side, so that a product reaching into its neighbour's byte or a channel out
// of place shows. Every form must store what the interpreter computes.
TEST(SpanColourOps, ChainsAndModulationOnEdgeValuesInEveryForm) {
  const uint32_t texels[] = {0xFFFFFFFF, 0x00000000, 0xFF00FF00, 0x00FF00FF, 0x80FF0180, 0x01020304, 0xFE7F80FF};
  struct Case {
    const char* name;
    int lanes;
    bool modulate, constantTexel, texelFirst = false;
  };
  const Case cases[] = {
      {"one channel", 1, false, false},        {"two channels", 2, false, false},
      {"three channels", 3, false, false},     {"four channels", 4, false, false},
      {"three, modulated", 3, true, false},    {"four, modulated", 4, true, false},
      {"one, modulated", 1, true, false},      {"four, constant texel", 4, true, true},
      {"four, modulating the texel", 4, true, false, true},
  };
  const uint32_t n = sizeof kChannelEdges / sizeof kChannelEdges[0];
  for (const ColourForm& form : kColourForms) {
    UseColourForm use(form);
    for (const Case& c : cases) {
      for (uint32_t first = 0; first < n; first++)
        for (uint32_t t = 0; t < sizeof texels / sizeof texels[0]; t++) {
          // Words 0-3: interpolants; word 4: the texel; word 5: the result.
          std::vector<VxirRecord> prog;
          for (int k = 0; k < c.lanes; k++) prog.push_back(I(VXIR_LD, 10 + k, 0, 4 * k));
          prog.push_back(I(VXIR_LD, 20, 0, 16));
          prog.push_back(I(VXIR_MOV, 30, 0, 0));
          for (int k = 0; k < c.lanes; k++) prog.push_back(R(VXIR_CHANP, 30, 30, 10 + k));
          if (c.modulate && c.constantTexel) prog.push_back(I(VXIR_MULB, 30, 30, texels[t]));
          else if (c.modulate && c.texelFirst) prog.push_back(R(VXIR_MULB, 31, 20, 30));
          else if (c.modulate) prog.push_back(R(VXIR_MULB, 30, 30, 20));
          prog.push_back(I(VXIR_SD, c.texelFirst ? 31 : 30, 0, 20));
          prog.push_back(R(VXIR_EOP, 0, 0, 0));
          std::vector<uint32_t> words(SPAN_PARAMS_WORDS, 0);
          for (int k = 0; k < 4; k++) words[k] = kChannelEdges[(first + 5 * k) % n];
          words[4] = texels[t];
          std::string e0, e1;
          const uint32_t want = run_on_frame(prog, words, &e0)[5];
          ASSERT_TRUE(e0.empty()) << e0;
          CompiledKey compiled = span_compile_program(prog, SPAN_PASS_ALL, &span_target_x86);
          ASSERT_GT(compiled.length, 0u) << form.name << ", " << c.name;
          ExecBlock exec(1 << 14);
          const std::vector<uint32_t> got = span_run_frame_words(exec, compiled.code, words, &e1);
          ASSERT_TRUE(e1.empty()) << e1;
          EXPECT_EQ(want, got[5]) << form.name << ", " << c.name << ": words " << std::hex << words[0] << " "
                                  << words[1] << " " << words[2] << " " << words[3] << " texel " << words[4]
                                  << "\n" << span_dump(compiled.final);
        }
    }
  }
}

// Random loop programs of chains (now and then modulated, now and then cut by other records)
// among other arithmetic under register pressure, in every form, against the interpreter.
TEST(SpanColourOps, RandomChainProgramsMatchTheInterpreter) {
  const unsigned ops[] = {VXIR_ADD, VXIR_XOR, VXIR_AND, VXIR_OR, VXIR_SUB, VXIR_MULS};
  for (const ColourForm& form : kColourForms) {
    UseColourForm use(form);
    std::mt19937 rng(3301);
    int failures = 0, chains = 0;
    for (int t = 0; t < 150 && failures < 3; t++) {
      std::vector<VxirRecord> prog = random_loop_program(rng, [&](LoopProgram& p, int length) {
        std::vector<unsigned> local = p.pool;
        auto any = [&] { return local[rng() % local.size()]; };
        for (int k = 0; k < length; k++) {
          const unsigned d = rng() % 2 ? p.pool[rng() % p.pool.size()] : p.next++;
          if (rng() % 4 == 0) {
            const unsigned w = p.next++;
            p.records.push_back(I(VXIR_MOV, w, 0, 0));
            for (int lanes = 1 + rng() % 4; lanes > 0; lanes--) {
              if (rng() % 5 == 0) p.records.push_back(R(ops[rng() % 6], p.next++, any(), any()));
              if (rng() % 4 == 0) p.records.push_back(I(VXIR_LD, p.next, 0, 4 * (rng() % 58))), local.push_back(p.next++);
              p.records.push_back(R(VXIR_CHANP, w, w, any()));
            }
            unsigned out = w;
            if (rng() % 3 == 0) p.records.push_back(R(VXIR_MULB, w, w, any()));
            else if (rng() % 2) p.records.push_back(R(VXIR_MULB, out = p.next++, any(), w));   // the chain second
            p.records.push_back(R(VXIR_MOV, d, out, 0));
            chains++;
          } else {
            p.records.push_back(R(ops[rng() % (sizeof ops / sizeof ops[0])], d, any(), any()));
          }
          local.push_back(d);
        }
      });
      if (!native_matches_interpreter(rng, prog, std::string(form.name) + " program " + std::to_string(t)))
        failures++;
    }
    EXPECT_GT(chains, 500) << form.name;
  }
}

}  // namespace

}  // namespace spancc
