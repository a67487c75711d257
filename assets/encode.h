// Encoders of the demo's embedded data formats: zlib-compressed 16-bit images (RGB 565 and
// ARGB 4444) and run-length overlay pictures. Used by the asset generator and by tests that
// build their fixtures.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace assetenc {

// Image format codes of the embedded images.
constexpr int kFormat565 = 0;
constexpr int kFormat4444 = 1;

uint16_t pack_565(uint8_t r, uint8_t g, uint8_t b);            // top bits of each channel
uint16_t pack_4444(uint8_t a, uint8_t r, uint8_t g, uint8_t b);

// zlib at maximum compression (RFC 1950 stream).
std::vector<uint8_t> zlib_compress(const void* data, size_t size);

// width x height 16-bit little-endian words, rows from the top, compressed.
std::vector<uint8_t> encode_image(const uint16_t* words, int width, int height);

// One picture pixel before run-length coding.
struct PicturePixel {
  uint8_t index;     // palette index
  uint8_t coverage;  // 0 transparent (not stored), 255 opaque, else an alpha run pixel
};

// A run-length picture: header (width, row count), 256 palette words 0xAARRGGBB, then per
// row the runs of covered pixels: opaque runs for coverage 255, alpha runs for 1..254,
// each row closed by an end-of-row header. Widths up to 16384.
std::vector<uint8_t> encode_picture(int width, int height, const uint32_t palette[256],
                                    const PicturePixel* pixels);

}  // namespace assetenc
