// The compile driver on a real context: results in the pipeline state, statistics and cache
// hits, for states it serves and states it refuses.
#include <gtest/gtest.h>

#include <vector>

#include "gl3d/context.h"
#include "gl3d/gl3d.h"
#include "gl3d/pipeline_state.h"
#include "gl3d/span_compile.h"
#include "gl3d/stats.h"

namespace gl3d {

namespace {

const GLenum kRev = 0x8367, kBgr = 0x80E0;   // GL_UNSIGNED_INT_8_8_8_8_REV, GL_BGR

// Each expectation compares a counter with its value before the first compile, because rcCounters
// is not part of the context and may already hold counts from earlier tests.
TEST(SpanBackDriver, DefaultStateCompilesOnceAndThenHits) {
  RenderContext* ctx = rcCreateContext(nullptr);
  ASSERT_NE(ctx, nullptr);
  std::vector<uint32_t> color(16 * 16);
  rcSetTargetSize(ctx, 16, 16);
  rcAttachBuffer(ctx, GL_COLOR_BUFFER_BIT, kRev, kBgr, color.data(), 64);
  ASSERT_EQ(0u, glGetError(ctx));
  PipelineState* p = ctx->pipeline;
  int32_t calls = rcCounters[38], compiles = rcCounters[39];
  span_compile(p);
  ASSERT_NE(nullptr, p->spanFunction);
  // Red, green and blue: the buffer has no alpha bits and nothing else reads alpha.
  EXPECT_EQ(0x1Cu, p->activeSlotMask);
  EXPECT_EQ(3, p->activeSlotCount);
  // 0x1C is binary 11100, so bits 2, 3 and 4 are set and the list must hold 2, 3, 4 in that order.
  for (int i = 0; i < 3; i++) EXPECT_EQ(2 + i, p->activeSlots[i]);
  void* first = (void*)p->spanFunction;
  span_compile(p);
  EXPECT_EQ(first, (void*)p->spanFunction);
  EXPECT_EQ(calls + 2, rcCounters[38]);
  EXPECT_EQ(compiles + 1, rcCounters[39]);
  // A field the key ignores (the alpha function with the test off) hits the same routine.
  p->alphaFunc = 3;
  span_compile(p);
  EXPECT_EQ(compiles + 1, rcCounters[39]);
  rcDestroyContext(ctx);
}

const GLenum kBgra = 0x80E1, kRev8 = 0x8367, kRev10 = 0x8368;   // GL_BGRA, 8_8_8_8_REV, 2_10_10_10_REV

// Every case gets a fresh context and compiles twice: once in the default state, then again after
// its change. The counters are read between the two, so the expected numbers describe the second
// call alone; the unchanged case therefore expects 0 compilations.
TEST(SpanCompileDriver, ServedAndRefusedStates) {
  struct Case {
    const char* name;
    int32_t codeSize;
    void (*change)(RenderContext*, std::vector<uint32_t>*);
    bool served;
    int compiles;       // change of the compilation counter, -1: not checked
    uint32_t mustRead;  // interpolants the routine must read
  };
  // Static because the lambdas convert to plain function pointers and so cannot capture a local.
  static std::vector<uint16_t> depth(16 * 16);
  const Case cases[] = {
      {"default 32-bit colour", 0, [](RenderContext*, std::vector<uint32_t>*) {}, true, 0, 0x3C},
      {"flat shading", 0, [](RenderContext* c, std::vector<uint32_t>*) { c->pipeline->enable[kSlotSmooth] = 0; },
       true, 1, 0},
      {"depth test", 0,
       [](RenderContext* c, std::vector<uint32_t>*) {
         // The stride is 16 pixels of 2 bytes. The depth test adds bit 0 to the colour slots 0x3C,
         // giving 0x3D; fog adds bit 1 instead, giving 0x3E.
         rcAttachBuffer(c, GL_DEPTH_BUFFER_BIT, GL_UNSIGNED_SHORT, 0, depth.data(), 32);
         glEnable(c, GL_DEPTH_TEST);
       },
       true, 1, 0x3D},
      {"fog", 0, [](RenderContext* c, std::vector<uint32_t>*) { glEnable(c, GL_FOG); }, true, 1, 0x3E},
      {"10-bit colour channels",
       0, [](RenderContext* c, std::vector<uint32_t>* px) { rcAttachBuffer(c, GL_COLOR_BUFFER_BIT, kRev10, kBgra, px->data(), 64); },
       false, 0, 0},
      {"scratch area too small", 0,
       [](RenderContext* c, std::vector<uint32_t>*) {
         c->pipeline->workOffset = c->pipeline->workSize - 64;
         // Flat shading changes the key, so the lookup cannot simply hit the routine compiled for
         // the default state and has to go through the compiler with 64 bytes left.
         c->pipeline->enable[kSlotSmooth] = 0;
       },
       false, -1, 0},
      {"code block smaller than the routine", 48, [](RenderContext*, std::vector<uint32_t>*) {}, false, -1, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RenderContextParams params{};
    params.codeSize = k.codeSize;
    RenderContext* ctx = rcCreateContext(&params);
    ASSERT_NE(nullptr, ctx);
    std::vector<uint32_t> color(16 * 16);
    rcSetTargetSize(ctx, 16, 16);
    rcAttachBuffer(ctx, GL_COLOR_BUFFER_BIT, kRev8, kBgra, color.data(), 64);
    ASSERT_EQ(0u, glGetError(ctx));
    PipelineState* p = ctx->pipeline;
    span_compile(p);
    bool defaultServed = p->spanFunction != nullptr;
    EXPECT_EQ(k.codeSize == 0, defaultServed);
    k.change(ctx, &color);
    // A rejected state call would leave the old state in place, so it must not pass for a compiler
    // refusal.
    ASSERT_EQ(0u, glGetError(ctx));
    // Read after the change, since the scratch case moves workOffset itself.
    const int32_t offset = p->workOffset;
    const int32_t keys = rcCounters[38], compiles = rcCounters[39];
    span_compile(p);
    EXPECT_EQ(offset, p->workOffset) << "scratch area not given back";
    EXPECT_EQ(keys + 1, rcCounters[38]);
    if (k.compiles >= 0) {
      EXPECT_EQ(compiles + k.compiles, rcCounters[39]);
    }
    EXPECT_EQ(k.served, p->spanFunction != nullptr);
    if (!k.served) {
      // With the default code size the first compile filled these fields, so a refusal has to
      // clear them.
      EXPECT_EQ(0u, p->activeSlotMask);
      EXPECT_EQ(0, p->activeSlotCount);
    } else {
      int n = 0;
      for (int s = 0; s < 10; s++)
        if (p->activeSlotMask >> s & 1) {
          // Walks the mask from the low bit up: 0x3C must list 2, 3, 4, 5 and end with n at 4.
          EXPECT_EQ(s, p->activeSlots[n++]);
        }
      EXPECT_EQ(n, p->activeSlotCount);
      EXPECT_GT(n, 0);
      // A lower bound: the routine may read further slots.
      EXPECT_EQ(k.mustRead, p->activeSlotMask & k.mustRead);
    }
    rcDestroyContext(ctx);
  }
}

}  // namespace

}  // namespace gl3d
