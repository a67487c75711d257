/*
 * Hands out the embedded overlay pictures; caption and title numbers count from 1, and a number
 * out of range gives null.
 */
#include "demo/overlays.h"

#include "assets/assets.h"
#include "demo/picture.h"

const RlePicture* glitch_picture() { return picture_from_bytes(asset_glitch.m_data); }

const RlePicture* caption_picture(int k) {
  return k >= 1 && k <= kAssetCaptionCount ? picture_from_bytes(asset_caption[k - 1].m_data) : nullptr;
}

const RlePicture* title_picture(int k) {
  return k >= 1 && k <= kAssetTitleCount ? picture_from_bytes(asset_title[k - 1].m_data) : nullptr;
}
