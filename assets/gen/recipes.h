// The recipes of every embedded asset. Each is deterministic: the same call always
// produces the same data.
#pragma once
#include <string>
#include <vector>

#include "assets/gen/kit.h"
#include "assets/gen/meshkit.h"

namespace assetgen {

struct GenTexture {
  int width = 0, height = 0, format = 0;  // format: assetenc::kFormat565 or kFormat4444
  std::vector<uint16_t> words;            // width x height image words, rows from the top
};

// Texture k (0..6) at its size and format.
GenTexture make_texture(int k);
// Mesh k (0..7) in the demo's mesh order.
GenMesh make_mesh(int k);

// Pictures, in the order of the picture list below.
enum PictureId {
  kBackdrop1, kBackdrop2, kBackdrop3, kBackdrop4, kBackdrop5,
  kGlitch, kFrameOverlay, kInset, kDropFlash,
  kPictureCount
};
struct PictureInfo {
  const char* name;  // contact sheet file stem and C++ identifier stem
  int width, height;
};
extern const PictureInfo kPictureInfo[kPictureCount];
Picture make_picture(PictureId id);

// Builds a canvas pixel by pixel from f(x, y) evaluated at pixel centres.
template <typename F>
Canvas canvas_from(int w, int h, F f) {
  Canvas cv(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) cv.at(x, y) = f(x + 0.5f, y + 0.5f);
  }
  return cv;
}

}  // namespace assetgen
