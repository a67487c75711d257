/*
 * Builds the benchmarks' inputs: a fixed table of span keys, and a complete scene to run one key
 * on. The scene begins as a random one from a fixed seed; its sizes, buffers, span list,
 * interpolants and texture words are then overwritten with chosen values. Binding comes last, once
 * all storage has its final size.
 */
#include "tools/bench-spancc/bench_scene.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "spancc/span_frame.h"
#include "tests/spancc_back/back_support.h"

using namespace spancc;

// Fog varies fastest and texture slowest, so a key's index is 6t + 2b + f: "linear+alpha+fog" is 6
// + 2 + 1 = 9. Benchmarks select keys by this index, so reordering the loops renumbers their
// cases.
std::vector<DemoKey> demo_keys() {
  std::vector<DemoKey> out;
  const char* tex[3] = {"plain", "linear", "nearest"};
  const char* blend[3] = {"", "+alpha", "+add"};
  for (int t = 0; t < 3; t++)
    for (int b = 0; b < 3; b++)
      for (int f = 0; f < 2; f++) {
        SpanKey k = span_color32_key();
        k.b[SK_DEPTH_BYTES] = 2;
        k.b[SK_DEPTH_TEST] = 1;
        k.b[SK_DEPTH_FUNC] = 1;
        k.b[SK_DEPTH_WRITE] = 1;
        if (t) {
          uint8_t* u = k.b + span_key_unit(0, 0);
          const uint8_t layout[10] = {16, 8, 0, 24, 8, 8, 8, 8, 15, 4};
          // The bytes land from offset 0 of unit 0's block, so their order must follow the SKU_
          // fields there.
          memcpy(u, layout, 10);
          u[SKU_BASE_FORMAT] = 5;
          u[SKU_ACTIVE] = 1;
          u[SKU_MAG_LINEAR] = u[SKU_MIN_LINEAR] = t == 1;
        }
        if (b) {
          k.b[SK_BLEND] = 1;
          k.b[SK_BLEND_SRC] = b == 1 ? 4 : 1;   // source alpha or one
          k.b[SK_BLEND_DST] = b == 1 ? 5 : 1;   // one minus source alpha or one
        }
        k.b[SK_FOG] = (uint8_t)f;
        out.push_back({k, std::string(tex[t]) + blend[b] + (f ? "+fog" : "")});
      }
  return out;
}

// The whole name must match, suffix order included: "linear+fog+alpha" finds nothing.
SpanKey demo_key(const std::string& name) {
  for (const DemoKey& d : demo_keys())
    if (d.name == name) return d.key;
  return SpanKey{};
}

BenchScene::BenchScene(const SpanKey& key, uint32_t width, uint32_t rows, uint32_t log2Size) {
  std::mt19937 rng(3);
  // The random scene gives the per-draw words (fog colour, references, masks); the rest is
  // set here.
  span_random_scene(rng, key, &s);
  uint32_t* P = s.params;
  s.width = width;
  s.rows = rows;
  auto buffer = [&](uint32_t bytes, std::vector<uint8_t>& v, uint32_t strideWord) {
    // A buffer the key lacks keeps the stride word and contents of the random scene.
    if (!bytes) return;
    P[strideWord] = width * bytes;
    v.assign((size_t)width * bytes * rows, 0x5A);
  };
  buffer(key.b[SK_COLOR_BYTES], s.color, SP_COLOR_STRIDE);
  buffer(key.b[SK_DEPTH_BYTES], s.depth, SP_DEPTH_STRIDE);
  buffer(key.b[SK_STENCIL_BYTES], s.stencil, SP_STENCIL_STRIDE);
  std::fill(s.depth.begin(), s.depth.end(), 0xFF);
  s.spanList.assign(rows, span_entry(0, width));
  P[SP_SPAN_COUNT] = rows;
  P[SP_FIRST_Y] = 0;

  uint32_t* st = P + SP_SLOT_START;
  uint32_t* dx = P + SP_SLOT_DX;
  uint32_t* dy = P + SP_SLOT_DY;
  // 16.16 steps: depth begins at 0x2000 after the shift by 16 and gains one per four pixels,
  // staying far below the 0xFFFF in the buffer.
  st[SI_DEPTH] = 0x20000000;
  dx[SI_DEPTH] = 0x4000;
  dy[SI_DEPTH] = 0x10000;
  st[SI_FOG] = 60 << 16;
  dx[SI_FOG] = 0x2000;
  dy[SI_FOG] = 0x8000;
  // Over 208 pixels and 8 rows a channel moves by under 5 levels along x and 16 along y.
  for (uint32_t c = 0; c < 4; c++) {
    st[SI_RED + c] = ((30 + 50 * c) << 16) | 0x8000;
    // The negative step relies on unsigned wraparound, so odd channels fall along x while even
    // ones rise.
    dx[SI_RED + c] = c & 1 ? (uint32_t)-0x1800 : 0x1800;
    dy[SI_RED + c] = 0x20000;
  }
  for (uint32_t u = 0; u < 2; u++) {
    bool active = key.b[span_key_unit(u, SKU_ACTIVE)] != 0;
    uint32_t tb = key.b[span_key_unit(u, SKU_TEXEL_BYTES)];
    s.texels[u].clear();
    if (active) {
      // Four-byte texels with log2Size 8 take 4 << 16 = 262,144 bytes.
      s.texels[u].resize((size_t)(tb ? tb : 1) << (2 * log2Size));
      for (uint8_t& b : s.texels[u]) b = (uint8_t)rng();
    }
    bool linear = key.b[span_key_unit(u, SKU_MAG_LINEAR)] || key.b[span_key_unit(u, SKU_MIN_LINEAR)];
    P[span_unit_word(u, SPU_LINEAR)] = linear;
    P[span_unit_word(u, SPU_S_MASK)] = (1u << log2Size) - 1;
    P[span_unit_word(u, SPU_T_MASK)] = (1u << log2Size) - 1;
    P[span_unit_word(u, SPU_ROW_SHIFT)] = log2Size;
    st[SI_S0 + 2 * u] = 0x12345;
    dx[SI_S0 + 2 * u] = 0xEE14;   // 0.93 texels per pixel
    dy[SI_S0 + 2 * u] = 0x3000;
    st[SI_T0 + 2 * u] = 0x8000;
    dx[SI_T0 + 2 * u] = 0x1100;
    dy[SI_T0 + 2 * u] = 0xF000;
  }
  // Resizing a vector can move its storage, and span loops reach their buffers through addresses
  // in the parameter words, so this follows every resize.
  s.bind();
  pixels = (uint64_t)width * rows;
}
