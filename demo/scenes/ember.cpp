// Ember: mesh 4 growing and rising in purple fog over the tall backdrop scrolling up. The
// scene keeps the lilac scene's 3D state, depth buffer and mesh and adds its own mesh.
#include <cmath>

#include "assets/assets.h"
#include "demo/animate.h"
#include "demo/effects.h"
#include "demo/scenes/kit.h"
#include "demo/scenes/scenes.h"
#include "demo/state.h"
#include "demo/timeline.h"
#include "gl3d/gl3d.h"

void scene3_setup(DemoState* state) {
  RenderContext* gl = state->m_gl;
  mesh_prepare(state, state->m_mesh[4]);
  // The new streams may have grown (and so moved) the arena under the depth buffer.
  scene_attach_depth(state);
  static const GLfloat kFog[4] = {0.4f, 0.2f, 0.4f, 0.0f};
  glFogfv(gl, GL_FOG_COLOR, kFog);
  glFogf(gl, GL_FOG_START, 125.0f);
  glFogf(gl, GL_FOG_END, 300.0f);
  state->m_sceneStart = demo_loop_time(state);
}

void scene3_frame(DemoState* state) {
  RenderContext* gl = state->m_gl;
  const double t = demo_scene_time(state);
  scene_picture(state, asset_backdrop[2], 0, static_cast<int32_t>(-80.0 * t / 11.0));
  glClear(gl, GL_DEPTH_BUFFER_BIT);

  const double a = 0.5 * t + 0.2 * std::sin(0.3 * t);
  Matrix4 m;
  mat_identity(&m);
  scene_rotate(&m, a, 0, 1, 0);
  scene_rotate(&m, a, 1, 0, 0);
  const float s = static_cast<float>(1.0 + 0.1 * t);
  scene_scale(&m, s, s, 1);
  scene_translate(&m, -80, static_cast<float>(3.0 * t - 70.0), static_cast<float>(2.5 * t + 150.0));

  MeshAnim* mesh = state->m_mesh[4];
  mesh->m_time = 0.2 * t;
  mesh->m_model = m;
  glEnable(gl, GL_FOG);
  glBindTexture(gl, GL_TEXTURE_2D, state->m_texture[6]);
  mesh_draw(state, mesh, gl);

  fx_glow(state->m_frame, 5, static_cast<int32_t>(scene_r(25, 500)));
  title_draw(state);
}
