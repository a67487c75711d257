// The template program: its image, the routines it writes for given keys, and the agreement of
// those routines (run by the intermediate-code interpreter) with the reference model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "spancc/span_frame.h"
#include "spancc/span_key.h"
#include "spancc/span_template.h"
#include "tests/spancc/support/ir_interp.h"
#include "tests/spancc/support/span_fixture.h"
#include "tests/spancc/support/span_model.h"

namespace spancc {

namespace {

std::vector<VxirRecord> generate(const SpanKey& key, SpanTemplateTrace* trace = nullptr) {
  std::vector<VxirRecord> prog(SPAN_TEMPLATE_MAX_RECORDS);
  int n = span_template_run(span_template_image, &key, prog.data(), trace);
  prog.resize(n);
  return prog;
}

std::string dump(const std::vector<VxirRecord>& prog) {
  std::string s(64 * prog.size() + 1, '\0');
  int n = vxir_dump(prog.data(), &s[0], (int)s.size());
  s.resize(n);
  return s;
}

// The key of a 32-bit colour buffer (red at 16, green 8, blue 0, alpha 24) and nothing else.
SpanKey color32_key() {
  SpanKey k{};
  const uint8_t fmt[10] = {16, 8, 0, 24, 8, 8, 8, 8, 15, 4};
  memcpy(k.b, fmt, 10);
  k.b[SK_ONE] = 1;
  k.b[SK_WRITE_MASK] = 15;
  k.b[SK_COLOR_WRITE] = 1;
  return k;
}

bool has_record(const std::vector<VxirRecord>& prog, VxirRecord r) {
  for (VxirRecord x : prog)
    if (x.w0 == r.w0 && x.w1 == r.w1) return true;
  return false;
}

int count_op(const std::vector<VxirRecord>& prog, unsigned op) {
  int n = 0;
  for (VxirRecord x : prog) n += vxir_op(x) == op;
  return n;
}

TEST(SpanTemplate, ImageStartsWithTheHomeMask) {
  const uint8_t expect[8] = {0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(0, memcmp(span_template_image, expect, 8));
  EXPECT_EQ(0xFFFFFFFFFFFFFE00ull, span_template_home_mask(span_template_image));
  EXPECT_EQ(span_template_image_size, 8 + span_template_code_size + span_template_table_size);
}

TEST(SpanTemplate, DepthClampRowsAppearAsWritten) {
  // mov r13, r161; key byte 23; jz (pop 1) over max.s r13, r13, #0; then key byte 24 and
  // min.s r13, r13, #0x3FFFFFFF.
  const uint8_t* code = span_template_image + 8;
  const uint8_t head[] = {0x0C, 0x0D, 0xA1, 0x00, 0x83, 0x17, 0xAB};
  const uint8_t maxs[] = {0x46, 0x0D, 0x0D, 0x01, 0x00};
  const uint8_t mins[] = {0x83, 0x18, 0xAB};
  const uint8_t minsRec[] = {0x48, 0x0D, 0x0D, 0x00, 0x3F, 0xFF, 0xFF, 0xFF};
  uint32_t at = 0;
  for (; at + 30 < span_template_code_size; at++)
    if (memcmp(code + at, head, sizeof head) == 0) break;
  ASSERT_LT(at + 30, span_template_code_size) << "depth clamp not found";
  uint32_t target = code[at + 7] << 8 | code[at + 8];
  EXPECT_EQ(0, memcmp(code + at + 9, maxs, sizeof maxs));
  EXPECT_EQ(at + 14, target);   // the jump skips exactly the max.s record
  EXPECT_EQ(0, memcmp(code + at + 14, mins, sizeof mins));
  EXPECT_EQ(0, memcmp(code + at + 19, minsRec, sizeof minsRec));
}

TEST(SpanTemplate, Color32KeyProgram) {
  std::vector<VxirRecord> prog = generate(color32_key());
  SCOPED_TRACE(dump(prog));
  ASSERT_EQ(VXIR_EOP, vxir_op(prog.back()));
  // Entry loads of every listed word, the span and pixel loops, the destination read, the
  // channels packed in one chain from the highest byte down (alpha, red, green, blue) and one
  // word store.
  EXPECT_TRUE(has_record(prog, vxir_make_imm(VXIR_LD, 19, 0, 4 * SP_COLOR_ROW)));
  EXPECT_TRUE(has_record(prog, vxir_make_imm(VXIR_LD, 172 + 2, 0, 4 * (SP_SLOT_START + 2))));
  EXPECT_TRUE(has_record(prog, vxir_make_imm(VXIR_LABEL, 0, 0, 2)));
  EXPECT_TRUE(has_record(prog, vxir_make_imm(VXIR_LABEL, 0, 0, 4)));
  EXPECT_TRUE(has_record(prog, vxir_make(VXIR_LD4, 39, 22, 37)));
  const VxirRecord chain[5] = {vxir_make_imm(VXIR_MOV, 38, 0, 0), vxir_make(VXIR_CHANP, 38, 38, 166),
                               vxir_make(VXIR_CHANP, 38, 38, 163), vxir_make(VXIR_CHANP, 38, 38, 164),
                               vxir_make(VXIR_CHANP, 38, 38, 165)};
  auto chainAt = std::search(prog.begin(), prog.end(), chain, chain + 5,
                             [](VxirRecord a, VxirRecord b) { return a.w0 == b.w0 && a.w1 == b.w1; });
  EXPECT_TRUE(chainAt != prog.end());
  EXPECT_EQ(4, count_op(prog, VXIR_CHANP));
  EXPECT_EQ(0, count_op(prog, VXIR_MULB));
  EXPECT_TRUE(has_record(prog, vxir_make(VXIR_SD4, 2, 22, 37)));
  EXPECT_EQ(1, count_op(prog, VXIR_SD4));
  EXPECT_EQ(0, count_op(prog, VXIR_SB) + count_op(prog, VXIR_SW2));
  EXPECT_TRUE(has_record(prog, vxir_make_imm(VXIR_CBNEQ, 4, 37, 0)));
  EXPECT_TRUE(has_record(prog, vxir_make_imm(VXIR_CBNEQ, 2, 30, 0)));

  // Run it: pixel = (red << 16) | (green << 8) | blue | (alpha << 24).
  SpanScene s;
  s.key = color32_key();
  s.width = 4;
  s.rows = 1;
  s.color.assign(16, 0xEE);
  s.spanList = {span_entry(1, 2)};
  s.params[SP_COLOR_STRIDE] = 16;
  s.params[SP_SPAN_COUNT] = 1;
  const uint32_t rgba[4] = {0x12, 0x34, 0x56, 0x78};
  for (int c = 0; c < 4; c++) {
    s.params[SP_SLOT_START + 2 + c] = rgba[c] << 16;
    s.params[SP_SLOT_DX + 2 + c] = 1 << 16;
  }
  s.bind();
  IrRunResult r = span_run_program(prog.data(), &s);
  ASSERT_TRUE(r.ok) << r.error;
  uint32_t px[4];
  memcpy(px, s.color.data(), 16);
  EXPECT_EQ(0xEEEEEEEEu, px[0]);
  EXPECT_EQ(0x79133557u, px[1]);
  EXPECT_EQ(0x7A143658u, px[2]);
  EXPECT_EQ(0xEEEEEEEEu, px[3]);
}

// Length of the template instruction at code offset at.
uint32_t instruction_length(const uint8_t* code, uint32_t at) {
  uint8_t op = code[at];
  if (op & 0x80) {
    static const uint8_t kLen[32] = {3, 4, 1, 2, 2, 2, 3, 1, 2, 1, 3, 3, 1, 3, 1, 1,
                                     1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    return kLen[op & 0x1F];
  }
  if ((op & 0x3F) == VXIR_LABEL) return 2;
  if ((op & 0x3F) == VXIR_LERPB) return 5;   // four register bytes
  if (!(op & 0x40)) return 4;
  return code[at + 3] == 0 ? 8 : 5;
}

TEST(SpanTemplate, RandomKeysMatchTheReferenceModel) {
  std::mt19937 rng(20240611);
  const int kKeys = 3000, kScenesPerKey = 2;
  std::vector<uint8_t> visited(span_template_code_size), taken(span_template_code_size),
      fall(span_template_code_size);
  SpanTemplateTrace trace{visited.data(), taken.data(), fall.data(), span_template_code_size};
  std::set<uint32_t> seen[SPAN_KEY_BYTES];
  int failures = 0, maxRecords = 0, changedColor = 0, changedDepth = 0, changedStencil = 0;
  long pixels = 0;
  // One program buffer for every key: a fresh vector per key makes GCC 12 see a use after
  // free where there is none.
  std::vector<VxirRecord> prog;
  for (int i = 0; i < kKeys && failures < 5; i++) {
    SpanKey key;
    span_random_key(rng, &key);
    for (uint32_t b = 0; b < SPAN_KEY_BYTES; b++) seen[b].insert(key.b[b]);
    prog = generate(key, &trace);
    maxRecords = std::max<int>(maxRecords, (int)prog.size());
    for (int sc = 0; sc < kScenesPerKey && failures < 5; sc++) {
      SpanScene a;
      span_random_scene(rng, key, &a);
      SpanScene b = a;
      b.bind();
      SpanScene before = a;
      IrRunResult r = span_run_program(prog.data(), &a);
      span_model_run(key, b.params);
      std::string diff = r.ok ? span_scene_diff(a, b) : r.error;
      for (uint32_t j = 0; j < a.rows; j++) pixels += a.spanList[j] >> 16;
      changedColor += a.color != before.color;
      changedDepth += a.depth != before.depth;
      changedStencil += a.stencil != before.stencil;
      if (!diff.empty()) {
        failures++;
        std::string keyText;
        for (uint32_t k = 0; k < SPAN_KEY_BYTES; k++) keyText += std::to_string(key.b[k]) + (k % 24 == 23 ? "\n" : " ");
        ADD_FAILURE() << "key " << i << " scene " << sc << ": " << diff << "\nkey bytes:\n" << keyText;
      }
    }
  }
  // Coverage of the template: instructions executed, conditional instructions both ways.
  int starts = 0, hit = 0, conds = 0, bothWays = 0;
  const uint8_t* code = span_template_image + 8;
  for (uint32_t at = 0; at < span_template_code_size; at += instruction_length(code, at)) {
    starts++;
    hit += visited[at] != 0;
    uint8_t op = code[at];
    if ((op & 0x80) && ((op & 0x1F) == 1 || (op & 0x1F) == 11)) {
      conds++;
      bothWays += taken[at] && fall[at];
      if (!(taken[at] && fall[at]))
        printf("[ cover] conditional at %04X only %s\n", at, taken[at] ? "taken" : "falls through");
    }
  }
  // Bytes that are zero in every key: 12, 43 and per unit +10, +11, +13 to +15 and +17.
  int varied = 0, variable = 0;
  for (uint32_t b = 0; b < SPAN_KEY_BYTES; b++) {
    uint32_t ub = b >= SPAN_KEY_UNIT0 ? (b - SPAN_KEY_UNIT0) % SPAN_KEY_UNIT_BYTES : 99;
    if (span_key_widths[b] == 0 || b == SK_ONE || b == 12 || ub == 10 || ub == 11 || ub == 17) continue;
    variable++;
    varied += seen[b].size() > 1;
  }
  printf("[ keys ] %d keys x %d scenes, %ld pixels; longest program %d records\n", kKeys,
         kScenesPerKey, pixels, maxRecords);
  printf("[ keys ] key bytes that varied: %d of %d\n", varied, variable);
  printf("[ keys ] scenes whose colour / depth / stencil changed: %d / %d / %d of %d\n",
         changedColor, changedDepth, changedStencil, kKeys * kScenesPerKey);
  printf("[ cover] template instructions executed: %d of %d; conditionals both ways: %d of %d\n",
         hit, starts, bothWays, conds);
  EXPECT_EQ(0, failures);
  EXPECT_EQ(variable, varied);
  EXPECT_EQ(starts, hit);
  // One conditional cannot go both ways for keys the builder produces: the colour write
  // checks (channel mask AND write mask) again, which byte 42 already implies is non-zero.
  EXPECT_GE(bothWays, conds - 1);
}

}  // namespace

// A run says whether the template reached its end instruction, so that the compile driver
// never compiles a program that was cut short. Tiny images: the 8-byte home mask, then code.
TEST(SpanTemplateRun, ReportsWhetherTheProgramWasCutShort) {
  struct Case {
    const char* what;
    std::vector<uint8_t> code;
    bool complete;
  };
  const Case cases[] = {
      {"end instruction", {0x89}, true},
      {"return with no caller", {0x82}, false},
      // An endless jump back to itself that emits a record each time fills the program.
      {"program full", {0x00, 0x00, 0x00, 0x00, 0x8A, 0x00, 0x00}, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image(SPAN_TEMPLATE_HOME_MASK_BYTES, 0);
    image.insert(image.end(), c.code.begin(), c.code.end());
    image.resize(image.size() + 16, 0x82);  // anything past the code fails
    SpanKey key{};
    std::vector<VxirRecord> prog(SPAN_TEMPLATE_MAX_RECORDS);
    bool complete = !c.complete;
    int n = span_template_run(image.data(), &key, prog.data(), nullptr, &complete);
    EXPECT_EQ(complete, c.complete) << c.what;
    ASSERT_GE(n, 1) << c.what;
    EXPECT_LE(n, (int)SPAN_TEMPLATE_MAX_RECORDS) << c.what;
    EXPECT_EQ(vxir_op(prog[n - 1]), VXIR_EOP) << c.what;
  }
  // The real template finishes for the default key.
  SpanKey key{};
  std::vector<VxirRecord> prog(SPAN_TEMPLATE_MAX_RECORDS);
  bool complete = false;
  span_template_run(span_template_image, &key, prog.data(), nullptr, &complete);
  EXPECT_TRUE(complete);
}

}  // namespace spancc
