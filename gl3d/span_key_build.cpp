/*
 * Reduces the pipeline state to the key bytes that select a span routine. Settings with no effect
 * on the output are folded into one form, so that equivalent states share a routine. The sections
 * run in order, since later ones read decisions made earlier, such as the blend flag or the depth
 * test byte. Bytes for inactive features are left alone and rely on the caller having zeroed the
 * key.
 */
#include "gl3d/span_key_build.h"

#include <cstring>

#include "gl3d/pipeline_state.h"

using namespace spancc;

namespace gl3d {

namespace {

int sign(int32_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

const uint32_t kStencilElementMask[5] = {0, 0xFF, 0xFFFF, 0, 0xFFFFFFFFu};

}  // namespace

void span_key_build(PipelineState* ps, SpanKey* key) {
  uint8_t* k = key->b;
  const uint8_t* en = ps->enable;
  const bool colorBuffer = ps->colorBuffer.base != nullptr && ps->colorFormat.bytesPerPixel != 0;
  const bool depthBuffer = ps->depthBuffer.base != nullptr && ps->depthBytes != 0;
  const bool stencilBuffer = ps->stencilBuffer.base != nullptr && ps->stencilBytes != 0;
  const uint8_t cmask = ps->colorFormat.channelMask;

  // 1.
  k[SK_ONE] = 1;

  // 2. Blending and the logic operation exclude each other.
  bool logicOp = en[kSlotLogicOp] != 0;
  // Source factor 1 with destination factor 0 simply replaces the destination, so it counts as no
  // blending.
  bool blend = en[kSlotBlend] && (ps->colorWriteMask & cmask) != 0 &&
               !(ps->blendSrc == 1 && ps->blendDst == 0) && !logicOp;

  // 3.
  if (!en[kSlotSmooth]) k[SK_FLAT] = 1;

  // 4. Depth offset signs.
  if ((en[kSlotDepthTest] || (ps->flags & kFlagDepthWrite)) && depthBuffer &&
      (en[kSlotOffsetPoint] || en[kSlotOffsetLine] || en[kSlotOffsetFill])) {
    // Both flags can be set at once, when factor and units have opposite signs.
    int f = sign(ps->polygonOffsetFactor), u = sign(ps->polygonOffsetUnits);
    k[SK_OFFSET_NEG] = f < 0 || u < 0;
    k[SK_OFFSET_POS] = f > 0 || u > 0;
  }

  // 5.
  k[SK_LOGIC_OP] = logicOp;
  k[SK_LOGIC_CODE] = logicOp ? (uint8_t)((ps->flags >> kFlagLogicOpShift) & 31) : 0;
  k[SK_BLEND] = blend;
  if (blend) {
    k[SK_BLEND_SRC] = ps->blendSrc;
    k[SK_BLEND_DST] = ps->blendDst;
  }

  // 6. Write mask and the colour buffer format bytes.
  k[SK_WRITE_MASK] = ps->colorWriteMask;
  memcpy(k, ps->colorFormat.shift, 4);
  memcpy(k + 4, ps->colorFormat.bits, 4);
  k[SK_CHANNEL_MASK] = cmask;
  k[SK_COLOR_BYTES] = ps->colorFormat.bytesPerPixel;
  k[SK_DEPTH_BYTES] = ps->depthBytes;
  k[SK_STENCIL_BYTES] = ps->stencilBytes;

  // 7.
  k[SK_COLOR_WRITE] = colorBuffer && (k[SK_CHANNEL_MASK] & k[SK_WRITE_MASK]) != 0 &&
                      !(blend && ps->blendSrc == 0 && ps->blendDst == 1);

  // 8. Fog; a single byte when every written colour channel has the same fog value.
  if (en[kSlotFog]) {
    uint32_t a = ps->colorWriteMask & cmask & 7;
    if (a) {
      k[SK_FOG] = 1;
      // The highest written channel is the reference for the grey test, and masked channels are
      // ignored: for a = 5, red must equal blue while green may differ.
      int high = a & 4 ? 2 : a & 2 ? 1 : 0;
      uint32_t v = (ps->fogColor >> (8 * high)) & 255;
      bool grey = true;
      for (int c = 0; c < 3; c++)
        if ((a >> c) & 1) grey &= ((ps->fogColor >> (8 * c)) & 255) == v;
      if (grey) {
        k[SK_FOG_GREY] = 1;
        // A grey fog stores just the one byte value, so the meaning of spanFogColor depends on
        // SK_FOG_GREY.
        ps->spanFogColor = v;
      } else {
        ps->spanFogColor = ps->fogColor;
      }
    }
  }

  // 9.
  if (en[kSlotAlphaTest] && ps->alphaFunc != 7) {
    k[SK_ALPHA_TEST] = 1;
    k[SK_ALPHA_FUNC] = ps->alphaFunc;
  }

  // 10.
  if (en[kSlotDepthTest] && depthBuffer) {
    k[SK_DEPTH_TEST] = 1;
    k[SK_DEPTH_FUNC] = ps->depthFunc;
    // Depth is written only while the depth test is on, whatever the write flag says.
    k[SK_DEPTH_WRITE] = (ps->flags & kFlagDepthWrite) != 0;
  }

  // 11. Stencil, with operations that cannot happen simplified to keep.
  if (en[kSlotStencilTest] && stencilBuffer) {
    uint32_t func = ps->stencilFunc, sfail = ps->stencilFail, zfail = ps->stencilDepthFail,
             zpass = ps->stencilDepthPass;
    bool active;
    if (func == 7) {
      // Code 7 always passes, so the fail operation cannot run. In the same way a depth test that
      // always passes rules out zfail, one that never passes rules out zpass, and no depth test at
      // all rules out zfail.
      sfail = 0;
      if (k[SK_DEPTH_TEST]) {
        if (ps->depthFunc == 7) zfail = 0;
        else if (ps->depthFunc == 0) zpass = 0;
      } else {
        zfail = 0;
      }
      active = zfail != 0 || zpass != 0;
    } else {
      // A stencil test that never passes reaches only its fail operation, so both depth results
      // become keep.
      if (func == 0) zfail = zpass = 0;
      active = true;
    }
    if (active) {
      k[SK_STENCIL] = 1;
      k[SK_STENCIL_FUNC] = (uint8_t)func;
      k[SK_STENCIL_FAIL] = (uint8_t)sfail;
      k[SK_DEPTH_FAIL] = (uint8_t)zfail;
      k[SK_DEPTH_PASS] = (uint8_t)zpass;
      uint32_t m = ps->stencilBytes <= 4 ? kStencilElementMask[ps->stencilBytes] : 0;
      k[SK_STENCIL_VALUE_FULL] = (ps->stencilValueMask & m) == m;
      k[SK_STENCIL_WRITE_FULL] = (ps->stencilWriteMask & m) == m;
      // Marks equal operations: SK_STENCIL_ALL when all three agree, SK_STENCIL_ZEQ when just the
      // two depth results do.
      if (zfail == zpass) {
        if (sfail == zfail) k[SK_STENCIL_ALL] = 1;
        else k[SK_STENCIL_ZEQ] = 1;
      }
    }
  }

  // 12. Texture units.
  for (uint32_t u = 0; u < 2; u++) {
    const TextureObject* t = ps->units[u].texture;
    // A unit that is disabled or has no texture leaves its block zero, so the texture's details do
    // not split the key.
    if (!en[kSlotTexture0 + u] || !t) continue;
    uint8_t* b = k + span_key_unit(u, 0);
    memcpy(b, &t->format, 16);
    b[SKU_ACTIVE] = 1;
    b[SKU_SQUARE] = (t->status & kTexSquare) != 0;
    b[SKU_ENV_MODE] = ps->units[u].envMode;
    b[SKU_MAG_LINEAR] = t->magFilter & 1;
    b[SKU_MIN_LINEAR] = t->minFilter & 1;
    b[SKU_WRAP_S] = t->wrapS;
    b[SKU_WRAP_T] = t->wrapT;
  }
}

}  // namespace gl3d
