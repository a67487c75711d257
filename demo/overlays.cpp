#include "demo/overlays.h"

// The pictures are generated assets; until the generator provides them these tables stay
// empty and the overlays draw nothing.
namespace {
const RlePicture* const kCaptions[9] = {};
const RlePicture* const kTitles[8] = {};
const RlePicture* const kGlitch = nullptr;
}  // namespace

const RlePicture* glitch_picture() { return kGlitch; }
const RlePicture* caption_picture(int k) { return k >= 1 && k <= 9 ? kCaptions[k - 1] : nullptr; }
const RlePicture* title_picture(int k) { return k >= 1 && k <= 8 ? kTitles[k - 1] : nullptr; }
