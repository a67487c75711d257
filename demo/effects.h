// The 3D render target and the whole-surface effects scenes apply to the finished picture.
// The two brightness effects (glow, rays) use the pixels' alpha byte as a scratch height
// channel and leave their result in it.
#pragma once
#include <cstdint>

struct DemoState;
struct Surface;

// The demo projection, column-major: clip w = eye z (the camera looks along +z), depth
// z = 1 maps to 0 and z = 240 to 1. Normal mode: focal length 64 pixels (e = 128 / width,
// f = 128 / height); unit mode: e = f = 1.
void demo_projection(float out[16], int32_t width, int32_t height, bool unit);
// Makes `surface` the 3D context's colour buffer, sets the viewport and loads the demo
// projection; the modelview is identity and the matrix mode is left at GL_PROJECTION.
void target_bind(DemoState* state, Surface* surface, bool unit);

// Horizontal smear, 0 <= a <= 64 (64 changes no colour); clears every alpha byte.
void fx_smear(Surface* s, int32_t a);
// Thresholded bloom spreading down-right then up-left; larger `spread` spreads less.
void fx_glow(Surface* s, int32_t spread, int32_t threshold);
// Radial light rays from (cx, cy) of everything brighter than `threshold`.
void fx_rays(Surface* s, int32_t cx, int32_t cy, int32_t strength, int32_t threshold);
