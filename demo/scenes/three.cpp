// Three, then drift: the three faceted crystal meshes 5, 6 and 7, first tumbling over the
// wide backdrop (unit projection), then turning as they drift toward the viewer.
#include <cmath>

#include "assets/assets.h"
#include "demo/animate.h"
#include "demo/effects.h"
#include "demo/scenes/kit.h"
#include "demo/scenes/scenes.h"
#include "demo/state.h"
#include "demo/timeline.h"
#include "gl3d/gl3d.h"

namespace {

// Index i ties the parallel tables together: crystal 0 is mesh 5 at scale 0.125, crystal 2 is mesh
// 7 at 0.75. Both scenes use the same pairing.
constexpr int kMeshes[3] = {5, 6, 7};
constexpr float kScale[3] = {0.125f, 0.375f, 0.75f};

// Both scenes pose the same mesh records, so time and matrix are written again before each draw;
// nothing carries over from the previous scene or frame.
void draw_crystal(DemoState* state, int i, const Matrix4& m, int texture) {
  RenderContext* gl = state->m_gl;
  MeshAnim* mesh = state->m_mesh[kMeshes[i]];
  mesh->m_time = 0.0;
  mesh->m_model = m;
  glBindTexture(gl, GL_TEXTURE_2D, state->m_texture[texture]);
  // The filters belong to the texture bound at the time, so they must follow the bind.
  glTexParameteri(gl, GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(gl, GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  mesh_draw(state, mesh, gl);
}

}  // namespace

void scene4_setup(DemoState* state) {
  MeshAnim* meshes[3] = {state->m_mesh[5], state->m_mesh[6], state->m_mesh[7]};
  // This 3D set-up serves scene 5 as well, whose own set-up only restarts the scene clock.
  scene_setup_3d(state, true, meshes, 3);
}

void scene4_frame(DemoState* state) {
  const double t = demo_scene_time(state);
  // The backdrop slides left by 48 pixels in 11 s; the script gives this scene 10.98 s, so the
  // shift ends at -47.
  scene_picture(state, asset_backdrop[3], static_cast<int32_t>(-48.0 * t / 11.0), 0);
  // Depth alone is cleared: the backdrop must stay, while depths left from the last frame must not
  // hide the crystals.
  glClear(state->m_gl, GL_DEPTH_BUFFER_BIT);

  // The second rotation of each crystal: angle (as a multiple of t) and axis.
  static const float kSpin[3][4] = {{1, 1, 0, 0}, {-1, 1, 0, 0}, {1, 0, 1, 0}};
  for (int i = 0; i < 3; ++i) {
    Matrix4 m;
    mat_identity(&m);
    scene_scale(&m, kScale[i], kScale[i], kScale[i]);
    scene_rotate(&m, 3.0 * std::sin(t), 0, 0, 1);
    scene_rotate(&m, kSpin[i][0] * t, kSpin[i][1], kSpin[i][2], kSpin[i][3]);
    // All three crystals share one centre, which climbs from y = -50 at t = 0 to about 16 when the
    // scene ends.
    scene_translate(&m, -50, static_cast<float>(6.0 * t - 50.0), 100);
    draw_crystal(state, i, m, 4);
  }

  fx_glow(state->m_frame, 5, static_cast<int32_t>(scene_r(25, 500)));
  title_draw(state);
}

void scene5_setup(DemoState* state) { state->m_sceneStart = demo_loop_time(state); }

void scene5_frame(DemoState* state) {
  const double t = demo_scene_time(state);
  scene_picture(state, asset_backdrop[4], 0, 0);
  glClear(state->m_gl, GL_DEPTH_BUFFER_BIT);

  static const double kRate[3] = {1.2, 0.7, 0.5};
  for (int i = 0; i < 3; ++i) {
    Matrix4 m;
    mat_identity(&m);
    scene_scale(&m, kScale[i], kScale[i], kScale[i]);
    scene_rotate(&m, kRate[i] * t, 0, 1, 0);
    // The path starts at (80, 20, 150) and, after this scene's 10.97 s, ends near (-7.8, 52.9,
    // 106.1).
    scene_translate(&m, static_cast<float>(80.0 - 8.0 * t), static_cast<float>(3.0 * t + 20.0),
                    static_cast<float>(150.0 - 4.0 * t));
    draw_crystal(state, i, m, 5);
  }

  // The glow comes before the title so that the title is drawn over it.
  fx_glow(state->m_frame, 5, static_cast<int32_t>(scene_r(15, 600)));
  title_draw(state);
}
