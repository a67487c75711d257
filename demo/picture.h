// Run-length overlay pictures (RlePicture): a 256-entry palette and rows of opaque and
// alpha runs, drawn clipped into a 32-bit pixel target.
//
// Layout (little-endian): u16 width (informational), u16 row count, 256 x u32 palette, then
// the rows. A run header is u16 control (bit 15 end of row, bit 14 alpha run, bits 13-0 the
// run's x) and u16 count. An opaque run carries count palette indices in
// count + (count & 3) bytes; an alpha run count (index, coverage) pairs in
// 2 * count + 2 * (count & 1) bytes.
#pragma once
#include <cstddef>
#include <cstdint>

struct RlePicture;  // the stored bytes; see the layout above

inline const RlePicture* picture_from_bytes(const void* bytes) {
  return static_cast<const RlePicture*>(bytes);
}

// True when the `size` stored bytes hold a well-formed picture: the header and palette, then
// row count rows each ending with its end-of-row header inside the bytes, every run lying
// within the picture's width and its data within the bytes. The blitter trusts the counts,
// so pictures are checked once where the demo takes them.
bool picture_valid(const void* bytes, size_t size);

// Draws the picture with its top-left corner at (x, y). A null picture draws nothing.
void picture_draw(uint32_t* pixels, int32_t x, int32_t y, int32_t targetWidth,
                  int32_t targetHeight, const RlePicture* picture);
// The same with a global opacity 0..255 blended over the target.
void picture_draw_faded(uint32_t* pixels, int32_t x, int32_t y, int32_t targetWidth,
                        int32_t targetHeight, const RlePicture* picture, int32_t opacity);

// Bytes taken by a run's data after its header.
inline int32_t picture_opaque_run_bytes(int32_t count) { return count + (count & 3); }
inline int32_t picture_alpha_run_bytes(int32_t count) { return 2 * count + 2 * (count & 1); }
