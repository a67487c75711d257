// The demo's embedded assets: textures (zlib-compressed 16-bit images), animated meshes
// (zlib-compressed per-frame streams) and run-length overlay pictures. The tables are
// written by the asset generator at build time and compiled into the `solenvar_assets`
// library; this header is all the demo engine needs to reach them.
#pragma once
#include <cstdint>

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
