// Parts of the frame step that can be driven on their own.
#pragma once
#include <cstdint>

struct DemoState;
struct RlePicture;

// The glitch overlay: draws `picture` into the framebuffer at a random horizontal shift
// that changes once per second of host time `now` and drifts away quadratically, and at a
// random height that changes every frame.
void glitch_draw(DemoState* state, const RlePicture* picture, double now);

// Deletes each of the state's texture names that is not 0 from the 3D context; returns how
// many it deleted. The shutdown's texture step.
int demo_delete_textures(DemoState* state);
