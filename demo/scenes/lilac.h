// Values of the lilac scene that depend on its time alone.
#pragma once
#include <cstdint>

// x of the wide backdrop at scene time t: it scrolls left by 48 pixels over 11 seconds.
int32_t lilac_backdrop_x(double t);
// Smear strength of a frame at scene time t with the random draw `jitter`: 2 ... 63.
int32_t lilac_smear(double t, int jitter);
