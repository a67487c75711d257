// Recipes of the eight animated meshes. Model space: x right, y up, z away from the viewer
// (the demo's eye space looks along +z); triangles wind counter-clockwise seen from outside.
#include <algorithm>
#include <cmath>

#include "assets/gen/recipes.h"

namespace assetgen {

namespace {

const float kPi = 3.14159265358979f;

// Mesh 0: a bird seen from above (wings along x, head towards +z, back towards +y) in four
// key frames of one wing beat. Its body is an oval fan; each wing is six separate feather
// quads fanned from the shoulder, so the translucent feathers overlap like real ones.
MeshBuild bird() {
  MeshBuild m;
  const int ring = 18;
  const float halfWidth = 7, halfLength = 16;
  const int frames = 4;
  m.pos.resize(frames);

  // Texture coordinates: body on the right half of the atlas, feathers on the left half.
  m.uv.push_back({0.75f, 0.5f});
  for (int j = 0; j < ring; ++j) {
    float a = 2 * kPi * j / ring;
    m.uv.push_back({0.75f + 0.25f * std::cos(a), 0.5f - 0.5f * std::sin(a)});
  }
  for (int i = 0; i < 12; ++i) {
    m.uv.push_back({0.0f, 1.0f});
    m.uv.push_back({0.5f, 1.0f});
    m.uv.push_back({0.5f, 0.0f});
    m.uv.push_back({0.0f, 0.0f});
  }
  auto tri = [&](int a, int b, int c) {
    for (int v : {a, b, c}) m.indices.push_back(static_cast<uint16_t>(v));
  };
  for (int j = 0; j < ring; ++j) tri(0, 1 + j, 1 + (j + 1) % ring);
  for (int i = 0; i < 12; ++i) {
    int b = 1 + ring + 4 * i;
    tri(b, b + 1, b + 2);
    tri(b, b + 2, b + 3);
  }

  for (int f = 0; f < frames; ++f) {
    // Wing angle: up, level, down, level; the outer feathers lag with an extra bend.
    const float beat = 0.5f * std::cos(2 * kPi * f / frames);
    const float bob = -2.5f * std::cos(2 * kPi * f / frames);
    std::vector<Vec3>& p = m.pos[f];
    p.push_back({0, 2.5f + bob, 0});
    for (int j = 0; j < ring; ++j) {
      float a = 2 * kPi * j / ring;
      p.push_back({halfWidth * std::cos(a), bob, halfLength * std::sin(a)});
    }
    for (int side = 0; side < 2; ++side) {
      const float sx = side ? -1.0f : 1.0f;
      const Vec3 shoulder = {3.0f * sx, bob, 4};
      for (int k = 0; k < 6; ++k) {
        // Feathers sit along the arm and point backwards; the outer primaries are longer
        // and swept further out.
        float ang = (8 + 13.0f * k) * kPi / 180;
        Vec3 dir = {std::sin(ang) * sx, 0, -std::cos(ang)};
        Vec3 perp = {std::cos(ang) * sx, 0, std::sin(ang)};
        Vec3 root = {(1.5f + 3.6f * k) * sx, 0, -0.25f * k};
        float len = 11 + 2.4f * k, wBase = 2.2f, wTip = 3.6f;
        Vec3 corners[4] = {
            root - perp * wBase, root + perp * wBase,
            root + dir * len + perp * wTip, root + dir * len - perp * wTip,
        };
        for (Vec3 c : corners) {
          float reach = c.x * sx;  // distance out along the span
          float a = (beat + 0.3f * beat * reach / 35) * sx;
          p.push_back(shoulder + rotate(c, {0, 0, 1}, a));
        }
      }
    }
  }
  return m;
}

// Mesh 1: the greetings medallion, flat in the xy plane facing the viewer: a slightly
// domed square plate carrying the sun face, inside a ring of 25 segments.
MeshBuild medallion() {
  MeshBuild m;
  const float R = 100;
  m.pos.resize(1);
  std::vector<Vec3>& p = m.pos[0];
  auto put = [&](float x, float y, float z) {
    p.push_back({x * R, y * R, z});
    m.uv.push_back({0.5f + 0.5f * x, 0.5f - 0.5f * y});
  };
  auto tri = [&](int a, int b, int c) {
    for (int v : {a, b, c}) m.indices.push_back(static_cast<uint16_t>(v));
  };
  const int seg = 25;
  for (int j = 0; j < seg; ++j) {
    float a = 2 * kPi * j / seg;
    put(0.72f * std::cos(a), 0.72f * std::sin(a), 0);
    put(0.97f * std::cos(a), 0.97f * std::sin(a), 0);
  }
  for (int j = 0; j < seg; ++j) {
    int i0 = 2 * j, o0 = 2 * j + 1, i1 = 2 * ((j + 1) % seg), o1 = i1 + 1;
    tri(i0, o0, o1);
    tri(i0, o1, i1);
  }
  const int base = static_cast<int>(p.size());
  const float s = 0.5f;
  for (int r = 0; r <= 3; ++r) {
    for (int c = 0; c <= 3; ++c) {
      float x = -s + 2 * s * c / 3, y = s - 2 * s * r / 3;
      put(x, y, -10 * (1 - (x * x + y * y) / (2 * s * s)));
    }
  }
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      int a = base + r * 4 + c;
      tri(a, a + 4, a + 5);
      tri(a, a + 5, a + 1);
    }
  }
  // Face the viewer: seen from -z, counter-clockwise in model space.
  orient_outward(p, m.indices, {0, 0, 100});
  return m;
}

// A sphere deformed radially by r(direction, frame), with smooth normals per frame.
template <typename F>
MeshBuild blob(int vertices, int frames, F radius) {
  MeshBuild m;
  std::vector<Vec3> dirs;
  ring_sphere(vertices, dirs, m.indices);
  for (int f = 0; f < frames; ++f) {
    std::vector<Vec3> p;
    for (Vec3 d : dirs) p.push_back(d * radius(d, f));
    m.nrm.push_back(smooth_normals(p, m.indices));
    m.pos.push_back(std::move(p));
  }
  m.lit = true;
  m.closed = true;
  return m;
}

// Mesh 2: the chrome blob of noon, one frame: a sphere with a few soft lobes.
MeshBuild chrome_blob() {
  MeshBuild m = blob(704, 1, [](Vec3 d, int) {
    float lobes = 0.14f * std::sin(3 * d.x + 0.5f) * std::sin(2 * d.y + 1) +
                  0.10f * (3 * d.z * d.z - 1) * 0.5f + 0.08f * std::sin(5 * d.y + 4 * d.z);
    return 70 * (1 + lobes);
  });
  m.glints = true;
  return m;
}

// Mesh 3: the lilac blob, six key frames of a loop of travelling bulges, coloured from deep
// violet in the hollows to pink-white on the crests.
MeshBuild lilac_blob() {
  auto bulge = [](Vec3 d, int f) {
    float ph = 2 * kPi * f / 6;
    return 0.18f * std::sin(3 * d.x + ph) + 0.14f * std::sin(2 * d.y - 2 * ph + 1) +
           0.10f * std::sin(4 * d.z + ph + 2);
  };
  MeshBuild m = blob(672, 6, [&](Vec3 d, int f) { return 38 * (1 + bulge(d, f)); });
  std::vector<Vec3> dirs;
  std::vector<uint16_t> unused;
  ring_sphere(672, dirs, unused);
  for (int f = 0; f < 6; ++f) {
    std::vector<Vec3> c;
    for (Vec3 d : dirs) {
      float k = clamp01(bulge(d, f) / 0.7f + 0.5f);
      Rgba col = ramp({{0.0f, rgb(0x5A3AA8)}, {0.5f, rgb(0xC0A0F0)}, {1.0f, rgb(0xFFE0F4)}}, k);
      c.push_back({col.r, col.g, col.b});
    }
    m.col.push_back(std::move(c));
  }
  return m;
}

// Mesh 4: the ember form: a sphere pressed onto a polyhedron of 13 facets, so its surface is
// flat facets with soft creases; the second key frame turns and reshapes the facets.
MeshBuild ember_form() {
  std::vector<Vec3> facets[2];
  Rng rng(401);
  for (int i = 0; i < 7; ++i) {
    Vec3 n = normalize({rng.range(-1, 1), rng.range(-1, 1), rng.range(-1, 1)});
    facets[0].push_back(n);
    Vec3 jitter = {rng.range(-0.25f, 0.25f), rng.range(-0.25f, 0.25f), rng.range(-0.25f, 0.25f)};
    facets[1].push_back(normalize(rotate(n, normalize({1, 2, 0.5f}), 0.5f) + jitter));
  }
  // Six fixed axis facets keep the form from growing long spikes.
  for (Vec3 a : {Vec3{1, 0, 0}, Vec3{-1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, -1, 0}, Vec3{0, 0, 1},
                 Vec3{0, 0, -1}}) {
    facets[0].push_back(a);
    facets[1].push_back(a);
  }
  MeshBuild m = blob(336, 2, [&](Vec3 d, int f) {
    float support = 0;
    for (Vec3 n : facets[f]) support = std::max(support, dot(d, n));
    return 42 * (0.1f + 0.9f / support);
  });
  m.glints = true;
  return m;
}

// A hexagonal crystal: prism of `radius` between -half and +half along `axis`, closed by
// pyramids of height `cap` at both ends (24 triangles; with half = 0 a bipyramid of 12).
void crystal(TriangleSoup& s, Vec3 centre, Vec3 axis, float radius, float half, float capTop,
             float capBottom, float twist) {
  axis = normalize(axis);
  Vec3 side = normalize(cross(axis, std::fabs(axis.z) < 0.9f ? Vec3{0, 0, 1} : Vec3{1, 0, 0}));
  Vec3 up = cross(axis, side);
  Vec3 top = centre + axis * (half + capTop), bottom = centre - axis * (half + capBottom);
  Vec3 ringTop[6], ringBottom[6];
  for (int k = 0; k < 6; ++k) {
    float a = 2 * kPi * k / 6 + twist;
    Vec3 r = side * (radius * std::cos(a)) + up * (radius * std::sin(a));
    ringTop[k] = centre + axis * half + r;
    ringBottom[k] = centre - axis * half + r;
  }
  for (int k = 0; k < 6; ++k) {
    int n = (k + 1) % 6;
    s.add(top, ringTop[k], ringTop[n], centre);
    s.add(bottom, ringBottom[n], ringBottom[k], centre);
    if (half > 0) {
      s.add(ringTop[k], ringBottom[k], ringBottom[n], centre);
      s.add(ringTop[k], ringBottom[n], ringTop[n], centre);
    }
  }
}

MeshBuild from_soup(const TriangleSoup& s) {
  MeshBuild m;
  m.pos.push_back(s.pos);
  m.nrm.push_back(s.nrm);
  for (size_t i = 0; i < s.pos.size(); ++i) m.indices.push_back(static_cast<uint16_t>(i));
  m.lit = true;
  m.blendPos = true;
  return m;
}

// Mesh 5: the core gem: an icosahedron whose faces are each cut into six facets, with sunken
// edge midpoints and raised face centres.
MeshBuild gem() {
  const float t = (1 + std::sqrt(5.0f)) / 2;
  std::vector<Vec3> v = {{-1, t, 0}, {1, t, 0},  {-1, -t, 0}, {1, -t, 0},
                         {0, -1, t}, {0, 1, t},  {0, -1, -t}, {0, 1, -t},
                         {t, 0, -1}, {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
  for (Vec3& p : v) p = normalize(p) * 100;
  const int faces[20][3] = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                            {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                            {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                            {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  TriangleSoup s;
  auto mid = [&](int a, int b) {
    return normalize(a < b ? v[a] + v[b] : v[b] + v[a]) * 80;
  };
  for (const auto& f : faces) {
    Vec3 a = v[f[0]], b = v[f[1]], c = v[f[2]];
    Vec3 g = normalize(a + b + c) * 92;
    Vec3 ab = mid(f[0], f[1]), bc = mid(f[1], f[2]), ca = mid(f[2], f[0]);
    const Vec3 o = {0, 0, 0};
    s.add(a, ab, g, o);
    s.add(ab, b, g, o);
    s.add(b, bc, g, o);
    s.add(bc, c, g, o);
    s.add(c, ca, g, o);
    s.add(ca, a, g, o);
  }
  return from_soup(s);
}

// Mesh 6: a ring of five quartz crystals lying along a circle around the gem.
MeshBuild crystal_ring() {
  TriangleSoup s;
  for (int i = 0; i < 5; ++i) {
    float a = 2 * kPi * i / 5;
    Vec3 centre = {85 * std::cos(a), 85 * std::sin(a), 0};
    Vec3 tangent = {-std::sin(a), std::cos(a), 0};
    Vec3 radial = {std::cos(a), std::sin(a), 0};
    Vec3 axis = rotate(tangent, radial, (i & 1) ? 0.35f : -0.35f);
    crystal(s, centre, axis, 10, 24, 18, 14, 0.3f * i);
  }
  return from_soup(s);
}

// Mesh 7: a crown of ten long double-pointed crystals radiating from the centre like rays.
MeshBuild crystal_crown() {
  TriangleSoup s;
  for (int i = 0; i < 10; ++i) {
    float a = 2 * kPi * (i + 0.5f) / 10;
    Vec3 radial = {std::cos(a), std::sin(a), 0};
    Vec3 axis = normalize(radial + Vec3{0, 0, (i & 1) ? 0.25f : -0.25f});
    Vec3 centre = axis * 80;
    crystal(s, centre, axis, 9, 0, 42, 18, 0.5f * i);
  }
  return from_soup(s);
}

}  // namespace

GenMesh make_mesh(int k) {
  MeshBuild m;
  switch (k) {
    case 0: m = bird(); break;
    case 1: m = medallion(); break;
    case 2: m = chrome_blob(); break;
    case 3: m = lilac_blob(); break;
    case 4: m = ember_form(); break;
    case 5: m = gem(); break;
    case 6: m = crystal_ring(); break;
    default: m = crystal_crown(); break;
  }
  if (k >= 5) m.closed = true;  // each piece is a closed solid (over welded positions)
  return quantise_mesh(m);
}

}  // namespace assetgen
