// The contact sheet: every asset as a PNG. Textures and pictures are composited over a
// checkerboard; each mesh is rendered per key frame as a shaded preview with its outline.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "assets/gen/assetset.h"
#include "assets/gen/lettering.h"
#include "assets/gen/png.h"

namespace assetgen {

namespace {

// Blends src over dst by src's alpha, channel by channel. The alpha of dst is ignored and the
// result is opaque: 0x80FFFFFF over black gives 255 x 128 / 255 = 128 per channel, so 0xFF808080.
uint32_t over(uint32_t dst, uint32_t src) {
  uint32_t a = src >> 24, out = 0xFF000000u;
  for (int s = 0; s < 24; s += 8) {
    uint32_t d = (dst >> s) & 255, c = (src >> s) & 255;
    out |= ((c * a + d * (255 - a)) / 255) << s;
  }
  return out;
}

// How each mesh is looked at: pitch about x, then yaw about y, and the texture it wears.
struct MeshView {
  float pitch, yaw;
  int texture;  // -1: none
};
// Indexed by mesh number, in step with AssetSet::meshes; an entry's texture is an index into
// AssetSet::textures.
const MeshView kViews[8] = {{1.25f, 0.0f, 0}, {0.35f, 0.3f, 1}, {0.4f, 0.6f, -1},
                            {0.4f, 0.6f, -1}, {0.4f, 0.6f, -1}, {0.5f, 0.4f, -1},
                            {0.9f, 0.3f, -1}, {0.9f, 0.3f, -1}};

struct Rendered {
  float x, y, z;
  float shade;
  float u, v;
  float r, g, b;
};

// Draws one key frame of a mesh into a panel of the sheet.
void render_frame(const StoredMesh& sm, int frame, const MeshView& view,
                  const std::vector<uint32_t>* tex, int texW, int texH, std::vector<uint32_t>& img,
                  int imgW, int ox, int panel) {
  // Works in three passes: the vertices are turned and projected, the triangles filled against a
  // depth buffer private to this panel, and the edges drawn on top. ox is the panel's left column
  // in the sheet.
  const GenMesh& m = sm.mesh;
  const float cp = std::cos(view.pitch), sp = std::sin(view.pitch);
  const float cy = std::cos(view.yaw), sy = std::sin(view.yaw);
  // Applies the yaw about y first and the pitch about x second. There is no perspective: x and y
  // of a turned position go straight to the screen, and z is its depth, smaller being nearer.
  auto turn = [&](float x, float y, float z) {
    float x1 = cy * x + sy * z, z1 = -sy * x + cy * z;
    return Vec3{x1, cp * y - sp * z1, sp * y + cp * z1};
  };
  const Vec3 light = normalize({-0.4f, 0.6f, -0.7f});
  // Fit the largest extent over all frames into the panel.
  float extent = 1;
  // Turning does not change a vertex's distance from the origin, so the largest one bounds the
  // mesh at any angle, and taking it over all frames keeps one scale for the animation. With a
  // panel of 200 the farthest vertex lies at most 200 x 0.42 = 84 pixels from the centre, inside
  // the 100 available. The start value 1 prevents a division by zero.
  for (size_t i = 0; i + 2 < m.pos.size(); i += 3) {
    float x = m.pos[i] / 256.0f, y = m.pos[i + 1] / 256.0f, z = m.pos[i + 2] / 256.0f;
    extent = std::max(extent, std::sqrt(x * x + y * y + z * z));
  }
  const float scale = panel * 0.42f / extent;
  std::vector<Rendered> vs(m.vertices);
  for (int i = 0; i < m.vertices; ++i) {
    // Frames follow one another in the stream: vertex 5 of frame 2 in a mesh of 10 vertices starts
    // at element (2 x 10 + 5) x 3 = 75.
    const int16_t* p = &m.pos[(static_cast<size_t>(frame) * m.vertices + i) * 3];
    Vec3 q = turn(p[0] / 256.0f, p[1] / 256.0f, p[2] / 256.0f);
    Rendered& r = vs[i];
    r.x = ox + panel / 2.0f + q.x * scale;
    r.y = panel / 2.0f - q.y * scale;
    r.z = q.z;
    r.shade = 1;
    if (!m.nrm.empty()) {
      const int8_t* n = &m.nrm[(static_cast<size_t>(frame) * m.vertices + i) * 3];
      Vec3 nn = turn(n[0] / 127.0f, n[1] / 127.0f, n[2] / 127.0f);
      // The light comes from the viewer's side (negative z). Normals turned away from it are
      // clamped to 0 and keep the base shade of 0.2.
      r.shade = 0.2f + 0.8f * std::max(0.0f, dot(nn, light));
    }
    r.u = m.uv.empty() ? 0 : m.uv[2 * i] / 32767.0f;
    r.v = m.uv.empty() ? 0 : m.uv[2 * i + 1] / 32767.0f;
    if (!m.col.empty()) {
      const uint8_t* c = &m.col[(static_cast<size_t>(frame) * m.vertices + i) * 3];
      r.r = c[0] / 255.0f;
      r.g = c[1] / 255.0f;
      r.b = c[2] / 255.0f;
    } else {
      r.r = 0.85f;
      r.g = 0.82f;
      r.b = 0.78f;
    }
  }
  std::vector<float> depth(static_cast<size_t>(panel) * panel, 1e30f);
  for (int t = 0; t < m.triangles; ++t) {
    const Rendered& a = vs[m.indices[3 * t]];
    const Rendered& b = vs[m.indices[3 * t + 1]];
    const Rendered& c = vs[m.indices[3 * t + 2]];
    // Twice the signed area on screen. Dividing the weights below by it cancels the sign, so
    // triangles of either winding are filled; those seen edge-on are skipped because the division
    // would blow up.
    float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    if (std::fabs(area) < 1e-6f) continue;
    // Meshes without normals are shaded flat from their geometry.
    float flat = 1;
    if (m.nrm.empty()) {
      const int16_t* pa = &m.pos[(static_cast<size_t>(frame) * m.vertices + m.indices[3 * t]) * 3];
      const int16_t* pb = &m.pos[(static_cast<size_t>(frame) * m.vertices + m.indices[3 * t + 1]) * 3];
      const int16_t* pc = &m.pos[(static_cast<size_t>(frame) * m.vertices + m.indices[3 * t + 2]) * 3];
      // The raw 16-bit positions will do here, since normalize removes the factor 256. The
      // absolute value below makes the shade independent of the winding.
      Vec3 A = turn(pa[0], pa[1], pa[2]), B = turn(pb[0], pb[1], pb[2]), C = turn(pc[0], pc[1], pc[2]);
      Vec3 n = normalize(cross(B - A, C - A));
      flat = 0.35f + 0.65f * std::fabs(dot(n, light));
    }
    // Clipping the bounding box to the panel keeps a triangle out of the neighbouring frames and
    // the indices into depth and img in range.
    int x0 = std::max(ox, static_cast<int>(std::floor(std::min({a.x, b.x, c.x}))));
    int x1 = std::min(ox + panel - 1, static_cast<int>(std::ceil(std::max({a.x, b.x, c.x}))));
    int y0 = std::max(0, static_cast<int>(std::floor(std::min({a.y, b.y, c.y}))));
    int y1 = std::min(panel - 1, static_cast<int>(std::ceil(std::max({a.y, b.y, c.y}))));
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        float px = x + 0.5f, py = y + 0.5f;
        // Barycentric weights of the pixel centre: at corner a they are 1, 0, 0, and a negative
        // weight means the pixel lies outside.
        float w0 = ((b.x - px) * (c.y - py) - (b.y - py) * (c.x - px)) / area;
        float w1 = ((c.x - px) * (a.y - py) - (c.y - py) * (a.x - px)) / area;
        float w2 = 1 - w0 - w1;
        if (w0 < 0 || w1 < 0 || w2 < 0) continue;
        float z = w0 * a.z + w1 * b.z + w2 * c.z;
        float& dz = depth[static_cast<size_t>(y) * panel + (x - ox)];
        if (z >= dz) continue;
        float shade = (w0 * a.shade + w1 * b.shade + w2 * c.shade) * flat;
        float r = w0 * a.r + w1 * b.r + w2 * c.r, g = w0 * a.g + w1 * b.g + w2 * c.g,
              bl = w0 * a.b + w1 * b.b + w2 * c.b;
        uint32_t alpha = 255;
        if (tex) {
          float u = w0 * a.u + w1 * b.u + w2 * c.u, v = w0 * a.v + w1 * b.v + w2 * c.v;
          // The clamp is needed at the far edge: u = 1 would give column texW, one past the last.
          int tx = std::min(texW - 1, std::max(0, static_cast<int>(u * texW)));
          int ty = std::min(texH - 1, std::max(0, static_cast<int>(v * texH)));
          uint32_t tc = (*tex)[static_cast<size_t>(ty) * texW + tx];
          alpha = tc >> 24;
          // Nearly transparent texels are dropped. A textured mesh writes no depth, so its layers
          // blend in triangle order; an untextured one is opaque and records z to hide what lies
          // behind.
          if (alpha < 16) continue;
          r = ((tc >> 16) & 255) / 255.0f;
          g = ((tc >> 8) & 255) / 255.0f;
          bl = (tc & 255) / 255.0f;
        } else {
          dz = z;
        }
        auto ch = [&](float v) { return static_cast<uint32_t>(std::min(255.0f, v * shade * 255)); };
        uint32_t colour = (alpha << 24) | (ch(r) << 16) | (ch(g) << 8) | ch(bl);
        uint32_t& dst = img[static_cast<size_t>(y) * imgW + x];
        dst = over(dst, colour);
      }
    }
  }
  // Outline of every triangle edge, faintly, so the structure reads.
  for (int t = 0; t < m.triangles; ++t) {
    // Edges ignore the depth buffer, so hidden ones show through, and an edge shared by two
    // triangles is blended twice. Meshes of more than 200 triangles get the lower alpha, 24
    // instead of 64.
    for (int e = 0; e < 3; ++e) {
      const Rendered& a = vs[m.indices[3 * t + e]];
      const Rendered& b = vs[m.indices[3 * t + (e + 1) % 3]];
      // The longer axis sets the number of steps, which leaves no gaps in the line; adding 1
      // avoids a division by zero when both ends coincide.
      int steps = static_cast<int>(std::max(std::fabs(b.x - a.x), std::fabs(b.y - a.y))) + 1;
      for (int s = 0; s <= steps; ++s) {
        float k = static_cast<float>(s) / steps;
        int x = static_cast<int>(a.x + (b.x - a.x) * k), y = static_cast<int>(a.y + (b.y - a.y) * k);
        if (x < ox || x >= ox + panel || y < 0 || y >= panel) continue;
        uint32_t& dst = img[static_cast<size_t>(y) * imgW + x];
        dst = over(dst, m.triangles > 200 ? 0x18FFFFFFu : 0x40FFFFFFu);
      }
    }
  }
}

}  // namespace

bool write_contact_sheet(const AssetSet& set, const std::string& dir) {
  // A failed write clears ok, but the remaining files are still attempted.
  bool ok = true;
  std::vector<uint32_t> texPixels[7];
  for (int k = 0; k < 7; ++k) {
    const GenTexture& t = set.textures[k];
    texPixels[k].resize(t.words.size());
    for (size_t i = 0; i < t.words.size(); ++i) {
      uint32_t p = expand_word(t.format, t.words[i]);
      // The 565 format has no alpha bits, so its pixels are forced opaque, while 4444 pixels keep
      // their own alpha. The array is kept because the meshes below are drawn with it.
      texPixels[k][i] = t.format == assetenc::kFormat565 ? (p | 0xFF000000u) : p;
    }
    std::vector<uint32_t> sheet = checkerboard(t.width, t.height);
    for (size_t i = 0; i < sheet.size(); ++i) sheet[i] = over(sheet[i], texPixels[k][i]);
    ok &= write_png(dir + "/texture" + std::to_string(k) + ".png", t.width, t.height, sheet.data());
  }
  for (int i = 0; i < kPictureCount; ++i) {
    const Picture& p = set.pictures[i];
    std::vector<uint32_t> sheet = checkerboard(p.w, p.h);
    composite(p, sheet.data(), p.w, p.h, 0, 0);
    for (uint32_t& v : sheet) v |= 0xFF000000u;
    ok &= write_png(dir + "/" + kPictureInfo[i].name + ".png", p.w, p.h, sheet.data());
  }
  // The font: every glyph large, twenty to a sheet.
  const VgFont font = set.font.view();
  // 95 glyphs give five sheets, the last one holding 15.
  for (int sheet = 0; sheet * 20 < font.glyph_count; ++sheet) {
    const int first = sheet * 20, count = std::min(20, font.glyph_count - first);
    int w = 0, h = 0;
    const std::vector<uint32_t> img = font_sheet(font, first, count, &w, &h);
    ok &= write_png(dir + "/font" + std::to_string(sheet + 1) + ".png", w, h, img.data());
  }
  // Captions and titles over the checkerboard, and over the backdrop of the scene that
  // shows them (captions over the dawn, each title over its scene's first backdrop).
  const int titleBackdrop[8] = {kBackdrop2, kBackdrop3, kBackdrop4, kBackdrop5,
                                kBackdrop2, -1,         kBackdrop3, kBackdrop5};
  // Writes two PNGs per picture, name.png and name_over.png. A backdrop of -1, as for title 6,
  // leaves plain black under the lettering.
  auto lettering = [&](const Picture& p, const std::string& name, int backdrop) {
    std::vector<uint32_t> sheet = checkerboard(p.w, p.h);
    composite(p, sheet.data(), p.w, p.h, 0, 0);
    for (uint32_t& v : sheet) v |= 0xFF000000u;
    ok &= write_png(dir + "/" + name + ".png", p.w, p.h, sheet.data());
    std::vector<uint32_t> over(static_cast<size_t>(p.w) * p.h, 0xFF000000u);
    if (backdrop >= 0) composite(set.pictures[backdrop], over.data(), p.w, p.h, 0, 0);
    composite(p, over.data(), p.w, p.h, 0, 0);
    for (uint32_t& v : over) v |= 0xFF000000u;
    ok &= write_png(dir + "/" + name + "_over.png", p.w, p.h, over.data());
  };
  for (int k = 0; k < 9; ++k) lettering(set.captions[k], "caption" + std::to_string(k + 1), kBackdrop1);
  for (int k = 0; k < 8; ++k) lettering(set.titles[k], "title" + std::to_string(k + 1), titleBackdrop[k]);

  const int panel = 200;
  for (int k = 0; k < 8; ++k) {
    const StoredMesh& sm = set.meshes[k];
    // The key frames stand side by side in one sheet: frame f fills columns 200f to 200f + 199.
    const int w = panel * sm.mesh.frames;
    std::vector<uint32_t> img(static_cast<size_t>(w) * panel, 0xFF20202Au);
    const MeshView& view = kViews[k];
    const std::vector<uint32_t>* tex = view.texture >= 0 ? &texPixels[view.texture] : nullptr;
    const GenTexture* t = view.texture >= 0 ? &set.textures[view.texture] : nullptr;
    for (int f = 0; f < sm.mesh.frames; ++f) {
      render_frame(sm, f, view, tex, t ? t->width : 0, t ? t->height : 0, img, w, f * panel, panel);
    }
    ok &= write_png(dir + "/mesh" + std::to_string(k) + ".png", w, panel, img.data());
  }
  return ok;
}

}  // namespace assetgen
