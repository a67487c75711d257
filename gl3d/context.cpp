// Rendering context: creation and destruction, render target and buffers, capability and
// simple state, clears, fog, vertex arrays, queries and the front half of the draw call.
#include "gl3d/context.h"

#include <sys/mman.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "gl3d/pixel_formats.h"
#include "gl3d/raster.h"
#include "spancc/back/code_cache.h"
#include "vg/fill.h"

// ---- statistics ------------------------------------------------------------------------------

int32_t rcCounters[kRcCounterCount];

void rcCount(int id, int32_t amount) {
    if (id >= 0 && id < kRcCounterCount)
        rcCounters[id] = (int32_t)((uint32_t)rcCounters[id] + (uint32_t)amount);
}

// ---- shared lookup helpers ---------------------------------------------------------------------

int sorted_u16_find(const uint16_t* table, int count, uint32_t value) {
    if (value > 0xFFFF) return -1;
    int lo = 0, hi = count - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        if (table[mid] == value) return mid;
        if (table[mid] < value) lo = mid + 1;
        else hi = mid - 1;
    }
    return -1;
}

namespace {

const uint16_t kPackedTypeIds[12] = {0x8032, 0x8033, 0x8034, 0x8035, 0x8036, 0x8362,
                                     0x8363, 0x8364, 0x8365, 0x8366, 0x8367, 0x8368};
const PackedType kPackedTypes[12] = {
    {0x8032, 1, 3, {3, 3, 2, 0}, {5, 2, 0, 0}},        // UNSIGNED_BYTE_3_3_2
    {0x8033, 2, 4, {4, 4, 4, 4}, {12, 8, 4, 0}},       // UNSIGNED_SHORT_4_4_4_4
    {0x8034, 2, 4, {5, 5, 5, 1}, {11, 6, 1, 0}},       // UNSIGNED_SHORT_5_5_5_1
    {0x8035, 4, 4, {8, 8, 8, 8}, {24, 16, 8, 0}},      // UNSIGNED_INT_8_8_8_8
    {0x8036, 4, 4, {10, 10, 10, 2}, {22, 12, 2, 0}},   // UNSIGNED_INT_10_10_10_2
    {0x8362, 1, 3, {3, 3, 2, 0}, {0, 3, 6, 0}},        // UNSIGNED_BYTE_2_3_3_REV
    {0x8363, 2, 3, {5, 6, 5, 0}, {11, 5, 0, 0}},       // UNSIGNED_SHORT_5_6_5
    {0x8364, 2, 3, {5, 6, 5, 0}, {0, 5, 11, 0}},       // UNSIGNED_SHORT_5_6_5_REV
    {0x8365, 2, 4, {4, 4, 4, 4}, {0, 4, 8, 12}},       // UNSIGNED_SHORT_4_4_4_4_REV
    {0x8366, 2, 4, {5, 5, 5, 1}, {0, 5, 10, 15}},      // UNSIGNED_SHORT_1_5_5_5_REV
    {0x8367, 4, 4, {8, 8, 8, 8}, {0, 8, 16, 24}},      // UNSIGNED_INT_8_8_8_8_REV
    {0x8368, 4, 4, {10, 10, 10, 2}, {0, 10, 20, 30}},  // UNSIGNED_INT_2_10_10_10_REV
};

}  // namespace

const PackedType* packed_type_lookup(uint32_t type) {
    int i = sorted_u16_find(kPackedTypeIds, 12, type);
    return i < 0 ? nullptr : &kPackedTypes[i];
}

namespace {

// ---- default allocators ------------------------------------------------------------------------

void* heap_alloc(size_t size) { return std::malloc(size); }
void heap_free(void* p) { std::free(p); }

// Code memory: whole pages of their own, mapped readable and writable. The code cache owns
// their protection from then on: readable and executable, writable (and not executable) only
// while it writes or moves code, so the block is never writable and executable at once.
void* code_alloc(size_t size) {
    if (size == 0) return nullptr;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}
void code_free(void* p, size_t size) {
    if (p) munmap(p, size);
}

inline uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }

// Takes the next piece of the context block during creation.
void* carve(RenderContext* ctx, uint32_t size, uint32_t align) {
    uint32_t off = align_up((uint32_t)ctx->blockCursor, align < 4 ? 4 : align);
    ctx->blockCursor = (int32_t)(off + size);
    return ctx->blockBase + off;
}

uint32_t stack_bytes(int capacity) {
    return align_up(sizeof(MatrixStackHead) + (uint32_t)capacity * sizeof(SoftMatrix), 4);
}

const uint8_t kStackCapacity[4] = {32, 2, 2, 2};

uint32_t block_size_needed() {
    uint32_t size = align_up(sizeof(RenderContext), 8);
    for (int i = 0; i < 4; i++) size += stack_bytes(kStackCapacity[i]) + 4;
    size += (kInitialNameSlots + 1) * (uint32_t)sizeof(TextureSlot) + 8;
    size += align_up(sizeof(PipelineState), 8) + 8;
    size += kCodeCacheEntries * kCodeCacheEntryBytes + 4;
    size += kWorkAreaBytes + 4;
    return size;
}

// The span compiler's cache takes the code block over; the first draw looks the routine up
// again. Only the default allocator's pages are the cache's to protect: memory from the
// creator's allocator must already allow execution. Fails when the protection cannot be set.
bool install_code_cache(PipelineState* p, void* codeBlock, uint32_t codeSize, bool ownPages) {
    static_assert(sizeof(CodeCache) <= kCodeCacheRecordBytes, "the cache record fits");
    CodeCache* cache = reinterpret_cast<CodeCache*>(p->codeCache);
    cache_init(cache, static_cast<CodeEntry*>(p->codeCacheEntries), kCodeCacheEntries);
    p->spanFunction = nullptr;
    p->keyDirty = 1;
    return cache_install(cache, codeBlock, codeSize, ownPages ? (uint32_t)CODE_CACHE_PROTECT : 0u);
}

void update_viewport_transform(PipelineState* p) {
    const PixelRect& v = p->viewport;
    ViewportTransform& t = p->viewportXform;
    int64_t w = (int64_t)v.x1 - v.x0, h = (int64_t)v.y1 - v.y0;
    t.centerX = (int32_t)((v.x0 + w / 2) * 16 + 8);
    t.centerY = (int32_t)((v.y0 + h / 2) * 16 + 8);
    t.scaleX = (int32_t)(w * 64);
    t.scaleY = (int32_t)(-(h * 64));
    int32_t n = p->depthNear < 0 ? 0 : (p->depthNear > (1 << 30) ? (1 << 30) : p->depthNear);
    int32_t f = p->depthFar < 0 ? 0 : (p->depthFar > (1 << 30) ? (1 << 30) : p->depthFar);
    t.depthHalfRange = (f - n) / 2;
    t.depthCenter = (int32_t)(((int64_t)f + n + 1) / 2);
    rc_update_rects(p);
}

void init_pipeline(PipelineState* p) {
    std::memset(p, 0, sizeof(*p));
    p->flags = kDefaultPipelineFlags;
    p->faceMode = 1;
    p->lightsDirty = 1;
    p->lightDirtyMask = 255;
    p->setupDirty = 1;
    p->keyDirty = 1;
    p->colorWriteMask = 15;
    p->stencilValueMask = 255;
    p->stencilWriteMask = 255;
    p->alphaFunc = 7;
    p->depthFunc = 1;
    p->blendSrc = 1;
    p->blendDst = 0;
    p->enable[kSlotDither] = 1;
    p->enable[kSlotSmooth] = 1;
    p->pointSize = 0x10000;
    p->lineWidth = 0x10000;
    p->fogStart = kSfZero;
    p->fogEnd = kSfOne;
    p->fogDensity = kSfOne;
    p->fogScale = kSfOne;
    p->clearDepth = 0xFFFFFFFFu;
    p->depthNear = 0;
    p->depthFar = 1 << 30;
    for (int i = 0; i < 4; i++) {
        SoftMatrix* m = i == 0 ? &p->modelView : i == 1 ? &p->projection : &p->textureMatrix[i - 2];
        mat_identity(m);
    }
    update_viewport_transform(p);
}

void set_target(RenderContext* ctx, int32_t w, int32_t h) {
    PipelineState* p = ctx->pipeline;
    ctx->targetWidth = w;
    ctx->targetHeight = h;
    p->targetWidth = w;
    p->targetHeight = h;
    p->viewport = PixelRect{0, w, 0, h};
    p->scissor = PixelRect{0, w, 0, h};
    update_viewport_transform(p);
}

}  // namespace

// ---- pipeline helpers ----------------------------------------------------------------------

void rc_update_rects(PipelineState* p) {
    if (p->enable[kSlotScissor]) p->clearRect = p->scissor;
    else p->clearRect = PixelRect{0, p->targetWidth, 0, p->targetHeight};
    const PixelRect& c = p->clearRect;
    const PixelRect& v = p->viewport;
    PixelRect r{c.x0 > v.x0 ? c.x0 : v.x0, c.x1 < v.x1 ? c.x1 : v.x1, c.y0 > v.y0 ? c.y0 : v.y0,
                c.y1 < v.y1 ? c.y1 : v.y1};
    if (r.x1 < r.x0 || r.y1 < r.y0) r = PixelRect{0, 0, 0, 0};
    p->clipRect = r;
    p->setupDirty = 1;
}

void rc_set_slot(PipelineState* p, int slot, uint8_t value) {
    if (p->enable[slot] == value) return;
    p->enable[slot] = value;
    if (slot == kSlotScissor) rc_update_rects(p);
    if (slot >= kSlotLight0 && slot < kSlotLight0 + 8) p->lightsDirty = 1;
    if (slot == kSlotTwoSided) p->faceMode = value ? 3 : 1;
    if (slot == kSlotAlphaTest || slot == kSlotScissor || slot == kSlotCullFace) p->setupDirty = 1;
    if (slot >= 1 && slot <= 14) p->keyDirty = 1;
}

void rc_refresh_unit(RenderContext* ctx, int unit) {
    PipelineState* p = ctx->pipeline;
    if (ctx->texture2DEnabled[unit]) {
        TextureObject* obj = &ctx->boundTexture[unit]->object;
        if (p->units[unit].texture != obj) {
            p->units[unit].texture = obj;
            p->keyDirty = 1;
        }
        rc_set_slot(p, kSlotTexture0 + unit, 1);
    } else {
        rc_set_slot(p, kSlotTexture0 + unit, 0);
    }
}

// ---- creation and destruction ------------------------------------------------------------------

RenderContext* rcCreateContext(const RenderContextParams* params) {
    void* (*alloc)(size_t) = heap_alloc;
    void (*freeFn)(void*) = heap_free;
    void* (*codeAlloc)(size_t) = code_alloc;
    void (*codeFree)(void*, size_t) = code_free;
    int32_t codeSize = kDefaultCodeSize;
    if (params) {
        if (params->alloc && params->free) {
            alloc = params->alloc;
            freeFn = params->free;
        }
        if (params->codeAlloc && params->codeFree) {
            codeAlloc = params->codeAlloc;
            codeFree = params->codeFree;
        }
        if (params->codeSize > 0) codeSize = params->codeSize;
    }

    uint32_t blockSize = block_size_needed();
    void* block = alloc(blockSize);
    if (!block) return nullptr;
    void* code = codeAlloc((size_t)codeSize);
    if (!code) {
        freeFn(block);
        return nullptr;
    }

    RenderContext* ctx = static_cast<RenderContext*>(block);
    std::memset(ctx, 0, sizeof(*ctx));
    ctx->block = block;
    ctx->blockBase = static_cast<uint8_t*>(block);
    ctx->blockSize = (int32_t)blockSize;
    ctx->blockCursor = (int32_t)sizeof(RenderContext);
    ctx->alloc = alloc;
    ctx->free = freeFn;
    ctx->codeAlloc = codeAlloc;
    ctx->codeFree = codeFree;
    ctx->codeSize = (uint32_t)codeSize;
    ctx->codeBlock = code;

    for (int i = 0; i < 4; i++) {
        MatrixStackHead* h = static_cast<MatrixStackHead*>(carve(ctx, stack_bytes(kStackCapacity[i]), 4));
        h->top = 0;
        h->capacity = kStackCapacity[i];
        h->dirty = 1;
        h->pad = 0;
        for (int j = 0; j < h->capacity; j++) mat_identity(&stack_entries(h)[j]);
        ctx->stacks[i] = h;
    }

    ctx->names = static_cast<TextureSlot*>(
        carve(ctx, kInitialNameSlots * sizeof(TextureSlot), alignof(TextureSlot)));
    ctx->nameCapacity = kInitialNameSlots;
    ctx->nameCount = 0;
    ctx->namesInBlock = 1;
    for (int i = 0; i < kInitialNameSlots; i++) {
        ctx->names[i].inUse = 0;
        tex_reset_object(&ctx->names[i].object);
        ctx->names[i].object.reserved = (uint32_t)(i + 1 < kInitialNameSlots ? i + 1 : -1);
    }
    ctx->freeHead = 0;
    // Name 0 stays reserved for the lifetime of the context.
    ctx->names[0].inUse = 1;
    ctx->freeHead = (int16_t)ctx->names[0].object.reserved;
    tex_reset_object(&ctx->names[0].object);
    ctx->nameCount = 1;

    ctx->defaultSlot = static_cast<TextureSlot*>(carve(ctx, sizeof(TextureSlot), alignof(TextureSlot)));
    ctx->defaultSlot->inUse = 1;
    tex_reset_object(&ctx->defaultSlot->object);

    PipelineState* p = static_cast<PipelineState*>(carve(ctx, sizeof(PipelineState), alignof(PipelineState)));
    ctx->pipeline = p;
    init_pipeline(p);
    p->codeCacheEntries = carve(ctx, kCodeCacheEntries * kCodeCacheEntryBytes, 4);
    std::memset(p->codeCacheEntries, 0, kCodeCacheEntries * kCodeCacheEntryBytes);
    p->workBase = static_cast<uint8_t*>(carve(ctx, kWorkAreaBytes, 4));
    p->workSize = kWorkAreaBytes;
    p->workOffset = 0;
    if (!install_code_cache(p, code, (uint32_t)codeSize, codeAlloc == code_alloc)) {
        // Without executable code memory no triangle could ever be drawn.
        codeFree(code, (size_t)codeSize);
        freeFn(block);
        return nullptr;
    }

    for (int u = 0; u < 2; u++) {
        ctx->boundTexture[u] = ctx->defaultSlot;
        rc_refresh_unit(ctx, u);
    }
    lighting_set_defaults(p);
    return ctx;
}

void rcDestroyContext(RenderContext* ctx) {
    if (!ctx) return;
    if (ctx->targetSet) rcReleaseTarget(ctx);
    for (int i = 0; i < ctx->nameCapacity; i++)
        if (ctx->names[i].inUse) tex_free_levels(ctx, &ctx->names[i].object);
    tex_free_levels(ctx, &ctx->defaultSlot->object);
    if (!ctx->namesInBlock) ctx->free(ctx->names);
    void (*freeFn)(void*) = ctx->free;
    void* block = ctx->block;
    ctx->codeFree(ctx->codeBlock, ctx->codeSize);
    freeFn(block);
}

// ---- render target -----------------------------------------------------------------------------

void rcSetTargetSize(RenderContext* ctx, int32_t width, int32_t height) {
    if ((uint32_t)width > 2048 || (uint32_t)height > 2048) {
        rc_error(ctx, kErrInvalidValue);
        return;
    }
    if (ctx->targetSet) rcReleaseTarget(ctx);
    ctx->targetSet = 1;
    set_target(ctx, width, height);
}

void rcReleaseTarget(RenderContext* ctx) {
    if (!ctx->targetSet) {
        rc_error(ctx, kErrInvalidOperation);
        return;
    }
    ctx->targetSet = 0;
    set_target(ctx, 0, 0);
}

void rcAttachBuffer(RenderContext* ctx, GLbitfield buffer, GLenum type, GLenum format, void* pointer,
                    int32_t stride) {
    PipelineState* p = ctx->pipeline;
    uintptr_t addr = (uintptr_t)pointer;
    switch (buffer) {
    case GL_DEPTH_BUFFER_BIT: {
        uint8_t bytes = type == GL_UNSIGNED_BYTE ? 1 : type == GL_UNSIGNED_SHORT ? 2 : type == GL_UNSIGNED_INT ? 4 : 0;
        if (!bytes) return rc_error(ctx, kErrInvalidEnum);
        if (addr % bytes) return rc_error(ctx, kErrInvalidValue);
        p->depthBuffer = RenderBuffer{pointer, stride};
        p->depthBytes = bytes;
        p->keyDirty = 1;  // the routine's depth handling depends on the element size
        return;
    }
    case GL_STENCIL_BUFFER_BIT:
        if (type != GL_UNSIGNED_BYTE) return rc_error(ctx, kErrInvalidEnum);
        p->stencilBuffer = RenderBuffer{pointer, stride};
        p->stencilBytes = 1;
        p->keyDirty = 1;
        return;
    case GL_COLOR_BUFFER_BIT: {
        ColorBufferFormat f{};
        if (type == GL_UNSIGNED_BYTE) {
            if (format < GL_RED || format > GL_ALPHA) return rc_error(ctx, kErrInvalidEnum);
            int ch = (int)(format - GL_RED);
            f.bits[ch] = 8;
            f.channelMask = (uint8_t)(1u << ch);
            f.bytesPerPixel = 1;
        } else {
            const PackedType* t = packed_type_lookup(type);
            bool rgb = format == GL_RGB || format == GL_BGR;
            bool bgr = format == GL_BGR || format == GL_BGRA;
            bool known = rgb || format == GL_RGBA || format == GL_BGRA;
            if (!t || !known || (t->components == 3 && format != GL_RGB)) return rc_error(ctx, kErrInvalidEnum);
            for (int c = 0; c < 4; c++) {
                int ch = c;
                if (bgr && c == 0) ch = 2;
                else if (bgr && c == 2) ch = 0;
                if (c >= t->components || (ch == 3 && rgb)) continue;
                f.bits[ch] = t->bits[c];
                f.shift[ch] = t->shift[c];
            }
            for (int ch = 0; ch < 4; ch++)
                if (f.bits[ch]) f.channelMask |= (uint8_t)(1u << ch);
            f.bytesPerPixel = t->bytes;
            if (addr % t->bytes) return rc_error(ctx, kErrInvalidValue);
        }
        p->colorBuffer = RenderBuffer{pointer, stride};
        p->colorFormat = f;
        p->keyDirty = 1;
        return;
    }
    default:
        rc_error(ctx, kErrInvalidEnum);
    }
}

GLenum glGetError(RenderContext* ctx) {
    int32_t e = ctx->error;
    ctx->error = 0;
    return e == 0 ? 0 : (GLenum)(e + 0x04FF);
}

// ---- capabilities and simple state -------------------------------------------------------------

namespace {

const uint16_t kCapIds[16] = {0x0B44, 0x0B50, 0x0B57, 0x0B60, 0x0B71, 0x0B90, 0x0BA1, 0x0BC0,
                              0x0BD0, 0x0BE2, 0x0BF2, 0x0C11, 0x0DE1, 0x2A01, 0x2A02, 0x8037};
const uint8_t kCapSlots[16] = {16, 25, 30, 7, 2, 3, 26, 1, 6, 4, 5, 15, 10, 12, 13, 14};

void set_capability(RenderContext* ctx, GLenum cap, uint8_t v) {
    if (cap == GL_TEXTURE_2D) {
        int u = ctx->activeTexture;
        if (ctx->texture2DEnabled[u] == v) return;
        ctx->texture2DEnabled[u] = v;
        rc_refresh_unit(ctx, u);
        return;
    }
    if (cap >= GL_LIGHT0 && cap <= GL_LIGHT7) {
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
    case GL_TEXTURE_COORD_ARRAY: slot = kSlotTexCoordArray0 + ctx->clientActiveTexture; break;
    case GL_EDGE_FLAG_ARRAY: slot = kSlotEdgeFlagArray; break;
    default: return rc_error(ctx, kErrInvalidEnum);
    }
    rc_set_slot(ctx->pipeline, slot, v);
}

void write_face_bits(PipelineState* p, uint32_t cull, uint32_t ccw) {
    uint32_t f = p->flags & ~(kFlagCullSide | kFlagFrontCCW | kFlagCullMask);
    f |= ((cull << 1) | ccw) << 4;
    if (((f >> 5) ^ (f >> 4)) & 1) f |= kFlagCullSide;
    p->flags = f;
    p->faceMode = p->enable[kSlotTwoSided] ? 3 : 1;
}

}  // namespace

void glEnable(RenderContext* ctx, GLenum cap) { set_capability(ctx, cap, 1); }
void glDisable(RenderContext* ctx, GLenum cap) { set_capability(ctx, cap, 0); }
void glEnableClientState(RenderContext* ctx, GLenum array) { set_client_state(ctx, array, 1); }
void glDisableClientState(RenderContext* ctx, GLenum array) { set_client_state(ctx, array, 0); }

void glHint(RenderContext* ctx, GLenum target, GLenum mode) {
    if (mode != GL_DONT_CARE && mode != GL_FASTEST && mode != GL_NICEST) return rc_error(ctx, kErrInvalidEnum);
    if (target != GL_PERSPECTIVE_CORRECTION_HINT) return rc_error(ctx, kErrInvalidEnum);
    rc_set_slot(ctx->pipeline, kSlotPerspectiveNicest, mode == GL_NICEST ? 1 : 0);
}

void glShadeModel(RenderContext* ctx, GLenum mode) {
    if (mode != GL_FLAT && mode != GL_SMOOTH) return rc_error(ctx, kErrInvalidEnum);
    rc_set_slot(ctx->pipeline, kSlotSmooth, mode == GL_SMOOTH ? 1 : 0);
}

void glFrontFace(RenderContext* ctx, GLenum mode) {
    if (mode != GL_CW && mode != GL_CCW) return rc_error(ctx, kErrInvalidEnum);
    PipelineState* p = ctx->pipeline;
    write_face_bits(p, (p->flags & kFlagCullMask) >> kFlagCullShift, mode & 1);
}

void glCullFace(RenderContext* ctx, GLenum mode) {
    uint32_t cull = mode == GL_FRONT ? 1 : mode == GL_BACK ? 2 : mode == GL_FRONT_AND_BACK ? 3 : 0;
    if (!cull) return rc_error(ctx, kErrInvalidEnum);
    PipelineState* p = ctx->pipeline;
    write_face_bits(p, cull, (p->flags & kFlagFrontCCW) ? 1 : 0);
}

void glDepthFunc(RenderContext* ctx, GLenum func) {
    if (func < GL_NEVER || func > GL_ALWAYS) return rc_error(ctx, kErrInvalidEnum);
    PipelineState* p = ctx->pipeline;
    uint8_t code = (uint8_t)(func - GL_NEVER);
    if (p->depthFunc != code) {
        p->depthFunc = code;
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
    if (v >= GL_SRC_COLOR && v <= GL_SRC_ALPHA_SATURATE) return (int)(v - GL_SRC_COLOR) + 2;
    if (v >= GL_CONSTANT_COLOR && v <= GL_ONE_MINUS_CONSTANT_ALPHA) return (int)(v - GL_CONSTANT_COLOR) + 11;
    return -1;
}

}  // namespace

void glBlendFunc(RenderContext* ctx, GLenum sfactor, GLenum dfactor) {
    int s = blend_code(sfactor), d = blend_code(dfactor);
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
    int32_t y1 = clamp32((int64_t)ctx->targetHeight - y);
    p->viewport = PixelRect{x, clamp32((int64_t)x + width), clamp32((int64_t)y1 - height), y1};
    update_viewport_transform(p);
}

// ---- clear ------------------------------------------------------------------------------------

namespace {

uint32_t convert_color(const ColorBufferFormat& f, uint32_t packed) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) {
        if (!f.bits[i]) continue;
        uint32_t c = (packed >> (8 * i)) & 0xFF;
        int down = 8 - f.bits[i];
        c = down >= 0 ? c >> down : c << -down;
        v |= c << f.shift[i];
    }
    return v;
}

void fill_rect(const RenderBuffer& buf, int elem, const PixelRect& r, uint32_t value, uint32_t mask) {
    int32_t w = r.x1 - r.x0, h = r.y1 - r.y0;
    if (w <= 0 || h <= 0) return;
    uint32_t full = elem == 4 ? 0xFFFFFFFFu : ((1u << (8 * elem)) - 1);
    value &= full;
    uint8_t* base = static_cast<uint8_t*>(buf.base) + (intptr_t)r.y0 * buf.stride + (intptr_t)r.x0 * elem;
    int rows = h, count = w;
    if (buf.stride == w * elem) {
        rows = 1;
        count = w * h;
    }
    for (int y = 0; y < rows; y++) {
        uint8_t* row = base + (intptr_t)y * buf.stride;
        if ((mask & full) == full) {
            if (elem == 1) fill_u8(row, value, count);
            else if (elem == 2) fill_u16(row, value, count);
            else fill_u32(row, value, count);
            continue;
        }
        for (int x = 0; x < count; x++) {
            if (elem == 1) {
                uint8_t* q = row + x;
                *q = (uint8_t)((value & mask) | (*q & ~mask));
            } else if (elem == 2) {
                uint16_t old;
                std::memcpy(&old, row + 2 * x, 2);
                uint16_t n = (uint16_t)((value & mask) | (old & ~mask));
                std::memcpy(row + 2 * x, &n, 2);
            } else {
                uint32_t old;
                std::memcpy(&old, row + 4 * x, 4);
                uint32_t n = (value & mask) | (old & ~mask);
                std::memcpy(row + 4 * x, &n, 4);
            }
        }
    }
}

}  // namespace

void glClear(RenderContext* ctx, GLbitfield mask) {
    if (mask & ~(GLbitfield)(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT))
        return rc_error(ctx, kErrInvalidValue);
    PipelineState* p = ctx->pipeline;
    const PixelRect& r = p->clearRect;
    if ((mask & GL_COLOR_BUFFER_BIT) && p->colorBuffer.base && p->colorFormat.bytesPerPixel) {
        const ColorBufferFormat& f = p->colorFormat;
        uint32_t value = convert_color(f, p->clearColor);
        uint32_t wmask = 0xFFFFFFFFu;
        if (f.channelMask & ~p->colorWriteMask & 15) {
            uint32_t enabled = 0;
            for (int i = 0; i < 4; i++)
                if (p->colorWriteMask & (1u << i)) enabled |= 0xFFu << (8 * i);
            wmask = convert_color(f, enabled);
        }
        fill_rect(p->colorBuffer, f.bytesPerPixel, r, value, wmask);
    }
    if ((mask & GL_DEPTH_BUFFER_BIT) && (p->flags & kFlagDepthWrite) && p->depthBuffer.base && p->depthBytes) {
        uint32_t value = p->depthBytes == 4 ? p->clearDepth : p->clearDepth >> (32 - 8 * p->depthBytes);
        fill_rect(p->depthBuffer, p->depthBytes, r, value, 0xFFFFFFFFu);
    }
    if ((mask & GL_STENCIL_BUFFER_BIT) && p->stencilWriteMask && p->stencilBuffer.base && p->stencilBytes)
        fill_rect(p->stencilBuffer, p->stencilBytes, r, p->clearStencil, p->stencilWriteMask);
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
        p->fogScale = (d.e == 0) ? kSfZero : sf_recip(d);
        return;
    }
    case GL_FOG_MODE: {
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
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

}  // namespace

void glFogf(RenderContext* ctx, GLenum pname, GLfloat value) {
    uint32_t bits = float_bits(value);
    set_fog_scalar(ctx, pname, sf_from_ieee(bits), (bits >> 31) != 0);
}

void glFogi(RenderContext* ctx, GLenum pname, GLint value) {
    set_fog_scalar(ctx, pname, sf_from_int(value), value < 0);
}

void glFogfv(RenderContext* ctx, GLenum pname, const GLfloat* values) {
    if (!values) return;
    if (pname != GL_FOG_COLOR) return glFogf(ctx, pname, values[0]);
    uint32_t packed = 0;
    for (int i = 0; i < 4; i++) {
        int32_t c = sf_to_scaled_int(sf_from_ieee(float_bits(values[i])), 8);
        c = c < 0 ? 0 : (c > 255 ? 255 : c);
        packed |= (uint32_t)c << (8 * i);
    }
    ctx->pipeline->fogColor = packed;
    ctx->pipeline->keyDirty = 1;
}

// ---- vertex arrays ----------------------------------------------------------------------------

namespace {

const uint8_t kTypeBytes[9] = {1, 1, 2, 2, 4, 4, 4, 1, 1};

void set_array(RenderContext* ctx, int slot, GLint size, GLenum type, GLsizei stride, const void* pointer) {
    int row = slot >= kArrayTexCoord0 ? 4 : slot;
    static const uint8_t kMin[5] = {2, 3, 1, 1, 1}, kMax[5] = {4, 3, 4, 1, 4};
    // Allowed types per row, as bits of (type - GL_BYTE).
    static const uint8_t kTypes[5] = {0x55, 0x55, 0x7F, 0x02, 0x55};
    if (size < kMin[row] || size > kMax[row]) return rc_error(ctx, kErrInvalidValue);
    uint32_t code = type - GL_BYTE;
    if (code > 6 || !(kTypes[row] & (1u << code))) return rc_error(ctx, kErrInvalidEnum);
    if (stride < 0) return rc_error(ctx, kErrInvalidValue);
    VertexArray& a = ctx->pipeline->arrays[slot];
    a.stride = stride ? stride : size * kTypeBytes[code];
    a.size = (uint8_t)size;
    a.type = (uint8_t)code;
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
        int mode = ctx->matrixMode < 2 ? ctx->matrixMode : 2;
        values[0] = sf_to_float(sf_from_int(GL_MODELVIEW + mode));
        return;
    }
    case GL_MODELVIEW_MATRIX: stack = kStackModelView; break;
    case GL_PROJECTION_MATRIX: stack = kStackProjection; break;
    case GL_TEXTURE_MATRIX: stack = kStackTexture0 + ctx->activeTexture; break;
    default: return rc_error(ctx, kErrInvalidEnum);
    }
    const SoftMatrix* m = stack_top(ctx->stacks[stack]);
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++) values[4 * c + r] = sf_to_float(sv_get(m->col[c], r));
}

// ---- draw -------------------------------------------------------------------------------------

void glDrawElements(RenderContext* ctx, GLenum mode, GLsizei count, GLenum type, const void* indices) {
    rcCount(0, 1);
    int32_t err = 0;
    if (mode > GL_TRIANGLE_FAN) err = kErrInvalidEnum;
    else if (count < 0) err = kErrInvalidValue;
    else if (type != GL_UNSIGNED_BYTE && type != GL_UNSIGNED_SHORT && type != GL_UNSIGNED_INT)
        err = kErrInvalidEnum;
    if (err) {
        if (ctx->error == 0) ctx->error = err;
        return;
    }
    uint32_t cls = mode == GL_POINTS ? 1 : mode <= GL_LINE_STRIP ? 2 : 3;
    int minimum = cls == 1 ? 1 : cls == 2 ? 2 : 3;
    if (count < minimum) return;

    PipelineState* p = ctx->pipeline;
    SoftMatrix* copies[4] = {&p->modelView, &p->projection, &p->textureMatrix[0], &p->textureMatrix[1]};
    for (int i = 0; i < 4; i++) {
        MatrixStackHead* h = ctx->stacks[i];
        if (!h->dirty) continue;
        mat_copy(copies[i], stack_top(h));
        p->flags |= kFlagMatrixChanged << i;
        h->dirty = 0;
    }

    p->flags = (p->flags & ~kFlagPrimMask) | (cls << kFlagPrimShift);
    if (!p->enable[kSlotVertexArray] || !p->arrays[kArrayVertex].pointer) return;
    if (p->setupDirty) {
        bool nothing = (p->enable[kSlotAlphaTest] && p->alphaFunc == 0) || p->clipRect.x0 == p->clipRect.x1 ||
                       p->clipRect.y0 == p->clipRect.y1;
        p->flags = nothing ? (p->flags | kFlagNothingDrawable) : (p->flags & ~kFlagNothingDrawable);
        p->setupDirty = 0;
    }
    if (p->flags & kFlagNothingDrawable) return;
    if (cls == 3 && p->enable[kSlotCullFace] && ((p->flags & kFlagCullMask) >> kFlagCullShift) == 3) return;
    mat_prepare_draw(p);
    raster_prepare(p);
    int sizeCode = type == GL_UNSIGNED_BYTE ? 0 : type == GL_UNSIGNED_SHORT ? 1 : 2;
    draw_elements(p, mode, sizeCode, count, indices);
}
