// The solid span painter against a frozen copy of the per-pixel blend it started from: every
// coverage, several opacities and colours, over destinations that run through every value of
// every channel, and random span batches over random surfaces. Any pixel that moves fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "vg/raster.h"
#include "vg/vg.h"

namespace vg {
namespace {

// The source-over blend on non-premultiplied pixels, as first written: one pixel at a time,
// every term computed from the arguments.
int ref_div255(int x) { return (x + 128 + ((x + 128) >> 8)) >> 8; }
int ref_scale(int x) { return x + (x >> 7); }

uint32_t ref_blend(uint32_t dst, int alpha, int weight, int r, int g, int b) {
  if (alpha <= 0) return dst;
  if (alpha >= 255) return 0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
                           static_cast<uint32_t>(b);
  auto channel = [&](int src, int d) -> uint32_t {
    int s = ref_scale(weight) * ref_scale(src);
    s -= s >> 15;
    int dd = ref_scale(255 - alpha) * ref_scale(d);
    dd -= dd >> 15;
    int res = s + dd;
    return res < 65280 ? static_cast<uint32_t>(res >> 8) : 255u;
  };
  uint32_t a = static_cast<uint32_t>(alpha + ref_div255((255 - alpha) * static_cast<int>(dst >> 24)));
  return a << 24 | channel(r, (dst >> 16) & 255) << 16 | channel(g, (dst >> 8) & 255) << 8 | channel(b, dst & 255);
}

void ref_paint(std::vector<uint32_t>& pixels, int width, int pa, int pr, int pg, int pb, int opacity,
               const std::vector<VgSpan>& spans) {
  for (const VgSpan& s : spans) {
    int alpha = ref_div255(ref_div255(s.coverage * opacity) * pa);
    uint32_t* px = pixels.data() + s.row * width + s.x;
    for (int k = 0; k < s.length; ++k) px[k] = ref_blend(px[k], alpha, alpha, pr, pg, pb);
  }
}

struct Painter {
  VgContext* ctx = vg_create(nullptr, nullptr, nullptr, 0x1000);
  ~Painter() { vg_destroy(ctx); }
  // Paints the spans in batches of at most 16, as the rasteriser hands them over.
  void paint(std::vector<uint32_t>& pixels, int width, int height, int pa, int pr, int pg, int pb, int opacity,
             const std::vector<VgSpan>& spans) {
    vg_begin_frame(ctx, pixels.data(), width, height, 1, 1, 1);
    VgRasterState* st = ctx->raster_state;
    st->pa = pa;
    st->pr = pr;
    st->pg = pg;
    st->pb = pb;
    st->popacity = opacity;
    for (size_t i = 0; i < spans.size(); i += 16) {
      int n = static_cast<int>(spans.size() - i < 16 ? spans.size() - i : 16);
      paint_spans_solid(st, ctx, spans.data() + i, n);
    }
  }
};

struct Paint {
  int pa, pr, pg, pb, opacity;
};

TEST(VgPaintEquivalence, EveryCoverageOverEveryChannelValue) {
  // One row per coverage; pixel k of a row has the channel values k, 255 - k, (7k) mod 256
  // and (k * 13 + 5) mod 256 in its four bytes, so each channel meets all 256 values.
  const int width = 256, height = 256;
  std::vector<uint32_t> start(width * height);
  for (int y = 0; y < height; ++y)
    for (int k = 0; k < width; ++k)
      start[y * width + k] = static_cast<uint32_t>(k) << 24 | static_cast<uint32_t>(255 - k) << 16 |
                             static_cast<uint32_t>((7 * k) & 255) << 8 | static_cast<uint32_t>((k * 13 + 5) & 255);
  std::vector<VgSpan> spans;
  for (int y = 0; y < height; ++y) spans.push_back({static_cast<int16_t>(y), 0, static_cast<int16_t>(width), static_cast<uint8_t>(y)});
  const Paint paints[] = {{255, 0, 0, 0, 255},     {255, 255, 255, 255, 255}, {255, 128, 255, 64, 255},
                          {255, 17, 200, 99, 128}, {255, 255, 0, 127, 1},     {200, 31, 62, 250, 77}};
  Painter painter;
  for (const Paint& p : paints) {
    std::vector<uint32_t> want = start, got = start;
    ref_paint(want, width, p.pa, p.pr, p.pg, p.pb, p.opacity, spans);
    painter.paint(got, width, height, p.pa, p.pr, p.pg, p.pb, p.opacity, spans);
    int wrong = 0;
    for (int i = 0; i < width * height && wrong < 5; ++i)
      if (want[i] != got[i]) {
        ADD_FAILURE() << "paint " << p.pr << "," << p.pg << "," << p.pb << " opacity " << p.opacity << " coverage "
                      << i / width << " over " << std::hex << start[i] << ": " << got[i] << " instead of " << want[i];
        ++wrong;
      }
  }
}

TEST(VgPaintEquivalence, RandomBatchesOverRandomSurfaces) {
  std::mt19937 rng(20261219);
  auto uni = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
  Painter painter;
  for (int round = 0; round < 300; ++round) {
    const int width = uni(1, 208), height = uni(1, 176);
    std::vector<uint32_t> start(width * height);
    // Mostly a few repeated values (flat backgrounds), sometimes anything.
    const uint32_t flat[3] = {static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng()), 0};
    for (uint32_t& v : start) v = uni(0, 3) == 0 ? static_cast<uint32_t>(rng()) : flat[uni(0, 2)];
    std::vector<VgSpan> spans;
    const int count = uni(0, 60);
    for (int i = 0; i < count; ++i) {
      const int row = uni(0, height - 1), x = uni(0, width - 1), length = uni(1, width - x);
      const int coverage = uni(0, 3) == 0 ? 255 : uni(0, 255);
      spans.push_back({static_cast<int16_t>(row), static_cast<int16_t>(x), static_cast<int16_t>(length),
                       static_cast<uint8_t>(coverage)});
    }
    const Paint p = {uni(0, 1) ? 255 : uni(0, 255), uni(0, 255), uni(0, 255), uni(0, 255),
                     uni(0, 1) ? 255 : uni(0, 255)};
    std::vector<uint32_t> want = start, got = start;
    ref_paint(want, width, p.pa, p.pr, p.pg, p.pb, p.opacity, spans);
    painter.paint(got, width, height, p.pa, p.pr, p.pg, p.pb, p.opacity, spans);
    ASSERT_EQ(got, want) << "round " << round;
  }
}

}  // namespace
}  // namespace vg
