// Captions and titles: embedded as the demo's pictures at the frame's size, drawn back
// through the demo's blitter exactly as the generator composited them, antialiased
// lettering that stays clear of the frame's edges, and reached through the overlay tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "assets/assets.h"
#include "assets/gen/assetset.h"
#include "assets/gen/lettering.h"
#include "demo/overlays.h"
#include "demo/picture.h"

namespace {

// Built on the first call and shared by the tests. The set is never deleted, so references into it
// stay valid until the process ends.
const assetgen::AssetSet& generated() {
  static const assetgen::AssetSet* set = new assetgen::AssetSet(assetgen::build_asset_set());
  return *set;
}

// One caption or title seen from its sources. The reference members point into the embedded asset
// arrays and the generated set, so copying an entry copies no pixels.
struct Lettering {
  const char* name;
  const AssetPicture& asset;
  const assetgen::Picture& picture;
  const std::vector<uint8_t>& bytes;
  const RlePicture* table;  // what the overlay table hands the script
};

std::vector<Lettering> all() {
  std::vector<Lettering> out;
  static const char* const kCaptions[] = {"caption 1", "caption 2", "caption 3", "caption 4", "caption 5",
                                          "caption 6", "caption 7", "caption 8", "caption 9"};
  static const char* const kTitles[] = {"title 1", "title 2", "title 3", "title 4",
                                        "title 5", "title 6", "title 7", "title 8"};
  // The arrays count from 0 but the overlay functions from 1, so caption 1 pairs asset_caption[0]
  // with caption_picture(1). The name tables must hold at least as many entries as the counts.
  for (int k = 0; k < kAssetCaptionCount; ++k)
    out.push_back({kCaptions[k], asset_caption[k], generated().captions[k], generated().captionBytes[k],
                   caption_picture(k + 1)});
  for (int k = 0; k < kAssetTitleCount; ++k)
    out.push_back({kTitles[k], asset_title[k], generated().titles[k], generated().titleBytes[k],
                   title_picture(k + 1)});
  return out;
}

TEST(AssetLettering, PicturesOfTheFramesSizeReachedThroughTheOverlayTables) {
  for (const Lettering& l : all()) {
    SCOPED_TRACE(l.name);
    EXPECT_EQ(l.asset.m_width, 208);
    EXPECT_EQ(l.asset.m_height, 176);
    // Fatal for the whole test, because the checks below read the header bytes and then m_size
    // bytes of data.
    ASSERT_GE(l.asset.m_size, 1028);
    // Width and height are stored low byte first: 208 is the bytes 208, 0.
    EXPECT_EQ(l.asset.m_data[0] | (l.asset.m_data[1] << 8), 208);
    EXPECT_EQ(l.asset.m_data[2] | (l.asset.m_data[3] << 8), 176);
    EXPECT_TRUE(picture_valid(l.asset.m_data, static_cast<size_t>(l.asset.m_size)));
    EXPECT_EQ(std::vector<uint8_t>(l.asset.m_data, l.asset.m_data + l.asset.m_size), l.bytes)
        << "the build's bytes are the generator's";
    EXPECT_EQ(l.table, picture_from_bytes(l.asset.m_data));
  }
  // Valid numbers are 1 to 9 for captions and 1 to 8 for titles; the neighbours on both sides must
  // give null rather than read outside the table.
  EXPECT_EQ(caption_picture(0), nullptr);
  EXPECT_EQ(caption_picture(10), nullptr);
  EXPECT_EQ(title_picture(0), nullptr);
  EXPECT_EQ(title_picture(9), nullptr);
}

TEST(AssetLettering, DrawnByTheBlitterAsTheGeneratorComposited) {
  for (const Lettering& l : all()) {
    SCOPED_TRACE(l.name);
    // Both buffers start from the same patterned background, so a wrongly blended or wrongly
    // skipped pixel shows against differing colours.
    std::vector<uint32_t> drawn = assetgen::checkerboard(208, 176);
    std::vector<uint32_t> want = drawn;
    picture_draw(drawn.data(), 0, 0, 208, 176, picture_from_bytes(l.asset.m_data));
    assetgen::composite(l.picture, want.data(), 208, 176, 0, 0);
    // Compared as a single truth value, so a mismatch does not print 36608 pixels twice.
    EXPECT_TRUE(drawn == want);
  }
}

TEST(AssetLettering, MostlyTransparentAntialiasedAndClearOfTheEdges) {
  for (const Lettering& l : all()) {
    SCOPED_TRACE(l.name);
    const assetgen::Picture& p = l.picture;
    int covered = 0, partial = 0, nearEdge = 0;
    for (int y = 0; y < p.h; ++y) {
      for (int x = 0; x < p.w; ++x) {
        const uint8_t c = p.pixels[static_cast<size_t>(y) * p.w + x].coverage;
        covered += c != 0;
        partial += c != 0 && c != 255;
        // The band is four pixels wide on each side: at width 208, columns 0 to 3 and 204 to 207.
        // Any coverage there counts, however faint.
        nearEdge += c != 0 && (x < 4 || y < 4 || x >= p.w - 4 || y >= p.h - 4);
      }
    }
    EXPECT_GT(covered, 150);
    // A fifth of 208 x 176 is 7321 pixels, the bound that keeps most of the scene visible behind
    // the lettering.
    EXPECT_LT(covered, p.w * p.h / 5);
    EXPECT_GT(partial, covered / 4) << "edges and the halo blend";
    EXPECT_EQ(nearEdge, 0) << "nothing is cut by the frame or under its border";
  }
}

TEST(AssetLettering, CaptionsAreCentredAndTitlesSitLowAwayFromTheReadOuts) {
  // Finds the bounding box, both ends inclusive, of pixels more than half covered, so fainter
  // blended edges do not widen it. The limits start inverted, so the first such pixel sets all
  // four.
  auto extent = [](const assetgen::Picture& p, int* x0, int* x1, int* y0, int* y1) {
    *x0 = p.w, *x1 = -1, *y0 = p.h, *y1 = -1;
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x)
        if (p.pixels[static_cast<size_t>(y) * p.w + x].coverage > 128) {
          *x0 = std::min(*x0, x), *x1 = std::max(*x1, x), *y0 = std::min(*y0, y), *y1 = std::max(*y1, y);
        }
  };
  for (int k = 0; k < kAssetCaptionCount; ++k) {
    SCOPED_TRACE(k + 1);
    int x0, x1, y0, y1;
    // 207 is the last column, so 207 - x1 is the right margin. With x0 = 40 and x1 = 165 the
    // margins are 40 and 42, a difference of 2, which passes.
    extent(generated().captions[k], &x0, &x1, &y0, &y1);
    // The shadow lies one pixel right; the letters' own extent is centred within it.
    EXPECT_LE(std::abs(x0 - (207 - x1)), 3);
    EXPECT_LT(y1, 88) << "above the sun, in the sky";
  }
  for (int k = 0; k < kAssetTitleCount; ++k) {
    SCOPED_TRACE(k + 1);
    int x0, x1, y0, y1;
    extent(generated().titles[k], &x0, &x1, &y0, &y1);
    EXPECT_GT(y0, 120);
    // Title 6 alone is held to the right; the others must start in the first 20 columns and end
    // before column 140.
    if (k + 1 == 6) {
      // The lattice scene's two lines of numbers fill the left from row 140 on.
      EXPECT_GT(x0, 70);
      EXPECT_GT(x1, 188);
    } else {
      EXPECT_LT(x0, 20);
      EXPECT_LT(x1, 140);
    }
  }
}

}  // namespace
