/*
 * Steps an additive lagged generator held in the caller's LagRng, which must be seeded before use,
 * and a linear congruential one whose single state all callers share.
 */
#include "demo/random.h"

void lagrng_seed(LagRng* g, uint32_t seed) {
  // Zero is a fixed point of the xorshift below and would leave the whole ring zero.
  uint32_t x = seed ? seed : 0xFFFFFFFFu;
  for (int k = 0; k < 11; ++k) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    g->m_s[k] = x;
  }
  g->m_i = 0;
  g->m_j = 7;
  for (int k = 0; k < 9; ++k) lagrng_next(g);
}

void lagrng_seed_default(LagRng* g) { lagrng_seed(g, 0xFFFFFFFFu); }

uint32_t lagrng_next(LagRng* g) {
  const uint32_t a = g->m_s[g->m_i] + g->m_s[g->m_j];
  const uint32_t result = (a << 13) | (a >> 19);
  g->m_s[g->m_i] = result;
  g->m_i = g->m_i == 0 ? 10 : g->m_i - 1;
  g->m_j = g->m_j == 0 ? 10 : g->m_j - 1;
  return result;
}

namespace {
uint32_t g_randState = 1;
}

void demo_srand(uint32_t seed) { g_randState = seed; }

int demo_rand() {
  g_randState = g_randState * 214013u + 2531011u;
  return static_cast<int>((g_randState >> 16) & 0x7FFF);
}
