// Minimal PNG writer for the contact sheet.
#pragma once
#include <cstdint>
#include <string>

namespace assetgen {

// Writes w x h pixels 0xAARRGGBB (rows from the top) as an 8-bit RGBA PNG. Returns false
// and prints the reason when the file cannot be written.
bool write_png(const std::string& path, int w, int h, const uint32_t* argb);

}  // namespace assetgen
