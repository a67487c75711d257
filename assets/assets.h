// The demo's embedded assets: textures (zlib-compressed 16-bit images), animated meshes
// (zlib-compressed per-frame streams) and run-length overlay pictures. The tables are
// written by the asset generator at build time and compiled into the `solenvar_assets`
// library; this header is all the demo engine needs to reach them.
#pragma once
#include <cstdint>

#include "vg/font.h"

// One embedded image: a zlib stream that inflates to width x height 16-bit little-endian
// words, rows from the top, in image format 0 (RGB 565) or 1 (ARGB 4444).
struct AssetImage {
  const uint8_t* m_data;
  int32_t m_length;  // bytes of the zlib stream
  int32_t m_format;
  int32_t m_width;
  int32_t m_height;
};

// One animated mesh. The streams inflate to, frame after frame and vertex after vertex:
// positions frames x vertices x 3 s16 (1/256 unit), normals frames x vertices x 3 s8
// (unit normal times 127), colours frames x vertices x 3 u8 (red, green, blue).
// Absent streams have length 0 and a null address.
struct AssetMesh {
  int32_t m_frames;
  int32_t m_vertices;
  int32_t m_triangles;
  const int32_t* m_sequences;  // one sequence: start frame, end frame (exclusive)
  const uint16_t* m_indices;   // 3 x triangles, counter-clockwise seen from outside
  const int16_t* m_uv;         // vertices x (s, t), 0..32767 across the texture, or null
  int32_t m_posLen;
  const uint8_t* m_posData;
  int32_t m_nrmLen;
  const uint8_t* m_nrmData;
  int32_t m_colLen;
  const uint8_t* m_colData;
  bool m_lit;
  bool m_blendPos;
  bool m_glints;
};

// One run-length picture (the RlePicture byte layout), 4-byte aligned.
struct AssetPicture {
  const uint8_t* m_data;
  int32_t m_size;  // bytes
  int32_t m_width;
  int32_t m_height;
};

constexpr int kAssetTextureCount = 7;
constexpr int kAssetMeshCount = 8;
constexpr int kAssetBackdropCount = 5;
constexpr int kAssetCaptionCount = 9;
constexpr int kAssetTitleCount = 8;

// Textures 0..6 in the demo's texture order.
extern const AssetImage asset_texture[kAssetTextureCount];
// Meshes 0..7 in the demo's mesh order (DemoState::m_mesh).
extern const AssetMesh asset_mesh[kAssetMeshCount];
// Backdrops 1..5 at indices 0..4.
extern const AssetPicture asset_backdrop[kAssetBackdropCount];
extern const AssetPicture asset_glitch;         // 512 x 256
extern const AssetPicture asset_frame_overlay;  // 208 x 176
extern const AssetPicture asset_inset;          // 168 x 158
extern const AssetPicture asset_drop_flash;     // 64 x 64
// Captions 1..9 (scene 1) and titles 1..8 (one per later scene) at indices 0..8 and 0..7:
// 208 x 176, transparent but for their lettering.
extern const AssetPicture asset_caption[kAssetCaptionCount];
extern const AssetPicture asset_title[kAssetTitleCount];

// The outline font (format in vg/font.h): glyph g is character 32 + g, for the codes 32 to
// 126; every other code maps to -1.
constexpr int kFontGlyphCount = 95;
extern const int16_t font_char_map[VG_FONT_CODES];
extern const int32_t glyph_ops_start[kFontGlyphCount];
extern const int32_t glyph_ops_count[kFontGlyphCount];
extern const int32_t glyph_counts_start[kFontGlyphCount];
extern const int32_t glyph_points_start[kFontGlyphCount];
extern const Fixed glyph_advance[kFontGlyphCount];
extern const Fixed glyph_bbox[4 * kFontGlyphCount];
extern const uint8_t font_ops[];
extern const uint8_t font_counts[];
extern const FixedVec2 font_points[];
// The tables above as one font record.
extern const VgFont asset_font;
