// Parts of the frame step that can be driven on their own.
#pragma once
#include <cstdint>

struct DemoState;
struct RlePicture;

// The glitch overlay: draws `picture` into the framebuffer at a random horizontal shift
// that changes once per second of host time `now` and drifts away quadratically, and at a
// random height that changes every frame.
void glitch_draw(DemoState* state, const RlePicture* picture, double now);
