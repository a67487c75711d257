// Matrix routines, key-frame choice and blending, mesh streams and work buffers, the
// environment mapping and the glint sprites, down to pixels in a small framebuffer.
#include "demo/animate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "assets/assets.h"
#include "demo/alloc.h"
#include "demo/state.h"
#include "gl3d/gl3d.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// ---- matrices -------------------------------------------------------------------------

void apply(const Matrix4& m, const float v[4], float out[4]) {
  for (int r = 0; r < 4; ++r) {
    out[r] = 0;
    for (int k = 0; k < 4; ++k) out[r] += m.m[4 * k + r] * v[k];
  }
}

Matrix4 translation(float x, float y, float z) {
  Matrix4 m;
  mat_identity(&m);
  m.m[12] = x;
  m.m[13] = y;
  m.m[14] = z;
  return m;
}

Matrix4 scaling(float s) {
  Matrix4 m;
  mat_identity(&m);
  m.m[0] = m.m[5] = m.m[10] = s;
  return m;
}

TEST(MatrixRoutines, ProductOrder) {
  const Matrix4 t = translation(1, 2, 3), s = scaling(2);
  Matrix4 d;
  mat_mul(&d, &t, &s);  // s . t: the translation is scaled too
  EXPECT_FLOAT_EQ(d.m[12], 2);
  EXPECT_FLOAT_EQ(d.m[14], 6);
  EXPECT_FLOAT_EQ(d.m[0], 2);

  Matrix4 p = t;
  mat_premul(&p, &s);  // p := s . p, destination aliasing an operand
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(p.m[i], d.m[i]) << i;

  p = t;
  mat_mul_side(&p, &s, true);
  EXPECT_FLOAT_EQ(p.m[13], 4);
  p = t;
  mat_mul_side(&p, &s, false);  // t . s keeps the translation
  EXPECT_FLOAT_EQ(p.m[13], 2);
  EXPECT_FLOAT_EQ(p.m[5], 2);
}

TEST(MatrixRoutines, RotationMatchesGlRotate) {
  // glRotate is right-handed: a quarter turn about z takes x to y, about x takes y to z,
  // about y takes z to x. The axis is normalised first.
  struct Case {
    double degrees;
    float axis[3];
    bool pre;
    float in[3], out[3];
  };
  const Case cases[] = {
      {90, {0, 0, 1}, true, {1, 0, 0}, {0, 1, 0}},
      {90, {1, 0, 0}, true, {0, 1, 0}, {0, 0, 1}},
      {90, {0, 3, 0}, true, {0, 0, 1}, {1, 0, 0}},
      {120, {2, 2, 2}, true, {1, 0, 0}, {0, 1, 0}},
      {30, {0, 0, -1}, true, {1, 0, 0}, {0.8660254f, -0.5f, 0}},
      // Without the flag the product is m . R(-angle): on the identity the inverse turn.
      {90, {0, 0, 1}, false, {1, 0, 0}, {0, -1, 0}},
      {120, {2, 2, 2}, false, {0, 1, 0}, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    Matrix4 m;
    mat_identity(&m);
    mat_rotate(&m, c.degrees * kPi / 180.0, c.axis, c.pre);
    const float v[4] = {c.in[0], c.in[1], c.in[2], 1};
    float o[4];
    apply(m, v, o);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(o[i], c.out[i], 1e-6) << c.degrees << " pre " << c.pre << " i " << i;
    EXPECT_FLOAT_EQ(o[3], 1);
  }
}

TEST(MatrixRoutines, RotationSideAndZeroAxis) {
  const float z[3] = {0, 0, 1};
  // Flag set: R . T turns the translation; flag clear: T . R(-a) keeps it.
  Matrix4 m = translation(1, 0, 0);
  mat_rotate(&m, kPi / 2, z, true);
  EXPECT_NEAR(m.m[12], 0, 1e-6);
  EXPECT_NEAR(m.m[13], 1, 1e-6);
  m = translation(1, 0, 0);
  mat_rotate(&m, kPi / 2, z, false);
  EXPECT_FLOAT_EQ(m.m[12], 1);
  EXPECT_FLOAT_EQ(m.m[13], 0);
  EXPECT_NEAR(m.m[1], -1, 1e-6);  // first column turned by -90 degrees

  const float zero[3] = {0, 0, 0};
  Matrix4 before = translation(4, 5, 6);
  before.m[1] = 0.25f;
  Matrix4 after = before;
  mat_rotate(&after, 1.0, zero, true);
  mat_rotate(&after, 1.0, zero, false);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

// ---- frames and blending ----------------------------------------------------------------

TEST(MeshFrames, ChoiceAndWeight) {
  struct Case {
    int32_t start, end;
    double time;
    int32_t a, b, lrp;
  };
  const Case cases[] = {
      {0, 4, 2.5, 2, 3, 32768},   {0, 4, 3.5, 3, 0, 32768},  {0, 4, 4.0, 0, 1, 0},
      {0, 4, 0.0, 0, 1, 0},       {0, 4, 9.75, 1, 2, 49152}, {0, 4, -0.25, 3, 0, 49152},
      {0, 4, -5.0, 3, 0, 0},      {0, 4, -4.5, 3, 0, 32768}, {0, 1, 7.3, 0, 0, 19660},
      {2, 5, 4.0, 3, 4, 0},       {2, 5, 5.0, 4, 2, 0},      {0, 4, 0.99999999, 0, 1, 65535},
  };
  for (const Case& c : cases) {
    const MeshSequence seq = {c.start, c.end};
    MeshAnim mesh = {};
    mesh.m_seqCount = 1;
    mesh.m_sequences = &seq;
    mesh.m_time = c.time;
    const int32_t lrp = mesh_pick_frames(&mesh);
    EXPECT_EQ(mesh.m_frameA, c.a) << c.time;
    EXPECT_EQ(mesh.m_frameB, c.b) << c.time;
    EXPECT_EQ(lrp, c.lrp) << c.time;
  }
}

TEST(MeshFrames, BlendOfOneComponent) {
  struct Case {
    int32_t a, b, lrp, out;
  };
  const Case cases[] = {
      {0, 256, 32768, 128 << 16},
      {100, 100, 40000, 100 << 16},
      {-5, 3, 0, -5 * 65536},
      {10, -10, 16384, 5 << 16},
      // |b - a| > 32768 with a large weight: the product leaves 32 bits (a signed
      // overflow, which the sanitizer build stops on).
      {-32768, 32767, 49152, 1073692672},
      {32767, -32768, 65535, -2147418113},
      {-32768, 32767, 65535, 2147418113 - 65536},
  };
  for (const Case& c : cases) EXPECT_EQ(mesh_blend(c.a, c.b, c.lrp), c.out) << c.a << " " << c.b << " " << c.lrp;
}

// ---- synthetic meshes ---------------------------------------------------------------------

std::vector<uint8_t> deflate(const void* data, size_t n) {
  uLongf len = compressBound(static_cast<uLong>(n));
  std::vector<uint8_t> out(len);
  EXPECT_EQ(compress2(out.data(), &len, static_cast<const Bytef*>(data), static_cast<uLong>(n), 9), Z_OK);
  out.resize(len);
  return out;
}

// A mesh record with its own streams; frames x vertices key data given raw.
struct SynthMesh {
  std::vector<uint8_t> pos, nrm, col;
  std::vector<uint16_t> indices;
  std::vector<int16_t> uv;
  MeshSequence seq;
  MeshAnim a;

  SynthMesh(int32_t frames, int32_t vertices, const std::vector<int16_t>& p, const std::vector<int8_t>& n,
            const std::vector<uint8_t>& c, std::vector<uint16_t> idx) {
    a = MeshAnim{};
    seq = {0, frames};
    indices = std::move(idx);
    a.m_seqCount = 1;
    a.m_frames = frames;
    a.m_vertices = vertices;
    a.m_triangles = static_cast<int32_t>(indices.size() / 3);
    a.m_sequences = &seq;
    a.m_indices = indices.data();
    pos = deflate(p.data(), p.size() * 2);
    a.m_posLen = static_cast<int32_t>(pos.size());
    a.m_posData = pos.data();
    if (!n.empty()) {
      nrm = deflate(n.data(), n.size());
      a.m_nrmLen = static_cast<int32_t>(nrm.size());
      a.m_nrmData = nrm.data();
    }
    if (!c.empty()) {
      col = deflate(c.data(), c.size());
      a.m_colLen = static_cast<int32_t>(col.size());
      a.m_colData = col.data();
    }
    mat_identity(&a.m_model);
  }
};

// A square of half-size h (1/256 units) at z = 0, as two triangles.
std::vector<int16_t> square(int16_t h) { return {static_cast<int16_t>(-h), static_cast<int16_t>(-h), 0, h, static_cast<int16_t>(-h), 0, h, h, 0, static_cast<int16_t>(-h), h, 0}; }
const std::vector<uint16_t> kSquareIndices = {0, 1, 2, 0, 2, 3};

// A DemoState with an arena and a 3D context drawing into a 32 x 32 colour buffer. The
// projection stays identity: eye x, y in -1 ... 1 span the viewport.
class MeshTest : public testing::Test {
 protected:
  static constexpr int kW = 32, kH = 32;
  void SetUp() override {
    std::memset(&m_state, 0, sizeof m_state);
    arena_init(&m_state, 16);  // small: preparing a mesh grows and moves the arena
    m_gl = rcCreateContext(nullptr);
    ASSERT_NE(m_gl, nullptr);
    m_state.m_gl = m_gl;
    m_pixels.assign(kW * kH, 0);
    rcSetTargetSize(m_gl, kW, kH);
    rcAttachBuffer(m_gl, GL_COLOR_BUFFER_BIT, GL_UNSIGNED_INT_8_8_8_8_REV, GL_BGR, m_pixels.data(), kW * 4);
    glViewport(m_gl, 0, 0, kW, kH);
    ASSERT_EQ(glGetError(m_gl), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(glGetError(m_gl), 0u);
    rcDestroyContext(m_gl);
    arena_free(&m_state);
  }
  uint32_t pixel(int x, int y) const { return m_pixels[y * kW + x] & 0xFFFFFF; }
  // Eight pixels: inside and outside a centred square of half-size 8, each colour channel
  // within `tolerance` of the expected one.
  void expect_half_square(uint32_t inside, uint32_t outside, int tolerance = 0) const {
    const int in[4][2] = {{16, 16}, {9, 9}, {22, 22}, {9, 22}};
    const int out[4][2] = {{6, 16}, {25, 16}, {16, 6}, {16, 25}};
    auto check = [&](int x, int y, uint32_t want) {
      const uint32_t got = pixel(x, y);
      for (int shift = 0; shift < 24; shift += 8)
        EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), static_cast<int>((want >> shift) & 0xFF), tolerance)
            << std::hex << got << " at " << std::dec << x << ", " << y;
    };
    for (const auto& q : in) check(q[0], q[1], inside);
    for (const auto& q : out) check(q[0], q[1], outside);
  }
  GLuint uniform_texture(uint32_t argb, int size) {
    std::vector<uint32_t> texels(size * size, argb);
    GLuint name = 0;
    glGenTextures(m_gl, 1, &name);
    glBindTexture(m_gl, GL_TEXTURE_2D, name);
    glTexImage2D(m_gl, GL_TEXTURE_2D, 0, GL_RGBA4, size, size, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
    return name;
  }
  template <typename T>
  const T* arena(int32_t off) {
    return reinterpret_cast<const T*>(arena_ptr(&m_state, off));
  }

  DemoState m_state;
  RenderContext* m_gl = nullptr;
  std::vector<uint32_t> m_pixels;
};

TEST_F(MeshTest, PrepareInflatesStreamsAndReservesWorkBuffers) {
  // 3 frames x 5 vertices: positions 90 bytes, normals and colours 45 each.
  std::vector<int16_t> p(45);
  std::vector<int8_t> n(45);
  std::vector<uint8_t> c(45);
  for (int i = 0; i < 45; ++i) {
    p[i] = static_cast<int16_t>(i * 1021 - 20000);
    n[i] = static_cast<int8_t>(i * 5 - 110);
    c[i] = static_cast<uint8_t>(i * 37);
  }
  SynthMesh m(3, 5, p, n, c, {0, 1, 2});
  m.a.m_seq = 3;
  m.a.m_frameA = m.a.m_frameB = 7;
  const int32_t first = arena_alloc(&m_state, 6);  // rounded to 8
  EXPECT_EQ(first, 0);
  mesh_prepare(&m_state, &m.a);
  EXPECT_EQ(m.a.m_seq, 0);
  EXPECT_EQ(m.a.m_frameA, 0);
  EXPECT_EQ(m.a.m_frameB, 1);
  EXPECT_EQ(m.a.m_posOff, 8);
  EXPECT_EQ(m.a.m_posWork, 8 + 92);
  EXPECT_EQ(m.a.m_nrmOff, 100 + 60);
  EXPECT_EQ(m.a.m_nrmWork, 160 + 48);
  EXPECT_EQ(m.a.m_colOff, 208 + 32);
  EXPECT_EQ(m.a.m_colWork, 240 + 48);
  EXPECT_EQ(m_state.m_arenaUsed, 288 + 16);
  EXPECT_EQ(std::memcmp(arena<int16_t>(m.a.m_posOff), p.data(), 90), 0);
  EXPECT_EQ(std::memcmp(arena<int8_t>(m.a.m_nrmOff), n.data(), 45), 0);
  EXPECT_EQ(std::memcmp(arena<uint8_t>(m.a.m_colOff), c.data(), 45), 0);

  // Positions only: the other four offsets stay -1.
  SynthMesh bare(1, 4, square(64), {}, {}, kSquareIndices);
  mesh_prepare(&m_state, &bare.a);
  EXPECT_EQ(bare.a.m_posOff, 304);
  EXPECT_EQ(bare.a.m_posWork, 304 + 24);
  EXPECT_EQ(bare.a.m_nrmOff, -1);
  EXPECT_EQ(bare.a.m_nrmWork, -1);
  EXPECT_EQ(bare.a.m_colOff, -1);
  EXPECT_EQ(bare.a.m_colWork, -1);
}

using MeshDeathTest = MeshTest;

TEST_F(MeshDeathTest, StreamsThatDoNotInflateToTheirSizeAreCorrupt) {
  const std::vector<int16_t> p = square(64);  // 1 frame x 4 vertices
  struct Case {
    const char* what;
    int32_t frames, vertices;
    size_t keep;  // bytes of the stream kept, 0 for all
  };
  const Case cases[] = {
      {"truncated stream", 1, 4, 6},
      {"more data than the mesh holds", 1, 3, 0},
      {"less data than the mesh holds", 2, 4, 0},
  };
  for (const Case& c : cases) {
    SynthMesh m(1, 4, p, {}, {}, kSquareIndices);
    m.a.m_frames = c.frames;
    m.a.m_vertices = c.vertices;
    if (c.keep) m.a.m_posLen = static_cast<int32_t>(c.keep);
    EXPECT_EXIT(mesh_prepare(&m_state, &m.a), testing::ExitedWithCode(255), "Corrupt application error")
        << c.what;
  }
}

TEST_F(MeshTest, EveryEmbeddedMeshInflatesToItsSize) {
  for (int i = 0; i < kAssetMeshCount; ++i) {
    const AssetMesh& s = asset_mesh[i];
    MeshSequence seq = {s.m_sequences[0], s.m_sequences[1]};
    MeshAnim a = {};
    a.m_frames = s.m_frames;
    a.m_vertices = s.m_vertices;
    a.m_sequences = &seq;
    a.m_posLen = s.m_posLen;
    a.m_posData = s.m_posData;
    a.m_nrmLen = s.m_nrmLen;
    a.m_nrmData = s.m_nrmData;
    a.m_colLen = s.m_colLen;
    a.m_colData = s.m_colData;
    arena_reset(&m_state);
    mesh_prepare(&m_state, &a);
    EXPECT_GE(a.m_posOff, 0) << i;
    EXPECT_EQ(a.m_nrmOff >= 0, s.m_nrmData != nullptr) << i;
    EXPECT_EQ(a.m_colOff >= 0, s.m_colData != nullptr) << i;
  }
}

TEST_F(MeshTest, OneFrameMeshDrawsItsStoredDataWithoutTheWorkBuffers) {
  // Half-size 128/256 = 0.5: the middle half of the target, in the stored colour.
  const std::vector<uint8_t> red = {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0};
  const std::vector<int8_t> nrm(12, 50);
  SynthMesh m(1, 4, square(128), nrm, red, kSquareIndices);
  mesh_prepare(&m_state, &m.a);
  m.a.m_time = 0.7;
  std::memset(arena_ptr(&m_state, m.a.m_posWork), 0xAB, 48);
  std::memset(arena_ptr(&m_state, m.a.m_nrmWork), 0xAB, 24);
  std::memset(arena_ptr(&m_state, m.a.m_colWork), 0xAB, 12);
  mesh_draw(&m_state, &m.a, m_gl);
  EXPECT_EQ(m.a.m_frameA, 0);
  EXPECT_EQ(m.a.m_frameB, 0);
  for (int32_t off : {m.a.m_posWork, m.a.m_nrmWork, m.a.m_colWork}) {
    const int n = off == m.a.m_posWork ? 48 : off == m.a.m_nrmWork ? 24 : 12;
    for (int i = 0; i < n; ++i) ASSERT_EQ(arena<uint8_t>(off)[i], 0xAB) << "work buffer at " << off << " byte " << i;
  }
  expect_half_square(0xFF0000, 0);
}

TEST_F(MeshTest, TwoFrameMeshBlendsIntoItsWorkBuffers) {
  // Frame 0: half-size 64, frame 1: 192; halfway between is 128, the middle half again.
  // A fifth vertex, not drawn, spans the whole s16 range.
  std::vector<int16_t> p = square(64);
  p.insert(p.end(), {-32768, 32767, 0});
  const std::vector<int16_t> p1 = square(192);
  p.insert(p.end(), p1.begin(), p1.end());
  p.insert(p.end(), {32767, -32768, 0});
  std::vector<uint8_t> c(15, 0);  // frame 0 black
  std::vector<uint8_t> c1(15, 0);
  for (int v = 0; v < 5; ++v) c1[3 * v + 1] = 255;  // frame 1 green
  c.insert(c.end(), c1.begin(), c1.end());
  std::vector<int8_t> nrm(30, 0);
  for (int v = 0; v < 5; ++v) {
    nrm[3 * v] = -127;
    nrm[15 + 3 * v] = 127;
  }
  SynthMesh m(2, 5, p, nrm, c, kSquareIndices);
  mesh_prepare(&m_state, &m.a);
  m.a.m_time = 0.5;
  mesh_draw(&m_state, &m.a, m_gl);
  EXPECT_EQ(m.a.m_frameA, 0);
  EXPECT_EQ(m.a.m_frameB, 1);
  const int32_t* pw = arena<int32_t>(m.a.m_posWork);
  EXPECT_EQ(pw[0], -(128 << 16));
  EXPECT_EQ(pw[7], 128 << 16);
  EXPECT_EQ(pw[12], -32768 * 65536 + 65535 * 32768);  // both extremes at lrp 32768
  EXPECT_EQ(pw[13], 32767 * 65536 - 65535 * 32768);
  EXPECT_EQ(arena<uint8_t>(m.a.m_colWork)[1], 127);
  EXPECT_EQ(arena<int16_t>(m.a.m_nrmWork)[0], 0);

  // Three quarters of the way the extremes leave 32 bits in the product.
  m.a.m_time = 2.75;
  mesh_draw(&m_state, &m.a, m_gl);
  EXPECT_EQ(m.a.m_frameA, 0);
  EXPECT_EQ(pw[12], 1073692672);
  EXPECT_EQ(pw[13], -1073758208);
  EXPECT_EQ(arena<uint8_t>(m.a.m_colWork)[4], 191);
  EXPECT_EQ(arena<int16_t>(m.a.m_nrmWork)[0], 127 * 128);

  std::fill(m_pixels.begin(), m_pixels.end(), 0);
  m.a.m_time = 0.5;
  mesh_draw(&m_state, &m.a, m_gl);
  expect_half_square(0x007F00, 0);
}

// ---- environment mapping ------------------------------------------------------------------

TEST(MeshEnvironment, CoordinatesOfOneVertex) {
  constexpr int32_t kFull = 127 * 256;  // a stored unit normal component
  struct Case {
    const char* what;
    float ty;  // modelview: identity translated along y
    int32_t p[3], n[3];
    bool blend;
    int32_t eye[3];
    int16_t s, t, r;
  };
  const Case cases[] = {
      {"along the viewer's x axis", 0, {0, 0, 0}, {kFull, 0, 0}, false, {0, 0, 0}, -128, 16384, 0},
      {"an exact unit normal along x", 0, {0, 0, 0}, {32768, 0, 0}, false, {0, 0, 0}, 0, 16384, 0},
      {"opposite the x axis", 0, {0, 0, 0}, {-128 * 256, 0, 0}, false, {0, 0, 0}, -32768, 16384, 0},
      {"facing the viewer", 0, {0, 0, 0}, {0, 0, -kFull}, false, {0, 0, 0}, -16384, 16384, 8128},
      {"facing away", 0, {0, 0, 0}, {0, 0, kFull}, false, {0, 0, 0}, -16384, 16384, -8128},
      {"up", 0, {0, 0, 0}, {0, kFull, 0}, false, {0, 0, 0}, -16384, 128, 0},
      {"position only moves the eye", 0, {256, 512, -256}, {kFull, 0, 0}, false, {1 << 22, 1 << 23, -(1 << 22)}, -128, 16384, 0},
      {"blend at the eye origin halves u and v", 0, {0, 0, 0}, {kFull, kFull, 0}, true, {0, 0, 0}, -8256, 8256, 0},
      {"blend mixes in the eye x", 0, {256, 0, 0}, {kFull, 0, 0}, true, {1 << 22, 0, 0}, (64 + 16256) / 2 - 16384, 16384, 0},
      {"blend clamps t", -512, {0, 0, 0}, {0, -kFull, 0}, true, {0, INT32_MIN, 0}, -16384, 32767, 0},
  };
  for (const Case& c : cases) {
    float mv[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, c.ty, 0, 1};
    MeshEnvMatrix m;
    mesh_env_matrix(mv, &m);
    int32_t eye[3];
    int16_t str[3];
    mesh_env_vertex(&m, c.p, c.n, c.blend, eye, str);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(eye[i], c.eye[i]) << c.what << " eye " << i;
    EXPECT_EQ(str[0], c.s) << c.what;
    EXPECT_EQ(str[1], c.t) << c.what;
    EXPECT_EQ(str[2], c.r) << c.what;
  }
}

TEST(MeshEnvironment, MatricesDropScaleAndSurviveZeroColumns) {
  // A quarter turn about z scaled by 2, translated: a keeps the scale, n does not.
  const float mv[16] = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 0.5f, -1, 3, 1};
  MeshEnvMatrix m;
  mesh_env_matrix(mv, &m);
  const int32_t a[3][4] = {{0, -32768, 0, 8192}, {32768, 0, 0, -16384}, {0, 0, 32768, 49152}};
  const int32_t n[3][3] = {{0, -16384, 0}, {16384, 0, 0}, {0, 0, 16384}};
  EXPECT_EQ(std::memcmp(m.a, a, sizeof a), 0);
  EXPECT_EQ(std::memcmp(m.n, n, sizeof n), 0);

  // A mesh record's model matrix is all zero until its scene writes one; a zero column
  // must give a zero column, not a converted NaN.
  const float zero[16] = {};
  mesh_env_matrix(zero, &m);
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(m.n[r][k], 0) << r << k;
  const float firstZero[16] = {0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  mesh_env_matrix(firstZero, &m);
  const int32_t n2[3][3] = {{0, 0, 0}, {0, 16384, 0}, {0, 0, 16384}};
  EXPECT_EQ(std::memcmp(m.n, n2, sizeof n2), 0);
  int32_t eye[3];
  int16_t str[3];
  const int32_t p[3] = {100, 100, 100}, nx[3] = {127 * 256, 0, 0};
  mesh_env_vertex(&m, p, nx, false, eye, str);
  EXPECT_EQ(str[0], -16384);
}

// ---- glints -------------------------------------------------------------------------------

TEST(MeshGlints, WhichNormalsGetOne) {
  // The coordinate r is minus the eye-space normal's z; the camera looks along +z, so the
  // normals turned toward the viewer (negative z) carry the glints.
  struct Case {
    int32_t n[3];
    bool glint;
  };
  const Case cases[] = {
      {{0, 0, -127}, true}, {{90, 0, -90}, true}, {{0, -120, -20}, true},
      {{0, 0, 127}, false}, {{127, 0, 0}, false}, {{90, 0, 90}, false},
  };
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  MeshEnvMatrix m;
  mesh_env_matrix(identity, &m);
  for (const Case& c : cases) {
    const int32_t p[3] = {0, 0, 0}, n[3] = {c.n[0] * 256, c.n[1] * 256, c.n[2] * 256};
    int32_t eye[3];
    int16_t str[3];
    mesh_env_vertex(&m, p, n, false, eye, str);
    int32_t corners[12] = {};
    EXPECT_EQ(mesh_glint_quad(eye, str[2], 0.0, corners), c.glint) << c.n[0] << " " << c.n[1] << " " << c.n[2];
  }
}

TEST(MeshGlints, SpriteCorners) {
  // r = 8192: a = (8192 / 32767)^4 x 4000 x 2^24 = 262176002.44. Centre moved 3/32 of the
  // way to the origin.
  const int32_t eye[3] = {320 << 16, -(64 << 16), 100 << 22};
  const int32_t cx = (320 << 16) - (960 << 11), cy = -(64 << 16) + (192 << 11);
  const int32_t cz = (100 << 22) + ((-3 * (100 << 22)) >> 5);
  const int32_t a = 262176002;
  int32_t q[12];
  // Time 0: no turn, an axis-aligned square of half-size a.
  ASSERT_TRUE(mesh_glint_quad(eye, 8192, 0.0, q));
  const int32_t square[12] = {cx - a, cy + a, cz, cx + a, cy + a, cz, cx + a, cy - a, cz, cx - a, cy - a, cz};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(q[i], square[i]) << i;
  // Time 5 pi: angle -pi/2, sin -1, so S = -a and Q is about 0.
  ASSERT_TRUE(mesh_glint_quad(eye, 8192, 5 * kPi, q));
  EXPECT_NEAR(q[0], cx + a, 2);
  EXPECT_NEAR(q[1], cy + a, 2);
  EXPECT_NEAR(q[6], cx - a, 2);
  EXPECT_NEAR(q[7], cy - a, 2);
  EXPECT_EQ(q[2], cz);
  // An eye depth whose three-fold overflows 32 bits still moves toward the origin.
  const int32_t far[3] = {0, 0, 200 << 22};
  ASSERT_TRUE(mesh_glint_quad(far, 1, 0.0, q));
  EXPECT_EQ(q[2], (200 << 22) - ((3 * (200LL << 22)) >> 5));
}

// A lit square facing the viewer (or away), placed by its model matrix at eye depth 100 and
// seen through w = z with a focal factor of 5: the middle half of the target. The
// environment texture is uniform blue, the glint texture uniform green and red.
class LitMeshTest : public MeshTest {
 protected:
  void SetUp() override {
    MeshTest::SetUp();
    m_state.m_texture[3] = uniform_texture(0xFF224400, 32);
    m_env = uniform_texture(0xFF444444, 4);
    glMatrixMode(m_gl, GL_PROJECTION);
    const float proj[16] = {5, 0, 0, 0, 0, 5, 0, 0, 0, 0, 1, 1, 0, 0, -2, 0};
    glLoadMatrixf(m_gl, proj);
    glMatrixMode(m_gl, GL_TEXTURE);
    glLoadIdentity(m_gl);
    glScalef(m_gl, 1.0f / 32767.0f, 1.0f / 32767.0f, 1.0f);
    glEnable(m_gl, GL_TEXTURE_2D);
  }
  GLuint m_env = 0;
};

TEST_F(LitMeshTest, EnvironmentAndGlintsReachTheFramebuffer) {
  struct Case {
    const char* what;
    int8_t nz;
    bool colours, glints;
    uint32_t centre, corner;
    int tolerance;  // the texture modulation may round a step down
  };
  // The glint at vertex 0 is some 60 units across at depth 90: it covers the whole target.
  const Case cases[] = {
      {"facing the viewer, glints", -127, false, true, 0x444444 + 0x224400, 0x224400, 0},
      {"facing the viewer, no glint pass", -127, false, false, 0x444444, 0, 0},
      {"facing away: no glint", 127, false, true, 0x444444, 0, 0},
      {"coloured: modulated", -127, true, false, 0x440000, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    glDisable(m_gl, GL_CULL_FACE);  // the glint pass leaves culling on
    glBindTexture(m_gl, GL_TEXTURE_2D, m_env);
    std::fill(m_pixels.begin(), m_pixels.end(), 0);
    arena_reset(&m_state);
    const std::vector<int8_t> nrm = {0, 0, c.nz, 0, 0, c.nz, 0, 0, c.nz, 0, 0, c.nz};
    const std::vector<uint8_t> red = c.colours ? std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0}
                                               : std::vector<uint8_t>{};
    SynthMesh m(1, 4, square(2560), nrm, red, kSquareIndices);  // half-size 10 units
    m.a.m_lit = true;
    m.a.m_glints = c.glints;
    m.a.m_model.m[14] = 100;
    mesh_prepare(&m_state, &m.a);
    m.a.m_time = 0;
    mesh_draw(&m_state, &m.a, m_gl);
    // Eye positions and coordinates were written into the work buffers.
    EXPECT_EQ(arena<int32_t>(m.a.m_posWork)[2], 100 << 22);
    EXPECT_EQ(arena<int32_t>(m.a.m_posWork)[3], 10 << 22);
    EXPECT_EQ(arena<int16_t>(m.a.m_nrmWork)[2], c.nz < 0 ? 8128 : -8128);
    expect_half_square(c.centre, c.corner, c.tolerance);
    EXPECT_EQ(pixel(0, 0), c.corner);
    EXPECT_EQ(pixel(31, 31), c.corner);
  }
}

}  // namespace
