// A stream of separate triangles of one size class, shared by both renderers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct TriangleStream {
    std::vector<float> position;  // x, y, z, w per vertex (clip space, identity matrices)
    std::vector<uint8_t> color;   // rgba per vertex
    std::vector<float> texCoord;  // s, t per vertex: one texel of the 64 x 64 texture per pixel
    std::vector<float> bigTexCoord;  // the same for the 256 x 256 texture
    std::vector<uint16_t> index;
    std::vector<uint32_t> texels;  // 64 x 64 RGBA
    std::vector<uint32_t> bigTexels;  // 256 x 256 RGBA: 256 KB, more than a first-level data cache
    double pixels = 0;             // covered pixels per draw (sum of triangle areas)
};

constexpr int kBenchW = 208, kBenchH = 176;

// Texturing of a benchmark case: none, or the 64 x 64 texture filtered nearest or linear
// (the same filter for minification and magnification), or the 256 x 256 texture likewise.
enum { kTexNone = 0, kTexNearest = 1, kTexLinear = 2, kTexNearestBig = 3, kTexLinearBig = 4 };
inline bool tex_linear(int texture) { return texture == kTexLinear || texture == kTexLinearBig; }
inline bool tex_big(int texture) { return texture >= kTexNearestBig; }

// Renders the stream once per call into an OSMesa buffer.
struct OsmesaBench;
OsmesaBench* osmesa_bench_create(const TriangleStream& s, int texture);
void osmesa_bench_draw(OsmesaBench* b);
void osmesa_bench_destroy(OsmesaBench* b);
