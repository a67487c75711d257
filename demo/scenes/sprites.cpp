// Textured sprites: the shared set-up of the sprite scenes and the one quad they draw.
#include "demo/alloc.h"
#include "demo/effects.h"
#include "demo/scenes/kit.h"
#include "demo/state.h"
#include "gl3d/gl3d.h"

namespace {

// The whole sprite texture across the quad: texture coordinates run 0..127 and the
// texture matrix of the set-up scales them by 1/127.
const int16_t kSpriteUv[8] = {0, 127, 127, 127, 127, 0, 0, 0};
// Both triangles share the diagonal 0-2, so callers must give the corners in order around the
// quad, starting with the one that takes texture coordinate (0, 127).
const uint16_t kSpriteIndices[6] = {0, 1, 2, 0, 2, 3};

}  // namespace

void scene_setup_sprites(DemoState* state) {
  RenderContext* gl = state->m_gl;
  arena_reset(state);
  target_bind(state, state->m_frame, false);
  // Detaches any depth buffer of an earlier scene, whose arena memory the reset has just released
  // for reuse.
  rcAttachBuffer(gl, GL_DEPTH_BUFFER_BIT, GL_UNSIGNED_SHORT, 0, nullptr, 0);

  glShadeModel(gl, GL_SMOOTH);
  glDisable(gl, GL_LIGHTING);
  glEnable(gl, GL_TEXTURE_2D);
  glBindTexture(gl, GL_TEXTURE_2D, state->m_texture[2]);
  // Without a depth test, sprites cover each other in call order, so overlapping ones blend
  // properly only when drawn from back to front.
  glDisable(gl, GL_DEPTH_TEST);
  glDepthMask(gl, GL_FALSE);
  glDepthFunc(gl, GL_LESS);
  glDisable(gl, GL_CULL_FACE);
  glFrontFace(gl, GL_CW);
  glEnable(gl, GL_BLEND);
  glBlendFunc(gl, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glTexEnvi(gl, GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glTexParameteri(gl, GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(gl, GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(gl, GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(gl, GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glDisable(gl, GL_FOG);

  glMatrixMode(gl, GL_TEXTURE);
  glLoadIdentity(gl);
  glScalef(gl, 1.0f / 127.0f, 1.0f / 127.0f, 1.0f);

  glMatrixMode(gl, GL_MODELVIEW);
  glLoadIdentity(gl);
  glTranslatef(gl, -4.0f, 22.0f, 64.0f);
}

void scene_sprite(DemoState* state, const float corners[12]) {
  RenderContext* gl = state->m_gl;
  glEnableClientState(gl, GL_TEXTURE_COORD_ARRAY);
  glTexCoordPointer(gl, 2, GL_SHORT, 0, kSpriteUv);
  glDisableClientState(gl, GL_COLOR_ARRAY);
  glEnableClientState(gl, GL_VERTEX_ARRAY);
  // The pointer is read during the draw call below, so the corners need to stay valid only until
  // this function returns; a later draw must set its own.
  glVertexPointer(gl, 3, GL_FLOAT, 0, corners);
  glDrawElements(gl, GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, kSpriteIndices);
}
