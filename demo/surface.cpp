/*
 * Allocates, clears and frees 32-bit pixel buffers and inflates zlib-packed images into them.
 * Initialisation empties the record and leaves the allocation to the resize; the image variant
 * then decodes into the buffer just made. Decoding uses the pixel buffer itself as the inflate
 * target and widens 16-bit words there, so the surface must already have the image's size.
 * Failures don't return to the caller: they end in one of the two fatal errors.
 */
#include "demo/surface.h"

#include <zlib.h>

#include <cstdint>

#include "demo/alloc.h"
#include "platform/platform.h"
#include "vg/fill.h"

void surface_init(Surface* s, int32_t width, int32_t height) {
  // The resize compares against the old size and frees the old pointer, so the fields need these
  // values first. A 0 x 0 surface returns early there and keeps null pixels.
  s->m_pixels = nullptr;
  s->m_width = 0;
  s->m_height = 0;
  surface_resize(s, width, height);
}

void surface_init_image(Surface* s, const void* stream, size_t length, int format,
                        int32_t width, int32_t height) {
  surface_init(s, width, height);
  surface_decode(s, stream, length, format, width, height);
}

void surface_release(Surface* s) { tracked_free(s->m_pixels); }

void surface_resize(Surface* s, int32_t width, int32_t height) {
  if (width == s->m_width && height == s->m_height) return;
  // Negative sizes, or a byte count beyond what a block can hold, are refused before
  // anything is allocated: no such surface can be made.
  const uint64_t want = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
  // The signs need their own test because negative sizes wrap when cast: -1 x -1 x 4 comes out as
  // 4 and would pass the limit.
  if (width < 0 || height < 0 || want > static_cast<uint64_t>(INT32_MAX)) fatal_out_of_memory();
  // The old block goes first, so the two are not held at once and the old picture is lost.
  tracked_free(s->m_pixels);
  s->m_pixels = nullptr;
  s->m_width = width;
  s->m_height = height;
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  s->m_pixels = static_cast<uint32_t*>(tracked_alloc(bytes, "surface:52"));
  if (!s->m_pixels) fatal_out_of_memory();
  fill_u32(s->m_pixels, 0, width * height);
}

void surface_clear(Surface* s, uint32_t value) {
  fill_u32(s->m_pixels, value, s->m_width * s->m_height);
}

uint32_t expand_565(uint16_t p) {
  // Multiplying by 33 repeats the five bits, and the shift keeps the top eight: 31 gives 1023 >> 2
  // = 255, 16 gives 132. Green does the same with six bits: 63 x 65 >> 4 = 255. Alpha stays 0.
  const uint32_t r = (((p >> 11) & 0x1F) * 33) >> 2;
  const uint32_t g = (((p >> 5) & 0x3F) * 65) >> 4;
  const uint32_t b = ((p & 0x1F) * 33) >> 2;
  return (r << 16) | (g << 8) | b;
}

uint32_t expand_4444(uint16_t p) {
  // Times 17 copies the four bits into both halves of the byte: 15 becomes 255, 8 becomes 136.
  const uint32_t a = ((p >> 12) & 0xF) * 17;
  const uint32_t r = ((p >> 8) & 0xF) * 17;
  const uint32_t g = ((p >> 4) & 0xF) * 17;
  const uint32_t b = (p & 0xF) * 17;
  return (a << 24) | (r << 16) | (g << 8) | b;
}

void surface_decode(Surface* s, const void* stream, size_t length, int format, int32_t width,
                    int32_t height) {
  const int32_t n = width * height;
  // zlib takes this as the room available; a stream that inflates to more is reported as an error
  // and ends as corrupt data.
  uLongf capacity = static_cast<uLongf>(n) * 4;
  const int rc = uncompress(reinterpret_cast<Bytef*>(s->m_pixels), &capacity,
                            static_cast<const Bytef*>(stream), static_cast<uLong>(length));
  if (rc == Z_MEM_ERROR) fatal_out_of_memory();
  if (rc != Z_OK) fatal_corrupt_data();
  if (format != kImageRgb565 && format != kImageArgb4444) return;

  // Widen in place from the last pixel down: each 32-bit store lands at or above the 16-bit
  // words still to be read.
  const uint8_t* words = reinterpret_cast<const uint8_t*>(s->m_pixels);
  for (int32_t i = n - 1; i >= 0; --i) {
    // Both bytes are fetched before the store, which matters at i = 0, where the store covers
    // them. Joining bytes keeps the result independent of the host's byte order.
    const uint16_t p = static_cast<uint16_t>(words[2 * i] | (words[2 * i + 1] << 8));
    s->m_pixels[i] = format == kImageRgb565 ? expand_565(p) : expand_4444(p);
  }
}

void fatal_out_of_memory() {
  platform_fatal("Out of memory error", "There is not enough memory for this application to run.");
}

void fatal_corrupt_data() {
  platform_fatal("Corrupt application error",
                 "Cannot run the application because the application data is corrupt.");
}
