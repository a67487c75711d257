// The whole asset set in its stored form, as the build embeds it.
#pragma once
#include <string>
#include <vector>

#include "assets/gen/font.h"
#include "assets/gen/recipes.h"

namespace assetgen {

struct StoredMesh {
  GenMesh mesh;
  std::vector<uint8_t> pos, nrm, col;  // compressed streams (empty when absent)
};

struct AssetSet {
  GenTexture textures[7];
  std::vector<uint8_t> textureStreams[7];
  StoredMesh meshes[8];
  Picture pictures[kPictureCount];
  std::vector<uint8_t> pictureBytes[kPictureCount];  // run-length coded
  GenFont font;
  // Captions 1..9 and titles 1..8 at indices 0..8 and 0..7, set in the font.
  Picture captions[9], titles[8];
  std::vector<uint8_t> captionBytes[9], titleBytes[8];
};

// Runs every recipe and encodes the results.
AssetSet build_asset_set();

// C++ source defining the tables declared in assets/assets.h.
std::string emit_source(const AssetSet& set);

// Writes the contact sheet PNGs into dir; returns false if a file could not be written.
bool write_contact_sheet(const AssetSet& set, const std::string& dir);

}  // namespace assetgen
