// A stream of separate triangles of one size class, shared by both renderers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct TriangleStream {
    std::vector<float> position;  // x, y, z, w per vertex (clip space, identity matrices)
    std::vector<uint8_t> color;   // rgba per vertex
    std::vector<float> texCoord;  // s, t per vertex
    std::vector<uint16_t> index;
    std::vector<uint32_t> texels;  // 64 x 64 RGBA
    double pixels = 0;             // covered pixels per draw (sum of triangle areas)
};

constexpr int kBenchW = 208, kBenchH = 176;

// Texturing of a benchmark case: none, or the 64 x 64 texture filtered nearest or linear
// (the same filter for minification and magnification).
enum { kTexNone = 0, kTexNearest = 1, kTexLinear = 2 };

// Renders the stream once per call into an OSMesa buffer.
struct OsmesaBench;
OsmesaBench* osmesa_bench_create(const TriangleStream& s, int texture);
void osmesa_bench_draw(OsmesaBench* b);
void osmesa_bench_destroy(OsmesaBench* b);
