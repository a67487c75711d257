// Surfaces (32-bit pixel buffers 0xAARRGGBB, rows from the top, stride = width), the
// embedded image format and the demo engine's two fatal errors.
#pragma once
#include <cstddef>
#include <cstdint>

struct Surface {
  uint32_t* m_pixels;  // tracked block "surface:52", null while empty
  int32_t m_width;
  int32_t m_height;
};

// Embedded image format codes: the zlib stream inflates to width x height 16-bit
// little-endian words in one of these layouts.
constexpr int kImageRgb565 = 0;
constexpr int kImageArgb4444 = 1;

void surface_init(Surface* s, int32_t width, int32_t height);
void surface_init_image(Surface* s, const void* stream, size_t length, int format,
                        int32_t width, int32_t height);
// Frees the pixels; the fields are left as they are.
void surface_release(Surface* s);
// No-op when the size is unchanged; otherwise reallocates and clears to 0.
void surface_resize(Surface* s, int32_t width, int32_t height);
void surface_clear(Surface* s, uint32_t value);
// Inflates an embedded image into the (already width x height) surface and widens it to
// 32 bits in place. Ends the program on corrupt data or when memory runs out.
void surface_decode(Surface* s, const void* stream, size_t length, int format, int32_t width,
                    int32_t height);

// 32-bit expansions of one 16-bit image word.
uint32_t expand_565(uint16_t p);
uint32_t expand_4444(uint16_t p);

[[noreturn]] void fatal_out_of_memory();
[[noreturn]] void fatal_corrupt_data();
