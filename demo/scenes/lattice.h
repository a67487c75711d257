// The fractal cubes of the lattice scene: a tree of cubes, six levels deep, each child a
// half-size copy at one of its parent's corners, drawn as anti-aliased glowing lines and
// dots, with two lines of hexadecimal read-outs below.
//
// Coordinates: a projected point is in 1/8 pixel; lines and dots take 1/64 pixel, with the
// centre of pixel (px, py) at (64 px, 64 py). Homogeneous coordinates are 64-bit, so that a
// point just in front of the viewer (w = 1) projects far outside without overflowing.
#pragma once
#include <cstdint>

#include "demo/random.h"

// A node's position in the integer clip space of the fractal (x, y and the depth w).
struct FractalPoint {
  int64_t x, y, w;
};

struct FractalColour {
  int32_t r, g, b;
};

// Everything the recursion shares: the target, the two lagged generators (G1 decides which
// children are drawn, G2 varies colours and picks dots) and each level's corner offsets.
struct Fractal {
  uint32_t* pixels;
  int32_t width, height;
  LagRng g1, g2;
  int64_t x[6][8], y[6][8], w[6][8];
};

// Draws the fractal at animation position x with seeds c and d into a width x height
// frame (not cleared here).
void fractal_draw(uint32_t* pixels, int32_t width, int32_t height, double x, int32_t seedC,
                  int32_t seedD);
// Draws the children of a node of `level` and recurses into some of them; levels above 5
// draw nothing.
void fractal_node(Fractal* fractal, const FractalPoint& parent, int32_t level,
                  const FractalColour& colour);

// Adds a soft dot of `colour` (0x00RRGGBB) at (x, y) in 1/64 pixel to the pixels within two
// pixels of it; pixels outside the surface are skipped.
void glow_dot(uint32_t* pixels, int32_t x, int32_t y, int32_t width, int32_t height,
              uint32_t colour);
// Adds an anti-aliased white line from (x0, y0) to (x1, y1), in 1/64 pixel, of intensity
// 0..256, clipped two pixels inside the surface.
void glow_line(uint32_t* pixels, int32_t width, int32_t height, int64_t x0, int64_t y0,
               int64_t x1, int64_t y1, int32_t intensity);
// The dot falloff at squared distance index i (0..255, distance squared in 1/64 pixel
// divided by 64): about 255 x (1 - sqrt(i / 256)).
int32_t glow_falloff(int32_t i);
// About 65516 / sqrt(v) for v >= 1, from a table (within about 0.1%).
int32_t glow_rsqrt(uint32_t v);

// The two read-out values at scene time t: a random high part that changes every four
// seconds plus a count of 60 per second in the low ten bits.
void lattice_readout(double t, uint32_t out[2]);
