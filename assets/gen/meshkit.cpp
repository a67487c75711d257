/*
 * Turns shapes into triangle meshes and packs them into fixed-point streams. ring_sphere lays
 * points on latitude rings, zips neighbouring rings into triangles and leaves the winding to
 * orient_outward. smooth_normals then averages face normals over shared vertices, whereas
 * TriangleSoup::add repeats vertices so each face stays flat. quantise_mesh comes last, since it
 * rounds and clamps the float data.
 */
#include "assets/gen/meshkit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace assetgen {

// Rodrigues' formula; k must have unit length, or the result is scaled as well as turned. Turning
// {1, 0, 0} about {0, 0, 1} by a quarter turn gives {0, 1, 0}.
Vec3 rotate(Vec3 p, Vec3 k, float a) {
  float c = std::cos(a), s = std::sin(a);
  return p * c + cross(k, p) * s + k * (dot(k, p) * (1 - c));
}

void ring_sphere(int vertices, std::vector<Vec3>& dirs, std::vector<uint16_t>& idx) {
  const float kPi = 3.14159265358979f;
  const int total = vertices - 2;
  const float spacing = std::sqrt(4 * kPi / vertices);
  // Ring count makes the gap between rings close to the point spacing: 336 vertices give a spacing
  // of about 0.193 and 15 rings, 8 vertices give 2 rings of 3.
  const int rings = std::max(2, static_cast<int>(std::lround(kPi / spacing)) - 1);

  // Ring sizes proportional to the ring's circumference, summing to `total` exactly.
  std::vector<float> weight(rings);
  float wsum = 0;
  for (int i = 0; i < rings; ++i) {
    weight[i] = std::sin(kPi * (i + 1) / (rings + 1));
    wsum += weight[i];
  }
  std::vector<int> size(rings);
  std::vector<std::pair<float, int>> rest;
  int used = 0;
  for (int i = 0; i < rings; ++i) {
    float exact = total * weight[i] / wsum;
    size[i] = std::max(3, static_cast<int>(exact));
    used += size[i];
    rest.push_back({exact - static_cast<float>(size[i]), i});
  }
  // Largest remainder first; the index breaks ties because std::sort is not stable, so equal
  // remainders still give a repeatable mesh.
  std::sort(rest.begin(), rest.end(), [](auto& a, auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  for (size_t k = 0; used < total; k = (k + 1) % rest.size()) {
    ++size[rest[k].second];
    ++used;
  }
  // Takes vertices back starting from the smallest remainder. This ends only if the rings can fit
  // at 3 each, hence the minimum of 8 vertices.
  for (size_t k = rest.size(); used > total; ) {  // only when the minimum of 3 overshot
    k = (k + rest.size() - 1) % rest.size();
    if (size[rest[k].second] > 3) {
      --size[rest[k].second];
      --used;
    }
  }

  dirs.clear();
  idx.clear();
  dirs.push_back({0, 0, 1});
  std::vector<int> first(rings);
  std::vector<float> offset(rings);
  for (int i = 0; i < rings; ++i) {
    float theta = kPi * (i + 1) / (rings + 1);
    first[i] = static_cast<int>(dirs.size());
    // Odd rings are turned by half a step, which staggers them against their neighbours.
    offset[i] = (i & 1) ? 0.5f : 0.0f;
    for (int j = 0; j < size[i]; ++j) {
      float phi = 2 * kPi * (j + offset[i]) / size[i];
      dirs.push_back({std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                      std::cos(theta)});
    }
  }
  dirs.push_back({0, 0, -1});
  const int south = static_cast<int>(dirs.size()) - 1;

  auto tri = [&](int a, int b, int c) {
    idx.push_back(static_cast<uint16_t>(a));
    idx.push_back(static_cast<uint16_t>(b));
    idx.push_back(static_cast<uint16_t>(c));
  };
  for (int j = 0; j < size[0]; ++j) tri(0, first[0] + j, first[0] + (j + 1) % size[0]);
  for (int i = 0; i + 1 < rings; ++i) {
    const int na = size[i], nb = size[i + 1];
    auto angA = [&](int k) { return (k + offset[i]) / na; };
    // Start ring B at its vertex nearest to A's vertex 0 (unwrapped angles in turns).
    int b0 = static_cast<int>(std::floor(angA(0) * nb - offset[i + 1]));
    // b0 can be -1 (offsets 0 and 0.5 give floor(-0.5)), so ring B's indices are wrapped with a
    // double modulo that keeps them non-negative.
    auto angB = [&](int k) { return (b0 + k + offset[i + 1]) / nb; };
    int ia = 0, ib = 0;
    while (ia < na || ib < nb) {
      // Step along the ring whose next vertex comes first; when one ring is used up the other must
      // advance. Each band thus gets na + nb triangles.
      bool advanceA = ib == nb || (ia < na && angA(ia + 1) <= angB(ib + 1));
      int a = first[i] + ia % na;
      int b = first[i + 1] + ((b0 + ib) % nb + nb) % nb;
      if (advanceA) {
        tri(a, first[i] + (ia + 1) % na, b);
        ++ia;
      } else {
        tri(a, first[i + 1] + ((b0 + ib + 1) % nb + nb) % nb, b);
        ++ib;
      }
    }
  }
  const int last = rings - 1;
  for (int j = 0; j < size[last]; ++j) {
    tri(south, first[last] + j, first[last] + (j + 1) % size[last]);
  }
  // The south fan is built in the same order as the north one and so winds inward until this call
  // flips it.
  orient_outward(dirs, idx, {0, 0, 0});
  if (static_cast<int>(dirs.size()) != vertices) {
    std::fprintf(stderr, "ring_sphere: built %zu vertices, wanted %d\n", dirs.size(), vertices);
    std::abort();
  }
}

std::vector<Vec3> smooth_normals(const std::vector<Vec3>& pos, const std::vector<uint16_t>& idx) {
  std::vector<Vec3> n(pos.size(), Vec3{0, 0, 0});
  for (size_t t = 0; t + 2 < idx.size(); t += 3) {
    Vec3 a = pos[idx[t]], b = pos[idx[t + 1]], c = pos[idx[t + 2]];
    Vec3 f = cross(b - a, c - a);  // length = twice the area
    for (int k = 0; k < 3; ++k) n[idx[t + k]] = n[idx[t + k]] + f;
  }
  // A vertex whose sum is zero, such as one no triangle uses, becomes {0, 0, 1}.
  for (Vec3& v : n) v = normalize(v);
  return n;
}

void orient_outward(const std::vector<Vec3>& pos, std::vector<uint16_t>& idx, Vec3 centre) {
  for (size_t t = 0; t + 2 < idx.size(); t += 3) {
    Vec3 a = pos[idx[t]], b = pos[idx[t + 1]], c = pos[idx[t + 2]];
    Vec3 mid = (a + b + c) * (1.0f / 3);
    if (dot(cross(b - a, c - a), mid - centre) < 0) std::swap(idx[t + 1], idx[t + 2]);
  }
}

void TriangleSoup::add(Vec3 a, Vec3 b, Vec3 c, Vec3 centre) {
  Vec3 f = cross(b - a, c - a);
  // Swapping b and c negates the cross product, so f is negated to match instead of being
  // recomputed.
  if (dot(f, (a + b + c) * (1.0f / 3) - centre) < 0) {
    std::swap(b, c);
    f = f * -1.0f;
  }
  Vec3 n = normalize(f);
  for (Vec3 p : {a, b, c}) {
    pos.push_back(p);
    nrm.push_back(n);
  }
}

namespace {

template <typename T>
T clamp_round(float v, float lo, float hi) {
  // Clamping comes before rounding so the result fits T.
  return static_cast<T>(std::lround(std::min(hi, std::max(lo, v))));
}

}  // namespace

GenMesh quantise_mesh(const MeshBuild& m) {
  GenMesh g;
  g.frames = static_cast<int>(m.pos.size());
  // Needs at least one frame, and every frame must have this vertex count.
  g.vertices = static_cast<int>(m.pos[0].size());
  g.triangles = static_cast<int>(m.indices.size() / 3);
  g.indices = m.indices;
  g.lit = m.lit;
  g.blendPos = m.blendPos;
  g.glints = m.glints;
  g.closed = m.closed;
  for (const auto& frame : m.pos) {
    for (Vec3 p : frame) {
      // Coordinates beyond about ±128 units saturate: 200 * 256 = 51200 is stored as 32767.
      for (float v : {p.x, p.y, p.z}) g.pos.push_back(clamp_round<int16_t>(v * 256, -32768, 32767));
    }
  }
  for (const auto& frame : m.nrm) {
    for (Vec3 n : frame) {
      n = normalize(n);
      for (float v : {n.x, n.y, n.z}) g.nrm.push_back(clamp_round<int8_t>(v * 127, -127, 127));
    }
  }
  for (const auto& frame : m.col) {
    for (Vec3 c : frame) {
      for (float v : {c.x, c.y, c.z}) g.col.push_back(clamp_round<uint8_t>(v * 255, 0, 255));
    }
  }
  for (const auto& t : m.uv) {
    g.uv.push_back(clamp_round<int16_t>(t[0] * 32767, 0, 32767));
    g.uv.push_back(clamp_round<int16_t>(t[1] * 32767, 0, 32767));
  }
  return g;
}

}  // namespace assetgen
