// Mesh building blocks: vectors, a sphere-topology mesh built from latitude rings, smooth
// and flat normals, outward orientation, and quantisation to the embedded mesh streams.
#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace assetgen {

struct Vec3 {
  float x, y, z;
};
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }
inline Vec3 normalize(Vec3 a) {
  float l = length(a);
  return l > 0 ? a * (1.0f / l) : Vec3{0, 0, 1};
}
// Rotation of p by angle a (radians, right-handed) about the unit axis k.
Vec3 rotate(Vec3 p, Vec3 k, float a);

// A mesh in floating point, before quantisation. Positions in scene units.
struct MeshBuild {
  std::vector<uint16_t> indices;                // 3 per triangle, counter-clockwise outside
  std::vector<std::array<float, 2>> uv;         // 0..1 per vertex, or empty
  std::vector<std::vector<Vec3>> pos;           // per frame
  std::vector<std::vector<Vec3>> nrm;           // per frame, or empty
  std::vector<std::vector<Vec3>> col;           // per frame, 0..1, or empty
  bool lit = false, blendPos = false, glints = false;
  bool closed = false;  // a closed surface over shared vertices
};

// The mesh as stored: the streams and tables of one embedded mesh.
struct GenMesh {
  int frames = 0, vertices = 0, triangles = 0;
  std::vector<int16_t> pos;  // frames x vertices x 3, 1/256 unit
  std::vector<int8_t> nrm;   // frames x vertices x 3, or empty
  std::vector<uint8_t> col;  // frames x vertices x 3, or empty
  std::vector<uint16_t> indices;
  std::vector<int16_t> uv;   // vertices x 2, 0..32767, or empty
  bool lit = false, blendPos = false, glints = false, closed = false;
};

// A closed sphere of exactly `vertices` vertices (>= 8) and 2 x (vertices - 2) triangles:
// two poles on the z axis and latitude rings whose sizes follow the ring circumference,
// neighbouring rings zipped together. Returns unit directions and outward indices.
void ring_sphere(int vertices, std::vector<Vec3>& dirs, std::vector<uint16_t>& indices);

// Area-weighted vertex normals of a triangle mesh.
std::vector<Vec3> smooth_normals(const std::vector<Vec3>& pos, const std::vector<uint16_t>& idx);

// Flips every triangle whose face normal points towards `centre`, so that a star-shaped
// surface around it winds counter-clockwise seen from outside.
void orient_outward(const std::vector<Vec3>& pos, std::vector<uint16_t>& idx, Vec3 centre);

// Separate-triangle meshes: each triangle gets its own three vertices and its face normal.
struct TriangleSoup {
  std::vector<Vec3> pos, nrm;
  // Adds a triangle wound so that its normal points away from `centre`.
  void add(Vec3 a, Vec3 b, Vec3 c, Vec3 centre);
};

GenMesh quantise_mesh(const MeshBuild& m);

}  // namespace assetgen
