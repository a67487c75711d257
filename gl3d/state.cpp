// Capability and simple state, the viewport, fog, vertex arrays and matrix queries.
#include "gl3d/context.h"

#include <climits>
#include <cstring>

#include "gl3d/pixel_formats.h"

using namespace gl3d;

// ---- viewport ---------------------------------------------------------------------------------

namespace gl3d {

void rc_update_viewport(PipelineState* p) {
    const PixelRect& v = p->viewport;
    ViewportTransform& t = p->viewportXform;
    int64_t w = (int64_t)v.x1 - v.x0, h = (int64_t)v.y1 - v.y0;
    // Pixels are scaled by 16, and the 8 adds half a pixel. A viewport from 0 to 640 gives centerX
    // = 320 * 16 + 8 = 5128 and scaleX = 40960.
    t.centerX = (int32_t)((v.x0 + w / 2) * 16 + 8);
    t.centerY = (int32_t)((v.y0 + h / 2) * 16 + 8);
    t.scaleX = (int32_t)(w * 64);
    // The scale is negative because GL's y axis points up while the stored rows count downwards.
    t.scaleY = (int32_t)(-(h * 64));
    int32_t n = p->depthNear < 0 ? 0 : (p->depthNear > (1 << 30) ? (1 << 30) : p->depthNear);
    int32_t f = p->depthFar < 0 ? 0 : (p->depthFar > (1 << 30) ? (1 << 30) : p->depthFar);
    // The half range is negative when near lies beyond far, which reverses the depth direction.
    t.depthHalfRange = (f - n) / 2;
    // The sum can pass 2^31, hence 64 bits; the added 1 rounds the centre up. For 0 and 2^30 it is
    // 2^29.
    t.depthCenter = (int32_t)(((int64_t)f + n + 1) / 2);
    rc_update_rects(p);
}

}  // namespace gl3d

// ---- capabilities and simple state -------------------------------------------------------------

namespace {

// Capabilities in increasing enumerant order (for the binary search) and their enable slots.
const uint16_t kCapIds[16] = {
    GL_CULL_FACE,    GL_LIGHTING,    GL_COLOR_MATERIAL, GL_FOG,
    GL_DEPTH_TEST,   GL_STENCIL_TEST, GL_NORMALIZE,     GL_ALPHA_TEST,
    GL_DITHER,       GL_BLEND,       GL_COLOR_LOGIC_OP, GL_SCISSOR_TEST,
    GL_TEXTURE_2D,   GL_POLYGON_OFFSET_POINT, GL_POLYGON_OFFSET_LINE, GL_POLYGON_OFFSET_FILL,
};
// Matched to kCapIds by index, so a new capability must go to the same position in both tables.
const uint8_t kCapSlots[16] = {
    kSlotCullFace,  kSlotLighting,    kSlotColorMaterial, kSlotFog,
    kSlotDepthTest, kSlotStencilTest, kSlotNormalize,     kSlotAlphaTest,
    kSlotDither,    kSlotBlend,       kSlotLogicOp,       kSlotScissor,
    kSlotTexture0,  kSlotOffsetPoint, kSlotOffsetLine,    kSlotOffsetFill,
};

void set_capability(RenderContext* ctx, GLenum cap, uint8_t v) {
    if (cap == GL_TEXTURE_2D) {
        // The texture enable belongs to the active unit and is kept in the context.
        // rc_refresh_unit then applies the change, so this capability never reaches the table
        // lookup below.
        int u = ctx->activeTexture;
        if (ctx->texture2DEnabled[u] == v) return;
        ctx->texture2DEnabled[u] = v;
        rc_refresh_unit(ctx, u);
        return;
    }
    if (cap >= GL_LIGHT0 && cap <= GL_LIGHT7) {
        // Relies on the eight light enumerants and their slots both being consecutive.
        rc_set_slot(ctx->pipeline, kSlotLight0 + (int)(cap - GL_LIGHT0), v);
        return;
    }
    int i = sorted_u16_find(kCapIds, 16, cap);
    if (i < 0) return rc_error(ctx, kErrInvalidEnum);
    rc_set_slot(ctx->pipeline, kCapSlots[i], v);
}

void set_client_state(RenderContext* ctx, GLenum array, uint8_t v) {
    int slot;
    switch (array) {
    case GL_VERTEX_ARRAY: slot = kSlotVertexArray; break;
    case GL_NORMAL_ARRAY: slot = kSlotNormalArray; break;
    case GL_COLOR_ARRAY: slot = kSlotColorArray; break;
    case GL_INDEX_ARRAY: slot = kSlotIndexArray; break;
    // Client arrays follow the client active unit, not the unit that glEnable uses.
    case GL_TEXTURE_COORD_ARRAY: slot = kSlotTexCoordArray0 + ctx->clientActiveTexture; break;
    case GL_EDGE_FLAG_ARRAY: slot = kSlotEdgeFlagArray; break;
    default: return rc_error(ctx, kErrInvalidEnum);
    }
    rc_set_slot(ctx->pipeline, slot, v);
}

// Stores the culled faces (kFace*) and the front-face bit (ccw 0 or 1), and derives the side
// that is culled: the front-face bit XOR the low cull bit.
void write_face_bits(PipelineState* p, uint32_t cull, uint32_t ccw) {
    // All three fields are cleared first, so that a previous culled side cannot survive into the
    // new value.
    uint32_t f = p->flags & ~(kFlagCullSide | kFlagFrontCCW | kFlagCullMask);
    f |= cull << kFlagCullShift;
    if (ccw) f |= kFlagFrontCCW;
    if (((f >> kFlagCullShift) ^ ((f & kFlagFrontCCW) ? 1u : 0u)) & 1) f |= kFlagCullSide;
    p->flags = f;
    // Derived from the two-sided enable, independently of the culling arguments.
    p->faceMode = p->enable[kSlotTwoSided] ? kFaceBoth : kFaceFront;
}

}  // namespace

void glEnable(RenderContext* ctx, GLenum cap) { set_capability(ctx, cap, 1); }
void glDisable(RenderContext* ctx, GLenum cap) { set_capability(ctx, cap, 0); }
void glEnableClientState(RenderContext* ctx, GLenum array) { set_client_state(ctx, array, 1); }
void glDisableClientState(RenderContext* ctx, GLenum array) { set_client_state(ctx, array, 0); }

void glHint(RenderContext* ctx, GLenum target, GLenum mode) {
    if (mode != GL_DONT_CARE && mode != GL_FASTEST && mode != GL_NICEST) return rc_error(ctx, kErrInvalidEnum);
    if (target != GL_PERSPECTIVE_CORRECTION_HINT) return rc_error(ctx, kErrInvalidEnum);
    // Fastest and don't care are stored alike; only the nicest mode is distinguished.
    rc_set_slot(ctx->pipeline, kSlotPerspectiveNicest, mode == GL_NICEST ? 1 : 0);
}

void glShadeModel(RenderContext* ctx, GLenum mode) {
    if (mode != GL_FLAT && mode != GL_SMOOTH) return rc_error(ctx, kErrInvalidEnum);
    rc_set_slot(ctx->pipeline, kSlotSmooth, mode == GL_SMOOTH ? 1 : 0);
}

void glFrontFace(RenderContext* ctx, GLenum mode) {
    if (mode != GL_CW && mode != GL_CCW) return rc_error(ctx, kErrInvalidEnum);
    PipelineState* p = ctx->pipeline;
    // GL_CW and GL_CCW differ in their lowest bit, which is 1 for GL_CCW. The current cull bits
    // are passed back in because write_face_bits rebuilds everything.
    write_face_bits(p, (p->flags & kFlagCullMask) >> kFlagCullShift, mode & 1);
}

void glCullFace(RenderContext* ctx, GLenum mode) {
    // Zero marks an unknown mode here, which works as long as no face constant is zero.
    uint32_t cull = mode == GL_FRONT ? kFaceFront : mode == GL_BACK ? kFaceBack : mode == GL_FRONT_AND_BACK ? kFaceBoth : 0;
    if (!cull) return rc_error(ctx, kErrInvalidEnum);
    PipelineState* p = ctx->pipeline;
    write_face_bits(p, cull, (p->flags & kFlagFrontCCW) ? 1 : 0);
}

void glDepthFunc(RenderContext* ctx, GLenum func) {
    if (func < GL_NEVER || func > GL_ALWAYS) return rc_error(ctx, kErrInvalidEnum);
    PipelineState* p = ctx->pipeline;
    // The eight functions are consecutive, giving codes 0 for never to 7 for always, the values
    // span_key_build tests for.
    uint8_t code = (uint8_t)(func - GL_NEVER);
    if (p->depthFunc != code) {
        p->depthFunc = code;
        // The key is marked only on a real change, so repeated calls do not force a new span
        // lookup.
        p->keyDirty = 1;
    }
}

void glDepthMask(RenderContext* ctx, GLboolean flag) {
    PipelineState* p = ctx->pipeline;
    uint32_t f = (flag & 0xFF) ? (p->flags | kFlagDepthWrite) : (p->flags & ~kFlagDepthWrite);
    if (f != p->flags) {
        p->flags = f;
        p->keyDirty = 1;
    }
}

namespace {

// Blend factor code, or -1 for a value outside the accepted set.
int blend_code(GLenum v) {
    if (v == GL_ZERO) return 0;
    if (v == GL_ONE) return 1;
    // These nine enumerants become codes 2 to 10, and the four constant factors below become 11 to
    // 14; GL_SRC_ALPHA, for example, is 4.
    if (v >= GL_SRC_COLOR && v <= GL_SRC_ALPHA_SATURATE) return (int)(v - GL_SRC_COLOR) + 2;
    if (v >= GL_CONSTANT_COLOR && v <= GL_ONE_MINUS_CONSTANT_ALPHA) return (int)(v - GL_CONSTANT_COLOR) + 11;
    return -1;
}

}  // namespace

void glBlendFunc(RenderContext* ctx, GLenum sfactor, GLenum dfactor) {
    int s = blend_code(sfactor), d = blend_code(dfactor);
    // Besides unknown values, this rejects factors accepted on one side only. Both are checked
    // before anything is stored, so an error keeps the old pair.
    if (s < 0 || d < 0 || sfactor == GL_SRC_COLOR || sfactor == GL_ONE_MINUS_SRC_COLOR ||
        dfactor == GL_DST_COLOR || dfactor == GL_ONE_MINUS_DST_COLOR || dfactor == GL_SRC_ALPHA_SATURATE)
        return rc_error(ctx, kErrInvalidEnum);
    PipelineState* p = ctx->pipeline;
    if (p->blendSrc != s || p->blendDst != d) {
        p->blendSrc = (uint8_t)s;
        p->blendDst = (uint8_t)d;
        p->keyDirty = 1;
    }
}

void glViewport(RenderContext* ctx, GLint x, GLint y, GLsizei width, GLsizei height) {
    if (width < 0 || height < 0) return rc_error(ctx, kErrInvalidValue);
    if (width > 2048) width = 2048;
    if (height > 2048) height = 2048;
    PipelineState* p = ctx->pipeline;
    auto clamp32 = [](int64_t v) { return (int32_t)(v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : v)); };
    // GL measures y from the bottom, but the rectangle is stored from the top. With a target
    // height of 480, y = 0 and height 100 give rows 380 to 480. The 64-bit arithmetic and clamping
    // keep extreme offsets from wrapping.
    int32_t y1 = clamp32((int64_t)ctx->targetHeight - y);
    p->viewport = PixelRect{x, clamp32((int64_t)x + width), clamp32((int64_t)y1 - height), y1};
    rc_update_viewport(p);
}

// ---- fog --------------------------------------------------------------------------------------

namespace {

void set_fog_scalar(RenderContext* ctx, GLenum pname, SoftFloat v, bool negative) {
    PipelineState* p = ctx->pipeline;
    switch (pname) {
    case GL_FOG_DENSITY:
        if (negative) return rc_error(ctx, kErrInvalidValue);
        p->fogDensity = v;
        return;
    case GL_FOG_START:
    case GL_FOG_END: {
        if (pname == GL_FOG_START) p->fogStart = v;
        else p->fogEnd = v;
        SoftFloat d = sf_sub(p->fogEnd, p->fogStart);
        // The scale is the reciprocal of end minus start and is refreshed when either changes.
        // Equal ends give zero, where sf_recip would return its largest value.
        p->fogScale = (d.e == 0) ? kSfZero : sf_recip(d);
        return;
    }
    case GL_FOG_MODE: {
        // Enumerants arrive as numbers, so they are compared in 16.16, where a fractional part
        // prevents a match. The three constants are GL_EXP, GL_EXP2 and GL_LINEAR shifted left by
        // 16.
        int32_t fixed = sf_to_fixed(v, 16);
        uint32_t mode;
        if (fixed == 0x08000000) mode = 1;
        else if (fixed == 0x08010000) mode = 2;
        else if (fixed == 0x26010000) mode = 0;
        else return rc_error(ctx, kErrInvalidEnum);
        p->flags = (p->flags & ~kFlagFogMask) | (mode << kFlagFogShift);
        return;
    }
    default:
        rc_error(ctx, kErrInvalidEnum);
    }
}

uint32_t float_bits(float f) {
    // Copying the bytes reads the representation without breaking the aliasing rules.
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

}  // namespace

void glFogf(RenderContext* ctx, GLenum pname, GLfloat value) {
    uint32_t bits = float_bits(value);
    // The sign is taken from the raw bits because the conversion flushes tiny values to zero; a
    // density of -0.0 is therefore rejected too.
    set_fog_scalar(ctx, pname, sf_from_ieee(bits), (bits >> 31) != 0);
}

void glFogi(RenderContext* ctx, GLenum pname, GLint value) {
    set_fog_scalar(ctx, pname, sf_from_int(value), value < 0);
}

void glFogfv(RenderContext* ctx, GLenum pname, const GLfloat* values) {
    // A null pointer is ignored without recording an error.
    if (!values) return;
    if (pname != GL_FOG_COLOR) return glFogf(ctx, pname, values[0]);
    uint32_t packed = 0;
    for (int i = 0; i < 4; i++) {
        // Scaling by 255 rounds down, so 0.5 becomes 127. Clamping follows, and red ends up in the
        // lowest byte.
        int32_t c = sf_to_scaled_int(sf_from_ieee(float_bits(values[i])), 8);
        c = c < 0 ? 0 : (c > 255 ? 255 : c);
        packed |= (uint32_t)c << (8 * i);
    }
    ctx->pipeline->fogColor = packed;
    // The key must be rebuilt because it records whether the fog is grey, and the rebuild also
    // refreshes spanFogColor.
    ctx->pipeline->keyDirty = 1;
}

// ---- vertex arrays ----------------------------------------------------------------------------

namespace {

void set_array(RenderContext* ctx, int slot, GLint size, GLenum type, GLsizei stride, const void* pointer) {
    // All texture coordinate arrays share the last row of the limit tables.
    int row = slot >= kArrayTexCoord0 ? 4 : slot;
    static const uint8_t kMin[5] = {2, 3, 1, 1, 1}, kMax[5] = {4, 3, 4, 1, 4};
    // Allowed types per row, as bits of (type - GL_BYTE).
    static const uint8_t kTypes[5] = {0x55, 0x55, 0x7F, 0x02, 0x55};
    if (size < kMin[row] || size > kMax[row]) return rc_error(ctx, kErrInvalidValue);
    // The subtraction is unsigned, so a type below GL_BYTE wraps to a huge code and fails the
    // range test.
    uint32_t code = type - GL_BYTE;
    if (code > 6 || !(kTypes[row] & (1u << code))) return rc_error(ctx, kErrInvalidEnum);
    if (stride < 0) return rc_error(ctx, kErrInvalidValue);
    VertexArray& a = ctx->pipeline->arrays[slot];
    // A stride of 0 means tightly packed elements, so the real distance is stored. Every check
    // comes before this point, so a rejected call leaves the array as it was.
    a.stride = stride ? stride : size * kTypeBytes[code];
    a.size = (uint8_t)size;
    a.type = (uint8_t)code;
    // Only the address is recorded; no element is read here.
    a.pointer = pointer;
}

}  // namespace

void glVertexPointer(RenderContext* ctx, GLint size, GLenum type, GLsizei stride, const void* pointer) {
    set_array(ctx, kArrayVertex, size, type, stride, pointer);
}
void glColorPointer(RenderContext* ctx, GLint size, GLenum type, GLsizei stride, const void* pointer) {
    set_array(ctx, kArrayColor, size, type, stride, pointer);
}
void glTexCoordPointer(RenderContext* ctx, GLint size, GLenum type, GLsizei stride, const void* pointer) {
    set_array(ctx, kArrayTexCoord0 + ctx->clientActiveTexture, size, type, stride, pointer);
}

// ---- queries ----------------------------------------------------------------------------------

void glGetFloatv(RenderContext* ctx, GLenum pname, GLfloat* values) {
    if (!values) return;
    int stack;
    switch (pname) {
    case GL_MATRIX_MODE: {
        // Internal modes from 2 upwards all report as GL_TEXTURE, which is GL_MODELVIEW + 2.
        int mode = ctx->matrixMode < 2 ? ctx->matrixMode : 2;
        values[0] = sf_to_float(sf_from_int(GL_MODELVIEW + mode));
        return;
    }
    case GL_MODELVIEW_MATRIX: stack = kStackModelView; break;
    case GL_PROJECTION_MATRIX: stack = kStackProjection; break;
    case GL_TEXTURE_MATRIX: stack = kStackTexture0 + ctx->activeTexture; break;
    default: return rc_error(ctx, kErrInvalidEnum);
    }
    // Only the top of the chosen stack is returned, written column by column: row r of column c
    // goes to values[4 * c + r].
    const SoftMatrix* m = stack_top(ctx->stacks[stack]);
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++) values[4 * c + r] = sf_to_float(sv_get(m->col[c], r));
}

