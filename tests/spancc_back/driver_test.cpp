// The compile driver on a real context: results in the pipeline state, statistics, cache hits
// and refusal of layouts the routine cannot unpack.
#include <gtest/gtest.h>

#include <vector>

#include "gl3d/context.h"
#include "gl3d/gl3d.h"
#include "gl3d/pipeline_state.h"
#include "gl3d/stats.h"
#include "spancc/back/span_compile.h"

namespace {

const GLenum kRev = 0x8367, kBgr = 0x80E0;   // GL_UNSIGNED_INT_8_8_8_8_REV, GL_BGR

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
  EXPECT_EQ(0x3Cu, p->activeSlotMask);
  EXPECT_EQ(4, p->activeSlotCount);
  for (int i = 0; i < 4; i++) EXPECT_EQ(2 + i, p->activeSlots[i]);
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

TEST(SpanBackDriver, UnsupportedChannelWidthsAreRefused) {
  SpanKey k{};
  const uint8_t fmt[10] = {20, 10, 0, 30, 10, 10, 10, 2, 15, 4};   // 10-bit channels
  for (int i = 0; i < 10; i++) k.b[i] = fmt[i];
  k.b[SK_ONE] = 1;
  EXPECT_FALSE(span_key_supported(&k));
  k.b[4] = k.b[5] = k.b[6] = 7;
  EXPECT_FALSE(span_key_supported(&k));
  k.b[4] = k.b[5] = k.b[6] = 8;
  EXPECT_TRUE(span_key_supported(&k));
  k.b[SK_DEPTH_BYTES] = 3;
  EXPECT_FALSE(span_key_supported(&k));
  k.b[SK_DEPTH_BYTES] = 2;
  k.b[span_key_unit(1, SKU_ACTIVE)] = 1;
  k.b[span_key_unit(1, SKU_BITS_R)] = 12;
  EXPECT_FALSE(span_key_supported(&k));
}

}  // namespace
