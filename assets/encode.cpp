/*
 * Packs colours and serialises them into the embedded byte formats: an image becomes little-endian
 * words and then one zlib stream, a picture becomes a header, a palette and per-row runs.
 * Multi-byte fields are written a byte at a time, so the output does not depend on the host's byte
 * order. There is no error return: a failed compression or a picture size out of range prints a
 * message and aborts.
 */
#include "assets/encode.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>

namespace assetenc {

uint16_t pack_565(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

uint16_t pack_4444(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint16_t>(((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4));
}

std::vector<uint8_t> zlib_compress(const void* data, size_t size) {
  // compressBound gives the worst-case size, enough even for data that does not shrink; compress2
  // then replaces cap with the length written, and the vector is cut to it.
  uLongf cap = compressBound(static_cast<uLong>(size));
  std::vector<uint8_t> out(cap);
  int rc = compress2(out.data(), &cap, static_cast<const Bytef*>(data), static_cast<uLong>(size),
                     Z_BEST_COMPRESSION);
  if (rc != Z_OK) {
    std::fprintf(stderr, "zlib compress2 failed (%d)\n", rc);
    std::abort();
  }
  out.resize(cap);
  return out;
}

std::vector<uint8_t> encode_image(const uint16_t* words, int width, int height) {
  std::vector<uint8_t> raw(static_cast<size_t>(width) * height * 2);
  for (size_t i = 0; i < raw.size() / 2; ++i) {
    raw[2 * i] = static_cast<uint8_t>(words[i]);
    raw[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
  }
  return zlib_compress(raw.data(), raw.size());
}

namespace {

void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

constexpr uint32_t kEndOfRow = 0x8000;
constexpr uint32_t kAlphaRun = 0x4000;
constexpr int kMaxRun = 0xFFFF;

}  // namespace

std::vector<uint8_t> encode_picture(int width, int height, const uint32_t palette[256],
                                    const PicturePixel* pixels) {
  // The start column shares its 16-bit field with two flags in bits 14 and 15. A width of 16384
  // has the last column 16383 (0x3FFF), the largest that leaves both flags clear.
  if (width < 0 || width > 16384 || height < 0 || height > 0xFFFF) {
    std::fprintf(stderr, "encode_picture: size %d x %d out of range\n", width, height);
    std::abort();
  }
  std::vector<uint8_t> out;
  put16(out, static_cast<uint32_t>(width));
  put16(out, static_cast<uint32_t>(height));
  for (int i = 0; i < 256; ++i) put32(out, palette[i]);

  for (int y = 0; y < height; ++y) {
    const PicturePixel* row = pixels + static_cast<size_t>(y) * width;
    int x = 0;
    while (x < width) {
      if (row[x].coverage == 0) {
        ++x;
        continue;
      }
      const bool alpha = row[x].coverage != 255;
      int end = x;
      while (end < width && end - x < kMaxRun && row[end].coverage != 0 &&
             (row[end].coverage != 255) == alpha) {
        ++end;
      }
      const int count = end - x;
      put16(out, (alpha ? kAlphaRun : 0) | static_cast<uint32_t>(x));
      put16(out, static_cast<uint32_t>(count));
      if (alpha) {
        for (int k = x; k < end; ++k) {
          out.push_back(row[k].index);
          out.push_back(row[k].coverage);
        }
        // Alpha pixels take two bytes each, so an odd count is filled up with two zero bytes: 3
        // pixels give 6 + 2 = 8 bytes.
        for (int k = 0; k < 2 * (count & 1); ++k) out.push_back(0);
      } else {
        for (int k = x; k < end; ++k) out.push_back(row[k].index);
        for (int k = 0; k < (count & 3); ++k) out.push_back(0);
      }
      x = end;
    }
    put16(out, kEndOfRow);
    put16(out, 0);
  }
  return out;
}

}  // namespace assetenc
