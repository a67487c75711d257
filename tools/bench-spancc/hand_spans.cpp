// Built with -O2 and the target flag only, whatever the build type: the hand-written side of
// the comparison is what a C++ compiler makes of a plain loop. It depends on no header of the
// project, so that nothing else changes its code; the word numbers are those of SpanParams.
#include "tools/bench-spancc/hand_spans.h"

namespace {

enum {
  COLOR_STRIDE = 0, DEPTH_STRIDE = 1, COLOR_ROW = 9, DEPTH_ROW = 10, SPAN_COUNT = 12, SPAN_LIST = 13,
  TEXELS = 15, S_MASK = 18, T_MASK = 19, ROW_SHIFT = 21,
  START = 29, DX = 39, DY = 49,                      // + interpolant
  DEPTH = 0, RED = 2, S = 6, T = 7,
};

template <typename T>
T* address(uint32_t word) { return (T*)(uintptr_t)word; }

// Bilinear filter of the channel at bit `shift` of four texels: along s in both rows by the
// fraction fs, then between the rows by ft (0.16 fractions, arithmetic shifts).
inline uint32_t filter(uint32_t t00, uint32_t t10, uint32_t t01, uint32_t t11, int shift, int32_t fs, int32_t ft) {
  int32_t a = (t00 >> shift) & 255, b = (t10 >> shift) & 255;
  int32_t c = (t01 >> shift) & 255, d = (t11 >> shift) & 255;
  int32_t row0 = a + (((b - a) * fs) >> 16);
  int32_t row1 = c + (((d - c) * fs) >> 16);
  return row0 + (((row1 - row0) * ft) >> 16);
}

// Source over destination with source alpha, saturated at 255.
inline uint32_t over(uint32_t src, uint32_t dst, uint32_t alpha) {
  uint32_t sum = ((src * alpha) >> 8) + ((dst * (255 - alpha)) >> 8);
  return sum < 255 ? sum : 255;
}

uint32_t pack(const uint32_t c[4]) { return c[0] << 16 | c[1] << 8 | c[2] | c[3] << 24; }

// Each loop walks the spans of the list: per row the colour and depth addresses and the
// interpolants at the first pixel, then pixel by pixel the depth test and the colour.

void plain(const uint32_t* P) {
  uint8_t* colorRow = address<uint8_t>(P[COLOR_ROW]);
  uint8_t* depthRow = address<uint8_t>(P[DEPTH_ROW]);
  const uint32_t* list = address<const uint32_t>(P[SPAN_LIST]);
  uint32_t z0 = P[START + DEPTH], r0 = P[START + RED], g0 = P[START + RED + 1], b0 = P[START + RED + 2],
           a0 = P[START + RED + 3];
  const uint32_t dz = P[DX + DEPTH], dr = P[DX + RED], dg = P[DX + RED + 1], db = P[DX + RED + 2],
                 da = P[DX + RED + 3];
  for (uint32_t j = 0; j < P[SPAN_COUNT]; j++) {
    uint32_t x = list[j] & 0xFFFF, count = list[j] >> 16;
    uint32_t* color = (uint32_t*)colorRow + x;
    uint16_t* depth = (uint16_t*)depthRow + x;
    uint32_t z = z0 + dz * x, r = r0 + dr * x, g = g0 + dg * x, b = b0 + db * x, a = a0 + da * x;
    for (uint32_t p = 0; p < count; p++) {
      uint32_t fz = z >> 16;
      if (fz < depth[p]) {
        depth[p] = (uint16_t)fz;
        color[p] = (r >> 16) << 16 | (g >> 16) << 8 | (b >> 16) | (a >> 16) << 24;
      }
      z += dz, r += dr, g += dg, b += db, a += da;
    }
    colorRow += P[COLOR_STRIDE];
    depthRow += P[DEPTH_STRIDE];
    z0 += P[DY + DEPTH], r0 += P[DY + RED], g0 += P[DY + RED + 1], b0 += P[DY + RED + 2], a0 += P[DY + RED + 3];
  }
}

// The textured loops; with `blend`, the colour goes over the buffer's with source alpha.
template <bool blend>
void textured(const uint32_t* P) {
  uint8_t* colorRow = address<uint8_t>(P[COLOR_ROW]);
  uint8_t* depthRow = address<uint8_t>(P[DEPTH_ROW]);
  const uint32_t* list = address<const uint32_t>(P[SPAN_LIST]);
  const uint32_t* texels = address<const uint32_t>(P[TEXELS]);
  const uint32_t smask = P[S_MASK], tmask = P[T_MASK], rowShift = P[ROW_SHIFT];
  uint32_t z0 = P[START + DEPTH], r0 = P[START + RED], g0 = P[START + RED + 1], b0 = P[START + RED + 2],
           a0 = P[START + RED + 3], s0 = P[START + S], t0 = P[START + T];
  const uint32_t dz = P[DX + DEPTH], dr = P[DX + RED], dg = P[DX + RED + 1], db = P[DX + RED + 2],
                 da = P[DX + RED + 3], ds = P[DX + S], dt = P[DX + T];
  for (uint32_t j = 0; j < P[SPAN_COUNT]; j++) {
    uint32_t x = list[j] & 0xFFFF, count = list[j] >> 16;
    uint32_t* color = (uint32_t*)colorRow + x;
    uint16_t* depth = (uint16_t*)depthRow + x;
    uint32_t z = z0 + dz * x, r = r0 + dr * x, g = g0 + dg * x, b = b0 + db * x, a = a0 + da * x;
    uint32_t s = s0 + ds * x, t = t0 + dt * x;
    for (uint32_t p = 0; p < count; p++) {
      uint32_t fz = z >> 16;
      if (fz < depth[p]) {
        depth[p] = (uint16_t)fz;
        // The four texels around (s, t) in a repeating texture.
        int32_t xs = (int32_t)s >> 16, ys = (int32_t)t >> 16;
        uint32_t x0 = xs & smask, x1 = (xs + 1) & smask;
        uint32_t y0 = (ys & tmask) << rowShift, y1 = ((ys + 1) & tmask) << rowShift;
        int32_t fs = s & 0xFFFF, ft = t & 0xFFFF;
        uint32_t t00 = texels[x0 | y0], t10 = texels[x1 | y0], t01 = texels[x0 | y1], t11 = texels[x1 | y1];
        // Modulated by the fragment colour.
        uint32_t c[4] = {((r >> 16) * filter(t00, t10, t01, t11, 16, fs, ft)) >> 8,
                         ((g >> 16) * filter(t00, t10, t01, t11, 8, fs, ft)) >> 8,
                         ((b >> 16) * filter(t00, t10, t01, t11, 0, fs, ft)) >> 8,
                         ((a >> 16) * filter(t00, t10, t01, t11, 24, fs, ft)) >> 8};
        if (blend) {
          uint32_t old = color[p], alpha = c[3];
          c[0] = over(c[0], (old >> 16) & 255, alpha);
          c[1] = over(c[1], (old >> 8) & 255, alpha);
          c[2] = over(c[2], old & 255, alpha);
          c[3] = over(c[3], old >> 24, alpha);
        }
        color[p] = pack(c);
      }
      z += dz, r += dr, g += dg, b += db, a += da, s += ds, t += dt;
    }
    colorRow += P[COLOR_STRIDE];
    depthRow += P[DEPTH_STRIDE];
    z0 += P[DY + DEPTH], r0 += P[DY + RED], g0 += P[DY + RED + 1], b0 += P[DY + RED + 2], a0 += P[DY + RED + 3];
    s0 += P[DY + S], t0 += P[DY + T];
  }
}

}  // namespace

const HandLoop kHandLoops[3] = {{"plain", plain}, {"linear", textured<false>}, {"linear+alpha", textured<true>}};
