// Key-frame animated meshes (MeshAnim) and the small 4 x 4 matrix routines the scenes
// build model matrices with.
//
// A mesh's per-frame positions, normals and colours are zlib streams. A scene's set-up
// inflates the ones it needs into the scratch arena (mesh_prepare); every frame mesh_draw
// picks two key frames from the fractional time m_time, blends them in 16.16 fixed point
// and draws the result through the 3D library's client arrays. Lit meshes are environment
// mapped on the CPU (mesh_light): the eye-space normal becomes the texture coordinate, and
// optional additive glint sprites sit on vertices whose normal faces the viewer.
//
// Inflated streams, frame after frame, vertex after vertex, little-endian:
//   positions  frames x vertices x 3 s16 (1/256 scene unit)
//   normals    frames x vertices x 3 s8  (unit normal x ~127)
//   colours    frames x vertices x 3 u8  (red, green, blue)
// Work buffers: positions vertices x 3 i32 (16.16, or eye space x 2^22 when lit),
// colours vertices x 3 u8, normals vertices x 3 s16 (normal x 256, or the texture
// coordinates s, t, r when lit).
#pragma once
#include <cstdint>

struct DemoState;
struct RenderContext;

// Column-major as the GL interface: element (row r, column k) at index 4k + r, the
// translation in indices 12, 13, 14.
struct Matrix4 {
  float m[16];
};

struct MeshSequence {
  int32_t m_start, m_end;  // frame range, end exclusive
};

// Block of kMeshAnimBlock bytes, zero-filled, labelled per mesh (see demo.cpp).
struct MeshAnim {
  int32_t m_seqCount;
  int32_t m_frames;
  int32_t m_vertices;
  int32_t m_triangles;
  const MeshSequence* m_sequences;
  const uint16_t* m_indices;  // 3 x m_triangles, counter-clockwise as stored
  const int16_t* m_uv;        // m_vertices (s, t) pairs, or null
  int32_t m_posLen;
  const uint8_t* m_posData;
  int32_t m_nrmLen;
  const uint8_t* m_nrmData;  // null when absent
  int32_t m_colLen;
  const uint8_t* m_colData;  // null when absent
  int32_t m_seq;             // current sequence (0)
  bool m_lit;                // environment-mapped drawing
  bool m_blendPos;           // mix the eye-space position into the environment coordinates
  bool m_glints;             // glint sprites after the mesh
  int32_t m_frameA, m_frameB;  // key frames of the last draw
  double m_time;               // animation time in key frames, set before each draw
  int32_t m_posOff, m_colOff, m_nrmOff;     // arena offsets of the inflated streams, -1 absent
  int32_t m_posWork, m_colWork, m_nrmWork;  // arena offsets of the work buffers, -1 absent
  Matrix4 m_model;                          // model matrix, set before each draw
};

constexpr int kMeshAnimBlock = 192;
static_assert(sizeof(MeshAnim) <= kMeshAnimBlock, "MeshAnim fits its block");

// ---- matrices -------------------------------------------------------------------------
void mat_identity(Matrix4* m);
void mat_set(Matrix4* m, const float values[16]);  // storage order
void mat_copy(Matrix4* dst, const Matrix4* src);
void mat_mul(Matrix4* dst, const Matrix4* p, const Matrix4* q);  // dst := q . p
void mat_premul(Matrix4* p, const Matrix4* q);                    // p := q . p
void mat_mul_side(Matrix4* p, const Matrix4* q, bool pre);       // pre: p := q . p, else p . q
// R := rotation by `angle` radians about the normalised axis, right-handed as glRotate.
// pre: m := R . m; otherwise m := m . R(-angle). A zero axis leaves m unchanged.
void mat_rotate(Matrix4* m, double angle, const float axis[3], bool pre);
// The upper-left 3 x 3 block, column by column.
void mat_rotation_part(const Matrix4* m, float out[9]);
// pre: elements 12, 13, 14 := v; otherwise elements 3, 7, 11 := v.
void mat_set_translation(Matrix4* m, const float v[3], bool pre);

// ---- meshes -------------------------------------------------------------------------------
// Inflates the mesh's streams into the arena and reserves its work buffers. Call from a
// scene's set-up after arena_reset. Corrupt streams end the program (fatal boxes).
void mesh_prepare(DemoState* state, MeshAnim* mesh);
// Draws the mesh at m_time with m_model.
void mesh_draw(DemoState* state, MeshAnim* mesh, RenderContext* gl);
// Sets the three client arrays (each disabled when its pointer is null) and draws the
// mesh's triangles.
void mesh_arrays(MeshAnim* mesh, RenderContext* gl, const void* positions, unsigned positionType,
                 const uint8_t* colours, const int16_t* texcoords, int coordCount);

// ---- pieces of mesh_draw, for the tests ----------------------------------------------------
// Picks the key frames for m_time in sequence m_seq: m_frameA := the frame of floor(m_time)
// looped over the sequence (a non-negative remainder), m_frameB := the next one, wrapping
// to the sequence start. Returns the blend weight trunc(fraction x 65536), 0 ... 65535.
int32_t mesh_pick_frames(MeshAnim* mesh);
// (b - a) x lrp + a x 65536 in 16.16, computed without overflow: the blend of one component.
int32_t mesh_blend(int32_t a, int32_t b, int32_t lrp);

// Integer matrices of the environment mapping, from a column-major modelview: a is the
// modelview's upper three rows times 16384 (2.14), n its rotation with each column's length
// divided out, times 16384 (a zero column gives a zero column).
struct MeshEnvMatrix {
  int32_t a[3][4];
  int32_t n[3][3];
};
void mesh_env_matrix(const float modelview[16], MeshEnvMatrix* out);
// One vertex: p the position (1/256 units), nrm the normal x 256. Writes the eye position
// x 2^22 and the texture coordinates (s, t, r); r > 0 marks a glint.
void mesh_env_vertex(const MeshEnvMatrix* m, const int32_t p[3], const int32_t nrm[3],
                     bool blendPos, int32_t eye[3], int16_t str[3]);
// The glint sprite of a vertex at eye position `eye` (x 2^22) with coordinate r, at
// animation time `time`: four (x, y, z) corners as GL_INT. False, and nothing written, when
// r <= 0 (no glint).
bool mesh_glint_quad(const int32_t eye[3], int32_t r, double time, int32_t corners[12]);
