// The bit-plane feedback of the aurora scene, in pieces that can be driven on their own.
//
// A plane is m_lines lines of m_stride 16-bit words in the arena; each word holds eight
// two-bit pixels, the leftmost in bits 15-14. Every frame copies 16-line blocks of the
// plane shown last frame into the other plane, shifted by a few pixels and lines that
// depend on a phase walking a bit-reversed cycle of 16; injects a little noise on four
// frames out of 128; and shows last frame's plane through a four-colour palette.
#pragma once
#include <cstdint>

struct BitPlanes;
struct DemoState;

// The four working colours (0x00RRGGBB) at scene time t: palette j blended toward palette
// j + 1 (of five, cyclic), a new palette every 4 seconds.
void aurora_palette(double t, uint32_t out[4]);

// Both planes taken from the arena and zero-filled, the counters and the noise generator
// at their start values; the first plane is the one read.
void bitplanes_reset(DemoState* state);
// One frame: feedback copy, noise, the display of last frame's plane into the framebuffer
// with `colours`, then the planes change roles.
void bitplanes_step(DemoState* state, const uint32_t colours[4]);

// One copied block: 16 lines of three words from word `src` of the plane read to word
// `dst` of the plane written, each line's 48 bits shifted right by 16 - `shift` bits.
struct BitplaneBlock {
  int32_t dst;
  int32_t src;
  int32_t shift;  // 2 ... 16
};
// Block n of band i for phase p and previous phase q.
BitplaneBlock bitplanes_block(const BitPlanes* b, int32_t p, int32_t q, int32_t i, int32_t n);
// Copies one block. The low bits pushed out of a line's last word are carried into the
// first word of the next line.
void bitplanes_copy_block(uint16_t* dst, const uint16_t* src, int32_t stride,
                          const BitplaneBlock& block);
// Word at which the noise of frame `count` with phase p lands; the words one line above
// and below it are written too.
int32_t bitplanes_noise_index(const BitPlanes* b, int32_t count, int32_t p);
