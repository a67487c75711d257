// Recipes of the seven textures.
#include <algorithm>
#include <cmath>

#include "assets/gen/recipes.h"

namespace assetgen {

namespace {

const float kPi = 3.14159265358979f;

Rgba lighten(Rgba c, Rgba l, float k) {
  return {clamp01(c.r + l.r * k), clamp01(c.g + l.g * k), clamp01(c.b + l.b * k), c.a};
}

// Texture 0, 256 x 256, with alpha: the bird atlas. Left half one long feather (quill
// along the height, tip at the top); right half the body seen from above (head at the top).
Canvas bird_atlas() {
  return canvas_from(256, 256, [&](float x, float y) {
    if (x < 128) {
      // Feather: vane half-width follows a rounded profile; barbs are fine diagonal stripes.
      float v = y / 256.0f;                       // 0 tip .. 1 base
      float halfw = 58 * std::sqrt(std::max(0.0f, std::sin(kPi * std::min(1.0f, v * 1.08f))));
      halfw *= 0.75f + 0.25f * v;
      float dx = x - 64;
      float edge = clamp01((halfw - std::fabs(dx)) / 6.0f) * smoothstep(0.0f, 0.04f, v) *
                   (1 - smoothstep(0.93f, 1.0f, v));
      float barbs = 0.5f + 0.5f * std::sin((std::fabs(dx) * 0.9f + y * 1.6f) * 0.9f);
      float notch = smoothstep(0.62f, 0.7f, fbm(dx / 30.0f, y / 90.0f, 101, 3));
      float quill = std::exp(-dx * dx / 3.0f);
      Rgba c = mix(rgb(0xE8ECF8), rgb(0x5A6688), smoothstep(0.2f, 0.95f, std::fabs(dx) / 58));
      c = mix(c, rgb(0x2A3148), smoothstep(0.0f, 0.35f, 0.35f - v) * 0.8f);  // dark tips
      c = mix(c, rgb(0xFFFFFF), quill * 0.8f);
      c.a = edge * (0.72f + 0.28f * barbs) * (1 - 0.6f * notch);
      c.a = std::max(c.a, quill * edge);
      return c;
    }
    // Body: a soft spindle with a rounder head at the top and a forked tail at the bottom.
    float u = (x - 192) / 64.0f, v = y / 256.0f;  // u -1..1, v 0 head .. 1 tail
    float profile = 0.55f * std::sin(kPi * std::min(1.0f, v * 1.15f)) + 0.05f;
    float head = std::exp(-((v - 0.14f) * (v - 0.14f)) / 0.006f) * 0.12f;
    float tail = v > 0.8f ? 0.3f * (v - 0.8f) / 0.2f * (std::fabs(u) > 0.12f ? 1.f : 0.f) : 0;
    float halfw = profile + head + tail;
    float a = clamp01((halfw - std::fabs(u)) * 20) * smoothstep(0.02f, 0.06f, v) *
              (1 - smoothstep(0.97f, 1.0f, v));
    Rgba c = mix(rgb(0xF4F6FF), rgb(0x7880A8), clamp01(std::fabs(u) / std::max(halfw, 0.01f)));
    c = mix(c, rgb(0x353B58), std::exp(-((v - 0.1f) * (v - 0.1f)) / 0.002f) * 0.6f);  // eye band
    float streak = fbm(u * 3, v * 20, 102, 3);
    c = mix(c, rgb(0xB8C0E0), streak * 0.3f);
    c.a = a * 0.9f;
    return c;
  });
}

// Texture 1, 128 x 128, with alpha: the greetings medallion. A sun face with short rays
// inside, a band of marks on the ring outside; transparent between and beyond.
Canvas medallion() {
  return canvas_from(128, 128, [&](float x, float y) {
    float dx = x - 64, dy = y - 64;
    float r = std::sqrt(dx * dx + dy * dy) / 64.0f;  // 1 at the texture's edge
    float ang = std::atan2(dy, dx);
    Rgba c = rgb(0xFFD060, 0);
    // Sun face and rays on the plate (r < 0.62).
    float face = clamp01((0.30f - r) * 64);
    float rays = clamp01((0.30f + 0.16f * std::pow(std::fabs(std::cos(ang * 6)), 3.0f) - r) * 40);
    float plate = std::max(face, rays * 0.9f) * clamp01((0.6f - r) * 64);
    if (plate > 0) {
      c = mix(rgb(0xFFF2B0), rgb(0xFF9A30), clamp01(r / 0.45f));
      c.a = plate;
    }
    // Ring band (0.72 .. 0.97) with notched marks every 30 degrees.
    float band = clamp01((r - 0.72f) * 64) * clamp01((0.97f - r) * 64);
    if (band > 0) {
      float marks = std::fabs(std::sin(ang * 6));
      Rgba rc = mix(rgb(0xFFE080), rgb(0xC05A20), smoothstep(0.2f, 0.9f, marks));
      rc = mix(rc, rgb(0xFFFFE0), std::exp(-(r - 0.85f) * (r - 0.85f) / 0.0008f) * 0.6f);
      rc.a = band * (0.65f + 0.35f * (1 - marks));
      c = rc;
    }
    return c;
  });
}

// Texture 2, 128 x 256, with alpha: a glowing seed lantern with a bright core, soft edges
// and a transparent border (the sprites repeat the texture).
Canvas seed_sprite() {
  return canvas_from(128, 256, [&](float x, float y) {
    float u = (x - 64) / 64.0f, v = (y - 128) / 128.0f;  // -1..1
    // Teardrop: round at the bottom, drawn out to a point at the top.
    float along = (v + 0.9f) / 1.8f;  // 0 at the tip .. 1 at the bottom
    float width = along <= 0 || along >= 1
                      ? 0.0f
                      : 0.7f * std::pow(along, 1.2f) * std::sqrt(1 - along) * 2.0f;
    float inside = width - std::fabs(u);
    float body = clamp01(inside * 14);
    float core = std::exp(-(u * u * 10 + (v - 0.25f) * (v - 0.25f) * 6));
    float halo = std::exp(-std::max(0.0f, -inside) * 9) * 0.45f;
    Rgba c = mix(rgb(0xFF9A3A), rgb(0xFFF6D0), core);
    c = mix(c, rgb(0xFFD27A), 0.3f * (1 - body));
    float veins = 0.5f + 0.5f * std::cos(u / std::max(width, 0.05f) * kPi * 2.5f);
    c = mix(c, rgb(0xE06A2A), body * (1 - core) * veins * 0.35f);
    float a = std::max(body * (0.75f + 0.25f * core), halo);
    float border = std::min(std::min(x, 128 - x), std::min(y, 256 - y));
    a *= smoothstep(1, 6, border);
    c.a = clamp01(a);
    return c;
  });
}

// Texture 3, 32 x 32, opaque: a four-pointed glint star on black (drawn additively).
Canvas glint_star() {
  return canvas_from(32, 32, [&](float x, float y) {
    float dx = x - 16, dy = y - 16;
    float d = std::sqrt(dx * dx + dy * dy);
    float spikes = std::exp(-std::fabs(dx) * 1.2f) * std::exp(-std::fabs(dy) / 6) +
                   std::exp(-std::fabs(dy) * 1.2f) * std::exp(-std::fabs(dx) / 6);
    float diag = (std::exp(-std::fabs(dx - dy) * 1.5f) + std::exp(-std::fabs(dx + dy) * 1.5f)) *
                 std::exp(-d / 4) * 0.4f;
    float core = std::exp(-d * d / 6);
    float v = clamp01(spikes + diag + core) * smoothstep(15.5f, 12, std::max(std::fabs(dx), std::fabs(dy)));
    Rgba c = mix(rgb(0x000000), rgb(0xFFE8B0), clamp01(v * 1.2f));
    return mix(c, rgb(0xFFFFFF), core);
  });
}

// A spherical environment map: f receives the view-space normal (nx right, ny up, nz
// towards the viewer) of each texel inside the unit circle; outside it the rim colour of
// the nearest point on the circle is used.
template <typename F>
Canvas sphere_map(int size, F f) {
  return canvas_from(size, size, [&](float x, float y) {
    float u = (x / size) * 2 - 1, v = 1 - (y / size) * 2;
    float r = std::sqrt(u * u + v * v);
    if (r > 0.999f) {
      u *= 0.999f / r;
      v *= 0.999f / r;
      r = 0.999f;
    }
    return f(u, v, std::sqrt(1 - r * r));
  });
}

// Texture 4, 64 x 64: lilac glass. Bright, almost white centre, violet rim, a window
// highlight upper left.
Canvas env_lilac() {
  return sphere_map(64, [](float nx, float ny, float nz) {
    Rgba c = ramp({{0.0f, rgb(0x22164A)}, {0.35f, rgb(0x6A4AB8)}, {0.75f, rgb(0xC4AEF0)},
                   {1.0f, rgb(0xFFF8FF)}},
                  nz);
    float win = std::exp(-((nx + 0.45f) * (nx + 0.45f) + (ny - 0.45f) * (ny - 0.45f)) / 0.02f);
    float rim = std::exp(-((nx - 0.6f) * (nx - 0.6f) + (ny + 0.6f) * (ny + 0.6f)) / 0.05f);
    c = lighten(c, rgb(0xFFFFFF), win);
    return lighten(c, rgb(0xFF90D0), rim * 0.5f);
  });
}

// Texture 5, 128 x 128: chrome. Sky above the horizon (deep blue overhead, pale at the
// horizon, the sun up and to the right), a bright horizon line, dark sea below.
Canvas env_sky() {
  return sphere_map(128, [](float nx, float ny, float nz) {
    // Reflected direction of the view ray (0, 0, -1) about the normal; its y is the height.
    float ry = 2 * nz * ny;
    float rx = 2 * nz * nx;
    Rgba c;
    if (ry >= 0) {
      c = ramp({{0.0f, rgb(0xE8F4FF)}, {0.15f, rgb(0xA8D0F4)}, {0.5f, rgb(0x4A8AE0)},
                {1.0f, rgb(0x123C9A)}},
               ry);
    } else {
      c = ramp({{0.0f, rgb(0x6A8CA8)}, {0.2f, rgb(0x24405E)}, {1.0f, rgb(0x081424)}}, -ry);
    }
    c = lighten(c, rgb(0xFFFFFF), std::exp(-ry * ry / 0.0015f) * 0.8f);
    float sun = std::exp(-((rx - 0.5f) * (rx - 0.5f) + (ry - 0.55f) * (ry - 0.55f)) / 0.01f);
    c = lighten(c, rgb(0xFFF4D0), sun * 1.5f);
    return lighten(c, rgb(0xFFFFFF), std::pow(nz, 24.0f) * 0.5f);
  });
}

// Texture 6, 64 x 64: ember glass. Hot gold centre through orange to a deep magenta rim.
Canvas env_ember() {
  return sphere_map(64, [](float nx, float ny, float nz) {
    Rgba c = ramp({{0.0f, rgb(0x2A0830)}, {0.3f, rgb(0x8A1A5A)}, {0.6f, rgb(0xE0502A)},
                   {0.85f, rgb(0xFFB040)}, {1.0f, rgb(0xFFF4C0)}},
                  nz);
    float flick = value_noise(nx * 4 + 10, ny * 4 + 10, 111);
    return lighten(c, rgb(0xFF6020), (flick - 0.5f) * 0.3f * (1 - nz));
  });
}

struct TextureSpec {
  int w, h, format;
  Canvas (*make)();
};

const TextureSpec kTextures[7] = {
    {256, 256, assetenc::kFormat4444, bird_atlas}, {128, 128, assetenc::kFormat4444, medallion},
    {128, 256, assetenc::kFormat4444, seed_sprite}, {32, 32, assetenc::kFormat565, glint_star},
    {64, 64, assetenc::kFormat565, env_lilac},      {128, 128, assetenc::kFormat565, env_sky},
    {64, 64, assetenc::kFormat565, env_ember},
};

}  // namespace

GenTexture make_texture(int k) {
  const TextureSpec& s = kTextures[k];
  Canvas cv = s.make();
  GenTexture t;
  t.width = s.w;
  t.height = s.h;
  t.format = s.format;
  t.words = s.format == assetenc::kFormat565 ? to_565(cv) : to_4444(cv);
  return t;
}

}  // namespace assetgen
