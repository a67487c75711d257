// Context creation and destruction, the state calls and their error rules, clears.
#include <climits>
#include <functional>
#include <vector>

#include "spancc/back/code_cache.h"
#include "tests/gl3d/page_protection.h"
#include "tests/gl3d/test_support.h"

using namespace spancc;

namespace gl3d {

namespace {

// ---- creation -------------------------------------------------------------------------------

TEST(Gl3dContextLifecycle, DefaultsAfterCreation) {
    // A null parameter pointer selects the built-in allocators and the default code size. The
    // expected values below are the state that the other tests start from and change.
    RenderContext* ctx = rcCreateContext(nullptr);
    ASSERT_NE(ctx, nullptr);
    PipelineState* p = ctx->pipeline;
    // Of the bits in 0xDC, 0x10 is the counter-clockwise front face, 0x40 is cull mode 2 (back)
    // and 0x08 is derived from them: low cull bit 0 XOR front-face bit 1 gives 1.
    EXPECT_EQ(p->flags, 0xDCu);  // depth writes, CCW front, cull back, exp fog, derived cull bit
    EXPECT_EQ(p->faceMode, 1);
    EXPECT_EQ(p->lightsDirty, 1);
    EXPECT_EQ(p->lightDirtyMask, 255);
    EXPECT_EQ(p->setupDirty, 1);
    EXPECT_EQ(p->keyDirty, 1);
    EXPECT_EQ(p->colorWriteMask, 15);
    EXPECT_EQ(p->stencilValueMask, 255);
    EXPECT_EQ(p->stencilWriteMask, 255);
    EXPECT_EQ(p->alphaFunc, 7);
    EXPECT_EQ(p->depthFunc, 1);
    EXPECT_EQ(p->blendSrc, 1);
    EXPECT_EQ(p->blendDst, 0);
    // Dither and smooth shading start enabled; the other slots start at 0. The slot number is
    // streamed so that a failure inside the loop can be located.
    for (int s = 0; s < kEnableSlotCount; s++)
        EXPECT_EQ(p->enable[s], (s == kSlotDither || s == kSlotSmooth) ? 1 : 0) << s;
    EXPECT_EQ(p->pointSize, 0x10000);
    EXPECT_EQ(p->lineWidth, 0x10000);
    EXPECT_TRUE(sf_equal(p->fogEnd, kSfOne));
    EXPECT_TRUE(sf_equal(p->fogDensity, kSfOne));
    EXPECT_TRUE(sf_equal(p->fogScale, kSfOne));
    EXPECT_TRUE(sf_equal(p->fogStart, kSfZero));
    // All ones is the farthest depth at any element width: the clear tests rely on this default
    // and expect 0xFF, 0xFFFF and 0xFFFFFFFF.
    EXPECT_EQ(p->clearDepth, 0xFFFFFFFFu);
    // Centre plus or minus half range spans 0 to 1 << 30, which is the default depth range of 0 to
    // 1 in this fixed-point scale.
    EXPECT_EQ(p->viewportXform.depthHalfRange, 1 << 29);
    EXPECT_EQ(p->viewportXform.depthCenter, 1 << 29);
    // Normals use 29 fraction bits, so 0x20000000 is 1.0 and the default normal is the unit vector
    // along +z.
    EXPECT_EQ(p->currentNormal[2], 0x20000000);
    EXPECT_EQ(p->workSize, 81920);
    EXPECT_EQ(p->workOffset, 0);
    EXPECT_EQ(p->spanFunction, nullptr);
    // Every piece lies inside the one context block.
    uint8_t* lo = ctx->blockBase;
    // hi is one past the last byte of the block. The work area may end exactly there, hence the
    // less-or-equal comparison on the next lines.
    uint8_t* hi = lo + ctx->blockSize;
    EXPECT_GE((uint8_t*)p->workBase, lo);
    EXPECT_LE(p->workBase + p->workSize, hi);
    EXPECT_LE(ctx->blockCursor, ctx->blockSize);
    EXPECT_EQ(ctx->stacks[0]->capacity, 32);
    EXPECT_EQ(ctx->stacks[1]->capacity, 2);
    EXPECT_EQ(ctx->nameCapacity, 4);
    EXPECT_EQ(ctx->nameCount, 1);  // name 0 is reserved
    // Name 0 is taken by the default texture, so the first free name is 1.
    EXPECT_EQ(ctx->freeHead, 1);
    // The name table starts inside the context block, with room for four names. The value becomes
    // 0 once the table has grown and moved to memory of its own, which then has to be freed
    // separately.
    EXPECT_EQ(ctx->namesInBlock, 1);
    // Both units start on the default slot and not on null, so a unit has an object to point at
    // before anything has been bound.
    EXPECT_EQ(ctx->boundTexture[0], ctx->defaultSlot);
    EXPECT_EQ(ctx->boundTexture[1], ctx->defaultSlot);
    EXPECT_EQ(ctx->codeSize, 6144u);
    // The default code block is executable but never writable while code may run; code
    // enters it through the cache, which opens it for writing only during the store.
    EXPECT_EQ(page_protection(ctx->codeBlock, ctx->codeSize), "r-x");
    CodeCache* cache = reinterpret_cast<CodeCache*>(p->codeCache);
    const uint32_t key[8] = {1};
    // A complete routine in one byte: 0xC3 is the x86 near return, so calling it comes straight
    // back. This ties the test to x86 processors.
    const uint8_t ret = 0xC3;
    void* routine = cache_store(cache, key, 0, &ret, 1);
    ASSERT_NE(routine, nullptr);
    // Checked again after the store: the cache has to take write access away before it returns, or
    // the block would stay writable while its code runs.
    EXPECT_EQ(page_protection(ctx->codeBlock, ctx->codeSize), "r-x");
    // The call proves that the stored bytes can be executed and that the returned address is their
    // entry point. A failure here would crash the test instead of reporting a failed expectation.
    reinterpret_cast<void (*)()>(routine)();
    rcDestroyContext(ctx);
    // Nothing can be compared after destroying null; the test passes if the call simply returns.
    rcDestroyContext(nullptr);
}

// Colours are checked in Q8.24, where 0x01000000 is 1.0, and directions with 29 fraction bits,
// where 0x20000000 is 1.0. The second half runs the update functions by hand, which normally
// happens at a lit draw.
TEST(Gl3dContextLifecycle, LightingDefaults) {
    RenderContext* ctx = rcCreateContext(nullptr);
    ASSERT_NE(ctx, nullptr);
    PipelineState* p = ctx->pipeline;
    // 0.2f is 3355443.25 / 2^24, and the fraction is lost in the conversion.
    EXPECT_EQ(p->globalAmbient[0], 3355443);  // 0.2 in Q8.24
    EXPECT_EQ(p->globalAmbient[3], 0x01000000);
    // The float 0.8f is exactly 13421773 / 2^24, a little above 0.8, so the expected value is one
    // more than truncating 0.8 x 2^24 = 13421772.8 would give.
    EXPECT_EQ(p->material[0].diffuse[0], 13421773);  // 0.8f rounds up
    // Light 0 starts with a white diffuse colour, while light 1 on the next line starts black.
    // This difference shows up again in the flags at the end of the test.
    EXPECT_EQ(p->light[0].diffuse[0], 0x01000000);
    EXPECT_EQ(p->light[1].diffuse[0], 0);
    EXPECT_EQ(p->light[3].specular[3], 0x01000000);
    // The tolerance is about 537 units in 2^29, so small rounding in the stored direction is
    // accepted.
    EXPECT_NEAR(p->light[2].position[2], 0x20000000, 0x20000000 * 1e-6);  // unit direction +z
    EXPECT_EQ(p->light[2].position[0], 0);
    // A w of 0 marks a directional light: position then holds a direction and not a point.
    EXPECT_EQ(p->light[2].positionW, 0);
    EXPECT_EQ(p->light[2].spotDirection[2], -0x20000000);
    // The default cutoff of 180 degrees has cosine -1, which means the spot cone excludes nothing.
    EXPECT_NEAR(p->light[2].spotCosine, -0x20000000, 4);
    EXPECT_TRUE(sf_equal(p->light[5].attenuation[0], kSfOne));
    EXPECT_EQ(p->material[0].flags & 1u, 1u);  // changed, recomputed at the first lit draw
    // Scene colour 0.2 x 0.2 = 0.04 packs to 10; diffuse alpha 1.0 gives 255.
    material_update(p, &p->material[0]);
    // Alpha is set to 0 here and masked off in the comparison, because the material's alpha is
    // kept apart in alphaByte. Each colour channel is 0.04 x 255 = 10.2, which packs to 10, or
    // 0x0A.
    int32_t c[4] = {p->material[0].sceneColor[0], p->material[0].sceneColor[1], p->material[0].sceneColor[2], 0};
    EXPECT_EQ(c24_pack(c) & 0xFFFFFF, 0x0A0A0Au);
    EXPECT_EQ(p->material[0].alphaByte, 255);
    // Bit 0, the changed mark seen above, must be gone after the update; otherwise the material
    // would be recomputed at each lit draw.
    EXPECT_EQ(p->material[0].flags, 0x60u | 4u | 8u);
    light_update_flags(&p->light[0]);
    // Light 0 gets bits 8 and 16 on top of bit 2. Light 1 below gets bit 2 alone, as its diffuse
    // colour is 0 where light 0 has 1.0.
    EXPECT_EQ(p->light[0].flags, 2u | 8u | 16u);
    light_update_flags(&p->light[1]);
    EXPECT_EQ(p->light[1].flags, 2u);
    rcDestroyContext(ctx);
}

// The callbacks come in two independent pairs, one for ordinary memory and one for code memory. A
// pair is used when both of its functions are present; if one is missing, the whole pair is
// replaced by the built-in allocator, so memory is never obtained from one side and released
// through the other.
TEST(Gl3dContextLifecycle, AllocatorPairsAndFailures) {
    struct Case {
        const char* what;
        RenderContextParams params;
        // -1 lets all block allocations succeed, and 0 makes the first one fail. A failed attempt
        // is not counted, which is why that row expects 0 allocations.
        int failAfter;
        bool failCode;
        bool created;
        // A count of 0 in a row that still creates a context means the built-in allocator did the
        // work.
        int expectAllocs, expectCodeAllocs;
        // Compared when the counting code allocator was used; the 0 in the other rows is just a
        // filler.
        size_t codeSize;
    } cases[] = {
        {"both pairs", counting_params(16384), -1, false, true, 1, 1, 16384},
        {"code size 0 selects 6144", counting_params(0), -1, false, true, 1, 1, 6144},
        {"negative code size", counting_params(-5), -1, false, true, 1, 1, 6144},
        {"alloc without free falls back", {counting_alloc, nullptr, counting_code_alloc, counting_code_free, 0},
         -1, false, true, 0, 1, 6144},
        {"code pair incomplete falls back", {counting_alloc, counting_free, nullptr, counting_code_free, 0},
         -1, false, true, 1, 0, 0},
        {"block allocation fails", counting_params(0), 0, false, false, 0, 0, 0},
        {"code allocation fails", counting_params(0), -1, true, false, 1, 0, 0},
    };
    for (const Case& c : cases) {
        // The counters are global and survive from one case to the next, so each case starts from
        // a fresh set before the failure switches are applied.
        g_alloc = AllocCounter{};
        g_alloc.failAfter = c.failAfter;
        g_alloc.failCode = c.failCode;
        RenderContext* ctx = rcCreateContext(&c.params);
        EXPECT_EQ(ctx != nullptr, c.created) << c.what;
        EXPECT_EQ(g_alloc.allocs, c.expectAllocs) << c.what;
        EXPECT_EQ(g_alloc.codeAllocs, c.expectCodeAllocs) << c.what;
        if (c.expectCodeAllocs) {
            // The size handed to the callback is the resolved one: 0 and -5 must both have become
            // 6144 by this point.
            EXPECT_EQ(g_alloc.lastCodeSize, c.codeSize) << c.what;
        }
        if (ctx) {
            // Only the default allocator's pages are the library's to protect.
            EXPECT_EQ(page_protection(ctx->codeBlock, ctx->codeSize), c.expectCodeAllocs ? "rwx" : "r-x") << c.what;
        }
        // When creation failed, ctx is null and this call has nothing to release. The balance
        // check below then shows whether rcCreateContext cleaned up after itself: in the last case
        // it has to free the block it got before the code allocation failed.
        rcDestroyContext(ctx);
        EXPECT_EQ(g_alloc.frees, g_alloc.allocs) << c.what << ": the block is freed";
        EXPECT_EQ(g_alloc.codeFrees, g_alloc.codeAllocs) << c.what;
        if (c.expectCodeAllocs && c.created) {
            // The free callback receives a size as well, and it must match the size that was
            // allocated, since such callbacks may need it to unmap the pages.
            EXPECT_EQ(g_alloc.lastCodeFreeSize, c.codeSize) << c.what;
        }
    }
}

// Teardown is checked by balance: whatever the library allocated for images, objects and the name
// table has to be back after one destroy call, without the caller deleting a texture first.
TEST(Gl3dContextLifecycle, DestroyFreesTexturesAndGrownNameTable) {
    g_alloc = AllocCounter{};
    RenderContextParams params = counting_params();
    RenderContext* ctx = rcCreateContext(&params);
    ASSERT_NE(ctx, nullptr);
    GLuint names[12];
    // Twelve names plus the reserved name 0 do not fit the initial table of four, so this forces
    // it to grow out of the context block.
    glGenTextures(ctx, 12, names);
    uint32_t texel = 0xFFFFFFFF;
    // Steps of three bind names 0, 3, 6 and 9 of the array. The other eight are generated but
    // never bound, so destroy also meets names that have no images.
    for (int i = 0; i < 12; i += 3) {
        glBindTexture(ctx, GL_TEXTURE_2D, names[i]);
        glTexImage2D(ctx, GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &texel);
        // A second level for each texture, so destroy has to walk the levels and cannot stop at
        // the base image.
        glTexImage2D(ctx, GL_TEXTURE_2D, 1, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &texel);
    }
    // Binding 0 goes back to the default texture, which lives in the context and can own an image
    // like any other. Its image must be freed too.
    glBindTexture(ctx, GL_TEXTURE_2D, 0);
    // Null pixels define an image with undefined contents and are not an error, so nothing is read
    // from the caller.
    glTexImage2D(ctx, GL_TEXTURE_2D, 0, GL_RGB, 2, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    EXPECT_EQ(glGetError(ctx), 0u);
    EXPECT_EQ(ctx->namesInBlock, 0);
    // One allocation each for the block, a grown table, the eight level images and the default
    // texture's image would make 11, the smallest count that passes.
    EXPECT_GT(g_alloc.allocs, 10);
    rcDestroyContext(ctx);  // no target size set: still completes
    EXPECT_EQ(g_alloc.frees, g_alloc.allocs);
    EXPECT_EQ(g_alloc.codeFrees, 1);
}

// ---- errors -----------------------------------------------------------------------------------

TEST_F(Gl3dContextTest, ErrorTableLeavesStateUnchanged) {
    // Static storage lets the lambdas below use the array without capturing it.
    static const float v16[16] = {};
    // Used for its address alone: the attach calls in the table are all expected to fail before
    // anything is stored.
    static uint16_t depth[4];
    // Some rows fix the order of the checks by breaking several arguments at once. Size 5 with a
    // bad type and stride -1 must give the value error, so size comes before type; a bad type with
    // stride -1 must give the enum error, so type comes before stride. The density row with -0.0f
    // shows that a set sign bit is enough for rejection, although -0.0f equals zero in a float
    // comparison.
    struct Case {
        const char* call;
        // The context is passed in and not captured, so one table works with the fixture's context
        // and each row stays a plain call.
        std::function<void(RenderContext*)> fn;
        GLenum error;
    } cases[] = {
        {"glEnable(0x1234)", [](RenderContext* c) { glEnable(c, 0x1234); }, GL_INVALID_ENUM},
        {"glDisable(GL_LIGHT7 + 1)", [](RenderContext* c) { glDisable(c, 0x4008); }, GL_INVALID_ENUM},
        {"glEnableClientState(GL_FOG)", [](RenderContext* c) { glEnableClientState(c, GL_FOG); }, GL_INVALID_ENUM},
        {"glHint bad mode", [](RenderContext* c) { glHint(c, GL_PERSPECTIVE_CORRECTION_HINT, 0x1103); }, GL_INVALID_ENUM},
        {"glHint bad target", [](RenderContext* c) { glHint(c, 0x0C51, GL_NICEST); }, GL_INVALID_ENUM},
        {"glShadeModel", [](RenderContext* c) { glShadeModel(c, 0x1D02); }, GL_INVALID_ENUM},
        {"glFrontFace", [](RenderContext* c) { glFrontFace(c, 0x0902); }, GL_INVALID_ENUM},
        {"glCullFace", [](RenderContext* c) { glCullFace(c, 0x0406); }, GL_INVALID_ENUM},
        {"glDepthFunc", [](RenderContext* c) { glDepthFunc(c, 0x0208); }, GL_INVALID_ENUM},
        {"glBlendFunc(SRC_COLOR, ZERO)", [](RenderContext* c) { glBlendFunc(c, GL_SRC_COLOR, GL_ZERO); }, GL_INVALID_ENUM},
        {"glBlendFunc(ONE_MINUS_SRC_COLOR, ZERO)", [](RenderContext* c) { glBlendFunc(c, GL_ONE_MINUS_SRC_COLOR, GL_ZERO); }, GL_INVALID_ENUM},
        {"glBlendFunc(ONE, DST_COLOR)", [](RenderContext* c) { glBlendFunc(c, GL_ONE, GL_DST_COLOR); }, GL_INVALID_ENUM},
        {"glBlendFunc(ONE, ONE_MINUS_DST_COLOR)", [](RenderContext* c) { glBlendFunc(c, GL_ONE, GL_ONE_MINUS_DST_COLOR); }, GL_INVALID_ENUM},
        {"glBlendFunc(ONE, SRC_ALPHA_SATURATE)", [](RenderContext* c) { glBlendFunc(c, GL_ONE, GL_SRC_ALPHA_SATURATE); }, GL_INVALID_ENUM},
        {"glBlendFunc(2, ONE)", [](RenderContext* c) { glBlendFunc(c, 2, GL_ONE); }, GL_INVALID_ENUM},
        {"glViewport negative width", [](RenderContext* c) { glViewport(c, 0, 0, -1, 10); }, GL_INVALID_VALUE},
        {"glViewport negative height", [](RenderContext* c) { glViewport(c, 0, 0, 10, -1); }, GL_INVALID_VALUE},
        {"glClear extra bit", [](RenderContext* c) { glClear(c, GL_COLOR_BUFFER_BIT | 1); }, GL_INVALID_VALUE},
        {"glFogf(GL_FOG_COLOR)", [](RenderContext* c) { glFogf(c, GL_FOG_COLOR, 1.0f); }, GL_INVALID_ENUM},
        {"glFogi(other pname)", [](RenderContext* c) { glFogi(c, 0x0B67, 1); }, GL_INVALID_ENUM},
        {"glFogf(mode 2048.5)", [](RenderContext* c) { glFogf(c, GL_FOG_MODE, 2048.5f); }, GL_INVALID_ENUM},
        {"glFogi(mode 0)", [](RenderContext* c) { glFogi(c, GL_FOG_MODE, 0); }, GL_INVALID_ENUM},
        {"glFogf(density -1)", [](RenderContext* c) { glFogf(c, GL_FOG_DENSITY, -1.0f); }, GL_INVALID_VALUE},
        {"glFogf(density -0)", [](RenderContext* c) { glFogf(c, GL_FOG_DENSITY, -0.0f); }, GL_INVALID_VALUE},
        {"glFogi(density -2)", [](RenderContext* c) { glFogi(c, GL_FOG_DENSITY, -2); }, GL_INVALID_VALUE},
        {"glVertexPointer size 5", [](RenderContext* c) { glVertexPointer(c, 5, GL_FLOAT, 0, v16); }, GL_INVALID_VALUE},
        {"glVertexPointer size 1", [](RenderContext* c) { glVertexPointer(c, 1, GL_FLOAT, 0, v16); }, GL_INVALID_VALUE},
        {"glVertexPointer ubyte", [](RenderContext* c) { glVertexPointer(c, 3, GL_UNSIGNED_BYTE, 0, v16); }, GL_INVALID_ENUM},
        {"glVertexPointer size before type", [](RenderContext* c) { glVertexPointer(c, 5, GL_UNSIGNED_BYTE, -1, v16); }, GL_INVALID_VALUE},
        {"glVertexPointer type before stride", [](RenderContext* c) { glVertexPointer(c, 3, 0x140A, -1, v16); }, GL_INVALID_ENUM},
        {"glVertexPointer negative stride", [](RenderContext* c) { glVertexPointer(c, 3, GL_FLOAT, -4, v16); }, GL_INVALID_VALUE},
        {"glColorPointer size 0", [](RenderContext* c) { glColorPointer(c, 0, GL_UNSIGNED_BYTE, 0, v16); }, GL_INVALID_VALUE},
        {"glColorPointer 0x1407", [](RenderContext* c) { glColorPointer(c, 4, 0x1407, 0, v16); }, GL_INVALID_ENUM},
        {"glTexCoordPointer uint", [](RenderContext* c) { glTexCoordPointer(c, 2, GL_UNSIGNED_INT, 0, v16); }, GL_INVALID_ENUM},
        {"glTexCoordPointer size 5", [](RenderContext* c) { glTexCoordPointer(c, 5, GL_FLOAT, 0, v16); }, GL_INVALID_VALUE},
        {"glGetFloatv other", [](RenderContext* c) { float f[16]; glGetFloatv(c, 0x0BA9, f); }, GL_INVALID_ENUM},
        {"glMatrixMode", [](RenderContext* c) { glMatrixMode(c, 0x1704); }, GL_INVALID_ENUM},
        {"rcSetTargetSize 2049", [](RenderContext* c) { rcSetTargetSize(c, 2049, 10); }, GL_INVALID_VALUE},
        {"rcSetTargetSize negative", [](RenderContext* c) { rcSetTargetSize(c, 10, -1); }, GL_INVALID_VALUE},
        {"rcAttachBuffer bad bit", [](RenderContext* c) { rcAttachBuffer(c, 0x0200, GL_UNSIGNED_BYTE, 0, depth, 8); }, GL_INVALID_ENUM},
        {"rcAttachBuffer depth float", [](RenderContext* c) { rcAttachBuffer(c, GL_DEPTH_BUFFER_BIT, GL_FLOAT, 0, depth, 8); }, GL_INVALID_ENUM},
        {"rcAttachBuffer depth odd pointer", [](RenderContext* c) { rcAttachBuffer(c, GL_DEPTH_BUFFER_BIT, GL_UNSIGNED_SHORT, 0, (uint8_t*)depth + 1, 8); }, GL_INVALID_VALUE},
        {"rcAttachBuffer depth uint misaligned", [](RenderContext* c) { rcAttachBuffer(c, GL_DEPTH_BUFFER_BIT, GL_UNSIGNED_INT, 0, (uint8_t*)depth + 2, 8); }, GL_INVALID_VALUE},
        {"rcAttachBuffer stencil short", [](RenderContext* c) { rcAttachBuffer(c, GL_STENCIL_BUFFER_BIT, GL_UNSIGNED_SHORT, 0, depth, 8); }, GL_INVALID_ENUM},
        {"rcAttachBuffer colour ubyte RGB", [](RenderContext* c) { rcAttachBuffer(c, GL_COLOR_BUFFER_BIT, GL_UNSIGNED_BYTE, GL_RGB, depth, 8); }, GL_INVALID_ENUM},
        {"rcAttachBuffer colour 565 BGR", [](RenderContext* c) { rcAttachBuffer(c, GL_COLOR_BUFFER_BIT, GL_UNSIGNED_SHORT_5_6_5, GL_BGR, depth, 8); }, GL_INVALID_ENUM},
        {"rcAttachBuffer colour 332 RGBA", [](RenderContext* c) { rcAttachBuffer(c, GL_COLOR_BUFFER_BIT, GL_UNSIGNED_BYTE_3_3_2, GL_RGBA, depth, 8); }, GL_INVALID_ENUM},
        {"rcAttachBuffer colour 8888 LUMINANCE", [](RenderContext* c) { rcAttachBuffer(c, GL_COLOR_BUFFER_BIT, GL_UNSIGNED_INT_8_8_8_8, GL_LUMINANCE, depth, 8); }, GL_INVALID_ENUM},
        {"rcAttachBuffer colour float", [](RenderContext* c) { rcAttachBuffer(c, GL_COLOR_BUFFER_BIT, GL_FLOAT, GL_RGBA, depth, 8); }, GL_INVALID_ENUM},
        {"rcAttachBuffer colour misaligned", [](RenderContext* c) { rcAttachBuffer(c, GL_COLOR_BUFFER_BIT, GL_UNSIGNED_INT_8_8_8_8_REV, GL_BGRA, (uint8_t*)depth + 2, 8); }, GL_INVALID_VALUE},
        {"glDrawElements mode 7", [](RenderContext* c) { glDrawElements(c, 7, 3, GL_UNSIGNED_BYTE, v16); }, GL_INVALID_ENUM},
        {"glDrawElements count -1", [](RenderContext* c) { glDrawElements(c, GL_TRIANGLES, -1, GL_UNSIGNED_BYTE, v16); }, GL_INVALID_VALUE},
        {"glDrawElements type", [](RenderContext* c) { glDrawElements(c, GL_TRIANGLES, 3, GL_FLOAT, v16); }, GL_INVALID_ENUM},
    };
    for (const Case& c : cases) {
        // A byte copy of the whole pipeline catches any change, including dirty flags that a
        // rejected call must not raise.
        PipelineState before = *p;
        // This copy is shallow. Pointers in the context are compared as addresses, which is why
        // the pipeline they lead to needs its own snapshot above.
        RenderContext ctxBefore = *ctx;
        c.fn(ctx);
        // The error is read, and so cleared, before the byte comparisons. If it were still
        // pending, the record of it would itself count as a difference.
        EXPECT_EQ(glGetError(ctx), c.error) << c.call;
        EXPECT_EQ(glGetError(ctx), 0u) << c.call << ": reading clears the error";
        EXPECT_EQ(std::memcmp(&before, p, sizeof(before)), 0) << c.call << ": pipeline unchanged";
        EXPECT_EQ(std::memcmp(&ctxBefore, ctx, sizeof(ctxBefore)), 0) << c.call << ": context unchanged";
    }
}

// The rule here differs from standard OpenGL, where the first recorded error stays until it is
// read. Here the latest one wins, except for draws, which keep an earlier error.
TEST_F(Gl3dContextTest, PendingErrorRules) {
    static const uint8_t idx[3] = {0, 1, 2};
    glEnable(ctx, 0x1234);
    EXPECT_EQ(glGetError(ctx), (GLenum)GL_INVALID_ENUM);
    EXPECT_EQ(glGetError(ctx), 0u);
    // A later error replaces a pending one...
    glEnable(ctx, 0x1234);
    glViewport(ctx, 0, 0, -1, 0);
    EXPECT_EQ(glGetError(ctx), (GLenum)GL_INVALID_VALUE);
    // ...except that a failing draw does not.
    glViewport(ctx, 0, 0, -1, 0);
    glDrawElements(ctx, 9, 3, GL_UNSIGNED_BYTE, idx);
    // The bad mode 9 would be an enum error; reading the value error shows that the draw left the
    // viewport's error in place.
    EXPECT_EQ(glGetError(ctx), (GLenum)GL_INVALID_VALUE);
    glDrawElements(ctx, 9, 3, GL_UNSIGNED_BYTE, idx);
    // With nothing pending, the same draw does record its own error, so the result above came from
    // the pending one and not from the draw accepting mode 9.
    EXPECT_EQ(glGetError(ctx), (GLenum)GL_INVALID_ENUM);
    // Too few indices draws nothing and records nothing.
    int32_t draws = rcCounters[0];
    glDrawElements(ctx, GL_TRIANGLES, 2, GL_UNSIGNED_BYTE, idx);
    glDrawElements(ctx, GL_LINES, 1, GL_UNSIGNED_BYTE, idx);
    glDrawElements(ctx, GL_POINTS, 0, GL_UNSIGNED_BYTE, idx);
    EXPECT_EQ(glGetError(ctx), 0u);
    // Counter 0 goes up for each accepted call, even when there is nothing to draw.
    EXPECT_EQ(rcCounters[0], draws + 3);
    // The stack is marked dirty until a draw copies its matrix into the pipeline. Still being 1
    // shows that these draws returned before that copy.
    EXPECT_EQ(ctx->stacks[0]->dirty, 1) << "nothing was copied";
    // Releasing twice.
    rcReleaseTarget(ctx);
    // The fixture has set a target size, so the first release has something to give up. The second
    // finds no target and is an invalid operation.
    EXPECT_EQ(glGetError(ctx), 0u);
    rcReleaseTarget(ctx);
    EXPECT_EQ(glGetError(ctx), (GLenum)GL_INVALID_OPERATION);
}

// ---- capabilities and simple state ----------------------------------------------------------------

TEST_F(Gl3dContextTest, CapabilitySlotsAndDirtyFlags) {
    // The slot numbers are written out on purpose, to pin the position of each capability in the
    // enable array. key means that the change must rebuild the span key, and setup that it must
    // redo the setup state; the alpha test needs both.
    struct Case { GLenum cap; int slot; bool key; bool setup; } cases[] = {
        {GL_ALPHA_TEST, 1, true, true},   {GL_DEPTH_TEST, 2, true, false},  {GL_STENCIL_TEST, 3, true, false},
        {GL_BLEND, 4, true, false},       {GL_COLOR_LOGIC_OP, 5, true, false}, {GL_FOG, 7, true, false},
        {GL_POLYGON_OFFSET_POINT, 12, true, false}, {GL_POLYGON_OFFSET_LINE, 13, true, false},
        {GL_POLYGON_OFFSET_FILL, 14, true, false}, {GL_SCISSOR_TEST, 15, false, true},
        {GL_CULL_FACE, 16, false, true},  {GL_LIGHTING, 25, false, false}, {GL_NORMALIZE, 26, false, false},
        {GL_COLOR_MATERIAL, 30, false, false}, {GL_LIGHT0, 31, false, false}, {GL_LIGHT0 + 7, 38, false, false},
    };
    for (const Case& c : cases) {
        // Clearing the flags first makes them show the effect of the next call alone. The
        // capability must also be off at this point, because enabling one that is already on
        // raises no flag; the disable at the end of each pass keeps this true.
        p->keyDirty = p->setupDirty = p->lightsDirty = 0;
        glEnable(ctx, c.cap);
        EXPECT_EQ(p->enable[c.slot], 1) << c.slot;
        EXPECT_EQ(p->keyDirty, c.key ? 1 : 0) << c.slot;
        EXPECT_EQ(p->setupDirty, c.setup ? 1 : 0) << c.slot;
        // Slots 31 to 38 are the eight lights. Turning one on marks the lights dirty, while
        // lighting, normalize and colour material (slots 25, 26 and 30) raise none of the three
        // flags.
        EXPECT_EQ(p->lightsDirty, c.slot >= 31 ? 1 : 0) << c.slot;
        p->keyDirty = p->setupDirty = 0;
        glEnable(ctx, c.cap);  // no change: no dirty flag
        EXPECT_EQ(p->keyDirty + p->setupDirty, 0) << c.slot;
        glDisable(ctx, c.cap);
        EXPECT_EQ(p->enable[c.slot], 0) << c.slot;
    }
    // Dither is on from creation, so it is tested by switching it off instead of going through the
    // table.
    glDisable(ctx, GL_DITHER);
    EXPECT_EQ(p->enable[6], 0);
    struct Client { GLenum a; int slot; } clients[] = {
        {GL_VERTEX_ARRAY, 18}, {GL_NORMAL_ARRAY, 19}, {GL_COLOR_ARRAY, 20}, {GL_INDEX_ARRAY, 21},
        {GL_TEXTURE_COORD_ARRAY, 22}, {GL_EDGE_FLAG_ARRAY, 24}};
    for (const Client& c : clients) {
        glEnableClientState(ctx, c.a);
        EXPECT_EQ(p->enable[c.slot], 1);
        glDisableClientState(ctx, c.a);
        EXPECT_EQ(p->enable[c.slot], 0);
    }
    // The hint is stored as an ordinary enable slot: nicest sets it and fastest clears it.
    glHint(ctx, GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    EXPECT_EQ(p->enable[17], 1);
    glHint(ctx, GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);
    EXPECT_EQ(p->enable[17], 0);
    // Smooth is the default, so flat comes first to make both calls real changes.
    glShadeModel(ctx, GL_FLAT);
    EXPECT_EQ(p->enable[9], 0);
    glShadeModel(ctx, GL_SMOOTH);
    EXPECT_EQ(p->enable[9], 1);
    // An error stays pending until it is read, so this single check covers all the calls above.
    EXPECT_EQ(glGetError(ctx), 0u);
}

// The capability is kept twice: per unit in the context, and as an enable slot in the pipeline.
// Enabling it also sets the unit's texture pointer.
TEST_F(Gl3dContextTest, TextureEnablePointsUnitAtBoundObject) {
    p->keyDirty = 0;
    glEnable(ctx, GL_TEXTURE_2D);
    EXPECT_EQ(ctx->texture2DEnabled[0], 1);
    EXPECT_EQ(p->enable[kSlotTexture0], 1);
    // Nothing has been bound, so the unit must point at the default texture's object and not at
    // null.
    EXPECT_EQ(p->units[0].texture, &ctx->defaultSlot->object);
    EXPECT_EQ(p->keyDirty, 1);
    glDisable(ctx, GL_TEXTURE_2D);
    EXPECT_EQ(p->enable[kSlotTexture0], 0);
}

TEST_F(Gl3dContextTest, FrontFaceAndCullBits) {
    // The steps run in order and each one builds on the state left by the one before, starting
    // from counter-clockwise and cull back. The last step returns to the creation state, where
    // 0xDC & 0x78 is 0x58.
    struct Step { std::function<void()> fn; uint32_t bits; } steps[] = {
        // bit 3 = low cull bit (bit 5) XOR front-face bit (bit 4)
        {[&] { glFrontFace(ctx, GL_CW); }, 0x40},              // cull back (2), CW: 0 ^ 0
        {[&] { glCullFace(ctx, GL_FRONT); }, 0x20 | 0x08},     // cull front (1), CW: 1 ^ 0
        {[&] { glFrontFace(ctx, GL_CCW); }, 0x20 | 0x10},      // 1 ^ 1
        {[&] { glCullFace(ctx, GL_FRONT_AND_BACK); }, 0x60 | 0x10},
        {[&] { glCullFace(ctx, GL_BACK); }, 0x40 | 0x10 | 0x08},
    };
    for (auto& s : steps) {
        s.fn();
        // 0x78 covers bits 3 to 6: the derived bit, the front-face bit and the two cull mode bits.
        // Depth write and fog bits are left out.
        EXPECT_EQ(p->flags & 0x78u, s.bits);
        // faceMode keeps its creation value of 1 throughout; these calls change flag bits and not
        // this field.
        EXPECT_EQ(p->faceMode, 1);
    }
}

TEST_F(Gl3dContextTest, DepthAndBlendState) {
    // The eight GL comparison values are consecutive, so the stored code is the offset from
    // GL_NEVER: 0 for never, 1 for less (the default) and 7 for always.
    for (GLenum f = GL_NEVER; f <= GL_ALWAYS; f++) {
        glDepthFunc(ctx, f);
        EXPECT_EQ(p->depthFunc, f - GL_NEVER);
    }
    p->keyDirty = 0;
    glDepthMask(ctx, GL_FALSE);
    EXPECT_EQ(p->flags & kFlagDepthWrite, 0u);
    // Whether depth is written is part of the span key, so a real change has to mark the key
    // dirty.
    EXPECT_EQ(p->keyDirty, 1);
    p->keyDirty = 0;
    glDepthMask(ctx, GL_FALSE);  // unchanged: no dirty flag
    EXPECT_EQ(p->keyDirty, 0);
    glDepthMask(ctx, GL_TRUE);
    EXPECT_NE(p->flags & kFlagDepthWrite, 0u);

    // sc and dc are the stored factor codes. Factors that depend on the side appear where they are
    // allowed: destination colour and alpha saturate as source, source colour as destination. The
    // error table rejects them the other way round.
    struct Blend { GLenum s, d; int sc, dc; } blends[] = {
        {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, 4, 5}, {GL_CONSTANT_ALPHA, GL_CONSTANT_COLOR, 13, 11},
        {GL_SRC_ALPHA_SATURATE, GL_ONE_MINUS_CONSTANT_ALPHA, 10, 14}, {GL_DST_COLOR, GL_SRC_COLOR, 8, 2},
        {GL_ONE, GL_ZERO, 1, 0}};
    for (const Blend& b : blends) {
        glBlendFunc(ctx, b.s, b.d);
        EXPECT_EQ(glGetError(ctx), 0u);
        EXPECT_EQ(p->blendSrc, b.sc);
        EXPECT_EQ(p->blendDst, b.dc);
    }
}

// The target is 208 x 176. GL counts y from the bottom and the stored rectangles count from the
// top, so y0 = 176 - (y + height) and y1 = 176 - y.
TEST_F(Gl3dContextTest, ViewportAndClipRectangles) {
    glViewport(ctx, 0, 0, 5000, 10);
    EXPECT_EQ(p->viewport.x0, 0);
    // The width of 5000 is cut to the limit of 2048 without an error. The clip rectangle is then
    // narrowed further to the target's 208 columns.
    EXPECT_EQ(p->viewport.x1, 2048);
    EXPECT_EQ(p->viewport.y0, 166);
    EXPECT_EQ(p->viewport.y1, 176);
    EXPECT_EQ(p->clipRect.x0, 0);
    EXPECT_EQ(p->clipRect.x1, 208);
    EXPECT_EQ(p->clipRect.y0, 166);
    EXPECT_EQ(p->clipRect.y1, 176);

    glViewport(ctx, 10, 20, 100, 50);
    // Bottom edge 176 - 20 = 156, and top edge 156 - 50 = 106.
    EXPECT_EQ(p->viewport.y1, 156);
    EXPECT_EQ(p->viewport.y0, 106);
    // Centres are in sixteenths of a pixel, and the extra 8 is half a pixel: (10 + 50) x 16 + 8 =
    // 968.
    EXPECT_EQ(p->viewportXform.centerX, (10 + 50) * 16 + 8);
    EXPECT_EQ(p->viewportXform.centerY, (106 + 25) * 16 + 8);
    // Half the width, 50, times 128 gives 6400. The vertical scale is 25 x 128 with a negative
    // sign, because y is flipped between GL and the target.
    EXPECT_EQ(p->viewportXform.scaleX, 6400);
    EXPECT_EQ(p->viewportXform.scaleY, -3200);

    // A viewport entirely outside the target empties the clip rectangle, also when its
    // edges lie beyond the 32-bit range (they saturate instead of wrapping around).
    struct Outside { int32_t x, y, w, h; } outside[] = {
        {300, 0, 10, 10}, {INT_MAX - 10, 0, 100, 10}, {0, INT_MIN + 5, 10, 2048}, {0, -INT_MAX, 10, 10}};
    // The first row lies to the right of the target. In the second, x + w passes INT_MAX; in the
    // last two, 176 - y does.
    for (const Outside& o : outside) {
        glViewport(ctx, o.x, o.y, o.w, o.h);
        EXPECT_EQ(glGetError(ctx), 0u);
        // Wrapped arithmetic would leave the edges in reverse order, so ordered edges are checked
        // as well as the empty clip.
        EXPECT_LE(p->viewport.x0, p->viewport.x1) << o.x << "," << o.y;
        EXPECT_LE(p->viewport.y0, p->viewport.y1) << o.x << "," << o.y;
        // The OR of the four edges is 0 when each of them is 0, so an empty clip is stored as all
        // zeros and not as some other empty rectangle.
        EXPECT_EQ(p->clipRect.x0 | p->clipRect.x1 | p->clipRect.y0 | p->clipRect.y1, 0) << o.x << "," << o.y;
    }

    // Scissor test: the clear rectangle becomes the scissor box.
    glViewport(ctx, 0, 0, 208, 176);
    // The fields are in the order x0, x1, y0, y1, counted from the top. Writing them directly
    // recomputes nothing; the enable below does that.
    p->scissor = PixelRect{5, 50, 6, 60};
    glEnable(ctx, GL_SCISSOR_TEST);
    EXPECT_EQ(p->clearRect.x0, 5);
    EXPECT_EQ(p->clipRect.y1, 60);
    glDisable(ctx, GL_SCISSOR_TEST);
    // Turning the scissor test off must widen the clear rectangle to the whole target again,
    // although the scissor box still holds its values.
    EXPECT_EQ(p->clearRect.x1, 208);

    // A new target size resets viewport and scissor box.
    rcSetTargetSize(ctx, 64, 32);
    EXPECT_EQ(p->viewport.x1, 64);
    EXPECT_EQ(p->viewport.y1, 32);
    // The box was 5 to 50 before this call, so 64 shows that it was replaced and not clamped.
    EXPECT_EQ(p->scissor.x1, 64);
    EXPECT_EQ(p->targetHeight, 32);
    rcReleaseTarget(ctx);
    // Release empties the rectangles too, so a later draw or clear finds no pixels to touch.
    EXPECT_EQ(p->viewport.x1, 0);
    EXPECT_EQ(ctx->targetSet, 0u);
    EXPECT_EQ(p->clipRect.x1, 0);
}

// The four entries of shift and bits are red, green, blue and alpha. channelMask has 1 for red, 2
// for green, 4 for blue and 8 for alpha. A missing channel has 0 bits and shift 0. For example,
// 5_6_5 RGB puts red at bit 11, green at 5 and blue at 0 with mask 7, and the REV form swaps the
// ends.
TEST_F(Gl3dContextTest, AttachColourFormats) {
    // An array of 32-bit elements is aligned well enough for each colour and depth type used
    // below.
    static uint32_t buf[16];
    struct Case {
        GLenum type, format;
        uint8_t shift[4], bits[4], mask, bytes;
    } cases[] = {
        {GL_UNSIGNED_INT_8_8_8_8_REV, GL_BGR, {16, 8, 0, 0}, {8, 8, 8, 0}, 7, 4},
        {GL_UNSIGNED_INT_8_8_8_8_REV, GL_BGRA, {16, 8, 0, 24}, {8, 8, 8, 8}, 15, 4},
        {GL_UNSIGNED_INT_8_8_8_8_REV, GL_RGBA, {0, 8, 16, 24}, {8, 8, 8, 8}, 15, 4},
        {GL_UNSIGNED_INT_8_8_8_8, GL_RGBA, {24, 16, 8, 0}, {8, 8, 8, 8}, 15, 4},
        {GL_UNSIGNED_INT_8_8_8_8, GL_RGB, {24, 16, 8, 0}, {8, 8, 8, 0}, 7, 4},
        {GL_UNSIGNED_SHORT_5_6_5, GL_RGB, {11, 5, 0, 0}, {5, 6, 5, 0}, 7, 2},
        {GL_UNSIGNED_SHORT_5_6_5_REV, GL_RGB, {0, 5, 11, 0}, {5, 6, 5, 0}, 7, 2},
        {GL_UNSIGNED_SHORT_4_4_4_4, GL_BGRA, {4, 8, 12, 0}, {4, 4, 4, 4}, 15, 2},
        {GL_UNSIGNED_SHORT_1_5_5_5_REV, GL_BGRA, {10, 5, 0, 15}, {5, 5, 5, 1}, 15, 2},
        {GL_UNSIGNED_SHORT_5_5_5_1, GL_RGBA, {11, 6, 1, 0}, {5, 5, 5, 1}, 15, 2},
        {GL_UNSIGNED_BYTE_3_3_2, GL_RGB, {5, 2, 0, 0}, {3, 3, 2, 0}, 7, 1},
        {GL_UNSIGNED_BYTE_2_3_3_REV, GL_RGB, {0, 3, 6, 0}, {3, 3, 2, 0}, 7, 1},
        {GL_UNSIGNED_INT_2_10_10_10_REV, GL_RGBA, {0, 10, 20, 30}, {10, 10, 10, 2}, 15, 4},
        {GL_UNSIGNED_INT_10_10_10_2, GL_BGR, {2, 12, 22, 0}, {10, 10, 10, 0}, 7, 4},
        {GL_UNSIGNED_BYTE, GL_GREEN, {0, 0, 0, 0}, {0, 8, 0, 0}, 2, 1},
        {GL_UNSIGNED_BYTE, GL_ALPHA, {0, 0, 0, 0}, {0, 0, 0, 8}, 8, 1},
    };
    for (const Case& c : cases) {
        p->keyDirty = 0;
        rcAttachBuffer(ctx, GL_COLOR_BUFFER_BIT, c.type, c.format, buf, 64);
        EXPECT_EQ(glGetError(ctx), 0u) << std::hex << c.type;
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(p->colorFormat.shift[i], c.shift[i]) << std::hex << c.type << " " << c.format << " ch " << i;
            EXPECT_EQ(p->colorFormat.bits[i], c.bits[i]) << std::hex << c.type << " " << c.format << " ch " << i;
        }
        EXPECT_EQ(p->colorFormat.channelMask, c.mask);
        EXPECT_EQ(p->colorFormat.bytesPerPixel, c.bytes);
        EXPECT_EQ(p->colorBuffer.base, buf);
        EXPECT_EQ(p->colorBuffer.stride, 64);
        // The pixel layout is built into the span routine, so attaching a colour buffer marks the
        // key dirty.
        EXPECT_EQ(p->keyDirty, 1);
    }
    struct Depth { GLenum type; uint8_t bytes; } depths[] = {
        {GL_UNSIGNED_BYTE, 1}, {GL_UNSIGNED_SHORT, 2}, {GL_UNSIGNED_INT, 4}};
    // The compiled routine depends on the depth element size and on whether a depth or
    // stencil buffer exists, so these attachments also rebuild the span key.
    for (const Depth& d : depths) {
        p->keyDirty = 0;
        // 0x1234 is no valid format. It is accepted because depth attachments do not look at the
        // format argument.
        rcAttachBuffer(ctx, GL_DEPTH_BUFFER_BIT, d.type, 0x1234, buf, 32);
        EXPECT_EQ(glGetError(ctx), 0u);
        EXPECT_EQ(p->depthBytes, d.bytes);
        EXPECT_EQ(p->keyDirty, 1) << d.bytes;
    }
    p->keyDirty = 0;
    // The odd address is deliberate: stencil elements are single bytes and have no alignment to
    // keep.
    rcAttachBuffer(ctx, GL_STENCIL_BUFFER_BIT, GL_UNSIGNED_BYTE, 0, (uint8_t*)buf + 1, 16);
    EXPECT_EQ(glGetError(ctx), 0u);
    EXPECT_EQ(p->stencilBytes, 1);
    EXPECT_EQ(p->keyDirty, 1);
}

// ---- clear ------------------------------------------------------------------------------------

class Gl3dClearTest : public Gl3dContextTest {
protected:
    // The base SetUp has to run first, because it provides the ctx used here. The small 4 x 3
    // target lets the tests check pixels one by one.
    void SetUp() override {
        Gl3dContextTest::SetUp();
        rcSetTargetSize(ctx, 4, 3);
    }
};

TEST_F(Gl3dClearTest, ColourDepthStencilElementSizes) {
    // Rows of 6 elements for a 4-pixel target: the padding must survive.
    uint32_t c32[18];
    uint16_t c16[18], d16[18];
    uint8_t c8[18], d8[18], s8[18];
    uint32_t d32[18];
    // A fill of 0x11 differs from the cleared values used below, so both missed pixels and
    // overwritten padding show up.
    std::memset(c32, 0x11, sizeof(c32));
    std::memset(c16, 0x11, sizeof(c16));
    std::memset(d16, 0x11, sizeof(d16));
    std::memset(c8, 0x11, sizeof(c8));
    std::memset(d8, 0x11, sizeof(d8));
    std::memset(s8, 0x11, sizeof(s8));
    std::memset(d32, 0x11, sizeof(d32));
    p->clearColor = 0x80FF4020;  // red 0x20, green 0x40, blue 0xFF, alpha 0x80
    p->clearStencil = 0x5A;

    // Strides are in bytes: 24 is 6 elements of 4 bytes, and the depth and stencil strides below
    // are 6 x 2 and 6 x 1.
    rcAttachBuffer(ctx, GL_COLOR_BUFFER_BIT, GL_UNSIGNED_INT_8_8_8_8_REV, GL_BGRA, c32, 24);
    rcAttachBuffer(ctx, GL_DEPTH_BUFFER_BIT, GL_UNSIGNED_SHORT, 0, d16, 12);
    rcAttachBuffer(ctx, GL_STENCIL_BUFFER_BIT, GL_UNSIGNED_BYTE, 0, s8, 6);
    glClear(ctx, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 6; x++) {
            bool in = x < 4;
            // In BGRA 8_8_8_8_REV the element is alpha, red, green, blue from the top byte down,
            // so the colour becomes 0x80, 0x20, 0x40, 0xFF.
            EXPECT_EQ(c32[y * 6 + x], in ? 0x802040FFu : 0x11111111u);
            EXPECT_EQ(d16[y * 6 + x], in ? 0xFFFF : 0x1111);
            EXPECT_EQ(s8[y * 6 + x], in ? 0x5A : 0x11);
        }

    rcAttachBuffer(ctx, GL_COLOR_BUFFER_BIT, GL_UNSIGNED_SHORT_5_6_5, GL_RGB, c16, 8);  // tightly packed
    rcAttachBuffer(ctx, GL_DEPTH_BUFFER_BIT, GL_UNSIGNED_BYTE, 0, d8, 4);
    glClear(ctx, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // With a stride equal to the row width, the 3 rows of 4 pixels are 12 consecutive elements.
    // Element 12 is the first one past the target and must keep its fill.
    for (int i = 0; i < 12; i++) {
        // Each channel keeps its top bits: red 4 << 11, green 16 << 5 and blue 31 make 0x221F.
        EXPECT_EQ(c16[i], (0x20 >> 3) << 11 | (0x40 >> 2) << 5 | (0xFF >> 3));
        EXPECT_EQ(d8[i], 0xFF);
    }
    EXPECT_EQ(c16[12], 0x1111);
    EXPECT_EQ(d8[12], 0x11);

    rcAttachBuffer(ctx, GL_COLOR_BUFFER_BIT, GL_UNSIGNED_BYTE, GL_BLUE, c8, 4);
    rcAttachBuffer(ctx, GL_DEPTH_BUFFER_BIT, GL_UNSIGNED_INT, 0, d32, 16);
    glClear(ctx, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // A one-channel buffer takes its own channel from the clear colour, here blue, which is 0xFF.
    EXPECT_EQ(c8[0], 0xFF);
    EXPECT_EQ(c8[11], 0xFF);
    EXPECT_EQ(c8[12], 0x11);
    EXPECT_EQ(d32[11], 0xFFFFFFFFu);
    EXPECT_EQ(d32[12], 0x11111111u);
}

// Each step changes one mask or switch and checks a buffer element that would differ if it were
// ignored. Buffers are filled again where a previous clear has destroyed the pattern.
TEST_F(Gl3dClearTest, MasksAndSwitches) {
    uint32_t c32[12];
    uint16_t d16[12];
    uint8_t s8[12];
    std::memset(c32, 0x11, sizeof(c32));
    std::memset(d16, 0x22, sizeof(d16));
    std::memset(s8, 0xF0, sizeof(s8));
    rcAttachBuffer(ctx, GL_COLOR_BUFFER_BIT, GL_UNSIGNED_INT_8_8_8_8_REV, GL_BGR, c32, 16);
    rcAttachBuffer(ctx, GL_DEPTH_BUFFER_BIT, GL_UNSIGNED_SHORT, 0, d16, 8);
    rcAttachBuffer(ctx, GL_STENCIL_BUFFER_BIT, GL_UNSIGNED_BYTE, 0, s8, 4);

    // Bits outside the three buffers: nothing is cleared.
    glClear(ctx, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | 0x0001);
    EXPECT_EQ(glGetError(ctx), (GLenum)GL_INVALID_VALUE);
    // The invalid bit rejects the whole call, so the valid colour and depth bits have no effect
    // either.
    EXPECT_EQ(c32[0], 0x11111111u);
    EXPECT_EQ(d16[0], 0x2222);

    // Depth mask off leaves the depth buffer untouched.
    glDepthMask(ctx, GL_FALSE);
    glClear(ctx, GL_DEPTH_BUFFER_BIT);
    EXPECT_EQ(d16[5], 0x2222);
    glDepthMask(ctx, GL_TRUE);

    // With no alpha channel in the buffer, a disabled alpha does not force the masked path:
    // the whole element is stored. With red disabled, the red field and the unused byte
    // keep their old bits.
    p->clearColor = 0x00FFFFFF;
    // Red, green and blue are writable and alpha is not, which for this BGR layout means that each
    // stored channel is enabled.
    p->colorWriteMask = 0x7;
    glClear(ctx, GL_COLOR_BUFFER_BIT);
    // The top byte changed from 0x11 to 0: storing whole elements also overwrites the unused byte.
    EXPECT_EQ(c32[0], 0x00FFFFFFu);
    // Filled again because the clear above left 0xFF in red, which would hide whether the old red
    // bits are kept.
    std::memset(c32, 0x11, sizeof(c32));
    p->colorWriteMask = 0x6;  // green and blue only
    glClear(ctx, GL_COLOR_BUFFER_BIT);
    // From the top: unused byte 0x11 and red 0x11 are kept, green and blue are 0xFF.
    EXPECT_EQ(c32[3], 0x1111FFFFu);

    // Stencil write mask 0x0F; a zero write mask clears nothing.
    p->clearStencil = 0xFF;
    p->stencilWriteMask = 0x0F;
    glClear(ctx, GL_STENCIL_BUFFER_BIT);
    // The kept high half of 0xF0 and the written low half of 0xFF combine to 0xFF: (0xF0 & ~0x0F)
    // | (0xFF & 0x0F).
    EXPECT_EQ(s8[7], 0xFF);
    std::memset(s8, 0xF0, sizeof(s8));
    p->stencilWriteMask = 0;
    glClear(ctx, GL_STENCIL_BUFFER_BIT);
    EXPECT_EQ(s8[7], 0xF0);

    // Scissored clear covers the box only.
    p->stencilWriteMask = 0xFF;
    // The upper bounds are exclusive, so this box is columns 1 and 2 of row 1. The buffer still
    // holds 0xF0 everywhere, as the clear with a zero mask changed nothing.
    p->scissor = PixelRect{1, 3, 1, 2};
    glEnable(ctx, GL_SCISSOR_TEST);
    glClear(ctx, GL_STENCIL_BUFFER_BIT);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(s8[y * 4 + x], (y == 1 && (x == 1 || x == 2)) ? 0xFF : 0xF0) << x << "," << y;
}

// ---- fog, arrays, queries --------------------------------------------------------------------------

TEST_F(Gl3dContextTest, FogParameters) {
    // The mode can arrive as an integer, a float or a float array, and is stored as 0 for linear,
    // 1 for exp and 2 for exp2. 9729, 2048 and 2049 are the values of GL_LINEAR, GL_EXP and
    // GL_EXP2; floats hold them exactly.
    struct Mode { std::function<void()> fn; uint32_t mode; } modes[] = {
        {[&] { glFogi(ctx, GL_FOG_MODE, GL_LINEAR); }, 0}, {[&] { glFogi(ctx, GL_FOG_MODE, GL_EXP2); }, 2},
        {[&] { glFogf(ctx, GL_FOG_MODE, 9729.0f); }, 0},  {[&] { glFogf(ctx, GL_FOG_MODE, 2048.0f); }, 1},
        {[&] { float v = 2049.0f; glFogfv(ctx, GL_FOG_MODE, &v); }, 2}};
    for (auto& m : modes) {
        m.fn();
        EXPECT_EQ(glGetError(ctx), 0u);
        EXPECT_EQ((p->flags & kFlagFogMask) >> kFlagFogShift, m.mode);
    }
    glFogf(ctx, GL_FOG_START, 5.0f);
    glFogf(ctx, GL_FOG_END, 5.0f);
    // The scale is 1 / (end - start). With both at 5 that would divide by zero, so 0 is stored
    // instead.
    EXPECT_TRUE(sf_equal(p->fogScale, kSfZero));
    glFogi(ctx, GL_FOG_END, 9);
    // The second argument is the number of fraction bits: 1 with 2 of them is 0.25, the same as 1
    // / 4.
    EXPECT_TRUE(sf_equal(p->fogScale, sf_from_fixed(1, 2)));  // 1 / (9 - 5)
    glFogf(ctx, GL_FOG_DENSITY, 0.5f);
    EXPECT_TRUE(sf_equal(p->fogDensity, sf_from_fixed(1, 1)));
    p->keyDirty = 0;
    glFogf(ctx, GL_FOG_START, 1.0f);
    // The fog distances are read as data by the routine and do not select a different one, so the
    // key stays valid. The fog colour below does mark it dirty.
    EXPECT_EQ(p->keyDirty, 0);
    const float color[4] = {1.0f, 0.5f, -2.0f, 7.0f};
    glFogfv(ctx, GL_FOG_COLOR, color);
    // The bytes from the top are alpha, blue, green, red. The out-of-range inputs -2 and 7 are
    // clamped to 0 and 1 before packing.
    EXPECT_EQ(p->fogColor, 0xFF007FFFu);  // 255, 127 (0.5 x 255 rounded down), 0, 255
    EXPECT_EQ(p->keyDirty, 1);
    // A null array is ignored without recording an error.
    glFogfv(ctx, GL_FOG_COLOR, nullptr);
    EXPECT_EQ(glGetError(ctx), 0u);
}

// A stride of 0 means tightly packed and is stored resolved as size times element width, such as 3
// floats = 12 bytes; a given stride such as 20 is kept. The type code is the GL type minus
// GL_BYTE, so byte is 0 and float is 6. Vertex, colour and texture coordinate arrays use slots 0,
// 2 and 4.
TEST_F(Gl3dContextTest, VertexArrays) {
    static const float data[8] = {};
    struct Case { std::function<void()> fn; int slot; int32_t stride; uint8_t size, type; } cases[] = {
        {[&] { glVertexPointer(ctx, 3, GL_FLOAT, 0, data); }, 0, 12, 3, 6},
        {[&] { glVertexPointer(ctx, 2, GL_SHORT, 20, data); }, 0, 20, 2, 2},
        {[&] { glColorPointer(ctx, 3, GL_UNSIGNED_BYTE, 0, data); }, 2, 3, 3, 1},
        {[&] { glColorPointer(ctx, 4, GL_UNSIGNED_INT, 0, data); }, 2, 16, 4, 5},
        {[&] { glTexCoordPointer(ctx, 2, GL_BYTE, 0, data); }, 4, 2, 2, 0},
        {[&] { glTexCoordPointer(ctx, 1, GL_INT, 0, data); }, 4, 4, 1, 4},
    };
    for (auto& c : cases) {
        p->keyDirty = p->setupDirty = 0;
        c.fn();
        EXPECT_EQ(glGetError(ctx), 0u);
        const VertexArray& a = p->arrays[c.slot];
        EXPECT_EQ(a.stride, c.stride);
        EXPECT_EQ(a.size, c.size);
        EXPECT_EQ(a.type, c.type);
        EXPECT_EQ(a.pointer, data);
        // Array pointers are read at draw time, so changing them marks neither the key nor the
        // setup dirty.
        EXPECT_EQ(p->keyDirty + p->setupDirty, 0);
    }
}

// Walks through the conditions that stop a draw early. Counter 2 is the probe: it goes up when a
// draw gets as far as preparing the matrices, so an unchanged value means that the draw was
// stopped before that.
TEST_F(Gl3dContextTest, DrawTimeChecks) {
    static const float verts[9] = {};
    static const uint16_t idx[3] = {0, 1, 2};
    int32_t prep = rcCounters[2];
    // Vertex array off: matrices are copied but not prepared.
    glDrawElements(ctx, GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, idx);
    EXPECT_EQ(ctx->stacks[0]->dirty, 0);
    EXPECT_NE(p->flags & kFlagMatrixChanged, 0u);
    // The flags hold the kind of primitive and not the GL mode: triangles give 3 and a line strip
    // gives 2. The field is written even though this draw goes no further.
    EXPECT_EQ((p->flags & kFlagPrimMask) >> kFlagPrimShift, 3u);
    EXPECT_EQ(rcCounters[2], prep);
    glEnableClientState(ctx, GL_VERTEX_ARRAY);
    glDrawElements(ctx, GL_LINE_STRIP, 3, GL_UNSIGNED_SHORT, idx);  // null pointer
    EXPECT_EQ((p->flags & kFlagPrimMask) >> kFlagPrimShift, 2u);
    // An enabled array with a null pointer stops the draw before any vertex is read, and records
    // no error.
    EXPECT_EQ(rcCounters[2], prep);
    glVertexPointer(ctx, 3, GL_FLOAT, 0, verts);
    // Culling both faces stops triangles but not points.
    glEnable(ctx, GL_CULL_FACE);
    glCullFace(ctx, GL_FRONT_AND_BACK);
    glDrawElements(ctx, GL_TRIANGLE_FAN, 3, GL_UNSIGNED_SHORT, idx);
    EXPECT_EQ(rcCounters[2], prep);
    glDrawElements(ctx, GL_POINTS, 3, GL_UNSIGNED_SHORT, idx);
    // The first draw that passes all the checks. It also finishes the pending setup work, as the
    // next line shows.
    EXPECT_EQ(rcCounters[2], prep + 1);
    EXPECT_EQ(p->setupDirty, 0);
    EXPECT_EQ(p->flags & kFlagNothingDrawable, 0u);
    // Empty clip rectangle: nothing drawable.
    glTranslatef(ctx, 1, 0, 0);
    // A zero-sized viewport is valid and gives an empty clip rectangle. The translate before it
    // leaves new matrix work waiting, so the unchanged counter is due to the clip and not to
    // having nothing to prepare.
    glViewport(ctx, 0, 0, 0, 0);
    glDrawElements(ctx, GL_POINTS, 3, GL_UNSIGNED_SHORT, idx);
    EXPECT_NE(p->flags & kFlagNothingDrawable, 0u);
    EXPECT_EQ(rcCounters[2], prep + 1);
    glViewport(ctx, 0, 0, 208, 176);
    glDrawElements(ctx, GL_POINTS, 3, GL_UNSIGNED_SHORT, idx);
    // There was no new translate, so the work held back by the empty clip was still pending and is
    // done by this draw.
    EXPECT_EQ(rcCounters[2], prep + 2);
    // Alpha test with the never function (no operation sets it; state written directly).
    p->alphaFunc = 0;
    glEnable(ctx, GL_ALPHA_TEST);
    // New matrix work again, so that an unchanged counter shows the draw was stopped by the alpha
    // test.
    glTranslatef(ctx, 1, 0, 0);
    glDrawElements(ctx, GL_POINTS, 3, GL_UNSIGNED_SHORT, idx);
    EXPECT_EQ(rcCounters[2], prep + 2);
    // Each draw stopped in this test ended silently: having nothing to draw is not an error.
    EXPECT_EQ(glGetError(ctx), 0u);
}

// The counters are global and other tests raise them, so the check is relative to the value read
// first: +5 - 2 = +3. Index 41 is the last one in the table, which makes 42 and -1 the nearest
// indices outside it.
TEST(Gl3dStatistics, CountAddsToTheCounter) {
    int32_t before = rcCounters[41];
    rcCount(41, 5);
    rcCount(41, -2);
    rcCount(42, 1);  // outside the table: ignored
    rcCount(-1, 1);
    EXPECT_EQ(rcCounters[41], before + 3);
}

}  // namespace

}  // namespace gl3d
