// Pieces of the greetings scene that its tests reach.
#pragma once
#include <cstdint>

// The line of greetings the scroller shows.
extern const char kGreetingsText[];

// x of the 256-wide backdrop at scene time t over a frame `width` wide: it pans right by
// 256 - width pixels over 23 seconds and then stays with its left edge on the frame's,
// so that every column of the frame is covered for the whole scene.
int32_t greetings_backdrop_x(double t, int32_t width);
