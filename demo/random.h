// The demo's pseudo-random generators: the lagged generator LagRng of the frame step, and
// the classic linear congruential rand/srand sequence the scenes are written against (kept
// here so that it does not depend on the C library's generator).
#pragma once
#include <cstdint>

struct LagRng {
  int32_t m_i;
  int32_t m_j;
  uint32_t m_s[11];
};

void lagrng_seed(LagRng* g, uint32_t seed);  // seed 0 means 0xFFFFFFFF
void lagrng_seed_default(LagRng* g);         // seed 0xFFFFFFFF
uint32_t lagrng_next(LagRng* g);

// state := state * 214013 + 2531011; result := (state >> 16) & 0x7FFF. The state starts at 1.
void demo_srand(uint32_t seed);
int demo_rand();
