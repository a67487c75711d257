// Lilac: the six-frame morphing blob of mesh 3 with vertex colours in lilac fog, over the
// wide backdrop scrolling left, smeared hard at first and clearer as the scene goes on.
#include <algorithm>
#include <cmath>

#include "assets/assets.h"
#include "demo/animate.h"
#include "demo/effects.h"
#include "demo/random.h"
#include "demo/scenes/kit.h"
#include "demo/scenes/lilac.h"
#include "demo/scenes/scenes.h"
#include "demo/state.h"
#include "demo/timeline.h"
#include "gl3d/gl3d.h"

void scene2_setup(DemoState* state) {
  RenderContext* gl = state->m_gl;
  MeshAnim* mesh = state->m_mesh[3];
  scene_setup_3d(state, false, &mesh, 1);
  static const GLfloat kFog[4] = {0.7294118f, 0.6352941f, 1.0f, 0.0f};
  glFogi(gl, GL_FOG_MODE, GL_LINEAR);
  glFogfv(gl, GL_FOG_COLOR, kFog);
  glFogf(gl, GL_FOG_START, 40.0f);
  glFogf(gl, GL_FOG_END, 120.0f);
}

int32_t lilac_backdrop_x(double t) { return static_cast<int32_t>(-48.0 * t / 11.0); }

// Strong at the start, fading out, with a little jitter.
int32_t lilac_smear(double t, int jitter) {
  int32_t k = std::min(5 + static_cast<int32_t>(3.0 * t), 64) + (jitter & 7) - 1;
  if (k <= 2) k = 2;
  if (k >= 64) k = 63;
  return k;
}

void scene2_frame(DemoState* state) {
  RenderContext* gl = state->m_gl;
  const double t = demo_scene_time(state);
  scene_picture(state, asset_backdrop[1], lilac_backdrop_x(t), 0);
  glClear(gl, GL_DEPTH_BUFFER_BIT);

  const double a = 0.5 * t + 0.2 * std::sin(0.5 * t);
  Matrix4 m;
  mat_identity(&m);
  scene_rotate(&m, a, 0, 1, 0);
  scene_rotate(&m, a, 1, 0, 0);
  scene_translate(&m, 40, 30, 90);

  MeshAnim* mesh = state->m_mesh[3];
  mesh->m_time = 0.35 * t;
  mesh->m_model = m;
  glEnable(gl, GL_FOG);
  glBindTexture(gl, GL_TEXTURE_2D, state->m_texture[4]);
  mesh_draw(state, mesh, gl);

  fx_smear(state->m_frame, lilac_smear(t, demo_rand()));
  scene_picture(state, asset_frame_overlay, 0, 0);
  title_draw(state);
}
