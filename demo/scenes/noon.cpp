// Noon: the lit chrome blob of mesh 2 with star glints, crossing the sky backdrop.
#include "assets/assets.h"
#include "demo/animate.h"
#include "demo/effects.h"
#include "demo/scenes/kit.h"
#include "demo/scenes/scenes.h"
#include "demo/state.h"
#include "demo/timeline.h"
#include "gl3d/gl3d.h"

// Draws one mesh posed by scene time, with a random value only in the glow. The set-up prepares
// the mesh and starts the scene; each frame lays down the picture, clears depth alone to keep it,
// draws the mesh over it and then applies the glow.
void scene10_setup(DemoState* state) {
  MeshAnim* mesh = state->m_mesh[2];
  scene_setup_3d(state, false, &mesh, 1);
  glBindTexture(state->m_gl, GL_TEXTURE_2D, state->m_texture[5]);
}

void scene10_frame(DemoState* state) {
  RenderContext* gl = state->m_gl;
  const double t = demo_scene_time(state);
  scene_picture(state, asset_backdrop[4], 0, 0);
  glClear(gl, GL_DEPTH_BUFFER_BIT);

  Matrix4 m;
  mat_identity(&m);
  scene_rotate(&m, 0.04 * t - 1.1707964, 1, 0, 0);
  scene_rotate(&m, 0.42 * t - 1.5707963267948966, 0, 1, 0);
  scene_scale(&m, 1.25f, 1.25f, 1);
  // Comes last, since a scale after it would stretch the offset too; t = 10 gives (-110, 15, 180).
  scene_translate(&m, static_cast<float>(3.0 * t - 140.0), static_cast<float>(3.0 * t - 15.0), 180);

  MeshAnim* mesh = state->m_mesh[2];
  mesh->m_time = t;
  mesh->m_model = m;
  glBindTexture(gl, GL_TEXTURE_2D, state->m_texture[5]);
  mesh_draw(state, mesh, gl);

  fx_glow(state->m_frame, static_cast<int32_t>(scene_r(5, 6)), 670);
  title_draw(state);
}
