// Packed-byte interpolation (lerpb): its SSE2 forms in the x86 emitter, alone and as a joined
// bilinear triple, and its scalar expansion when SSE2 is not used. Every form must leave the
// bytes the interpreter computes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "spancc/back/compiler.h"
#include "spancc/span_frame.h"
#include "tests/spancc_back/arena_sweep.h"
#include "tests/spancc_back/back_support.h"
#include "tests/spancc_back/random_loops.h"

namespace spancc {

namespace {

enum { EAX = 0, ECX = 1, EDX = 2, EBX = 3, ESP = 4, EBP = 5, ESI = 6, EDI = 7 };

VxirRecord I(unsigned op, unsigned a, unsigned b, uint32_t v) { return vxir_make_imm(op, a, b, v); }
VxirRecord L(unsigned a, unsigned b, unsigned c, unsigned f) { return vxir_make4(VXIR_LERPB, a, b, c, f); }

// The three forms the x86 target can give a program, set for the lifetime of the object.
enum class LerpForm { kJoined, kSingle, kScalar };
const char* form_name(LerpForm f) {
  return f == LerpForm::kJoined ? "joined" : f == LerpForm::kSingle ? "single" : "scalar";
}
struct UseForm {
  explicit UseForm(LerpForm f) {
    span_x86_force_scalar_lerp(f == LerpForm::kScalar);
    span_x86_fuse_bilerps(f == LerpForm::kJoined);
  }
  ~UseForm() {
    span_x86_force_scalar_lerp(false);
    span_x86_fuse_bilerps(true);
  }
};
const LerpForm kForms[] = {LerpForm::kJoined, LerpForm::kSingle, LerpForm::kScalar};

size_t count(const std::vector<uint8_t>& code, const std::vector<uint8_t>& pattern) {
  size_t n = 0;
  for (size_t i = 0; i + pattern.size() <= code.size(); i++)
    n += std::equal(pattern.begin(), pattern.end(), code.begin() + i);
  return n;
}

TEST(SpanBackLerp, SingleFormBytes) {
  // lerpb eax, ebx, ecx, edx: b in xmm0, c in xmm1, fraction in xmm2, mask in xmm3, zero in xmm4
  // (cleared once before the body).
  const std::vector<uint8_t> want = {
      0x66, 0x0F, 0xEF, 0xE4,         // pxor xmm4, xmm4
      0x66, 0x0F, 0x6E, 0xC3,         // movd xmm0, ebx
      0x66, 0x0F, 0x6E, 0xC9,         // movd xmm1, ecx
      0x66, 0x0F, 0x60, 0xC4,         // punpcklbw xmm0, xmm4
      0x66, 0x0F, 0x60, 0xCC,         // punpcklbw xmm1, xmm4
      0x66, 0x0F, 0x6E, 0xD2,         // movd xmm2, edx
      0xF2, 0x0F, 0x70, 0xD2, 0x00,   // pshuflw xmm2, xmm2, 0
      0x66, 0x0F, 0xF9, 0xC8,         // psubw xmm1, xmm0
      0x66, 0x0F, 0x6F, 0xDA,         // movdqa xmm3, xmm2
      0x66, 0x0F, 0x71, 0xE3, 0x0F,   // psraw xmm3, 15
      0x66, 0x0F, 0xDB, 0xD9,         // pand xmm3, xmm1
      0x66, 0x0F, 0xE5, 0xCA,         // pmulhw xmm1, xmm2
      0x66, 0x0F, 0xFD, 0xD8,         // paddw xmm3, xmm0
      0x66, 0x0F, 0xFD, 0xCB,         // paddw xmm1, xmm3
      0x66, 0x0F, 0x67, 0xC9,         // packuswb xmm1, xmm1
      0x66, 0x0F, 0x7E, 0xC8,         // movd eax, xmm1
  };
  EXPECT_EQ(want, span_emit_x86_body({L(EAX, EBX, ECX, EDX)}));
}

// Which triples join: the joined form widens both rows at once (one punpckldq per side) and
// writes only the last destination; the rows stay in an xmm register across the records
// between the second and the third.
TEST(SpanBackLerp, BilinearTriplesJoinOnlyWhenTheRowsAreDeadAfterwards) {
  const std::vector<uint8_t> punpckldq = {0x66, 0x0F, 0x62}, movdOut = {0x66, 0x0F, 0x7E};
  struct Case {
    const char* name;
    std::vector<VxirRecord> program;
    bool joined;
  };
  const Case cases[] = {
      {"rows dead after the third", {L(EAX, EBX, ECX, EDX), L(ESI, EDI, EBP, EDX), L(EAX, EAX, ESI, ECX)}, true},
      {"rows kept: x1 stored after", {L(EAX, EBX, ECX, EDX), L(ESI, EDI, EBP, EDX), L(EAX, EAX, ESI, ECX),
                                      I(VXIR_SD, ESI, ESP, 48)}, false},
      {"different fractions", {L(EAX, EBX, ECX, EDX), L(ESI, EDI, EBP, EBX), L(EAX, EAX, ESI, ECX)}, false},
      {"the second row reads the first", {L(EAX, EBX, ECX, EDX), L(ESI, EAX, EBP, EDX), L(EDI, EAX, ESI, ECX)}, false},
      {"the last fraction is a row", {L(EAX, EBX, ECX, EDX), L(ESI, EDI, EBP, EDX), L(EAX, EAX, ESI, ESI)}, false},
      {"the third takes the rows swapped", {L(EAX, EBX, ECX, EDX), L(ESI, EDI, EBP, EDX), L(EAX, ESI, EAX, ECX)}, false},
      {"the last fraction loaded between", {L(EAX, EBX, ECX, EDX), L(ESI, EDI, EBP, EDX), I(VXIR_LD, EBX, ESP, 48),
                                            I(VXIR_AND, EBX, EBX, 0xFFFF), L(EAX, EAX, ESI, EBX)}, true},
      {"a record between reads a row", {L(EAX, EBX, ECX, EDX), L(ESI, EDI, EBP, EDX), I(VXIR_SD, ESI, ESP, 48),
                                        L(EAX, EAX, ESI, ECX)}, false},
      {"a label between", {L(EAX, EBX, ECX, EDX), L(ESI, EDI, EBP, EDX), I(VXIR_LABEL, 0, 0, 3),
                           L(EAX, EAX, ESI, ECX)}, false},
      {"rows kept: x0 stored after", {L(EAX, EBX, ECX, EDX), L(ESI, EDI, EBP, EDX), L(ECX, EAX, ESI, EDX),
                                      I(VXIR_SD, EAX, ESP, 48)}, false},
      {"one register for both rows", {L(EAX, EBX, ECX, EDX), L(EAX, EDI, EBP, EDX), L(ESI, EAX, EAX, ECX)}, false},
      // The interpolation between uses the xmm registers that hold the rows.
      {"another interpolation between", {L(EAX, EBX, ECX, EDX), L(ESI, EDI, EBP, EDX), L(EBX, ECX, EBP, EDX),
                                         L(EAX, EAX, ESI, ECX)}, false},
      // Between the two rows: row 0's texels are in xmm registers from the first record on.
      {"row 1's texel loaded between the rows", {L(EAX, EBX, ECX, EDX), I(VXIR_LD, EBX, ESP, 48),
                                                  L(ESI, EBX, EBP, EDX), L(EAX, EAX, ESI, ECX)}, true},
      {"a record between the rows reads row 0", {L(EAX, EBX, ECX, EDX), I(VXIR_SD, EAX, ESP, 48),
                                                  L(ESI, EDI, EBP, EDX), L(EAX, EAX, ESI, ECX)}, false},
      {"the fraction written between the rows", {L(EAX, EBX, ECX, EDX), I(VXIR_LD, EDX, ESP, 48),
                                                  L(ESI, EDI, EBP, EDX), L(EAX, EAX, ESI, ECX)}, false},
      {"a label between the rows", {L(EAX, EBX, ECX, EDX), I(VXIR_LABEL, 0, 0, 3), L(ESI, EDI, EBP, EDX),
                                    L(EAX, EAX, ESI, ECX)}, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> body = span_emit_x86_body(c.program);
    ASSERT_FALSE(body.empty()) << c.name;
    const bool isJoined = count(body, punpckldq) == 2;
    EXPECT_EQ(c.joined, isJoined) << c.name;
    const size_t lerps = std::count_if(c.program.begin(), c.program.end(),
                                       [](VxirRecord r) { return vxir_op(r) == VXIR_LERPB; });
    EXPECT_EQ(c.joined ? lerps - 2 : lerps, count(body, movdOut)) << c.name;
  }
}

// A texel load whose value only the joined form reads loads straight into the xmm register
// the form takes it from, in its place, unless something else reads it, or a label, a branch
// or another interpolation (which uses the xmm registers) comes between.
TEST(SpanBackLerp, TexelLoadsFoldIntoTheJoinedForm) {
  const std::vector<uint8_t> movdFromMemory = {0x66, 0x0F, 0x6E, 0x44, 0x8D, 0x00},   // movd xmm0, [ebp + ecx*4]
      load = {0x8B, 0x74, 0x8D, 0x00};                                               // mov esi, [ebp + ecx*4]
  const VxirRecord texel = vxir_make(VXIR_LD4, ESI, EBP, ECX);
  const VxirRecord rows[3] = {L(EDX, ESI, EDI, EBX), L(ECX, EAX, EDI, EBX), L(EAX, EDX, ECX, EBP)};
  struct Case {
    const char* name;
    std::vector<VxirRecord> between;
    bool folds;
    VxirRecord texel = vxir_make(VXIR_LD4, ESI, EBP, ECX);
  };
  const Case cases[] = {
      {"right before", {}, true},
      {"across a store and a new index", {I(VXIR_SD, EAX, ESP, 48), I(VXIR_ADD, ECX, ECX, 4)}, true},
      {"not with a second reader", {I(VXIR_SD, ESI, ESP, 48)}, false},
      {"not across a label", {I(VXIR_LABEL, 0, 0, 5)}, false},
      {"not across another interpolation", {L(EAX, EAX, EDI, EBX)}, false},
      {"not a 16-bit load", {}, false, vxir_make(VXIR_LW2U, ESI, EBP, ECX)},
  };
  const std::vector<uint8_t> movdFromIndexed = {0x66, 0x0F, 0x6E, 0x44};   // movd xmm0, [base + index*scale]
  for (const Case& c : cases) {
    if (vxir_op(c.texel) != VXIR_LD4) {
      std::vector<VxirRecord> prog = {c.texel, rows[0], rows[1], rows[2]};
      EXPECT_EQ(0u, count(span_emit_x86_body(prog), movdFromIndexed)) << c.name;
      continue;
    }
    std::vector<VxirRecord> prog = {texel};
    prog.insert(prog.end(), c.between.begin(), c.between.end());
    prog.insert(prog.end(), rows, rows + 3);
    std::vector<uint8_t> body = span_emit_x86_body(prog);
    ASSERT_FALSE(body.empty()) << c.name;
    EXPECT_EQ(c.folds ? 1u : 0u, count(body, movdFromMemory)) << c.name;
    EXPECT_EQ(c.folds ? 0u : 1u, count(body, load)) << c.name;
  }
}

// A fraction that a frame load alone gives (the word, or its low half) and that only the
// joined form reads as a fraction is read from its frame word there, in place of its load;
// not when it is a texel too, another record reads it, or a store to its word comes between.
TEST(SpanBackLerp, FractionsComeFromTheirFrameWords) {
  const std::vector<uint8_t> fromFrame = {0x66, 0x0F, 0x6E, 0x54, 0x24};   // movd xmm2, [esp + disp8]
  struct Case {
    const char* name;
    std::vector<VxirRecord> program;
    size_t fromWord;   // fractions read straight from the frame word
  };
  const VxirRecord step = L(EAX, EAX, ESI, ECX);
  const Case cases[] = {
      {"the rows' fraction, a word", {I(VXIR_LD, EDX, ESP, 48), L(EAX, EBX, ECX, EDX), L(ESI, EDI, EBP, EDX), step}, 1},
      {"the rows' fraction, a low half",
       {I(VXIR_LWU, EDX, ESP, 48), L(EAX, EBX, ECX, EDX), L(ESI, EDI, EBP, EDX), step}, 1},
      {"the last fraction", {L(EAX, EBX, ECX, EDX), L(ESI, EDI, EBP, EDX), I(VXIR_LWU, ECX, ESP, 48), step}, 1},
      {"not a texel too", {I(VXIR_LD, EDX, ESP, 48), L(EAX, EBX, EDX, EDX), L(ESI, EDI, EBP, EDX), step}, 0},
      {"not with another reader",
       {I(VXIR_LD, EDX, ESP, 48), I(VXIR_SD, EDX, ESP, 52), L(EAX, EBX, ECX, EDX), L(ESI, EDI, EBP, EDX), step}, 0},
      {"not across a store to its word",
       {I(VXIR_LD, EDX, ESP, 48), L(EAX, EBX, ECX, EDX), I(VXIR_SD, EBX, ESP, 48), L(ESI, EDI, EBP, EDX), step}, 0},
      {"not a word's high half", {I(VXIR_LWU, EDX, ESP, 50), L(EAX, EBX, ECX, EDX), L(ESI, EDI, EBP, EDX), step}, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> body = span_emit_x86_body(c.program);
    ASSERT_FALSE(body.empty()) << c.name;
    EXPECT_EQ(c.fromWord, count(body, fromFrame)) << c.name;
  }
}

// Random loop programs mixing lerpb (single, and bilinear triples on one fraction) with other
// arithmetic under heavy register pressure, compiled in each form and run natively: the
// frame words must match the interpreter's run of the program as written. (A third of the
// records are interpolations: the scalar form of many more outgrows the 2,048 register
// numbers once the allocator splits it into webs.)
TEST(SpanBackLerp, RandomProgramsComputeTheSameInEveryForm) {
  std::mt19937 rng(1717);
  const unsigned ops[] = {VXIR_ADD, VXIR_XOR, VXIR_AND, VXIR_OR, VXIR_SUB, VXIR_MULS};
  int failures = 0, lerps = 0;
  for (int t = 0; t < 200 && failures < 3; t++) {
    std::vector<VxirRecord> prog = random_loop_program(rng, [&](LoopProgram& p, int length) {
      std::vector<unsigned> local = p.pool;
      auto any = [&] { return local[rng() % local.size()]; };
      auto target = [&] { return rng() % 2 ? p.pool[rng() % p.pool.size()] : p.next++; };
      for (int k = 0; k < length; k++) {
        const unsigned d = target();
        switch (rng() % 12) {
          case 0:
            p.records.push_back(L(d, any(), any(), any()));
            lerps++;
            break;
          case 1: {
            // The bilinear shape: two rows on one fraction, then between them.
            const unsigned x0 = p.next++, x1 = p.next++;
            unsigned s = any();
            // The fractions: at times a frame word, or its low half, loaded just before (the
            // routine may then read the word itself, whose high half is not zero).
            auto fraction = [&](unsigned* f) {
              const uint32_t word = 4 * (rng() % 58);
              if (rng() % 3) return ~0u;
              *f = p.next++;
              p.records.push_back(rng() % 2 ? I(VXIR_LD, *f, 0, word) : I(VXIR_LWU, *f, 0, word));
              return word;
            };
            const uint32_t sWord = fraction(&s);
            // The texels: at times frame words loaded just before, for the rows alone; those
            // of row 1 at times between the two rows.
            unsigned texel[4];
            std::vector<VxirRecord> row1Loads;
            for (int q = 0; q < 4; q++) {
              unsigned& t = texel[q];
              t = any();
              if (rng() % 3) continue;
              t = p.next++;
              const VxirRecord ld = vxir_make_imm(VXIR_LD, t, 0, 4 * (rng() % 58));
              if (q >= 2 && rng() % 2) row1Loads.push_back(ld);
              else p.records.push_back(ld);
            }
            p.records.push_back(L(x0, texel[0], texel[1], s));
            // At times records between the rows: arithmetic, now and then on row 0, over the
            // fraction or a texel of row 1, or a store to the fraction's frame word.
            if (rng() % 3 == 0) {
              for (int between = 1 + rng() % 2; between > 0; between--) {
                const unsigned op = ops[rng() % (sizeof ops / sizeof ops[0])];
                switch (rng() % 4) {
                  case 0:
                    p.records.push_back(vxir_make(op, target(), rng() % 4 ? any() : x0, any()));
                    break;
                  case 1:
                    p.records.push_back(vxir_make(op, rng() % 2 ? s : texel[2 + rng() % 2], any(), any()));
                    break;
                  case 2:
                    if (sWord != ~0u) p.records.push_back(I(VXIR_SD, any(), 0, sWord));
                    break;
                  default:
                    p.records.push_back(vxir_make(op, target(), any(), any()));
                }
              }
            }
            p.records.insert(p.records.end(), row1Loads.begin(), row1Loads.end());
            p.records.push_back(L(x1, texel[2], texel[3], s));
            // At times records stand between the rows and the last step: arithmetic or
            // another interpolation, now and then on a row.
            for (int between = rng() % 3 ? 0 : 1 + rng() % 2; between > 0; between--) {
              const unsigned src = rng() % 4 ? any() : rng() % 2 ? x0 : x1;
              if (rng() % 3 == 0) {
                p.records.push_back(L(target(), src, any(), any()));
                lerps++;
              } else {
                p.records.push_back(vxir_make(ops[rng() % (sizeof ops / sizeof ops[0])], target(), src, any()));
              }
            }
            unsigned v = any();
            fraction(&v);
            p.records.push_back(L(d, x0, x1, v));
            if (rng() % 4 == 0) local.push_back(rng() % 2 ? x0 : x1);   // sometimes a row lives on
            // At times the result modulates a chain of channels (the joined forms may hand it
            // over in an xmm register), with records between now and then, some of them using
            // xmm registers themselves.
            if (rng() % 3 == 0) {
              const unsigned w = p.next++;
              auto interpose = [&](unsigned odds, unsigned kinds = 5) {
                if (rng() % odds) return;
                kinds = rng() % kinds;
                const unsigned t = p.next++;
                if (kinds >= 4) {   // another bilinear triple, whose joined form uses XMM_R too
                  const unsigned y0 = p.next++, y1 = p.next++, f = any();
                  p.records.push_back(L(y0, any(), any(), f));
                  p.records.push_back(L(y1, any(), any(), f));
                  p.records.push_back(L(t, y0, y1, any()));
                } else if (kinds == 0) p.records.push_back(L(t, any(), any(), any()));
                else if (kinds == 1) p.records.push_back(vxir_make(VXIR_MULB, t, any(), any()));
                else if (kinds == 2) p.records.push_back(vxir_make_imm(VXIR_LD, t, 0, 4 * (rng() % 58)));
                else p.records.push_back(vxir_make(ops[rng() % (sizeof ops / sizeof ops[0])], t, any(), any()));
                local.push_back(t);
              };
              interpose(2, 8);
              p.records.push_back(I(VXIR_MOV, w, 0, 0));
              for (int lanes = 1 + rng() % 3; lanes > 0; lanes--) {
                interpose(8);
                p.records.push_back(vxir_make(VXIR_CHANP, w, w, any()));
              }
              interpose(8);
              unsigned out = w;
              if (rng() % 2) p.records.push_back(vxir_make(VXIR_MULB, w, w, rng() % 8 ? d : w));
              else p.records.push_back(vxir_make(VXIR_MULB, out = p.next++, d, w));   // the chain second
              p.records.push_back(vxir_make(VXIR_XOR, target(), out, any()));
              local.push_back(out);
            }
            lerps += 3;
            break;
          }
          default: {
            const unsigned op = ops[rng() % (sizeof ops / sizeof ops[0])];
            p.records.push_back(vxir_make(op, d, any(), any()));
          }
        }
        local.push_back(d);
      }
    });
    std::vector<uint32_t> words(SPAN_PARAMS_WORDS);
    for (uint32_t& w : words) w = rng();
    std::string e0;
    // Only the words the program stores: the routine may reuse the words the rasteriser
    // writes before every call.
    auto stored = [&](std::vector<uint32_t> all) {
      std::vector<uint32_t> out;
      for (const VxirRecord& r : prog)
        if (vxir_op(r) == VXIR_SD && all.size() > vxir_imm(r) / 4) out.push_back(all[vxir_imm(r) / 4]);
      return out;
    };
    const std::vector<uint32_t> want = stored(run_on_frame(prog, words, &e0));
    ASSERT_TRUE(e0.empty()) << e0;
    for (LerpForm form : kForms) {
      UseForm use(form);
      // The scalar form of this many interpolations needs more room than a key's program.
      CompiledKey c = span_compile_program(prog, SPAN_PASS_ALL, &span_target_x86, 1 << 20);
      ASSERT_FALSE(c.arenaOverrun) << form_name(form);
      if (!c.length) {
        ADD_FAILURE() << "program " << t << ", " << form_name(form) << ": no routine\n" << span_dump(prog);
        failures++;
        continue;
      }
      ExecBlock exec(1 << 15);
      std::string e1;
      std::vector<uint32_t> got = stored(span_run_frame_words(exec, c.code, words, &e1));
      if (!e1.empty() || got != want) {
        std::string diff;
        for (size_t w = 0; w < want.size() && w < got.size(); w++)
          if (want[w] != got[w]) diff += " word " + std::to_string(w) + ": " + std::to_string(want[w]) + " vs " + std::to_string(got[w]);
        ADD_FAILURE() << "program " << t << ", " << form_name(form) << ": " << e1 << diff << "\n" << span_dump(prog)
                      << "\nfinal:\n" << span_dump(c.final);
        failures++;
      }
    }
  }
  EXPECT_GT(lerps, 1000);
}

// The scalar form writes some 36 records for each interpolation, so the room check before
// legalisation must count them: in arenas down to where the program no longer compiles, a
// program made of interpolations is refused or gives the routine it gives in a large arena,
// and nothing is written outside the arena. With every pass, and without colouring and jump
// cleanup (the jump cleanup's tables are the largest need before legalisation, so without it
// legalisation runs in smaller arenas).
TEST(SpanBackLerp, ScalarFormInSmallerArenasRefusesOrGivesTheSameRoutine) {
  UseForm use(LerpForm::kScalar);
  std::mt19937 rng(4242);
  const uint32_t flagSets[] = {SPAN_PASS_ALL, SPAN_PASS_ALL & ~(SPAN_PASS_COLOUR | SPAN_PASS_BRANCH)};
  for (uint32_t flags : flagSets) {
    SCOPED_TRACE(flags);
    std::vector<VxirRecord> prog = random_loop_program(rng, [&](LoopProgram& p, int length) {
      auto any = [&] { return p.pool[rng() % p.pool.size()]; };
      // Each reads the value it replaces, so none is dead; no more than the scalar form's webs
      // leave register numbers for.
      for (int k = 0; k < std::min(length, 20); k++) {
        const unsigned x = any();
        p.records.push_back(L(x, x, any(), any()));
      }
    });
    CompiledKey full = span_compile_program(prog, flags, &span_target_x86, 1 << 20);
    ASSERT_FALSE(full.arenaOverrun);
    ASSERT_GT(full.length, 0u);
    ASSERT_NO_FATAL_FAILURE(
        expect_smaller_arenas_refuse_or_match(prog, flags, full, {1u << 18, 4096, 2048, 512, 0, 8}));
  }
}

}  // namespace

}  // namespace spancc
