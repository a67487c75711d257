// Key-frame animated meshes and the 4 x 4 matrix routines of the scenes.
//
// Fixed-point formats used below:
//   blend weight lrp      0 ... 65535, the fraction of the way from frame A to frame B
//   blended position      16.16 of the s16 stream value (1/256 scene unit)
//   blended normal        s16, the s8 stream value times 256
//   environment matrices  2.14 (times 16384)
//   eye position          eye-space coordinate times 2^22
//   texture coordinates   s16 (s, t, r); the scenes' texture matrix divides by 32767
// Products that can leave 32 bits are formed in 64 bits and brought back to 32 bits.
#include "demo/animate.h"

#include <zlib.h>

#include <cmath>
#include <cstring>

#include "demo/alloc.h"
#include "demo/state.h"
#include "demo/surface.h"
#include "gl3d/gl3d.h"

// ---- matrices -------------------------------------------------------------------------

void mat_identity(Matrix4* m) {
  for (int i = 0; i < 16; ++i) m->m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

void mat_set(Matrix4* m, const float values[16]) {
  std::memcpy(m->m, values, sizeof m->m);
}

void mat_copy(Matrix4* dst, const Matrix4* src) {
  // memcpy must not be given overlapping areas, hence the test for copying a matrix onto itself.
  if (dst != src) std::memcpy(dst->m, src->m, sizeof dst->m);
}

// Column-major, element [4 * column + row]: the result is q . p, so a column vector meets p first
// and q second.
void mat_mul(Matrix4* dst, const Matrix4* p, const Matrix4* q) {
  // dst may be p or q: build the product aside first.
  float out[16];
  for (int k = 0; k < 4; ++k)
    for (int r = 0; r < 4; ++r) {
      float sum = 0.0f;
      for (int j = 0; j < 4; ++j) sum += q->m[4 * j + r] * p->m[4 * k + j];
      out[4 * k + r] = sum;
    }
  std::memcpy(dst->m, out, sizeof out);
}

void mat_premul(Matrix4* p, const Matrix4* q) { mat_mul(p, p, q); }

void mat_mul_side(Matrix4* p, const Matrix4* q, bool pre) {
  if (pre)
    mat_mul(p, p, q);  // q . p
  else
    mat_mul(p, q, p);  // p . q
}

namespace {

// Rotation by `angle` about the unit axis (x, y, z), right-handed, column-major.
void rotation_matrix(Matrix4* r, double angle, double x, double y, double z) {
  // Axis-angle formula. A quarter turn about z has s = 1, o = 0, d = 1, so the first column
  // becomes (0, 1, 0): x turns into y.
  const double s = std::sin(angle), o = std::cos(angle), d = 1.0 - o;
  const double v[16] = {
      o + d * x * x,     d * x * y + s * z, d * x * z - s * y, 0.0,
      d * x * y - s * z, o + d * y * y,     d * y * z + s * x, 0.0,
      d * x * z + s * y, d * y * z - s * x, o + d * z * z,     0.0,
      0.0,               0.0,               0.0,               1.0,
  };
  for (int i = 0; i < 16; ++i) r->m[i] = static_cast<float>(v[i]);
}

}  // namespace

void mat_rotate(Matrix4* m, double angle, const float axis[3], bool pre) {
  const double x = axis[0], y = axis[1], z = axis[2];
  const double len = std::sqrt(x * x + y * y + z * z);
  // Written as a negation so that a NaN length also leaves m unchanged, like a zero axis.
  if (!(len > 0.0)) return;
  Matrix4 r;
  if (pre) {
    rotation_matrix(&r, angle, x / len, y / len, z / len);
    mat_mul(m, m, &r);  // R . m
  } else {
    // The angle is negated on this side, so the two values of pre turn in opposite senses.
    rotation_matrix(&r, -angle, x / len, y / len, z / len);
    mat_mul(m, &r, m);  // m . R(-angle)
  }
}

void mat_rotation_part(const Matrix4* m, float out[9]) {
  for (int k = 0; k < 3; ++k)
    for (int r = 0; r < 3; ++r) out[3 * k + r] = m->m[4 * k + r];
}

void mat_set_translation(Matrix4* m, const float v[3], bool pre) {
  // With pre set, elements 12 to 14, the translation column, are written; otherwise 3, 7 and 11,
  // the bottom row. Old values are replaced, not added to.
  for (int i = 0; i < 3; ++i) m->m[pre ? 12 + i : 4 * i + 3] = v[i];
}

// ---- key frames ---------------------------------------------------------------------------

namespace {

// Inflates one stream into `capacity` new arena bytes and returns their offset. A stream
// that does not fill the space exactly is as corrupt as one that overflows it: the mesh
// would otherwise draw from bytes nobody wrote.
int32_t inflate_stream(DemoState* state, const uint8_t* data, int32_t length, int32_t capacity) {
  // The address is taken after the reservation, since arena_alloc may move the block.
  const int32_t off = arena_alloc(state, capacity);
  uLongf out = static_cast<uLongf>(capacity);
  const int rc = uncompress(arena_ptr(state, off), &out, data, static_cast<uLong>(length));
  if (rc == Z_MEM_ERROR) fatal_out_of_memory();
  // uncompress stores the produced length in out, so a short result fails the second test, while
  // an oversized one returns an error code.
  if (rc != Z_OK || out != static_cast<uLongf>(capacity)) fatal_corrupt_data();
  return off;
}

// 32-bit two's-complement wrap of a 64-bit intermediate.
inline int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

inline int16_t clamp16(int32_t v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// trunc() into 32 bits, saturating instead of leaving the range (NaN gives INT32_MIN, as
// the processor's own conversion does).
inline int32_t trunc32(double v) {
  if (!(v > -2147483648.0)) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

}  // namespace

// Unpacks all key frames once and reserves one frame of work space per stream. With 10 frames of
// 100 vertices the positions take 6000 key bytes (three s16 each) and 1200 work bytes (three s32
// each). Offsets are stored, not pointers, because later reservations may move the arena; an arena
// reset makes them stale. -1 marks an absent stream.
void mesh_prepare(DemoState* state, MeshAnim* mesh) {
  mesh->m_seq = 0;
  mesh->m_frameA = 0;
  mesh->m_frameB = 1;
  mesh->m_posOff = mesh->m_colOff = mesh->m_nrmOff = -1;
  mesh->m_posWork = mesh->m_colWork = mesh->m_nrmWork = -1;
  const int32_t count = mesh->m_frames * mesh->m_vertices;
  if (mesh->m_posData) {
    mesh->m_posOff = inflate_stream(state, mesh->m_posData, mesh->m_posLen, count * 6);
    mesh->m_posWork = arena_alloc(state, mesh->m_vertices * 12);
  }
  if (mesh->m_nrmData) {
    mesh->m_nrmOff = inflate_stream(state, mesh->m_nrmData, mesh->m_nrmLen, count * 3);
    mesh->m_nrmWork = arena_alloc(state, mesh->m_vertices * 6);
  }
  if (mesh->m_colData) {
    mesh->m_colOff = inflate_stream(state, mesh->m_colData, mesh->m_colLen, count * 3);
    mesh->m_colWork = arena_alloc(state, mesh->m_vertices * 3);
  }
}

// The integer part of m_time picks frame A and the fraction gives the blend weight; frames run
// from m_start to m_end - 1 and wrap round. With start 4 and end 8, time 3.5 gives frames 7 and 4
// and weight 32768. The span must not be zero. A one-frame sequence yields A equal to B, which
// tells mesh_draw to skip blending.
int32_t mesh_pick_frames(MeshAnim* mesh) {
  const MeshSequence& s = mesh->m_sequences[mesh->m_seq];
  const double whole = std::floor(mesh->m_time);
  const double tim = mesh->m_time - whole;
  const int32_t span = s.m_end - s.m_start;
  double rem = std::fmod(whole, static_cast<double>(span));
  // fmod keeps the sign of the dividend: time -0.25 floors to -1 and gives -1, which becomes 3 in
  // a span of 4.
  if (rem < 0) rem += span;
  const int32_t frame = s.m_start + static_cast<int32_t>(rem);
  mesh->m_frameA = frame;
  mesh->m_frameB = frame + 1 == s.m_end ? s.m_start : frame + 1;
  return static_cast<int32_t>(tim * 65536.0);
}

// For a = 100, b = 200 and lrp = 16384 the result is 8192000, which is 125 in 16.16.
int32_t mesh_blend(int32_t a, int32_t b, int32_t lrp) {
  // (b - a) spans -65535 ... 65535 for s16 values, so its product with lrp needs 64 bits;
  // the sum lies between a and b in 16.16 and fits again.
  return wrap32(static_cast<int64_t>(b - a) * lrp + static_cast<int64_t>(a) * 65536);
}

// ---- environment mapping ------------------------------------------------------------------

void mesh_env_matrix(const float mv[16], MeshEnvMatrix* out) {
  // Turns column-major floats into rows, so mesh_env_vertex can form each output as a row product;
  // 1.0 becomes 16384 and k = 3 is the translation.
  for (int k = 0; k < 4; ++k)
    for (int r = 0; r < 3; ++r) out->a[r][k] = trunc32(static_cast<double>(mv[4 * k + r]) * 16384.0);
  // Each column is divided by its own length, so scale in the modelview matrix does not lengthen
  // the transformed normals. A zero column gives zeros instead of a division by zero.
  for (int k = 0; k < 3; ++k) {
    const double x = mv[4 * k], y = mv[4 * k + 1], z = mv[4 * k + 2];
    const double len = std::sqrt(x * x + y * y + z * z);
    for (int r = 0; r < 3; ++r)
      out->n[r][k] = len > 0.0 ? trunc32(mv[4 * k + r] / len * 16384.0) : 0;
  }
}

// Positions are in 1/256 units and the matrix in 2.14, so eye comes out times 2^22, and the
// translation is multiplied by 256 to match: under an identity matrix p = 256, one unit, gives
// 4194304. A normal of (32512, 0, 0) without blendPos gives u = 16256, so str is (-128, 16384, 0).
void mesh_env_vertex(const MeshEnvMatrix* m, const int32_t p[3], const int32_t nrm[3],
                     bool blendPos, int32_t eye[3], int16_t str[3]) {
  for (int r = 0; r < 3; ++r)
    eye[r] = wrap32(static_cast<int64_t>(m->a[r][0]) * p[0] + static_cast<int64_t>(m->a[r][1]) * p[1] +
                    static_cast<int64_t>(m->a[r][2]) * p[2] + static_cast<int64_t>(m->a[r][3]) * 256);
  int32_t dot[3];
  for (int r = 0; r < 3; ++r)
    dot[r] = wrap32(static_cast<int64_t>(m->n[r][0]) * nrm[0] + static_cast<int64_t>(m->n[r][1]) * nrm[1] +
                    static_cast<int64_t>(m->n[r][2]) * nrm[2]);
  int32_t u = dot[0] >> 15;
  int32_t v = dot[1] >> 15;
  // One more bit is dropped here than for u and v, so w spans half their range; mesh_glint_quad
  // uses its sign and size.
  const int32_t w = -(dot[2] >> 16);
  if (blendPos) {
    // eye >> 16 leaves the position in 1/64 units; averaging it with the normal term makes the
    // coordinates vary across flat areas, where normals alone would give a single value.
    u = ((eye[0] >> 16) + u) >> 1;
    v = ((eye[1] >> 16) + v) >> 1;
  }
  str[0] = clamp16(u - 16384);
  str[1] = clamp16(16384 - v);
  str[2] = clamp16(w);
}

namespace {

// Eye positions into the position work buffer and texture coordinates into the normal
// work buffer, from the key data (one-frame meshes) or from the blended work values.
void mesh_light(DemoState* state, MeshAnim* mesh, RenderContext* gl, bool keyData) {
  float mv[16];
  // Reads back the matrix mesh_draw has just loaded, so nothing may change the modelview in
  // between.
  glGetFloatv(gl, GL_MODELVIEW_MATRIX, mv);
  MeshEnvMatrix m;
  mesh_env_matrix(mv, &m);
  const int32_t nv = mesh->m_vertices;
  int32_t* posWork = reinterpret_cast<int32_t*>(arena_ptr(state, mesh->m_posWork));
  int16_t* nrmWork = reinterpret_cast<int16_t*>(arena_ptr(state, mesh->m_nrmWork));
  const int16_t* posKey =
      reinterpret_cast<const int16_t*>(arena_ptr(state, mesh->m_posOff)) + mesh->m_frameA * nv * 3;
  const int8_t* nrmKey =
      reinterpret_cast<const int8_t*>(arena_ptr(state, mesh->m_nrmOff)) + mesh->m_frameA * nv * 3;
  for (int32_t i = 0; i < nv; ++i) {
    // p and n are copies because the results overwrite the same work entries.
    int32_t p[3], n[3];
    for (int c = 0; c < 3; ++c) {
      p[c] = keyData ? posKey[3 * i + c] : posWork[3 * i + c] >> 16;
      n[c] = keyData ? nrmKey[3 * i + c] * 256 : nrmWork[3 * i + c];
    }
    mesh_env_vertex(&m, p, n, mesh->m_blendPos, &posWork[3 * i], &nrmWork[3 * i]);
  }
}

}  // namespace

// ---- glints -------------------------------------------------------------------------------

bool mesh_glint_quad(const int32_t eye[3], int32_t r, double time, int32_t corners[12]) {
  // Builds a square around the vertex that turns with time. With r at or below zero there is none;
  // its size follows the fourth power of r, so half the r gives a sixteenth of the width. At time
  // 0 S is 0 and the corners run top left, top right, bottom right, bottom left, matching kQuadUv.
  if (r <= 0) return false;
  const double angle = time * -0.1;
  const double sn = std::sin(angle), cs = std::cos(angle);
  const double f = r / 32767.0;
  const double a = f * f * f * f * 4000.0 * 16777216.0;
  const int64_t S = trunc32(a * sn), Q = trunc32(a * cs);
  int64_t c[3];
  // Moves the centre 3/32 of the way towards the eye, the origin of eye space, so the glint sits
  // in front of the surface on the same line of sight: 3200 becomes 2900.
  for (int i = 0; i < 3; ++i) c[i] = eye[i] + ((-3 * static_cast<int64_t>(eye[i])) >> 5);
  const int64_t xy[8] = {c[0] - S - Q, c[1] + Q - S, c[0] - S + Q, c[1] + Q + S,
                         c[0] + S + Q, c[1] - Q + S, c[0] + S - Q, c[1] - Q - S};
  for (int k = 0; k < 4; ++k) {
    corners[3 * k] = wrap32(xy[2 * k]);
    corners[3 * k + 1] = wrap32(xy[2 * k + 1]);
    corners[3 * k + 2] = wrap32(c[2]);
  }
  return true;
}

namespace {

// Must run after mesh_light, which leaves eye positions and the r coordinate in the work buffers,
// and under the eye scaling set by mesh_draw, as the corners use the same units.
void glint_pass(DemoState* state, MeshAnim* mesh, RenderContext* gl) {
  static const int16_t kQuadUv[8] = {0, 32767, 32767, 32767, 32767, 0, 0, 0};
  static const uint16_t kQuadIndices[6] = {0, 1, 2, 0, 2, 3};
  glDisable(gl, GL_FOG);
  glEnable(gl, GL_BLEND);
  // Adds the texture colour to the picture, so black texels leave it unchanged; with depth writes
  // off, glints do not hide one another.
  glBlendFunc(gl, GL_ONE, GL_ONE);
  glDepthMask(gl, GL_FALSE);
  glBindTexture(gl, GL_TEXTURE_2D, state->m_texture[3]);
  glTexEnvi(gl, GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glDisable(gl, GL_CULL_FACE);
  int32_t corners[12] = {};
  glEnableClientState(gl, GL_VERTEX_ARRAY);
  glVertexPointer(gl, 3, GL_INT, 0, corners);
  glEnableClientState(gl, GL_TEXTURE_COORD_ARRAY);
  glTexCoordPointer(gl, 2, GL_SHORT, 0, kQuadUv);
  glDisableClientState(gl, GL_COLOR_ARRAY);

  const int32_t* eye = reinterpret_cast<const int32_t*>(arena_ptr(state, mesh->m_posWork));
  const int16_t* str = reinterpret_cast<const int16_t*>(arena_ptr(state, mesh->m_nrmWork));
  for (int32_t i = 0; i < mesh->m_vertices; i += 10) {
    if (mesh_glint_quad(&eye[3 * i], str[3 * i + 2], mesh->m_time, corners))
      glDrawElements(gl, GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, kQuadIndices);
  }

  glDisable(gl, GL_BLEND);
  glDepthMask(gl, GL_TRUE);
  glEnable(gl, GL_CULL_FACE);
}

}  // namespace

// ---- drawing ------------------------------------------------------------------------------

void mesh_arrays(MeshAnim* mesh, RenderContext* gl, const void* positions, unsigned positionType,
                 const uint8_t* colours, const int16_t* texcoords, int coordCount) {
  if (positions) {
    glEnableClientState(gl, GL_VERTEX_ARRAY);
    glVertexPointer(gl, 3, positionType, 0, positions);
  } else {
    // Switching an absent array off keeps a pointer from an earlier draw from being read.
    glDisableClientState(gl, GL_VERTEX_ARRAY);
  }
  if (colours) {
    glEnableClientState(gl, GL_COLOR_ARRAY);
    glColorPointer(gl, 3, GL_UNSIGNED_BYTE, 0, colours);
  } else {
    glDisableClientState(gl, GL_COLOR_ARRAY);
  }
  if (texcoords) {
    glEnableClientState(gl, GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(gl, coordCount, GL_SHORT, 0, texcoords);
  } else {
    glDisableClientState(gl, GL_TEXTURE_COORD_ARRAY);
  }
  glDrawElements(gl, GL_TRIANGLES, 3 * mesh->m_triangles, GL_UNSIGNED_SHORT, mesh->m_indices);
}

// Lit meshes draw positions and texture coordinates from the work buffers even without blending,
// since mesh_light fills them; unlit ones draw key data directly when the sequence has one frame.
// Positions must be present, and normals too when m_lit is set.
void mesh_draw(DemoState* state, MeshAnim* mesh, RenderContext* gl) {
  const int32_t lrp = mesh_pick_frames(mesh);
  const bool keyData = mesh->m_frameA == mesh->m_frameB;
  const int32_t nv = mesh->m_vertices;
  const int32_t n3 = nv * 3;
  const bool hasNormals = mesh->m_nrmOff >= 0;
  const bool hasColours = mesh->m_colOff >= 0;

  if (!keyData) {
    const int16_t* pa = reinterpret_cast<const int16_t*>(arena_ptr(state, mesh->m_posOff));
    const int16_t* pb = pa + mesh->m_frameB * n3;
    pa += mesh->m_frameA * n3;
    int32_t* pw = reinterpret_cast<int32_t*>(arena_ptr(state, mesh->m_posWork));
    for (int32_t i = 0; i < n3; ++i) pw[i] = mesh_blend(pa[i], pb[i], lrp);
    if (hasColours) {
      const uint8_t* ca = arena_ptr(state, mesh->m_colOff);
      const uint8_t* cb = ca + mesh->m_frameB * n3;
      ca += mesh->m_frameA * n3;
      uint8_t* cw = arena_ptr(state, mesh->m_colWork);
      for (int32_t i = 0; i < n3; ++i) cw[i] = static_cast<uint8_t>(mesh_blend(ca[i], cb[i], lrp) >> 16);
    }
    if (hasNormals) {
      const int8_t* na = reinterpret_cast<const int8_t*>(arena_ptr(state, mesh->m_nrmOff));
      const int8_t* nb = na + mesh->m_frameB * n3;
      na += mesh->m_frameA * n3;
      int16_t* nw = reinterpret_cast<int16_t*>(arena_ptr(state, mesh->m_nrmWork));
      // Only 8 bits are dropped, which keeps the s8 value times 256: 127 becomes 32512.
      for (int32_t i = 0; i < n3; ++i) nw[i] = static_cast<int16_t>(mesh_blend(na[i], nb[i], lrp) >> 8);
    }
  }

  const uint8_t* colours = nullptr;
  if (hasColours)
    colours = keyData ? arena_ptr(state, mesh->m_colOff) + mesh->m_frameA * n3
                      : arena_ptr(state, mesh->m_colWork);

  glMatrixMode(gl, GL_MODELVIEW);
  glLoadIdentity(gl);
  glMultMatrixf(gl, mesh->m_model.m);

  if (!mesh->m_lit) {
    // Key positions are in 1/256 units; blended ones carry 16 more fraction bits, hence 2^24.
    const float scale = keyData ? 1.0f / 256.0f : 1.0f / 16777216.0f;
    glScalef(gl, scale, scale, scale);
    const void* positions = keyData
        ? static_cast<const void*>(arena_ptr(state, mesh->m_posOff) + mesh->m_frameA * nv * 6)
        : static_cast<const void*>(arena_ptr(state, mesh->m_posWork));
    mesh_arrays(mesh, gl, positions, keyData ? GL_SHORT : GL_INT, colours, mesh->m_uv, 2);
    return;
  }

  // Must precede glLoadIdentity, as it reads the model matrix. Its output is already in eye space,
  // so only the 2^22 scale is undone for drawing.
  mesh_light(state, mesh, gl, keyData);
  glLoadIdentity(gl);
  const float eyeScale = 1.0f / 4194304.0f;
  glScalef(gl, eyeScale, eyeScale, eyeScale);
  glTexEnvi(gl, GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, hasColours ? GL_MODULATE : GL_REPLACE);
  mesh_arrays(mesh, gl, arena_ptr(state, mesh->m_posWork), GL_INT, colours,
              reinterpret_cast<const int16_t*>(arena_ptr(state, mesh->m_nrmWork)), 3);
  if (mesh->m_glints) glint_pass(state, mesh, gl);
}
