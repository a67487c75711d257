// STAND-IN until the real scenes land: a scene that is not built yet fills the framebuffer
// with one solid colour of its own, so that the script can be seen and tested.
#pragma once
#include <cstdint>

struct DemoState;

// Fill colour of scene 1..11 (11 is the greetings scene, 12 the ending set-up).
uint32_t placeholder_colour(int scene);
// Set-up: arena reset, scene start, fill.
void placeholder_setup(DemoState* state, int scene);
// Frame: fill, then the title when `title` (scene 1 draws its caption instead).
void placeholder_frame(DemoState* state, int scene, bool title);
