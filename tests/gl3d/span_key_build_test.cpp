// Building the span key from pipeline state.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "gl3d/pipeline_state.h"
#include "gl3d/span_key_build.h"
#include "spancc/span_key.h"

using namespace spancc;

namespace gl3d {

namespace {

// Pipeline state with the context defaults and the demo's 32-bit colour buffer (blue at 0,
// green at 8, red at 16, no alpha).
std::unique_ptr<PipelineState> default_state() {
  std::unique_ptr<PipelineState> ps(new PipelineState());
  // Zeroing comes before the assignments below and gives the rest of the state its meaning: tests
  // off, no depth or stencil buffer, no textures, and stencil operations at 0, which is keep.
  memset(ps.get(), 0, sizeof(PipelineState));
  ps->flags = kDefaultPipelineFlags;
  ps->colorWriteMask = 15;
  ps->stencilValueMask = 255;
  ps->stencilWriteMask = 255;
  // Comparison functions are stored as 0 to 7 in the order never, less, equal, lequal, greater,
  // notequal, gequal, always; 7 here is always and the depth function 1 is less.
  ps->alphaFunc = 7;
  ps->depthFunc = 1;
  ps->blendSrc = 1;
  ps->blendDst = 0;
  ps->enable[kSlotDither] = 1;
  ps->enable[kSlotSmooth] = 1;
  const uint8_t fmt[10] = {16, 8, 0, 0, 8, 8, 8, 0, 7, 4};
  // Fills ten consecutive bytes starting at colorFormat; the key is expected to repeat them
  // unchanged as its bytes 0 to 9.
  memcpy(&ps->colorFormat, fmt, 10);
  // Static so that the base pointer stays valid after the state is returned. All states share the
  // array, which is harmless as long as tests only build keys and never draw.
  static uint32_t pixels[4];
  ps->colorBuffer.base = pixels;
  ps->colorBuffer.stride = 16;
  return ps;
}

// The key starts zeroed, so a byte that span_key_build leaves alone reads as 0. The call can also
// write to the state itself, namely spanFogColor when fog is in effect.
SpanKey build(PipelineState* ps) {
  SpanKey k{};
  span_key_build(ps, &k);
  return k;
}

// Provides the buffer without enabling the depth test, so a case can check that SK_DEPTH_BYTES
// becomes 2 while SK_DEPTH_TEST stays 0, as the polygon offset cases do.
void attach_depth(PipelineState* ps) {
  static uint16_t depth[4];
  ps->depthBuffer.base = depth;
  ps->depthBytes = 2;
}

// Like attach_depth, this leaves the test itself disabled; cases set kSlotStencilTest separately.
void attach_stencil(PipelineState* ps) {
  static uint8_t stencil[4];
  ps->stencilBuffer.base = stencil;
  ps->stencilBytes = 1;
}

TEST(SpanKeyBuild, DefaultStateWithA32BitColourBuffer) {
  auto ps = default_state();
  SpanKey k = build(ps.get());
  const uint8_t fmt[10] = {16, 8, 0, 0, 8, 8, 8, 0, 7, 4};
  for (uint32_t i = 0; i < SPAN_KEY_BYTES; i++) {
    // Every byte is checked, not just the interesting ones: ten format bytes, three named bytes
    // and 0 elsewhere. Dithering is enabled in this state, yet no byte is expected to show it.
    uint8_t want = i < 10 ? fmt[i] : i == SK_ONE ? 1 : i == SK_WRITE_MASK ? 15 : i == SK_COLOR_WRITE ? 1 : 0;
    EXPECT_EQ(want, k.b[i]) << "byte " << i;
  }
}

// Each case changes the default state and lists the key bytes it expects (others as default).
TEST(SpanKeyBuild, StateToKeyBytes) {
  struct Case {
    const char* name;
    void (*set)(PipelineState*);
    // Pairs of key byte and value that differ from the default key. An empty list means that the
    // change must not alter the key at all.
    std::vector<std::pair<int, int>> bytes;
  };
  const std::vector<Case> cases = {
      {"blend (ONE, ZERO) is no blending", [](PipelineState* p) { p->enable[kSlotBlend] = 1; }, {}},
      {"blend (ZERO, ONE) writes nothing",
       [](PipelineState* p) { p->enable[kSlotBlend] = 1; p->blendSrc = 0; p->blendDst = 1; },
       {{SK_BLEND, 1}, {SK_BLEND_SRC, 0}, {SK_BLEND_DST, 1}, {SK_COLOR_WRITE, 0}}},
      {"blend (SRC_ALPHA, ONE_MINUS_SRC_ALPHA)",
       [](PipelineState* p) { p->enable[kSlotBlend] = 1; p->blendSrc = 4; p->blendDst = 5; },
       {{SK_BLEND, 1}, {SK_BLEND_SRC, 4}, {SK_BLEND_DST, 5}}},
      {"logic operation wins over blending",
       [](PipelineState* p) {
         // These factors would set SK_BLEND if blending counted. The expected list omits the blend
         // bytes, so they must stay 0 once the logic operation is on.
         p->enable[kSlotBlend] = 1; p->blendSrc = 4; p->blendDst = 5;
         // The operation code has no member of its own but sits in a bit field of flags, from
         // where 6 must reach SK_LOGIC_CODE.
         p->enable[kSlotLogicOp] = 1; p->flags |= 6u << kFlagLogicOpShift;
       },
       {{SK_LOGIC_OP, 1}, {SK_LOGIC_CODE, 6}}},
      {"flat shading", [](PipelineState* p) { p->enable[kSlotSmooth] = 0; }, {{SK_FLAT, 1}}},
      {"colour writes masked off",
       [](PipelineState* p) { p->colorWriteMask = 8; },
       {{SK_WRITE_MASK, 8}, {SK_COLOR_WRITE, 0}}},
      {"alpha test",
       [](PipelineState* p) { p->enable[kSlotAlphaTest] = 1; p->alphaFunc = 4; },
       {{SK_ALPHA_TEST, 1}, {SK_ALPHA_FUNC, 4}}},
      {"alpha test with always is off",
       [](PipelineState* p) { p->enable[kSlotAlphaTest] = 1; p->alphaFunc = 7; }, {}},
      {"depth test without a depth buffer is off",
       [](PipelineState* p) { p->enable[kSlotDepthTest] = 1; }, {}},
      {"depth test",
       [](PipelineState* p) { attach_depth(p); p->enable[kSlotDepthTest] = 1; p->depthFunc = 3; },
       {{SK_DEPTH_BYTES, 2}, {SK_DEPTH_TEST, 1}, {SK_DEPTH_FUNC, 3}, {SK_DEPTH_WRITE, 1}}},
      {"polygon offset units +1",
       [](PipelineState* p) { attach_depth(p); p->enable[kSlotOffsetFill] = 1; p->polygonOffsetUnits = 1; },
       {{SK_DEPTH_BYTES, 2}, {SK_OFFSET_POS, 1}}},
      {"polygon offset units -1",
       [](PipelineState* p) { attach_depth(p); p->enable[kSlotOffsetLine] = 1; p->polygonOffsetUnits = -1; },
       {{SK_DEPTH_BYTES, 2}, {SK_OFFSET_NEG, 1}}},
      {"polygon offset factor -1 units +1",
       [](PipelineState* p) {
         attach_depth(p); p->enable[kSlotOffsetPoint] = 1;
         // Factor and units have opposite signs, so both direction bytes are expected: the factor
         // of -1 accounts for SK_OFFSET_NEG and the units of +1 for SK_OFFSET_POS.
         p->polygonOffsetFactor = -1; p->polygonOffsetUnits = 1;
       },
       {{SK_DEPTH_BYTES, 2}, {SK_OFFSET_NEG, 1}, {SK_OFFSET_POS, 1}}},
      {"stencil always, all keep, no depth test",
       [](PipelineState* p) { attach_stencil(p); p->enable[kSlotStencilTest] = 1; p->stencilFunc = 7; },
       {{SK_STENCIL_BYTES, 1}}},
      {"stencil always, depth never: depth pass cannot happen",
       [](PipelineState* p) {
         attach_stencil(p); attach_depth(p);
         // The one operation that is not keep is for depth pass. Stencil always rules out the fail
         // operation and depth never rules out a pass, which leaves only the keep on depth fail,
         // so SK_STENCIL stays 0.
         p->enable[kSlotStencilTest] = 1; p->stencilFunc = 7; p->stencilDepthPass = 1;
         p->enable[kSlotDepthTest] = 1; p->depthFunc = 0;
       },
       {{SK_STENCIL_BYTES, 1}, {SK_DEPTH_BYTES, 2}, {SK_DEPTH_TEST, 1}, {SK_DEPTH_FUNC, 0}, {SK_DEPTH_WRITE, 1}}},
      {"stencil never: only the fail operation",
       [](PipelineState* p) {
         attach_stencil(p); p->enable[kSlotStencilTest] = 1; p->stencilFunc = 0;
         // Operations 2 and 3 are unreachable when the stencil test never passes. They must read
         // as 0 in the key, so that states differing only there share a routine, and being equal
         // they set SK_STENCIL_ZEQ.
         p->stencilFail = 5; p->stencilDepthFail = 2; p->stencilDepthPass = 3;
         // A partial value mask must leave SK_STENCIL_VALUE_FULL at 0, while the write mask is
         // still 255 and gives SK_STENCIL_WRITE_FULL.
         p->stencilValueMask = 0x0F;
       },
       {{SK_STENCIL_BYTES, 1}, {SK_STENCIL, 1}, {SK_STENCIL_WRITE_FULL, 1}, {SK_STENCIL_FAIL, 5},
        {SK_STENCIL_ZEQ, 1}}},
      {"stencil equal, all operations replace",
       [](PipelineState* p) {
         attach_stencil(p); p->enable[kSlotStencilTest] = 1; p->stencilFunc = 2;
         // Three equal operations set SK_STENCIL_ALL. SK_STENCIL_ZEQ is then expected to stay 0,
         // although depth fail and depth pass are equal too.
         p->stencilFail = p->stencilDepthFail = p->stencilDepthPass = 1;
       },
       {{SK_STENCIL_BYTES, 1}, {SK_STENCIL, 1}, {SK_STENCIL_VALUE_FULL, 1}, {SK_STENCIL_WRITE_FULL, 1},
        {SK_STENCIL_FUNC, 2}, {SK_STENCIL_FAIL, 1}, {SK_DEPTH_FAIL, 1}, {SK_DEPTH_PASS, 1},
        {SK_STENCIL_ALL, 1}}},
      {"fog with a grey colour",
       [](PipelineState* p) { p->enable[kSlotFog] = 1; p->fogColor = 0xC80A0A0A; },
       {{SK_FOG, 1}, {SK_FOG_GREY, 1}}},
      {"fog with blue masked: blue is not compared",
       [](PipelineState* p) { p->enable[kSlotFog] = 1; p->fogColor = 0x00630A0A; p->colorWriteMask = 0xB; },
       {{SK_FOG, 1}, {SK_FOG_GREY, 1}, {SK_WRITE_MASK, 0xB}}},
      {"fog with a coloured fog",
       [](PipelineState* p) { p->enable[kSlotFog] = 1; p->fogColor = 0x00300A0A; },
       {{SK_FOG, 1}}},
      {"fog with only alpha writable is off",
       [](PipelineState* p) { p->enable[kSlotFog] = 1; p->colorWriteMask = 8; },
       {{SK_WRITE_MASK, 8}, {SK_COLOR_WRITE, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto base = default_state();
    // The expectation is the default key with the listed bytes replaced, so a wrong default byte
    // would go unnoticed here; DefaultStateWithA32BitColourBuffer covers that.
    SpanKey want = build(base.get());
    for (auto [i, v] : c.bytes) want.b[i] = (uint8_t)v;
    // A second fresh state, so nothing carries over from an earlier case or from building the
    // expected key.
    auto ps = default_state();
    c.set(ps.get());
    SpanKey got = build(ps.get());
    for (uint32_t i = 0; i < SPAN_KEY_BYTES; i++) EXPECT_EQ(want.b[i], got.b[i]) << "byte " << i;
  }
}

// Fog counts as grey when the colour channels that are written agree; the top byte is not
// compared. In 0x00630A0A the differing 0x63 is blue, and mask 0xB has bit 2 clear, so 0x0A = 10
// remains.
TEST(SpanKeyBuild, SpanFogColor) {
  struct Case { uint32_t fog; uint8_t mask; uint32_t want; };
  const Case cases[] = {
      {0xC80A0A0A, 15, 10},            // grey: one byte
      {0x00630A0A, 0xB, 10},           // blue masked off
      {0x00300A0A, 15, 0x00300A0A},    // not grey: the packed colour
  };
  for (const Case& c : cases) {
    auto ps = default_state();
    ps->enable[kSlotFog] = 1;
    ps->fogColor = c.fog;
    ps->colorWriteMask = c.mask;
    // A marker that matches none of the expected values, so a build that fails to store the colour
    // is noticed.
    ps->spanFogColor = 0x12345678;
    // The returned key is dropped; the value stored in the state is what this test checks.
    build(ps.get());
    EXPECT_EQ(c.want, ps->spanFogColor) << std::hex << c.fog;
  }
  auto ps = default_state();   // fog off: untouched
  ps->spanFogColor = 0x12345678;
  build(ps.get());
  EXPECT_EQ(0x12345678u, ps->spanFogColor);
}

// Fields of disabled features must not reach the packed key, otherwise equal routines would be
// compiled and cached several times.
TEST(SpanKeyBuild, IgnoredFieldsGiveTheSamePackedKey) {
  auto a = default_state(), b = default_state();
  b->alphaFunc = 3;                 // alpha test disabled
  b->depthFunc = 6;                 // depth test disabled
  b->blendSrc = 4;                  // blending disabled
  b->blendDst = 5;
  b->fogColor = 0x00FF00FF;         // fog disabled
  uint32_t pa[8], pb[8];
  SpanKey ka = build(a.get()), kb = build(b.get());
  span_key_pack(&ka, pa);
  span_key_pack(&kb, pb);
  EXPECT_EQ(0, memcmp(pa, pb, sizeof pa));
  // With the test enabled the alpha function 3 matters, so the packed keys must now differ. The
  // key is a snapshot and has to be built and packed again.
  b->enable[kSlotAlphaTest] = 1;
  kb = build(b.get());
  span_key_pack(&kb, pb);
  EXPECT_NE(0, memcmp(pa, pb, sizeof pa));
}

TEST(SpanKeyBuild, TextureUnits) {
  auto ps = default_state();
  TextureObject tex;
  memset(&tex, 0, sizeof tex);
  const uint8_t fmt[16] = {8, 4, 0, 12, 4, 4, 4, 4, 15, 2, 0, 0, 5, 0, 0, 0};
  memcpy(&tex.format, fmt, 16);
  tex.minFilter = 3;
  tex.magFilter = 0;
  tex.status = kTexChecked | kTexComplete | kTexSquare;
  tex.wrapS = 1;
  tex.wrapT = 0;
  // The unit holds only a pointer to this local object, which therefore has to outlive both builds
  // below.
  ps->units[1].texture = &tex;
  ps->units[1].envMode = 2;
  SpanKey k = build(ps.get());
  // A complete texture is bound but its unit is not enabled, so all unit bytes up to the end of
  // the key must be 0.
  for (uint32_t i = SPAN_KEY_UNIT0; i < SPAN_KEY_BYTES; i++) EXPECT_EQ(0, k.b[i]);   // not enabled
  ps->enable[kSlotTexture0 + 1] = 1;
  k = build(ps.get());
  // Enabling unit 1 must not disturb the block of unit 0.
  for (uint32_t i = 0; i < SPAN_KEY_UNIT_BYTES; i++) EXPECT_EQ(0, k.b[span_key_unit(0, i)]);
  const uint8_t* u = k.b + span_key_unit(1, 0);
  // The first 16 bytes of a unit block repeat the texture format; the flags checked below follow
  // them.
  EXPECT_EQ(0, memcmp(u, fmt, 16));
  EXPECT_EQ(1, u[SKU_ACTIVE]);
  EXPECT_EQ(0, u[17]);
  EXPECT_EQ(1, u[SKU_SQUARE]);
  EXPECT_EQ(2, u[SKU_ENV_MODE]);
  EXPECT_EQ(0, u[SKU_MAG_LINEAR]);
  // The two filters are reduced to separate flags: minification value 3 counts as linear,
  // magnification value 0 does not.
  EXPECT_EQ(1, u[SKU_MIN_LINEAR]);
  EXPECT_EQ(1, u[SKU_WRAP_S]);
  EXPECT_EQ(0, u[SKU_WRAP_T]);
}

}  // namespace

}  // namespace gl3d
