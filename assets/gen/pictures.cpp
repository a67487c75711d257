// Recipes of the overlay pictures: five backdrops, the glitch picture, the frame overlay,
// the inset picture and the drop flash.
#include <algorithm>
#include <cmath>

#include "assets/gen/recipes.h"

namespace assetgen {

const PictureInfo kPictureInfo[kPictureCount] = {
    {"backdrop1", 208, 176}, {"backdrop2", 256, 176}, {"backdrop3", 208, 256},
    {"backdrop4", 256, 176}, {"backdrop5", 208, 176}, {"glitch", 512, 256},
    {"frame_overlay", 208, 176}, {"inset", 168, 158}, {"drop_flash", 64, 64},
};

namespace {

const float kPi = 3.14159265358979f;

Rgba add(Rgba a, Rgba b, float k) {
  return {a.r + b.r * k, a.g + b.g * k, a.b + b.b * k, a.a};
}

// A ridge line height (0..1 of the picture height) at x for a hill layer.
float ridge(float x, uint32_t seed, float scale, float base, float amp) {
  return base - amp * (fbm(x / scale, 0.5f, seed, 4, 0.5f) - 0.5f) * 2;
}

// Dawn: pale gold sky over layered dark hills, the sun glowing just above the far ridge.
Canvas backdrop1() {
  const int w = 208, h = 176;
  const float sx = 104, sy = 92;
  Canvas cv = canvas_from(w, h, [&](float x, float y) {
    float t = y / h;
    Rgba sky = ramp({{0.0f, rgb(0x6A5A7E)}, {0.30f, rgb(0xC09A98)}, {0.52f, rgb(0xF0C47E)},
                     {0.62f, rgb(0xFBE3A6)}, {1.0f, rgb(0xFFF0C8)}},
                    t);
    float d = std::sqrt((x - sx) * (x - sx) + (y - sy) * (y - sy) * 1.6f);
    sky = add(sky, rgb(0xFFE7A0), 0.9f * std::exp(-d / 22.0f));
    sky = mix(sky, rgb(0xFFFDF0), clamp01(1.4f - d / 7.0f));
    // Thin cloud streaks, brighter near the sun.
    float streak = fbm(x / 70.0f, y / 6.0f, 11, 4);
    float band = smoothstep(0.55f, 0.75f, streak) * smoothstep(0.05f, 0.3f, t) *
                 (1 - smoothstep(0.5f, 0.58f, t));
    sky = mix(sky, mix(rgb(0x6E4F6E), rgb(0xFFD39A), clamp01(1.2f - d / 80)), band * 0.55f);
    return sky;
  });
  struct Layer {
    uint32_t seed;
    float scale, base, amp;
    uint32_t colour;
  };
  const Layer layers[] = {{21, 60, 0.60f, 0.05f, 0x8B6A78},
                          {22, 45, 0.70f, 0.08f, 0x4E3A55},
                          {23, 38, 0.82f, 0.07f, 0x2A1E33},
                          {24, 30, 0.94f, 0.06f, 0x120C18}};
  for (const Layer& l : layers) {
    for (int x = 0; x < w; ++x) {
      float top = ridge(x + 0.5f, l.seed, l.scale, l.base, l.amp) * h;
      for (int y = 0; y < h; ++y) {
        float k = clamp01(y + 0.5f - top + 0.5f);
        if (k <= 0) continue;
        // Hills catch a rim of light along the ridge nearest the sun.
        float rim = std::exp(-(y + 0.5f - top) / 2.0f) * 0.35f *
                    std::exp(-std::fabs(x - sx) / 60.0f);
        Rgba c = add(rgb(l.colour), rgb(0xFFCF8A), rim);
        c.a = k;
        blend_over(cv.at(x, y), c);
      }
    }
  }
  return cv;
}

// Lilac: soft lilac and blue-grey clouds at dusk, wide enough to scroll by 48 pixels. Kept
// dark enough (colour sums mostly below 450) that the flock scene's falling glow threshold
// lights the birds and the brightest clouds, not the whole sky.
Canvas backdrop2() {
  const int w = 256, h = 176;
  return canvas_from(w, h, [&](float x, float y) {
    float t = y / h;
    Rgba sky = ramp({{0.0f, rgb(0x2A2650)}, {0.45f, rgb(0x5E5690)}, {0.75f, rgb(0x7A70AA)},
                     {1.0f, rgb(0x6A7096)}},
                    t);
    float glow = std::exp(-((x - 150) * (x - 150) / 9000.0f + (y - 110) * (y - 110) / 1500.0f));
    sky = add(sky, rgb(0xF3DDF5), 0.3f * glow);
    for (int layer = 0; layer < 3; ++layer) {
      float n = fbm(x / (90.0f - 20 * layer), y / (22.0f - 4 * layer), 31 + layer, 5, 0.55f);
      float cloud = smoothstep(0.48f, 0.7f, n);
      float lit = fbm(x / 40.0f, (y - 3) / 12.0f, 41 + layer, 3);
      Rgba c = mix(rgb(0x4A4078), rgb(0xC8BCE4), clamp01(lit * 1.3f - 0.1f + 0.2f * layer));
      sky = mix(sky, c, cloud * (0.35f + 0.15f * layer));
    }
    return sky;
  });
}

// Ember: tall; dusk purple at the top deepening into glowing embers at the bottom, with
// drifting sparks. Scrolls up by 80 pixels; its top 176 rows also serve as the water's
// refracted ground.
Canvas backdrop3() {
  const int w = 208, h = 256;
  Canvas cv = canvas_from(w, h, [&](float x, float y) {
    float t = y / h;
    Rgba c = ramp({{0.0f, rgb(0x1A0C2A)}, {0.35f, rgb(0x3B1650)}, {0.62f, rgb(0x6A1E5A)},
                   {0.82f, rgb(0xB03A3A)}, {1.0f, rgb(0xF08A30)}},
                  t);
    float haze = fbm(x / 50.0f, y / 30.0f, 51, 5, 0.55f);
    c = mix(c, rgb(0x7A4A9A), smoothstep(0.5f, 0.8f, haze) * 0.45f * (1 - t));
    float heat = fbm(x / 25.0f, y / 14.0f, 52, 4);
    c = add(c, rgb(0xFFB040), smoothstep(0.55f, 0.85f, heat) * smoothstep(0.55f, 1.0f, t) * 0.8f);
    return c;
  });
  Rng rng(53);
  for (int i = 0; i < 90; ++i) {
    float x = rng.range(0, w), y = rng.range(20, h), r = rng.range(0.6f, 1.8f);
    Rgba s = mix(rgb(0xFFD070), rgb(0xFF7A30), rng.uniform());
    s.a = rng.range(0.5f, 1.0f) * (0.3f + 0.7f * y / h);
    paint(cv, s, [&](float px, float py) {
      float d = std::sqrt((px - x) * (px - x) + (py - y) * (py - y));
      return clamp01(r - d + 0.5f) + 0.4f * std::exp(-d / (1.5f * r)) * (d < 8 * r);
    });
  }
  return cv;
}

// Three: a dark blue-green cavern of light, pale shafts falling from above and faint
// crystal shards in the distance. Wide, scrolls by 48 pixels.
Canvas backdrop4() {
  const int w = 256, h = 176;
  Canvas cv = canvas_from(w, h, [&](float x, float y) {
    float t = y / h;
    Rgba c = ramp({{0.0f, rgb(0x050B18)}, {0.5f, rgb(0x0D2636)}, {0.8f, rgb(0x123A44)},
                   {1.0f, rgb(0x081820)}},
                  t);
    for (int k = 0; k < 4; ++k) {
      float cx = 40 + 60 * k + 10 * std::sin(k * 1.7f);
      float slope = 0.25f - 0.12f * k;
      float d = std::fabs(x - cx - slope * y);
      float shaft = std::exp(-d * d / (60.0f + 30 * k)) * (0.25f + 0.6f * (1 - t));
      c = add(c, rgb(0x7FD8E8), shaft * 0.35f);
    }
    float mist = fbm(x / 60.0f, y / 20.0f, 61, 5);
    c = add(c, rgb(0x3A7F90), smoothstep(0.5f, 0.8f, mist) * 0.3f);
    return c;
  });
  Rng rng(62);
  for (int i = 0; i < 14; ++i) {
    float bx = rng.range(0, w), by = rng.range(120, 176), hgt = rng.range(20, 60);
    float half = rng.range(4, 10), lean = rng.range(-0.3f, 0.3f);
    Rgba c = mix(rgb(0x0A2A34), rgb(0x2D6E7A), rng.uniform());
    c.a = 0.85f;
    paint(cv, c, [&](float px, float py) {
      // A pointed shard: width shrinks linearly to the tip.
      float v = (by - py) / hgt;
      if (v < 0 || v > 1) return 0.0f;
      float cx = bx + lean * (by - py);
      float hw = half * (1 - v);
      return clamp01(hw - std::fabs(px - cx) + 0.5f);
    });
  }
  return cv;
}

// Noon: deep blue zenith to a pale hazy horizon over a glittering sea, a small white sun.
Canvas backdrop5() {
  const int w = 208, h = 176;
  const float horizon = 118;
  return canvas_from(w, h, [&](float x, float y) {
    Rgba c;
    if (y < horizon) {
      float t = y / horizon;
      c = ramp({{0.0f, rgb(0x0B2C7A)}, {0.6f, rgb(0x3A7AD0)}, {1.0f, rgb(0xBFE2F6)}}, t);
      float d = std::sqrt((x - 150) * (x - 150) + (y - 34) * (y - 34));
      c = add(c, rgb(0xFFF6D8), 0.8f * std::exp(-d / 18.0f));
      c = mix(c, rgb(0xFFFFFF), clamp01(6.5f - d));
      float cloud = smoothstep(0.55f, 0.75f, fbm(x / 60.0f, y / 10.0f, 71, 5));
      c = mix(c, rgb(0xF4F8FF), cloud * 0.6f * t);
    } else {
      float t = (y - horizon) / (h - horizon);
      c = ramp({{0.0f, rgb(0x7AB8DA)}, {0.3f, rgb(0x2F6FA8)}, {1.0f, rgb(0x0E2F5C)}}, t);
      float wave = fbm(x / 12.0f, y / 2.0f, 72, 3);
      float glitter = smoothstep(0.7f, 0.9f, wave) * std::exp(-std::fabs(x - 150) / 25.0f);
      c = add(c, rgb(0xFFFFFF), glitter * 0.9f);
      c = mix(c, rgb(0xCFE6F4), (1 - t) * 0.3f);
    }
    return c;
  });
}

// Glitch: horizontal bands of broken scanlines and colour noise; gaps stay transparent.
// A visible band holds segments of one tint on alternate bright and dim scanlines, torn by
// blocks of random colour; between the bands single broken lines run across.
Canvas glitch() {
  const int w = 512, h = 256;
  Canvas cv(w, h);
  Rng rng(81);
  const Rgba tints[] = {rgb(0xFF2E88), rgb(0x2EF0FF), rgb(0xF2F2F2), rgb(0x7A3CFF),
                        rgb(0xFFE23C), rgb(0x30FF7A)};
  int y = 0;
  while (y < h) {
    const int band = 2 + rng.below(12);
    const float roll = rng.uniform();
    if (roll < 0.45f) {
      // A band of torn segments.
      const Rgba tint = tints[rng.below(6)];
      int x = rng.below(80);
      while (x < w) {
        const int len = 20 + rng.below(140);
        const int tear = rng.below(3) - 1;  // rows shift sideways inside a segment
        for (int yy = y; yy < std::min(h, y + band); ++yy) {
          const float line = (yy & 1) ? 0.55f : 1.0f;
          const int start = x + tear * (yy - y);
          for (int xx = std::max(0, start); xx < std::min(w, start + len); ++xx) {
            float n = value_noise(xx / 5.0f, yy * 0.5f, 82);
            Rgba c = mix(tint, rgb(0xFFFFFF), 0.45f * n * n);
            c.a = line * (0.75f + 0.25f * n);
            cv.at(xx, yy) = c;
          }
        }
        // Blocks of colour noise torn out of the segment.
        const int blocks = rng.below(4);
        for (int b = 0; b < blocks; ++b) {
          int bx = x + rng.below(len), bw = 2 + rng.below(10);
          int by = y + rng.below(band), bh = 1 + rng.below(3);
          Rgba c = tints[rng.below(6)];
          for (int yy = by; yy < std::min(h, by + bh); ++yy) {
            for (int xx = bx; xx < std::min(w, bx + bw); ++xx) {
              uint32_t r = rng.next();
              Rgba p = (r & 3) ? c : Rgba{(r >> 8 & 1) * 1.0f, (r >> 9 & 1) * 1.0f,
                                          (r >> 10 & 1) * 1.0f, 1};
              p.a = 1;
              cv.at(xx, yy) = p;
            }
          }
        }
        x += len + rng.below(90);
      }
    } else if (roll < 0.6f) {
      // One broken scanline across the gap.
      const Rgba tint = mix(tints[rng.below(6)], rgb(0xFFFFFF), 0.3f);
      int x = 0;
      while (x < w) {
        int len = 4 + rng.below(60);
        for (int xx = x; xx < std::min(w, x + len); ++xx) {
          Rgba c = tint;
          c.a = 0.6f;
          cv.at(xx, y) = c;
        }
        x += len + 2 + rng.below(30);
      }
    }
    y += band;
  }
  return cv;
}

// Frame overlay: a thin border line and a soft vignette; the middle stays transparent.
Canvas frame_overlay() {
  const int w = 208, h = 176;
  return canvas_from(w, h, [&](float x, float y) {
    float ex = std::min(x, w - x), ey = std::min(y, h - y);
    float edge = std::min(ex, ey);
    float nx = (x - w / 2.0f) / (w / 2.0f), ny = (y - h / 2.0f) / (h / 2.0f);
    float r2 = nx * nx * 0.8f + ny * ny;
    float vignette = smoothstep(0.55f, 1.6f, r2) * 0.75f;
    Rgba c = rgb(0x100818, vignette);
    if (edge < 2) c = rgb(0x0A0610, 0.92f);
    else if (edge < 3) c = rgb(0xD8C8F0, 0.55f);
    else if (edge < 4) c = rgb(0x0A0610, std::max(vignette, 0.45f));
    return c;
  });
}

// Inset: a pale, cool sun low behind thin cloud, with a faint halo ring; muted (colour sums
// near 450 to 530) so that the flock scene's glow takes it only late in the scene.
Canvas inset() {
  const int w = 168, h = 158;
  const float cx = 84, cy = 79;
  return canvas_from(w, h, [&](float x, float y) {
    float d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
    float disc = clamp01(42 - d + 0.5f);
    float glow = std::exp(-std::max(0.0f, d - 40) / 10.0f) * 0.55f;
    float halo = std::exp(-(d - 68) * (d - 68) / 18.0f) * 0.35f;
    Rgba c = mix(rgb(0x8C96BA), rgb(0xACB2CC), clamp01(1 - d / 42));
    float a = std::max(disc * 0.85f, glow);
    // Cloud wisps cross the disc and soften it.
    float wisp = smoothstep(0.55f, 0.8f, fbm(x / 70.0f, y / 14.0f, 91, 5));
    c = mix(c, rgb(0x9CA2BE), wisp * 0.35f * disc);
    a = std::max(a, halo);
    a = std::max(a * (1 - 0.3f * wisp), wisp * 0.3f * clamp01(1.3f - d / 80));
    // Fade to nothing before the picture's edge.
    float edge = std::min(std::min(x, w - x), std::min(y, h - y));
    a *= smoothstep(0, 10, edge);
    c.a = clamp01(a);
    return c;
  });
}

// Drop flash: a soft bright ring.
Canvas drop_flash() {
  return canvas_from(64, 64, [&](float x, float y) {
    float d = std::sqrt((x - 32) * (x - 32) + (y - 32) * (y - 32));
    float ring = std::exp(-(d - 18) * (d - 18) / 14.0f);
    float core = std::exp(-d * d / 40.0f) * 0.35f;
    float a = std::max(ring, core) * smoothstep(31, 26, d);
    Rgba c = mix(rgb(0xB8E4FF), rgb(0xFFFFFF), ring);
    c.a = clamp01(a);
    return c;
  });
}

}  // namespace

Picture make_picture(PictureId id) {
  Canvas cv;
  switch (id) {
    case kBackdrop1: cv = backdrop1(); break;
    case kBackdrop2: cv = backdrop2(); break;
    case kBackdrop3: cv = backdrop3(); break;
    case kBackdrop4: cv = backdrop4(); break;
    case kBackdrop5: cv = backdrop5(); break;
    case kGlitch: cv = glitch(); break;
    case kFrameOverlay: cv = frame_overlay(); break;
    case kInset: cv = inset(); break;
    case kDropFlash: cv = drop_flash(); break;
    default: break;
  }
  // Backdrops cover every pixel.
  if (id <= kBackdrop5) {
    for (Rgba& p : cv.px) p.a = 1;
  }
  return quantise(cv, 1000u + id);
}

}  // namespace assetgen
