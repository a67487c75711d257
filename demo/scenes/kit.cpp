/*
 * Prepares arena, render state and scene clock for the scenes, and wraps their matrix and picture
 * calls. scene_setup_3d rebuilds everything for opaque, depth-tested drawing, while
 * scene_translucent_fog only switches render state and leaves arena, target and depth settings to
 * its caller. Both finish by restarting the scene clock.
 */
#include "demo/scenes/kit.h"

#include "assets/assets.h"
#include "demo/alloc.h"
#include "demo/animate.h"
#include "demo/effects.h"
#include "demo/picture.h"
#include "demo/random.h"
#include "demo/state.h"
#include "gl3d/gl3d.h"

namespace {

// Environment coordinates (-32767 ... 32767 from the mesh code) become -1 ... 1.
void env_texture_matrix(RenderContext* gl) {
  // The matrix mode stays at GL_TEXTURE on return, so later matrix calls act on that stack until
  // the mode changes.
  glMatrixMode(gl, GL_TEXTURE);
  glLoadIdentity(gl);
  glScalef(gl, 1.0f / 32767.0f, 1.0f / 32767.0f, 1.0f);
}

}  // namespace

// Spans b - a to b + a: scene_r(25, 500) gives 475 to 525. Each call advances the shared demo_rand
// sequence.
double scene_r(double a, double b) { return (demo_rand() * 2.0 / 32767.0 - 1.0) * a + b; }

void scene_picture(DemoState* state, const AssetPicture& picture, int32_t x, int32_t y) {
  const Surface* f = state->m_frame;
  picture_draw(f->m_pixels, x, y, f->m_width, f->m_height, picture_from_bytes(picture.m_data));
}

void scene_rotate(Matrix4* m, double angle, float x, float y, float z) {
  const float axis[3] = {x, y, z};
  mat_rotate(m, angle, axis, true);
}

void scene_scale(Matrix4* m, float sx, float sy, float sz) {
  Matrix4 d;
  mat_identity(&d);
  d.m[0] = sx;
  d.m[5] = sy;
  d.m[10] = sz;
  mat_premul(m, &d);
}

void scene_translate(Matrix4* m, float x, float y, float z) {
  const float v[3] = {x, y, z};
  mat_set_translation(m, v, true);
}

void scene_attach_depth(DemoState* state) {
  const Surface* f = state->m_frame;
  // The context receives a raw pointer, so attach again after anything that may move the arena;
  // the stored offset survives the move. Rows are width * 2 bytes, one 16-bit depth per pixel.
  rcAttachBuffer(state->m_gl, GL_DEPTH_BUFFER_BIT, GL_UNSIGNED_SHORT, 0,
                 arena_ptr(state, state->m_depthOffset), f->m_width * 2);
}

void scene_setup_3d(DemoState* state, bool unit, MeshAnim* const* meshes, int count) {
  RenderContext* gl = state->m_gl;
  const Surface* f = state->m_frame;
  arena_reset(state);
  target_bind(state, state->m_frame, unit);
  for (int i = 0; i < count; ++i) mesh_prepare(state, meshes[i]);

  // Taken after the meshes, whose streams may move the arena and leave an attached pointer stale.
  state->m_depthOffset = arena_alloc(state, f->m_width * f->m_height * 2);
  scene_attach_depth(state);

  glFrontFace(gl, GL_CW);
  glCullFace(gl, GL_BACK);
  glEnable(gl, GL_CULL_FACE);
  glEnable(gl, GL_DEPTH_TEST);
  glDepthMask(gl, GL_TRUE);
  glDepthFunc(gl, GL_LESS);
  glShadeModel(gl, GL_SMOOTH);
  glDisable(gl, GL_LIGHTING);
  glEnable(gl, GL_TEXTURE_2D);
  // Blending and fog may still be on from an earlier scene_translucent_fog.
  glDisable(gl, GL_BLEND);
  glDisable(gl, GL_FOG);

  env_texture_matrix(gl);
  state->m_sceneStart = demo_loop_time(state);
}

void scene_translucent_fog(DemoState* state, const float fogColour[4], float start, float end) {
  RenderContext* gl = state->m_gl;
  glDisable(gl, GL_CULL_FACE);
  glEnable(gl, GL_BLEND);
  glBlendFunc(gl, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glTexEnvi(gl, GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glTexParameteri(gl, GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(gl, GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glEnable(gl, GL_FOG);
  glFogi(gl, GL_FOG_MODE, GL_LINEAR);
  glFogfv(gl, GL_FOG_COLOR, fogColour);
  glFogf(gl, GL_FOG_START, start);
  glFogf(gl, GL_FOG_END, end);
  env_texture_matrix(gl);
  state->m_sceneStart = demo_loop_time(state);
}
