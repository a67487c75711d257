/*
 * Packs 0xAARRGGBB pixels into RGBA bytes one row at a time and hands each row to libpng, which
 * writes it to the open file. libpng reports errors by jumping back to a single cleanup branch.
 */
#include "assets/gen/png.h"

#include <png.h>

#include <cstdio>
#include <vector>

namespace assetgen {

bool write_png(const std::string& path, int w, int h, const uint32_t* argb) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // setjmp runs only when both structures exist; a later libpng error lands here again, so this
  // branch also handles failures during writing.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    std::fprintf(stderr, "%s: PNG encoding failed\n", path.c_str());
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t p = argb[static_cast<size_t>(y) * w + x];
      // 0x80FF4020 becomes the bytes FF 40 20 80.
      row[4 * x] = static_cast<uint8_t>(p >> 16);
      row[4 * x + 1] = static_cast<uint8_t>(p >> 8);
      row[4 * x + 2] = static_cast<uint8_t>(p);
      row[4 * x + 3] = static_cast<uint8_t>(p >> 24);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Closing flushes buffered data, so a full disk may show up only here.
  bool ok = std::fclose(f) == 0;
  if (!ok) std::perror(path.c_str());
  return ok;
}

}  // namespace assetgen
