/*
 * Draws run-length coded palette pictures onto 32-bit pixels, clipped to the target. A picture
 * holds its width and row count, 256 four-byte palette entries, then each row as runs closed by an
 * end marker. Both public draw calls share one routine, which follows the stored counts unchecked,
 * so picture_valid must have accepted the data first.
 */
#include "demo/picture.h"

namespace {

constexpr uint32_t kEndOfRow = 0x8000;
constexpr uint32_t kAlphaRun = 0x4000;
constexpr uint32_t kRunX = 0x3FFF;
constexpr int kPaletteOffset = 4;
constexpr int kRowsOffset = 4 + 256 * 4;

// Assembled byte by byte, low byte first, so run headers may sit at odd addresses.
uint32_t read16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t read32(const uint8_t* p) { return read16(p) | (read16(p + 2) << 16); }

// Blends the three colour bytes of `target` towards `colour` by weight w / 256; the
// target's alpha byte stays.
inline uint32_t blend(uint32_t target, uint32_t colour, uint32_t w) {
  uint32_t out = target & 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t t = (target >> shift) & 0xFF;
    const uint32_t c = (colour >> shift) & 0xFF;
    // The weights add up to 255 but the shift divides by 256, so a byte cannot exceed 254: 200
    // over 100 at w = 128 gives (100 x 127 + 200 x 128) >> 8 = 149.
    out |= (((t * (255 - w) + c * w) >> 8) & 0xFF) << shift;
  }
  return out;
}

// opacity < 0: drawn as stored; otherwise faded by opacity 0..255.
void draw(uint32_t* pixels, int32_t x, int32_t y, int32_t tw, int32_t th,
          const RlePicture* picture, int32_t opacity) {
  if (!picture || x >= tw || y >= th) return;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(picture);
  const uint8_t* palette = bytes + kPaletteOffset;
  const uint32_t rows = read16(bytes + 2);
  const uint8_t* p = bytes + kRowsOffset;

  // Rows have no offset table, so rows above the target are still walked to find where the next
  // begins; rows below it end the loop.
  for (uint32_t i = 0; i < rows && y + static_cast<int32_t>(i) < th; ++i) {
    const int32_t ty = y + static_cast<int32_t>(i);
    for (;;) {
      const uint32_t control = read16(p);
      const int32_t count = static_cast<int32_t>(read16(p + 2));
      p += 4;
      if (control & kEndOfRow) break;
      const bool alpha = (control & kAlphaRun) != 0;
      const uint8_t* data = p;
      // Advances past the run's data before clipping, so that the `continue` below leaves p on the
      // next header.
      p += alpha ? picture_alpha_run_bytes(count) : picture_opaque_run_bytes(count);

      // A run's x counts from the picture's left edge, not from the end of the previous run. With
      // x = -5, run x 2 and count 10, start is -3, skip 3 and end 7: entries 3 to 9 land on pixels
      // 0 to 6.
      const int32_t start = x + static_cast<int32_t>(control & kRunX);
      const int32_t first = start > 0 ? start : 0;
      const int32_t skip = first - start;
      const int32_t end = start + count < tw ? start + count : tw;
      if (ty < 0 || first >= tw || first >= end) continue;
      uint32_t* row = pixels + static_cast<intptr_t>(ty) * tw;

      for (int32_t px = first; px < end; ++px) {
        const int32_t k = skip + (px - first);
        if (alpha) {
          // Alpha runs store pairs, palette index then alpha; opaque runs store the index alone.
          const uint32_t colour = read32(palette + 4 * data[2 * k]);
          uint32_t a = data[2 * k + 1];
          if (opacity >= 0) a = (a * static_cast<uint32_t>(opacity)) >> 8;
          row[px] = blend(row[px], colour, a);
        } else {
          const uint32_t colour = read32(palette + 4 * data[k]);
          // Stored as is, the palette entry replaces the whole pixel, alpha byte included; faded,
          // the target keeps its alpha.
          row[px] = opacity >= 0 ? blend(row[px], colour, static_cast<uint32_t>(opacity)) : colour;
        }
      }
    }
  }
}

}  // namespace

// Walks the runs as draw does, without drawing. `at` never passes `size`, so the subtractions
// cannot wrap. Runs must end within the picture's width; bytes after the last row are accepted.
bool picture_valid(const void* bytes, size_t size) {
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  if (!b || size < static_cast<size_t>(kRowsOffset)) return false;
  const uint32_t width = read16(b);
  const uint32_t rows = read16(b + 2);
  size_t at = kRowsOffset;
  for (uint32_t i = 0; i < rows; ++i) {
    for (;;) {
      if (size - at < 4) return false;  // the row's next header is missing
      const uint32_t control = read16(b + at);
      const uint32_t count = read16(b + at + 2);
      at += 4;
      if (control & kEndOfRow) break;
      if ((control & kRunX) + count > width) return false;
      const size_t data = static_cast<size_t>(
          control & kAlphaRun ? picture_alpha_run_bytes(static_cast<int32_t>(count))
                              : picture_opaque_run_bytes(static_cast<int32_t>(count)));
      if (size - at < data) return false;
      at += data;
    }
  }
  return true;
}

void picture_draw(uint32_t* pixels, int32_t x, int32_t y, int32_t targetWidth,
                  int32_t targetHeight, const RlePicture* picture) {
  draw(pixels, x, y, targetWidth, targetHeight, picture, -1);
}

void picture_draw_faded(uint32_t* pixels, int32_t x, int32_t y, int32_t targetWidth,
                        int32_t targetHeight, const RlePicture* picture, int32_t opacity) {
  // A negative opacity must not reach draw, where it means unfaded.
  if (opacity < 0) opacity = 0;
  if (opacity > 255) opacity = 255;
  draw(pixels, x, y, targetWidth, targetHeight, picture, opacity);
}
