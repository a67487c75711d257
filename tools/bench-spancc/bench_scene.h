// The keys and scenes the span benchmarks and the listing counter run: the demo's kind of keys
// and rectangles of fully covered spans with in-range interpolants and a texture of a chosen
// size, the same memory for every routine that runs on them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "spancc/span_key.h"
#include "tests/spancc/support/span_fixture.h"

struct DemoKey {
  spancc::SpanKey key;
  std::string name;
};

// 32-bit colour buffer (red at 16, green 8, blue 0, alpha 24) with a 16-bit depth buffer (less,
// writes on), and every combination of texture (none, linear, nearest: an RGBA8 texture
// modulating), blending (none, alpha, additive) and fog, named e.g. "linear+alpha+fog".
std::vector<DemoKey> demo_keys();
// The demo key of that name; a key with SK_ONE clear when there is none.
spancc::SpanKey demo_key(const std::string& name);

// `rows` spans of `width` pixels from x = 0, every pixel covered and passing the depth test (the
// depth buffer holds the far value); colour, alpha and fog stay within 0..255 along every span;
// each active unit samples a texture of 2^log2Size x 2^log2Size random texels, about one texel
// per pixel along s and t, so that a long span walks the whole of a large texture; the
// linear-filter words are set, so a linear key filters bilinearly.
struct BenchScene {
  spancc::SpanScene s;
  uint64_t pixels = 0;
  BenchScene(const spancc::SpanKey& key, uint32_t width, uint32_t rows, uint32_t log2Size);
};
