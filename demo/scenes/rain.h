// The water of the rain scene: two 16-bit height fields that take turns, a wave step
// between them and a refraction of the backdrop through the heights.
#pragma once
#include <cstdint>

// One wave step on a width x height field. Every interior point of `newest`, which still
// holds the heights of two steps ago, becomes half the sum of its four neighbours in
// `previous` minus its old value, damped by 1/64 and saturated to 16 bits. The border is
// left as it is.
void ripple_step(int16_t* newest, const int16_t* previous, int32_t width, int32_t height);
// Pixel n of `out` takes the backdrop pixel height[n] / 256 places further on, clamped to
// the `count` pixels.
void ripple_refract(uint32_t* out, const uint32_t* backdrop, const int16_t* height,
                    int32_t count);
