// Pieces the scene handlers share: the random helper, the standard 3D set-up and the
// textured sprites.
#pragma once
#include <cstdint>

struct AssetPicture;
struct DemoState;
struct Matrix4;
struct MeshAnim;

// b +- a: (rand() x 2 / 32767 - 1) x a + b, one fresh rand() per call.
double scene_r(double a, double b);

// Draws an embedded picture into the framebuffer with its top-left corner at (x, y).
void scene_picture(DemoState* state, const AssetPicture& picture, int32_t x, int32_t y);

// Model-matrix steps as the scenes write them: m := R . m for a rotation by `angle` about
// (x, y, z); m := diag(sx, sy, sz, 1) . m; the translation column := (x, y, z).
void scene_rotate(Matrix4* m, double angle, float x, float y, float z);
void scene_scale(Matrix4* m, float sx, float sy, float sz);
void scene_translate(Matrix4* m, float x, float y, float z);

// The standard 3D set-up: arena reset, render target (normal or unit projection), the
// meshes prepared in the order given, a depth buffer in the arena, depth-tested culled
// smooth texturing without blending or fog, the environment texture matrix (1/32767), and
// the scene start.
void scene_setup_3d(DemoState* state, bool unit, MeshAnim* const* meshes, int count);

// The tail both translucent mesh scenes (flock, greetings) share, in this order: no culling,
// alpha blending, replaced linearly filtered texels, linear fog of the given colour between
// `start` and `end`, the environment texture matrix, and the scene start.
void scene_translucent_fog(DemoState* state, const float fogColour[4], float start, float end);

// Attaches the arena's depth buffer at m_depthOffset to the 3D context again. The context
// holds the buffer by address and the arena moves when it grows, so a set-up that takes
// more arena memory after the standard set-up calls this before drawing.
void scene_attach_depth(DemoState* state);

// The sprite set-up: arena reset, render target without depth buffer, texture 2 blended
// over the frame, sprite texture matrix (1/127) and the sprite modelview.
void scene_setup_sprites(DemoState* state);
// One textured quad through the client arrays; corners as four (x, y, z) triples.
void scene_sprite(DemoState* state, const float corners[12]);
