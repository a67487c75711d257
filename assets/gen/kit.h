// Building blocks of the asset recipes: a float RGBA canvas, a seeded random generator,
// value noise, colour gradients, anti-aliased shapes, blur, and the quantisers that turn a
// canvas into the embedded formats (16-bit images with ordered dithering, 256-colour
// palettised pictures with error diffusion and per-pixel coverage).
#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "assets/encode.h"

namespace assetgen {

struct Rgba {
  float r, g, b, a;
};

inline Rgba rgb(uint32_t hex, float a = 1.0f) {
  return {((hex >> 16) & 255) / 255.0f, ((hex >> 8) & 255) / 255.0f, (hex & 255) / 255.0f, a};
}

Rgba mix(Rgba a, Rgba b, float t);
float clamp01(float v);
float smoothstep(float e0, float e1, float x);

// Straight (not premultiplied) alpha, rows from the top.
struct Canvas {
  int w = 0, h = 0;
  std::vector<Rgba> px;
  Canvas() = default;
  Canvas(int width, int height, Rgba fill = {0, 0, 0, 0});
  Rgba& at(int x, int y) { return px[static_cast<size_t>(y) * w + x]; }
  const Rgba& at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

// Deterministic generator (xorshift32 with a seed scrambler).
class Rng {
 public:
  explicit Rng(uint32_t seed);
  uint32_t next();
  float uniform();                    // [0, 1)
  float range(float lo, float hi);    // [lo, hi)
  int below(int n);                   // 0 .. n-1

 private:
  uint32_t m_state;
};

// Smooth value noise in [0, 1] on a unit lattice; `period` > 0 makes it tile in x with that
// many lattice cells.
float value_noise(float x, float y, uint32_t seed, int period = 0);
// Fractal sum of octaves, normalised to about [0, 1].
float fbm(float x, float y, uint32_t seed, int octaves, float gain = 0.5f, int period = 0);

// Piecewise-linear colour ramp over stops (position, colour), positions increasing.
struct Stop {
  float t;
  Rgba c;
};
Rgba ramp(std::initializer_list<Stop> stops, float t);

// Composites `src` over the pixel with straight-alpha "over".
void blend_over(Rgba& dst, Rgba src);

// Paints colour c with a per-pixel coverage function (sampled at the pixel centre,
// x + 0.5, y + 0.5) over the canvas; coverage is multiplied into c.a.
void paint(Canvas& cv, Rgba c, const std::function<float(float, float)>& coverage);
// Anti-aliased coverage of a disc and of a thick segment (about one pixel of ramp).
float disc_coverage(float x, float y, float cx, float cy, float r);
float segment_coverage(float x, float y, float x0, float y0, float x1, float y1, float halfWidth);

// Separable box blur run three times (close to a Gaussian of sigma ~ radius / 1.7), on all
// four channels with alpha weighting so that transparent pixels do not darken edges.
void blur(Canvas& cv, int radius);

// 16-bit images: ordered (4 x 4 Bayer) dithering before truncating to 565 or 4444.
std::vector<uint16_t> to_565(const Canvas& cv);
std::vector<uint16_t> to_4444(const Canvas& cv);

// The 32-bit pixel 0xAARRGGBB that an image word expands to when decoded: 565 with alpha 0,
// 4444 with each nibble times 17.
uint32_t expand_word(int format, uint16_t word);

// A palettised picture before run-length coding.
struct Picture {
  int w = 0, h = 0;
  uint32_t palette[256] = {};
  std::vector<assetenc::PicturePixel> pixels;
};

// Quantises to at most 256 colours (median cut refined by k-means, palette alpha byte 0xFF)
// with Floyd-Steinberg error diffusion over the covered pixels. Coverage is the alpha
// rounded to 0..255; coverage 0 is transparent.
Picture quantise(const Canvas& cv, uint32_t seed);

// The picture drawn over a 32-bit target the way the demo's blitter composites it: opaque
// pixels take the palette word, partly covered ones blend each colour byte as
// (t * (255 - a) + p * a) >> 8 and keep the target's alpha byte.
void composite(const Picture& pic, uint32_t* target, int targetWidth, int targetHeight, int x,
               int y);
// A grey checkerboard of 8-pixel squares (0xFF606060 / 0xFF9A9A9A).
std::vector<uint32_t> checkerboard(int w, int h);

}  // namespace assetgen
