#include "tests/gl3d_draw/draw_fixture.h"

#include <cstring>

#include "gl3d/span_key_build.h"
#include "tests/spancc/support/span_model.h"

using namespace spancc;

namespace gl3d {

std::vector<int> g_coverage;
uint32_t g_lastParams[SPAN_PARAMS_WORDS];
int g_spanCalls = 0;

namespace {

// A routine receives only the frame, so test_compile leaves the key here for model_routine; the
// latest compilation decides what the model draws.
SpanKey g_key;
SpanSource g_source = SpanSource::Model;

void model_routine(void* frame) {
    const uint32_t* P = reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(frame) + SPAN_FRAME_HEADER_SIZE);
    std::memcpy(g_lastParams, P, sizeof(g_lastParams));
    g_spanCalls++;
    span_model_run(g_key, P);
}

void coverage_routine(void* frame) {
    const uint32_t* P = reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(frame) + SPAN_FRAME_HEADER_SIZE);
    std::memcpy(g_lastParams, P, sizeof(g_lastParams));
    g_spanCalls++;
    // The list address is carried in one 32-bit parameter word, so the list must lie in the low 4
    // GB of the address space.
    const uint32_t* list = reinterpret_cast<const uint32_t*>((uintptr_t)P[SP_SPAN_LIST]);
    for (uint32_t j = 0; j < P[SP_SPAN_COUNT]; j++) {
        int y = (int)P[SP_FIRST_Y] + (int)j;
        // Each entry packs the start in the low half and the length in the high half: 0x00050003
        // covers x = 3 to 7. A length of 0 covers nothing but still uses up its row.
        int x = (int)(list[j] & 0xFFFF), n = (int)(list[j] >> 16);
        for (int i = 0; i < n; i++) {
            // A span outside the buffer is a fault the test must see, not a crash.
            if (y < 0 || y >= kH || x + i < 0 || x + i >= kW) {
                ADD_FAILURE() << "span pixel outside the target at " << x + i << ", " << y;
                continue;
            }
            g_coverage[(size_t)y * kW + x + i]++;
        }
    }
}

// Stands in for the span compiler: builds the key as the driver does and reports the
// interpolants the reference model reads for it.
void test_compile(PipelineState* p) {
    std::memset(&g_key, 0, sizeof(g_key));
    span_key_build(p, &g_key);
    uint32_t mask = 0x3C;
    if (g_key.b[SK_DEPTH_TEST]) mask |= 1u << SI_DEPTH;
    if (g_key.b[SK_FOG]) mask |= 1u << SI_FOG;
    // Each active texture unit adds two neighbouring interpolants, unit 1 starting two slots after
    // unit 0.
    for (int u = 0; u < 2; u++)
        if (g_key.b[span_key_unit(u, SKU_ACTIVE)]) mask |= 3u << (SI_S0 + 2 * u);
    p->activeSlotMask = mask;
    // Reset first, because the count doubles as the write index of the loop.
    p->activeSlotCount = 0;
    for (int k = 0; k < 10; k++)
        if (mask & (1u << k)) p->activeSlots[p->activeSlotCount++] = (uint8_t)k;
    p->spanFunction = g_source == SpanSource::Model ? model_routine : coverage_routine;
}

}  // namespace

const char* span_source_name(SpanSource s) {
    return s == SpanSource::Model ? "Model" : s == SpanSource::Coverage ? "Coverage" : "Compiled";
}

void draw_use_source(RenderContext* ctx, SpanSource s) {
    g_source = s;
    // Compiled routines are the library's own path: no stand-in installed.
    raster_set_span_compiler(s == SpanSource::Compiled ? nullptr : test_compile);
    // Without this the next draw could keep the routine chosen under the previous source.
    ctx->pipeline->keyDirty = 1;
}

void DrawTest::SetUp() {
    ctx = rcCreateContext(nullptr);
    ASSERT_NE(ctx, nullptr);
    p = ctx->pipeline;
    color.assign((size_t)kW * kH, 0);
    depth.assign((size_t)kW * kH, 0xFFFF);
    rcSetTargetSize(ctx, kW, kH);
    rcAttachBuffer(ctx, GL_COLOR_BUFFER_BIT, GL_UNSIGNED_INT_8_8_8_8_REV, GL_BGR, color.data(), kW * 4);
    rcAttachBuffer(ctx, GL_DEPTH_BUFFER_BIT, GL_UNSIGNED_SHORT, 0, depth.data(), kW * 2);
    glViewport(ctx, 0, 0, kW, kH);
    ASSERT_EQ(glGetError(ctx), 0u);
    draw_use_source(ctx, SpanSource::Compiled);
    // Sizes the counters as well as zeroing them; coverage_routine indexes them without checking
    // their size.
    clear_coverage();
    g_spanCalls = 0;
}

void DrawTest::TearDown() {
    raster_set_span_compiler(nullptr);
    rcDestroyContext(ctx);
}

TriangleWorkspace* DrawTest::open_workspace() {
    mat_prepare_draw(p);
    // The old primitive bits are cleared before the new value is ORed in, otherwise the two would
    // mix.
    p->flags = (p->flags & ~kFlagPrimMask) | (3u << kFlagPrimShift);
    raster_prepare(p);
    return raster_workspace(p);
}

// Prepares nothing itself, so the workspace must have been opened before. Positions carry 12
// fraction bits: pixel 10 is 40960.
void DrawTest::draw_screen_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    TriangleWorkspace* ws = raster_workspace(p);
    const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    for (int i = 0; i < 3; i++) {
        VertexRecord& v = ws->vtx[i];
        std::memset(&v, 0, sizeof(v));
        v.screenX = xs[i];
        v.screenY = ys[i];
        // Marks every stage as done, so that the values placed here are used and not recomputed
        // from the zeroed record.
        v.flags = kVtxTransformed | kVtxProjected | kVtxFogTexDone | kVtxColorDone;
        v.colorFront = v.colorBack = 0xFFFFFFFFu;
    }
    int32_t area = screen_area(&ws->vtx[0], &ws->vtx[1], &ws->vtx[2]);
    // A degenerate triangle is dropped here; otherwise the sign of the area, which tells the
    // winding, survives the cast below.
    if (area == 0) return;
    uint32_t entry[4] = {0x700, (uint32_t)area, 0x020100, 0x020100};
    draw_triangle(p, entry, 2, 8);
}

}  // namespace gl3d
