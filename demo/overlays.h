// The overlay pictures the frame step and the script refer to. Each may be null until its
// picture exists; a null picture draws nothing.
#pragma once

struct RlePicture;

const RlePicture* glitch_picture();
const RlePicture* caption_picture(int k);  // 1..9
const RlePicture* title_picture(int k);    // 1..8
