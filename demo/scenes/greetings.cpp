// Greetings: a line of greetings scrolls across a receding plane, set in the outline font
// through the vector engine, while three textured objects fly in out of the fog; a wide
// backdrop pans behind them under the frame overlay and the light rays. The ending set-up
// follows it.
#include "demo/scenes/greetings.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "assets/assets.h"
#include "demo/alloc.h"
#include "demo/animate.h"
#include "demo/effects.h"
#include "demo/random.h"
#include "demo/scenes/kit.h"
#include "demo/scenes/scenes.h"
#include "demo/state.h"
#include "gl3d/gl3d.h"
#include "vg/text.h"
#include "vg/vg.h"

const char kGreetingsText[] =
    "greetings to calverton, wendlefarn, quorb, pelta, gorse tangle, wimbo, xq, ylk";

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr int32_t kBackdropWidth = 256;
const FixedMatrix kIdentity = {FIXED_ONE, 0, 0, 0, FIXED_ONE, 0};

// A random unit vector by rejection from the unit disc, from the demo's rand.
void random_direction(double* u, double* v) {
  double a, b, q;
  do {
    a = demo_rand() * 2.0 / 32767.0 - 1.0;
    b = demo_rand() * 2.0 / 32767.0 - 1.0;
    q = a * a + b * b;
  } while (q == 0.0 || q > 1.0);
  const double r = std::sqrt(q);
  *u = a / r;
  *v = b / r;
}

// The scroller: the baseline is a straight path 800 units long on the plane, 60 units in
// front of the viewer; the text enters from its far end at 250 units per second.
void draw_greetings(DemoState* state, double t) {
  Surface* f = state->m_frame;
  VgContext* vg = state->m_vg;
  vg_begin_frame(vg, f->m_pixels, f->m_width, f->m_height, 1, 1, 1);
  vg_set_paint_color(vg, 0, 0x7D00, 0x5700, 0x8000);
  vg_set_fill_opacity(vg, FIXED_ONE);
  vg_set_fill_rule(vg, VG_FILL_NON_ZERO);
  vg_set_view_matrix(vg, &kIdentity);
  vg_set_user_matrix(vg, &kIdentity);
  vg_begin_path(vg, 0);
  vg_move_to(vg, fixed_from_float(-400.0f), fixed_from_float(-60.0f), 1);
  vg_line_to(vg, fixed_from_float(400.0f), fixed_from_float(-60.0f), 1);
  draw_text_scroller(vg, &asset_font, kGreetingsText, 120.0f, static_cast<float>(750.0 - 250.0 * t));
}

}  // namespace

int32_t greetings_backdrop_x(double t, int32_t width) {
  const int32_t x = width - static_cast<int32_t>((kBackdropWidth - width) * t * -0.043478260869565216) - kBackdropWidth;
  // Past 23 s the pan would carry the backdrop's left edge into the frame, leaving columns
  // that nothing redraws under the additive rays; it stops at the frame's edge instead.
  return std::min(0, std::max(width - kBackdropWidth, x));
}

void scene11_setup(DemoState* state) {
  RenderContext* gl = state->m_gl;
  arena_reset(state);
  target_bind(state, state->m_frame, false);
  mesh_prepare(state, state->m_mesh[1]);
  rcAttachBuffer(gl, GL_DEPTH_BUFFER_BIT, GL_UNSIGNED_SHORT, 0, nullptr, 0);
  glEnable(gl, GL_TEXTURE_2D);
  glBindTexture(gl, GL_TEXTURE_2D, state->m_texture[1]);
  glDisable(gl, GL_DEPTH_TEST);
  glDepthMask(gl, GL_FALSE);
  glShadeModel(gl, GL_SMOOTH);
  glDisable(gl, GL_LIGHTING);
  static const float kFog[4] = {0.3f, 0.5f, 0.8f, 0.0f};
  scene_translucent_fog(state, kFog, 100.0f, 300.0f);

  for (int i = 0; i < 3; ++i) {
    double u, v;
    random_direction(&u, &v);
    const double radius = demo_rand() * 30.0 / 32767.0 + 40.0;
    state->m_objX[i] = static_cast<float>(radius * u);
    state->m_objY[i] = static_cast<float>(radius * v);
    state->m_objZ[i] = static_cast<float>(50 * i + 150);
    state->m_objAngle[i] = (demo_rand() * 2.0 / 32767.0 - 1.0) * kTwoPi;
    state->m_objTime[i] = 0.0;
  }
}

void greetings_frame(DemoState* state) {
  Surface* f = state->m_frame;
  RenderContext* gl = state->m_gl;
  const double t = demo_scene_time(state);

  scene_picture(state, asset_backdrop[1], greetings_backdrop_x(t, f->m_width), 0);
  scene_picture(state, asset_frame_overlay, 0, 0);
  draw_greetings(state, t);

  // Base matrix: a slight sway about y, then a quarter scale.
  Matrix4 base;
  mat_identity(&base);
  const float yAxis[3] = {0.0f, 1.0f, 0.0f};
  mat_rotate(&base, std::sin(5.0 * t) * 0.025, yAxis, true);
  const float quarter[16] = {0.25f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 1.0f};
  Matrix4 scale;
  mat_set(&scale, quarter);
  mat_mul_side(&base, &scale, true);

  // Each object comes toward the viewer at 50 units per second and starts again far away,
  // somewhere on a ring about the axis, once it is nearer than 10.
  double z[3], angle[3];
  for (int i = 0; i < 3; ++i) {
    z[i] = state->m_objZ[i] - (t - state->m_objTime[i]) * 50.0;
    angle[i] = t + state->m_objAngle[i];
    if (z[i] < 10.0) {
      double u, v;
      random_direction(&u, &v);
      const double radius = 40.0 + demo_rand() * 0.0009155553;
      state->m_objX[i] = static_cast<float>(u * radius);
      state->m_objY[i] = static_cast<float>(v * radius);
      state->m_objZ[i] = 250.0f;
      state->m_objAngle[i] = (demo_rand() * 6.103701889514923e-05 - 1.0) * 6.2831855;
      state->m_objTime[i] = t;
      z[i] = state->m_objZ[i] - (t - state->m_objTime[i]) * 50.0;
      angle[i] = t + state->m_objAngle[i];
    }
  }

  // Farthest first.
  int order[3] = {0, 1, 2};
  for (int i = 0; i < 2; ++i)
    for (int j = i + 1; j < 3; ++j)
      if (z[order[i]] < z[order[j]]) std::swap(order[i], order[j]);

  MeshAnim* mesh = state->m_mesh[1];
  const float zAxis[3] = {0.0f, 0.0f, 1.0f};
  for (int k = 0; k < 3; ++k) {
    const int i = order[k];
    Matrix4 model = base;
    mat_rotate(&model, static_cast<float>(angle[i]), zAxis, true);
    const float position[3] = {state->m_objX[i], state->m_objY[i], static_cast<float>(z[i])};
    mat_set_translation(&model, position, true);
    mesh->m_time = t * 0.25;
    mesh->m_model = model;
    mesh_draw(state, mesh, gl);
  }

  fx_rays(f, 104, 95, 2000, static_cast<int32_t>(std::sin(5.0 * t) * 10.0 + 650.0));
}

void ending_setup(DemoState* state) {
  Surface* f = state->m_frame;
  VgContext* vg = state->m_vg;
  arena_reset(state);
  state->m_sceneStart = demo_loop_time(state);
  vg_begin_frame(vg, f->m_pixels, f->m_width, f->m_height, 1, 1, 1);
  vg_set_paint_color(vg, 0, 0xFF00, 0xFF00, 0xFF00);
  vg_set_fill_opacity(vg, FIXED_ONE);
  vg_set_fill_rule(vg, VG_FILL_NON_ZERO);
}
