// Rendering context: creation and destruction (the context block carved into its records),
// the render target and its buffers, and the error flag.
#include "gl3d/context.h"

#include <cstdlib>
#include <cstring>

#include "gl3d/pixel_formats.h"

using namespace gl3d;

namespace {

// ---- default allocators ------------------------------------------------------------------------

void* heap_alloc(size_t size) { return std::malloc(size); }
void heap_free(void* p) { std::free(p); }

// Needs a power of two for a: align_up(13, 8) is 20 & ~7 = 16.
inline uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }

// Takes the next piece of the context block during creation.
void* carve(RenderContext* ctx, uint32_t size, uint32_t align) {
    // The offset is aligned, not the address, so the result is only as well aligned as the block
    // itself.
    uint32_t off = align_up((uint32_t)ctx->blockCursor, align < 4 ? 4 : align);
    ctx->blockCursor = (int32_t)(off + size);
    return ctx->blockBase + off;
}

uint32_t stack_bytes(int capacity) {
    return align_up(sizeof(MatrixStackHead) + (uint32_t)capacity * sizeof(SoftMatrix), 4);
}

// Indexed like RenderContext::stacks, so the model-view stack is the deep one.
const uint8_t kStackCapacity[4] = {32, 2, 2, 2};

// Gives an upper bound for the pieces rcCreateContext carves; the odd 4 and 8 bytes leave room for
// alignment gaps. A piece added there must be counted here too, since carve does not compare its
// cursor with the block size.
uint32_t block_size_needed() {
    uint32_t size = align_up(sizeof(RenderContext), 8);
    for (int i = 0; i < 4; i++) size += stack_bytes(kStackCapacity[i]) + 4;
    size += (kInitialNameSlots + 1) * (uint32_t)sizeof(TextureSlot) + 8;
    size += align_up(sizeof(PipelineState), 8) + 8;
    size += kCodeCacheEntries * kCodeCacheEntryBytes + 4;
    size += kWorkAreaBytes + 4;
    return size;
}

// Clears the whole record, so anything else stored in it, such as the code cache and work area
// pointers, has to be set afterwards. The dirty marks start at 1 so that derived state is worked
// out before its first use.
void init_pipeline(PipelineState* p) {
    std::memset(p, 0, sizeof(*p));
    p->flags = kDefaultPipelineFlags;
    p->faceMode = kFaceFront;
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
    rc_update_viewport(p);
}

void set_target(RenderContext* ctx, int32_t w, int32_t h) {
    PipelineState* p = ctx->pipeline;
    ctx->targetWidth = w;
    ctx->targetHeight = h;
    p->targetWidth = w;
    p->targetHeight = h;
    // The fields run x0, x1, y0, y1. Both rectangles go back to the full target, so earlier
    // viewport and scissor settings are lost on a size change.
    p->viewport = PixelRect{0, w, 0, h};
    p->scissor = PixelRect{0, w, 0, h};
    rc_update_viewport(p);
}

}  // namespace

// ---- pipeline helpers ----------------------------------------------------------------------

namespace gl3d {

// Derives two rectangles: clearRect ignores the viewport, while clipRect is its overlap with the
// viewport. A scissor of 10..50 and a viewport of 0..40 in x give a clipRect of 10..40.
void rc_update_rects(PipelineState* p) {
    if (p->enable[kSlotScissor]) p->clearRect = p->scissor;
    else p->clearRect = PixelRect{0, p->targetWidth, 0, p->targetHeight};
    const PixelRect& c = p->clearRect;
    const PixelRect& v = p->viewport;
    PixelRect r{c.x0 > v.x0 ? c.x0 : v.x0, c.x1 < v.x1 ? c.x1 : v.x1, c.y0 > v.y0 ? c.y0 : v.y0,
                c.y1 < v.y1 ? c.y1 : v.y1};
    // Rectangles that do not overlap would come out inverted. They become all zero because
    // glDrawElements recognises an empty one by equal edges.
    if (r.x1 < r.x0 || r.y1 < r.y0) r = PixelRect{0, 0, 0, 0};
    p->clipRect = r;
    // The nothing-drawable answer kept by glDrawElements depends on clipRect and must be worked
    // out again.
    p->setupDirty = 1;
}

// Side effects run only when the value changes, so repeating a setting does not invalidate
// anything. The starting values of derived fields must therefore agree with the starting slots, as
// faceMode does with the two-sided slot off.
void rc_set_slot(PipelineState* p, int slot, uint8_t value) {
    if (p->enable[slot] == value) return;
    p->enable[slot] = value;
    // The slot must already hold the new value here, since rc_update_rects reads it.
    if (slot == kSlotScissor) rc_update_rects(p);
    if (slot >= kSlotLight0 && slot < kSlotLight0 + kLightCount) p->lightsDirty = 1;
    if (slot == kSlotTwoSided) p->faceMode = value ? kFaceBoth : kFaceFront;
    if (slot == kSlotAlphaTest || slot == kSlotScissor || slot == kSlotCullFace) p->setupDirty = 1;
    if (slot >= kFirstKeySlot && slot <= kLastKeySlot) p->keyDirty = 1;
}

// Carries a unit's binding and enable state into the pipeline. The unit keeps the address of the
// texture object, not a copy, so this must run again when the binding changes. While the unit is
// disabled the old address stays, and a new binding is picked up on enabling.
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

}  // namespace gl3d

// ---- creation and destruction ------------------------------------------------------------------

RenderContext* rcCreateContext(const RenderContextParams* params) {
    void* (*alloc)(size_t) = heap_alloc;
    void (*freeFn)(void*) = heap_free;
    void* (*codeAlloc)(size_t) = rc_code_alloc;
    void (*codeFree)(void*, size_t) = rc_code_free;
    int32_t codeSize = kDefaultCodeSize;
    if (params) {
        // Allocators are accepted only in pairs; a lone alloc or free is ignored, so memory is not
        // released by a function that does not match its source.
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
    // Code memory is separate from the context block, and each failure from here on must release
    // what was already obtained.
    void* code = codeAlloc((size_t)codeSize);
    if (!code) {
        freeFn(block);
        return nullptr;
    }

    RenderContext* ctx = static_cast<RenderContext*>(block);
    // Only the context record is cleared; each carved piece has to be initialised by its own step
    // below.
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
        // Every entry starts as the identity, not just the top, and the dirty mark makes the first
        // draw that passes its checks copy the top into the pipeline.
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
        // Free slots are chained through the reserved field. With 4 slots the links are 1, 2, 3
        // and -1, where -1 ends the list.
        ctx->names[i].object.reserved = (uint32_t)(i + 1 < kInitialNameSlots ? i + 1 : -1);
    }
    ctx->freeHead = 0;
    // Name 0 stays reserved for the lifetime of the context.
    ctx->names[0].inUse = 1;
    // The link is taken out before slot 0 is reset, leaving the list to start at slot 1.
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
    // Comparing the function pointers tells whether the pages came from the default allocator,
    // which decides if the cache may change their protection.
    if (!rc_install_code_cache(p, code, (uint32_t)codeSize, codeAlloc == rc_code_alloc)) {
        // Without executable code memory no triangle could ever be drawn.
        codeFree(code, (size_t)codeSize);
        freeFn(block);
        return nullptr;
    }

    for (int u = 0; u < 2; u++) {
        // Both enables are still zero here, so the refresh leaves the texture slots off.
        ctx->boundTexture[u] = ctx->defaultSlot;
        rc_refresh_unit(ctx, u);
    }
    lighting_set_defaults(p);
    return ctx;
}

// Texture levels go first, while the name table that points to them still exists, and a table
// outside the block is freed next. The context lives inside its own block, so the block goes last.
void rcDestroyContext(RenderContext* ctx) {
    if (!ctx) return;
    if (ctx->targetSet) rcReleaseTarget(ctx);
    for (int i = 0; i < ctx->nameCapacity; i++)
        if (ctx->names[i].inUse) tex_free_levels(ctx, &ctx->names[i].object);
    tex_free_levels(ctx, &ctx->defaultSlot->object);
    if (!ctx->namesInBlock) ctx->free(ctx->names);
    // Copied to locals so that the final call does not depend on the record it is releasing.
    void (*freeFn)(void*) = ctx->free;
    void* block = ctx->block;
    ctx->codeFree(ctx->codeBlock, ctx->codeSize);
    freeFn(block);
}

// ---- render target -----------------------------------------------------------------------------

void rcSetTargetSize(RenderContext* ctx, int32_t width, int32_t height) {
    // The unsigned cast rejects negative sizes with the same test: -1 becomes 0xFFFFFFFF. Zero and
    // 2048 are both accepted.
    if ((uint32_t)width > 2048 || (uint32_t)height > 2048) {
        rc_error(ctx, kErrInvalidValue);
        return;
    }
    if (ctx->targetSet) rcReleaseTarget(ctx);
    ctx->targetSet = 1;
    set_target(ctx, width, height);
}

// Drops only the size. Attached buffer pointers stay in the pipeline, but the viewport and scissor
// become empty.
void rcReleaseTarget(RenderContext* ctx) {
    if (!ctx->targetSet) {
        rc_error(ctx, kErrInvalidOperation);
        return;
    }
    ctx->targetSet = 0;
    set_target(ctx, 0, 0);
}

// Stores the pointer and stride without copying pixels, so the memory must outlive its use. All
// checks come before the first store, so a rejected call leaves the previous attachment as it was.
// Exactly one buffer bit is expected; a combination ends in the default case.
void rcAttachBuffer(RenderContext* ctx, GLbitfield buffer, GLenum type, GLenum format, void* pointer,
                    int32_t stride) {
    PipelineState* p = ctx->pipeline;
    uintptr_t addr = (uintptr_t)pointer;
    switch (buffer) {
    case GL_DEPTH_BUFFER_BIT: {
        uint8_t bytes = type == GL_UNSIGNED_BYTE ? 1 : type == GL_UNSIGNED_SHORT ? 2 : type == GL_UNSIGNED_INT ? 4 : 0;
        if (!bytes) return rc_error(ctx, kErrInvalidEnum);
        // The element size is also the required alignment: a two-byte depth buffer needs an even
        // address.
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
            // GL_RED to GL_ALPHA are consecutive values, so the difference is the channel index;
            // GL_BLUE gives 2.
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
                // c is the position in the packed type and ch the colour channel. BGR orders swap
                // 0 and 2, so the first component of GL_BGRA lands in channel 2, blue.
                int ch = c;
                if (bgr && c == 0) ch = 2;
                else if (bgr && c == 2) ch = 0;
                // A skipped channel keeps zero bits, so it stays out of channelMask and
                // convert_color ignores it. That is how a four-component type loses alpha with
                // GL_RGB.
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
    // Internal codes are offsets from 0x04FF: 1 becomes 0x0500 and 6 becomes 0x0505.
    return e == 0 ? 0 : (GLenum)(e + 0x04FF);
}

