#include "demo/picture.h"

#include <gtest/gtest.h>

#include <vector>

#include "assets/assets.h"
#include "assets/encode.h"

namespace {

// Builds picture bytes by hand, for layouts the encoder does not produce.
struct Builder {
  std::vector<uint8_t> bytes;
  Builder(int width, int rows, const std::vector<uint32_t>& palette) {
    put16(width);
    put16(rows);
    for (int i = 0; i < 256; ++i) put32(i < static_cast<int>(palette.size()) ? palette[i] : 0);
  }
  void put16(uint32_t v) {
    bytes.push_back(v & 0xFF);
    bytes.push_back((v >> 8) & 0xFF);
  }
  void put32(uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  }
  // Opaque run; the padding bytes are filled with `pad` so that a parser that reads them
  // as data shows.
  void opaque(int x, const std::vector<uint8_t>& indices, uint8_t pad = 9) {
    const int n = static_cast<int>(indices.size());
    put16(x);
    put16(n);
    for (uint8_t i : indices) bytes.push_back(i);
    for (int k = 0; k < (n & 3); ++k) bytes.push_back(pad);
  }
  void alpha(int x, const std::vector<std::pair<uint8_t, uint8_t>>& pairs) {
    const int n = static_cast<int>(pairs.size());
    put16(0x4000 | x);
    put16(n);
    for (auto p : pairs) {
      bytes.push_back(p.first);
      bytes.push_back(p.second);
    }
    for (int k = 0; k < 2 * (n & 1); ++k) bytes.push_back(9);
  }
  void end_row() {
    put16(0x8000);
    put16(0x1234);  // ignored
  }
  const RlePicture* picture() const { return picture_from_bytes(bytes.data()); }
};

TEST(RlePicture, RunDataSizes) {
  EXPECT_EQ(picture_opaque_run_bytes(1), 2);
  EXPECT_EQ(picture_opaque_run_bytes(2), 4);
  EXPECT_EQ(picture_opaque_run_bytes(3), 6);
  EXPECT_EQ(picture_opaque_run_bytes(4), 4);
  EXPECT_EQ(picture_opaque_run_bytes(5), 6);
  EXPECT_EQ(picture_alpha_run_bytes(1), 4);
  EXPECT_EQ(picture_alpha_run_bytes(2), 4);
  EXPECT_EQ(picture_alpha_run_bytes(3), 8);
}

TEST(RlePicture, RunsOfEveryLengthStayInStep) {
  // Palette 9 (the padding byte) is a colour that must never show.
  Builder b(24, 2, {0, 0x11111111, 0x22222222, 0x33333333, 0, 0, 0, 0, 0, 0xDEADBEEF});
  b.opaque(0, {1});
  b.opaque(2, {2, 2});
  b.opaque(5, {3, 3, 3});
  b.opaque(9, {1, 2, 3, 1});
  b.opaque(14, {2, 2, 2, 2, 2});
  b.alpha(20, {{1, 255}});
  b.end_row();
  b.alpha(0, {{2, 255}, {2, 255}, {2, 255}});
  b.opaque(4, {3});
  b.end_row();
  std::vector<uint32_t> target(24 * 2, 0);
  picture_draw(target.data(), 0, 0, 24, 2, b.picture());
  const uint32_t row0[24] = {0x11111111, 0, 0x22222222, 0x22222222, 0, 0x33333333, 0x33333333,
                             0x33333333, 0, 0x11111111, 0x22222222, 0x33333333, 0x11111111, 0,
                             0x22222222, 0x22222222, 0x22222222, 0x22222222, 0x22222222, 0,
                             0x00101010, 0, 0, 0};
  for (int x = 0; x < 24; ++x) EXPECT_EQ(target[x], row0[x]) << "row 0 x " << x;
  // (0 * 0 + 0x22 * 255) >> 8 = 0x21 per colour byte; alpha stays 0.
  for (int x = 0; x < 3; ++x) EXPECT_EQ(target[24 + x], 0x00212121u) << "row 1 x " << x;
  EXPECT_EQ(target[24 + 3], 0u);
  EXPECT_EQ(target[24 + 4], 0x33333333u);
}

// A 300 x 5 picture whose pixel (x, y) has palette index (x + 7y) & 255, with a transparent
// column every 10 pixels so that rows consist of many runs, and three partly covered
// columns before each gap so that every row mixes opaque and alpha runs.
struct Striped {
  static constexpr int kW = 300, kH = 5;
  std::vector<uint8_t> bytes;
  uint32_t palette[256];
  std::vector<assetenc::PicturePixel> pixels;
  Striped() : pixels(kW * kH) {
    for (int i = 0; i < 256; ++i) palette[i] = 0xFF000000u | (i * 0x010203u);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        pixels[y * kW + x] = {static_cast<uint8_t>((x + 7 * y) & 255),
                              coverage(x, y)};
    bytes = assetenc::encode_picture(kW, kH, palette, pixels.data());
  }
  static uint8_t coverage(int x, int y) {
    const int c = x % 10;
    return c == 9 ? 0 : c >= 6 ? static_cast<uint8_t>(40 * c + 3 * y + x / 10) : 255;
  }
  // What a correct draw at (px, py) leaves in a target of w x h filled with `ground`.
  std::vector<uint32_t> expected(int px, int py, int w, int h, uint32_t ground) const {
    std::vector<uint32_t> out(w * h, ground);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int tx = px + x, ty = py + y;
        const auto& p = pixels[y * kW + x];
        if (tx < 0 || tx >= w || ty < 0 || ty >= h || !p.coverage) continue;
        uint32_t& t = out[ty * w + tx];
        if (p.coverage == 255) {
          t = palette[p.index];
          continue;
        }
        uint32_t blended = t & 0xFF000000u;
        for (int s = 0; s < 24; s += 8)
          blended |= ((((t >> s) & 255) * (255u - p.coverage) + ((palette[p.index] >> s) & 255) * p.coverage) >> 8) << s;
        t = blended;
      }
    return out;
  }
};

TEST(RlePicture, ClippingAtEveryEdge) {
  const Striped pic;
  const int w = 208, h = 4;
  const int positions[][2] = {{0, 0},    {-300, 0}, {-299, 0}, {-95, 0},  {-1, -1}, {150, 1},
                              {207, 0},  {208, 0},  {5, -4},   {5, -5},   {5, 3},   {5, 4},
                              {-120, -2}, {0, -100}, {-97, 0}, {-298, 1}};
  for (const auto& p : positions) {
    std::vector<uint32_t> target(w * h, 0x01020304);
    picture_draw(target.data(), p[0], p[1], w, h, picture_from_bytes(pic.bytes.data()));
    EXPECT_EQ(target, pic.expected(p[0], p[1], w, h, 0x01020304)) << "at " << p[0] << ", " << p[1];
  }
}

TEST(RlePicture, NullPictureDrawsNothing) {
  std::vector<uint32_t> target(4, 7);
  picture_draw(target.data(), 0, 0, 2, 2, nullptr);
  picture_draw_faded(target.data(), 0, 0, 2, 2, nullptr, 100);
  EXPECT_EQ(target, std::vector<uint32_t>(4, 7));
}

// One-pixel pictures over one target pixel: the blending arithmetic.
TEST(RlePicture, BlendArithmetic) {
  const uint32_t P = 0x40C08020;   // palette colour, alpha 0x40
  const uint32_t T = 0x7F3060F0;   // target, alpha 0x7F
  auto mix = [](uint32_t t, uint32_t p, uint32_t w) {
    uint32_t out = t & 0xFF000000u;
    for (int s = 0; s < 24; s += 8)
      out |= ((((t >> s) & 255) * (255 - w) + ((p >> s) & 255) * w) >> 8) << s;
    return out;
  };
  struct Case {
    bool alphaRun;
    int coverage;
    int opacity;  // -1: picture_draw
    uint32_t want;
  };
  const Case cases[] = {
      {false, 255, -1, P},                      // opaque copy, palette alpha included
      {true, 0, -1, 0x7F2F5FEF},                // coverage 0: (t * 255) >> 8
      {true, 255, -1, mix(T, P, 255)},          // full coverage keeps a trace of t
      {true, 128, -1, mix(T, P, 128)},
      {false, 255, 0, 0x7F2F5FEF},              // faded to nothing: t - 1 per byte
      {false, 255, 255, 0x7FBF7F1F},            // fully faded in: P - 1 per byte
      {false, 255, 100, mix(T, P, 100)},
      {true, 200, 100, mix(T, P, (200 * 100) >> 8)},
      {true, 255, 255, mix(T, P, 254)},
  };
  for (const Case& c : cases) {
    Builder b(1, 1, {0, P});
    if (c.alphaRun)
      b.alpha(0, {{1, static_cast<uint8_t>(c.coverage)}});
    else
      b.opaque(0, {1});
    b.end_row();
    uint32_t target = T;
    if (c.opacity < 0)
      picture_draw(&target, 0, 0, 1, 1, b.picture());
    else
      picture_draw_faded(&target, 0, 0, 1, 1, b.picture(), c.opacity);
    EXPECT_EQ(target, c.want) << std::hex << "alpha run " << c.alphaRun << " coverage "
                              << std::dec << c.coverage << " opacity " << c.opacity;
  }
}

TEST(RlePicture, ValidityCheckAgainstTheStoredSize) {
  // A well-formed 8-wide picture of two rows: an opaque run and an alpha run.
  Builder good(8, 2, {0xFF112233});
  good.opaque(1, {0, 0, 0});
  good.end_row();
  good.alpha(5, {{0, 128}, {0, 255}, {0, 7}});
  good.end_row();
  const std::vector<uint8_t>& g = good.bytes;
  EXPECT_TRUE(picture_valid(g.data(), g.size()));

  Builder noEnd(8, 1, {});
  noEnd.opaque(0, {0, 0});  // the row never ends
  Builder longRun(8, 1, {});
  longRun.opaque(6, {0, 0, 0});  // x 6 + 3 pixels passes the width
  longRun.end_row();
  Builder manyRows = good;
  manyRows.bytes[2] = 3;  // claims a third row the bytes do not hold
  Builder bigCount = good;
  bigCount.bytes[1028 + 2] = 200;  // first run claims 200 pixels of data
  bigCount.bytes[0] = 255;         // (and a width that would admit them)

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t size;
  };
  const Case bad[] = {
      {"row without its end", noEnd.bytes, noEnd.bytes.size()},
      {"run past the width", longRun.bytes, longRun.bytes.size()},
      {"more rows than bytes", manyRows.bytes, manyRows.bytes.size()},
      {"run count beyond the data", bigCount.bytes, bigCount.bytes.size()},
      {"cut inside a run's data", g, g.size() - 6},
      {"cut inside a header", g, g.size() - 2},
      {"no room for the palette", g, 1000},
  };
  for (const Case& c : bad) EXPECT_FALSE(picture_valid(c.bytes.data(), c.size)) << c.what;
}

TEST(RlePicture, EveryEmbeddedPictureIsWellFormed) {
  const AssetPicture* single[] = {&asset_glitch, &asset_frame_overlay, &asset_inset, &asset_drop_flash};
  for (const AssetPicture& p : asset_backdrop) EXPECT_TRUE(picture_valid(p.m_data, p.m_size));
  for (const AssetPicture& p : asset_caption) EXPECT_TRUE(picture_valid(p.m_data, p.m_size));
  for (const AssetPicture& p : asset_title) EXPECT_TRUE(picture_valid(p.m_data, p.m_size));
  for (const AssetPicture* p : single) EXPECT_TRUE(picture_valid(p->m_data, p->m_size));
}

}  // namespace
