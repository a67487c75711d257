// Edge cases of the span routines the template writes, run one pixel at a time.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "spancc/span_frame.h"
#include "spancc/span_key.h"
#include "spancc/span_template.h"
#include "tests/spancc/support/span_fixture.h"

namespace spancc {

namespace {

// The buffer starts at the largest size a program can have, since the length is known only once
// the template has run, and is then cut to the returned record count.
std::vector<VxirRecord> generate(const SpanKey& key) {
  std::vector<VxirRecord> prog(SPAN_TEMPLATE_MAX_RECORDS);
  prog.resize(span_template_run(span_template_image, &key, prog.data()));
  return prog;
}

// The first four format bytes are the channel shifts, so red 1, green 2, blue 3 and alpha 201 land
// in memory as 0xC9010203.
SpanKey color32_key() {
  SpanKey k{};
  const uint8_t fmt[10] = {16, 8, 0, 24, 8, 8, 8, 8, 15, 4};
  memcpy(k.b, fmt, 10);
  k.b[SK_ONE] = 1;
  k.b[SK_WRITE_MASK] = 15;
  k.b[SK_COLOR_WRITE] = 1;
  return k;
}

// One row of four pixels; the span covers pixel 1 only. Buffers start zeroed.
SpanScene one_pixel(const SpanKey& key, uint32_t count = 1) {
  SpanScene s;
  s.key = key;
  s.width = 4;
  s.rows = 1;
  // A byte size of zero in the key leaves that buffer empty, so a key must set its depth or
  // stencil size before the scene is built from it.
  s.color.assign(4 * key.b[SK_COLOR_BYTES], 0);
  s.depth.assign(4 * key.b[SK_DEPTH_BYTES], 0);
  s.stencil.assign(4 * key.b[SK_STENCIL_BYTES], 0);
  for (uint32_t u = 0; u < 2; u++)
    if (key.b[span_key_unit(u, SKU_ACTIVE)]) s.texels[u].assign(4, 0);
  s.spanList = {span_entry(1, count)};
  s.params[SP_COLOR_STRIDE] = 4 * key.b[SK_COLOR_BYTES];
  s.params[SP_DEPTH_STRIDE] = 4 * key.b[SK_DEPTH_BYTES];
  s.params[SP_STENCIL_STRIDE] = 4 * key.b[SK_STENCIL_BYTES];
  s.params[SP_SPAN_COUNT] = 1;
  // Comes after all the assigns: resizing a buffer later could move its storage and leave a stale
  // address in params.
  s.bind();
  return s;
}

// Interpolated values are 16.16 fixed point, so alpha 201 is stored as 201 << 16. The four
// channels occupy consecutive slots from SI_RED.
void set_color(SpanScene* s, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  const uint32_t c[4] = {r, g, b, a};
  for (int i = 0; i < 4; i++) s->params[SP_SLOT_START + SI_RED + i] = c[i] << 16;
}

uint32_t pixel32(const SpanScene& s, int x) {
  uint32_t v;
  memcpy(&v, s.color.data() + 4 * x, 4);
  return v;
}

// Runs the program with only the listed buffers accessible.
IrRunResult run_restricted(const std::vector<VxirRecord>& prog, SpanScene* s,
                           bool color, bool depth, bool stencil, bool texels) {
  // The interpreter fails a run that touches memory outside the listed regions, so leaving a
  // buffer out turns "is never accessed" into a check of r.ok. The last field says whether the
  // region may be written: the first nine parameter words and the span list are read-only.
  std::vector<IrMemRegion> r;
  r.push_back({s->params, 9 * 4, false});
  r.push_back({s->params + 9, (SPAN_PARAMS_WORDS - 9) * 4, true});
  r.push_back({s->spanList.data(), (uint32_t)s->spanList.size() * 4, false});
  if (color) r.push_back({s->color.data(), (uint32_t)s->color.size(), true});
  if (depth) r.push_back({s->depth.data(), (uint32_t)s->depth.size(), true});
  if (stencil) r.push_back({s->stencil.data(), (uint32_t)s->stencil.size(), true});
  if (texels) r.push_back({s->texels[0].data(), (uint32_t)s->texels[0].size(), false});
  IrRunOptions o;
  // The program expects the address of params in r0. Addresses are passed as 32-bit words, so the
  // cast keeps a whole pointer only where pointers have 32 bits.
  o.r0 = (uint32_t)(uintptr_t)s->params;
  return ir_run(prog.data(), r, o);
}

TEST(SpanTemplateEdge, EmptySpanTouchesNoPixel) {
  SpanScene s = one_pixel(color32_key(), 0);
  // With every pixel buffer withheld, even a load whose result is thrown away, or a store of the
  // unchanged value, would fail the run.
  IrRunResult r = run_restricted(generate(s.key), &s, false, false, false, false);
  EXPECT_TRUE(r.ok) << r.error;
}

TEST(SpanTemplateEdge, AlphaTestComesBeforeDepthAndStencil) {
  SpanKey k = color32_key();
  k.b[SK_DEPTH_BYTES] = 2;
  k.b[SK_DEPTH_TEST] = 1;
  k.b[SK_DEPTH_FUNC] = 7;
  k.b[SK_DEPTH_WRITE] = 1;
  k.b[SK_STENCIL_BYTES] = 1;
  k.b[SK_STENCIL] = 1;
  k.b[SK_STENCIL_FUNC] = 7;
  k.b[SK_DEPTH_PASS] = 1;
  k.b[SK_STENCIL_VALUE_FULL] = k.b[SK_STENCIL_WRITE_FULL] = 1;
  k.b[SK_ALPHA_TEST] = 1;
  k.b[SK_ALPHA_FUNC] = 4;   // greater
  SpanScene s = one_pixel(k);
  s.params[SP_ALPHA_REF] = 200;
  // Alpha 100 is not greater than the reference 200, so the pixel must be dropped.
  set_color(&s, 1, 2, 3, 100);
  std::vector<VxirRecord> prog = generate(k);
  IrRunResult r = run_restricted(prog, &s, true, false, false, false);
  EXPECT_TRUE(r.ok) << r.error;   // alpha failed: depth and stencil never touched
  EXPECT_EQ(0u, pixel32(s, 1));
  // 201 is the smallest alpha that passes. The reference is a parameter and not part of the key,
  // so the same program serves both runs.
  set_color(&s, 1, 2, 3, 201);
  s.params[SP_STENCIL_REF] = 9;
  r = run_restricted(prog, &s, true, true, true, false);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(0xC9010203u, pixel32(s, 1));
  // The operation for a passing depth test is replace, so the stencil byte takes the reference 9.
  EXPECT_EQ(9, s.stencil[1]);

  // Without the alpha test the depth test decides before any texel is read.
  SpanKey t = color32_key();
  t.b[SK_DEPTH_BYTES] = 2;
  t.b[SK_DEPTH_TEST] = 1;
  t.b[SK_DEPTH_FUNC] = 0;   // never
  const uint8_t rgba8[10] = {16, 8, 0, 24, 8, 8, 8, 8, 15, 4};
  // A texture unit describes its texels with the same ten-byte layout as the colour buffer at the
  // start of the key.
  memcpy(t.b + span_key_unit(0, 0), rgba8, 10);
  t.b[span_key_unit(0, SKU_BASE_FORMAT)] = 5;
  t.b[span_key_unit(0, SKU_ACTIVE)] = 1;
  SpanScene u = one_pixel(t);
  // The unit is active but its texels are withheld, so the run succeeds only if the failed depth
  // test skips the fetch.
  r = run_restricted(generate(t), &u, true, true, false, false);
  EXPECT_TRUE(r.ok) << r.error;
}

TEST(SpanTemplateEdge, DepthNeverWithStencilOperations) {
  // Stencil equal to 2; operations (keep, decrement, replace); depth test never passes.
  SpanKey k = color32_key();
  k.b[SK_DEPTH_BYTES] = 2;
  k.b[SK_DEPTH_TEST] = 1;
  k.b[SK_DEPTH_FUNC] = 0;
  k.b[SK_STENCIL_BYTES] = 1;
  k.b[SK_STENCIL] = 1;
  k.b[SK_STENCIL_VALUE_FULL] = k.b[SK_STENCIL_WRITE_FULL] = 1;
  k.b[SK_STENCIL_FUNC] = 2;
  k.b[SK_STENCIL_FAIL] = 0;
  k.b[SK_DEPTH_FAIL] = 3;
  k.b[SK_DEPTH_PASS] = 1;
  std::vector<VxirRecord> prog = generate(k);
  struct Case { uint8_t stored, want; };
  // Stored 2 equals the reference, so the stencil test passes, depth then fails and the decrement
  // gives 1. Stored 3 and 0 fail the stencil test itself and are kept. Replace belongs to a
  // passing depth test and must not run here.
  const Case cases[] = {{2, 1}, {3, 3}, {0, 0}};
  for (const Case& c : cases) {
    // A fresh scene for each case keeps one case's stencil result out of the next; the program
    // depends only on the key and is reused.
    SpanScene s = one_pixel(k);
    s.params[SP_STENCIL_REF] = 2;
    // Both forms of the reference hold 2, so the outcome does not depend on which of them the
    // comparison reads.
    s.params[SP_STENCIL_REF_MASKED] = 2;
    s.stencil[1] = c.stored;
    IrRunResult r = span_run_program(prog.data(), &s);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(c.want, s.stencil[1]) << "stored " << (int)c.stored;
    EXPECT_EQ(0u, pixel32(s, 1));
  }
}

TEST(SpanTemplateEdge, ChannelExpansion) {
  // A 16-bit texel with one red channel of b bits at bit 0, replace mode, RGBA base:
  // the written red byte is the expanded channel.
  struct Case { uint8_t bits; uint16_t texel; uint8_t want; };
  // Expansion repeats the channel's bits from the top until eight are filled. Three bits 100
  // become 100 100 10 = 0x92, five bits 10000 become 10000 100 = 0x84, and six bits 100000 become
  // 100000 10 = 0x82. Eight bits pass through unchanged.
  const Case cases[] = {
      {1, 1, 0xFF}, {1, 0, 0x00}, {2, 2, 0xAA}, {3, 7, 0xFF}, {3, 4, 0x92},
      {4, 0xA, 0xAA}, {5, 0x1F, 0xFF}, {5, 0x10, 0x84}, {6, 0x20, 0x82}, {8, 0x5C, 0x5C},
  };
  for (const Case& c : cases) {
    SpanKey k = color32_key();
    // The unit's red shift is left at zero, which puts the channel at bit 0 of the texel.
    uint8_t* t = k.b + span_key_unit(0, 0);
    t[SKU_BITS_R] = c.bits;
    t[SKU_CHANNEL_MASK] = 1;
    t[SKU_TEXEL_BYTES] = 2;
    t[SKU_BASE_FORMAT] = 5;
    t[SKU_ACTIVE] = 1;
    t[SKU_ENV_MODE] = 3;
    SpanScene s = one_pixel(k);
    memcpy(s.texels[0].data(), &c.texel, 2);
    IrRunResult r = span_run_program(generate(k).data(), &s);
    ASSERT_TRUE(r.ok) << r.error;
    // The texel has red at bit 0, but the colour buffer keeps it at bit 16, hence the shift.
    EXPECT_EQ(c.want, (pixel32(s, 1) >> 16) & 0xFF) << (int)c.bits << " bits, texel " << c.texel;
  }
}

TEST(SpanTemplateEdge, FogAndBlendArithmetic) {
  SpanKey f = color32_key();
  f.b[SK_FOG] = 1;
  f.b[SK_FOG_GREY] = 1;
  // No colour is set, so the source is black and only the fog term reaches the pixel. The single
  // fog word supplies red, green and blue alike; alpha stays 0.
  SpanScene s = one_pixel(f);
  s.params[SP_FOG_COLOR] = 200;
  s.params[SP_SLOT_START + SI_FOG] = 255 << 16;
  IrRunResult r = span_run_program(generate(f).data(), &s);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(0x00C7C7C7u, pixel32(s, 1));   // (200 x 255) >> 8 = 199 in red, green, blue

  SpanKey b = color32_key();
  b.b[SK_BLEND] = 1;
  b.b[SK_BLEND_SRC] = 4;
  b.b[SK_BLEND_DST] = 5;
  std::vector<VxirRecord> prog = generate(b);
  int minu = 0;
  // Only the immediate form with 255 counts, so a minimum for another purpose does not disturb the
  // total.
  for (VxirRecord x : prog)
    minu += vxir_op(x) == VXIR_MINU && vxir_is_imm(x) && vxir_imm(x) == 255;
  EXPECT_EQ(4, minu);   // the saturating minimum, once per channel
  SpanScene t = one_pixel(b);
  set_color(&t, 255, 0, 0, 128);
  r = span_run_program(prog.data(), &t);
  ASSERT_TRUE(r.ok) << r.error;
  // 255 x 128 = 32640, and 32640 >> 8 = 127; a rounded division by 255 would give 128. The
  // destination is zero, so it adds nothing whatever its factor.
  EXPECT_EQ(127u, (pixel32(t, 1) >> 16) & 0xFF);
}

}  // namespace

}  // namespace spancc
