#include "demo/overlays.h"

#include "assets/assets.h"
#include "demo/picture.h"

// Captions and titles are generated assets still to come; until then their tables stay
// empty and they draw nothing.
namespace {
const RlePicture* const kCaptions[9] = {};
const RlePicture* const kTitles[8] = {};
}  // namespace

const RlePicture* glitch_picture() { return picture_from_bytes(asset_glitch.m_data); }
const RlePicture* caption_picture(int k) { return k >= 1 && k <= 9 ? kCaptions[k - 1] : nullptr; }
const RlePicture* title_picture(int k) { return k >= 1 && k <= 8 ? kTitles[k - 1] : nullptr; }
