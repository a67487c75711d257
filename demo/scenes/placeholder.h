// STAND-IN until the real scenes land: every scene's handlers fill the framebuffer with
// one solid colour of its own, so that the script can be seen and tested.
#pragma once
#include <cstdint>

// Fill colour of scene 1..11 (11 is the greetings scene, 12 the ending set-up).
uint32_t placeholder_colour(int scene);
