// Test scenes drawn both by the 3D library and by Mesa's off-screen renderer: one vertex
// stream with its state, in plain types so that neither side's GL header is needed here.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct DrawScene {
    std::string name;
    std::vector<float> position;  // x, y, z, w per vertex
    std::vector<uint8_t> color;   // r, g, b, a per vertex
    std::vector<float> texCoord;  // s, t per vertex (textured scenes)
    std::vector<uint16_t> index;  // triangles
    float projection[16];         // column order
    bool flat = false, depthTest = false, blend = false, fog = false, nicest = false;
    bool texture = false, linear = false;
    float fogStart = 0, fogEnd = 1, fogColor[4] = {0, 0, 0, 0};
    int texLog2 = 6;
    std::vector<uint32_t> texels;  // RGBA bytes, red first
};

std::vector<DrawScene> draw_scenes();

constexpr int kSceneW = 208, kSceneH = 176;

// Renders a scene with OSMesa into RGBA bytes (red first), rows from the top. Returns
// false when no OSMesa context could be made.
bool osmesa_render(const DrawScene& s, std::vector<uint32_t>* rgba);
// Renders a scene with the 3D library into the same layout; prepare (may be null) is called
// on the new context before drawing, to choose the span routine source.
struct RenderContext;
void gl3d_render(const DrawScene& s, std::vector<uint32_t>* rgba, void (*prepare)(RenderContext*));

// Writes an RGBA picture as PNG; returns false on failure.
bool write_png(const std::string& path, const std::vector<uint32_t>& rgba, int w, int h);
