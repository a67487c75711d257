// Flock: three translucent copies of the wing-beat mesh fly through blue-grey fog over the
// wide backdrop scrolling right, one of them in front of the inset picture, with a glow
// that grows through the scene. The wing beat runs on loop time, not scene time, so it
// does not jump when the scene is set up.
#include <cmath>

#include "assets/assets.h"
#include "demo/alloc.h"
#include "demo/animate.h"
#include "demo/effects.h"
#include "demo/picture.h"
#include "demo/scenes/kit.h"
#include "demo/scenes/scenes.h"
#include "demo/state.h"
#include "demo/timeline.h"
#include "gl3d/gl3d.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

void draw_copy(DemoState* state, const Matrix4& model, double time) {
  MeshAnim* mesh = state->m_mesh[0];
  mesh->m_time = time;
  mesh->m_model = model;
  mesh_draw(state, mesh, state->m_gl);
}

void set_translation(Matrix4* m, double x, double y, double z) {
  const float v[3] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
  mat_set_translation(m, v, true);
}

}  // namespace

void scene6_setup(DemoState* state) {
  RenderContext* gl = state->m_gl;
  arena_reset(state);
  target_bind(state, state->m_frame, false);
  mesh_prepare(state, state->m_mesh[0]);
  rcAttachBuffer(gl, GL_DEPTH_BUFFER_BIT, GL_UNSIGNED_SHORT, 0, nullptr, 0);

  glShadeModel(gl, GL_SMOOTH);
  glDisable(gl, GL_LIGHTING);
  glEnable(gl, GL_TEXTURE_2D);
  glBindTexture(gl, GL_TEXTURE_2D, state->m_texture[0]);
  glDisable(gl, GL_DEPTH_TEST);
  glDepthMask(gl, GL_FALSE);
  static const float kFog[4] = {0.6f, 0.6f, 0.8f, 0.0f};
  scene_translucent_fog(state, kFog, 50.0f, 200.0f);
}

void scene6_frame(DemoState* state) {
  Surface* f = state->m_frame;
  const double t = demo_scene_time(state);
  const double T = demo_loop_time(state);
  picture_draw(f->m_pixels, static_cast<int32_t>(48.0 * t / 11.0) - 48, 0, f->m_width,
               f->m_height, picture_from_bytes(asset_backdrop[1].m_data));

  // The flight path runs along the third axis of the base orientation.
  static const float kXAxis[3] = {1.0f, 0.0f, 0.0f};
  static const float kZAxis[3] = {0.0f, 0.0f, 1.0f};
  Matrix4 base;
  mat_identity(&base);
  mat_rotate(&base, -kPi / 2, kXAxis, true);
  float rot[9];
  mat_rotation_part(&base, rot);
  const double d = 20.0 * t - 200.0;
  const double px = d * rot[6], py = d * rot[7];

  Matrix4 m;
  mat_copy(&m, &base);
  mat_rotate(&m, 0.25, kZAxis, true);
  set_translation(&m, px - 160.0, py - 100.0, 180.0);
  draw_copy(state, m, 0.45 * T + 1.3);

  mat_copy(&m, &base);
  mat_rotate(&m, 0.25, kZAxis, true);
  set_translation(&m, 0.02 * px - 55.0, py, 120.0);
  draw_copy(state, m, 0.42 * T + 4.3);

  picture_draw(f->m_pixels, 60, 28 + static_cast<int32_t>(6.363636 * t), f->m_width, f->m_height,
               picture_from_bytes(asset_inset.m_data));

  mat_copy(&m, &base);
  set_translation(&m, 10.0, py + 60.0, 50.0);
  draw_copy(state, m, 0.35 * T + 1.7);

  fx_glow(f, 6, static_cast<int32_t>(800.0 - 45.0 * t));
  title_draw(state);
}
