// Shared fixture of the drawing tests: a 208 x 176 context with a 32-bit colour buffer
// (blue in the low byte, as the demo attaches it) and a 16-bit depth buffer, drawing through
// the library's own compiled span routines. Tests may install one of two stand-ins for the
// span compiler instead: the reference span model, which takes the same frame as a compiled
// routine, and a coverage counter that records how often each pixel is named by a span list.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gl3d/context.h"
#include "gl3d/raster.h"
#include "spancc/span_frame.h"
#include "spancc/span_key.h"

namespace gl3d {

constexpr int kW = 208, kH = 176;

enum class SpanSource { Model, Coverage, Compiled };

// Installs the routine source for the following draws (and marks the state dirty).
// Compiled routines come from the library's default path, the span compile driver with the
// context's own code cache.
void draw_use_source(RenderContext* ctx, SpanSource s);
const char* span_source_name(SpanSource s);

// Coverage counts per pixel, filled by the coverage routine.
extern std::vector<int> g_coverage;
// SpanParams words of the last call of either stand-in routine.
extern uint32_t g_lastParams[spancc::SPAN_PARAMS_WORDS];
extern int g_spanCalls;

class DrawTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Colour of pixel (x, y) as 0xRRGGBB.
    uint32_t pixel(int x, int y) const { return color[(size_t)y * kW + x] & 0xFFFFFF; }
    int coverage(int x, int y) const { return g_coverage[(size_t)y * kW + x]; }
    void clear_coverage() { g_coverage.assign((size_t)kW * kH, 0); }
    // Opens the workspace and resets the cache as a draw does, for tests that place
    // vertex records directly.
    TriangleWorkspace* open_workspace();
    // Draws one triangle from three 20.12 screen positions through draw_triangle.
    void draw_screen_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    int counter(int id) const { return rcCounters[id]; }

    RenderContext* ctx = nullptr;
    PipelineState* p = nullptr;
    std::vector<uint32_t> color;
    std::vector<uint16_t> depth;
};

}  // namespace gl3d
