// Agreement with an independent renderer: every scene is drawn by the 3D library (through
// its own compiled span routines, and through the reference span model) and by Mesa's
// off-screen OpenGL, and the share of pixels whose red, green and blue agree within 2 is
// reported and checked. Set SOLENVAR_DRAW_PNG to a
// folder to get both pictures of every scene and a difference picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "tests/gl3d_draw/draw_fixture.h"
#include "tests/gl3d_draw/scenes.h"

namespace gl3d {

namespace {

struct Agreement {
    double share;
    int differing;
};

Agreement compare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, std::vector<uint32_t>* diff) {
    int close = 0;
    diff->assign(a.size(), 0xFF000000u);
    for (size_t i = 0; i < a.size(); i++) {
        int worst = 0;
        for (int c = 0; c < 3; c++) {
            int d = std::abs((int)((a[i] >> (8 * c)) & 255) - (int)((b[i] >> (8 * c)) & 255));
            worst = std::max(worst, d);
        }
        if (worst <= 2) close++;
        uint32_t v = (uint32_t)std::min(255, worst * 8);
        (*diff)[i] |= v | v << 8 | v << 16;
    }
    return {(double)close / (double)a.size(), (int)a.size() - close};
}

std::string file_name(std::string s) {
    for (char& c : s)
        if (c == ' ') c = '_';
    return s;
}

// The least share each scene must reach, a little below what it reaches now. What keeps
// the rest apart is systematic:
// - textured, nearest: texel boundaries fall a fraction of a texel apart (16.16 texel
//   coordinates from Q8.24 planes against Mesa's float coordinates);
// - textured, linear: the bilinear weights and the rounding of the filtered value differ;
//   the texture's sharp rings turn that into 3-6 levels on many pixels;
// - blended: the span routine blends with (x * a) >> 8, Mesa divides by 255, so blended
//   pixels come out 1-3 levels darker;
// - perspective under GL_NICEST: subdivision is piecewise affine (pieces of a few pixels),
//   Mesa exact per pixel, which moves texel boundaries on the far, minified part of the floor.
double required_share(const std::string& name) {
    if (name == "textured linear") return 0.80;
    if (name == "perspective NICEST") return 0.85;
    if (name == "blended") return 0.93;
    if (name == "textured nearest") return 0.97;
    return 0.99;  // only edge pixels differ: sub-pixel vertex rounding
}

void run_scenes(const char* label, void (*prepare)(RenderContext*)) {
    setenv("LP_NUM_THREADS", "1", 0);
    const char* pngDir = std::getenv("SOLENVAR_DRAW_PNG");
    for (const DrawScene& s : draw_scenes()) {
        std::vector<uint32_t> mesa, ours, diff;
        ASSERT_TRUE(osmesa_render(s, &mesa)) << "OSMesa context";
        gl3d_render(s, &ours, prepare);
        Agreement a = compare(ours, mesa, &diff);
        std::printf("%-9s scene %-20s within 2 per channel: %6.2f%% (%d pixels differ)\n", label, s.name.c_str(),
                    100.0 * a.share, a.differing);
        EXPECT_GE(a.share, required_share(s.name)) << s.name;
        int lit = 0;
        for (uint32_t c : ours) lit += (c & 0xFFFFFF) != 0;
        EXPECT_GT(lit, kSceneW * kSceneH / 10) << s.name << " draws something";
        if (pngDir) {
            // One picture per scene: ours, Mesa's, the difference (x 8) side by side.
            std::vector<uint32_t> sheet((size_t)3 * kSceneW * kSceneH);
            const std::vector<uint32_t>* parts[3] = {&ours, &mesa, &diff};
            for (int k = 0; k < 3; k++)
                for (int y = 0; y < kSceneH; y++)
                    for (int x = 0; x < kSceneW; x++)
                        sheet[(size_t)y * 3 * kSceneW + k * kSceneW + x] = (*parts[k])[(size_t)y * kSceneW + x];
            write_png(std::string(pngDir) + "/" + label + "_" + file_name(s.name) + ".png", sheet, 3 * kSceneW,
                      kSceneH);
        }
    }
}

TEST(DrawOsmesaAgreement, ReferenceModelScenesAgreeWithMesa) {
    run_scenes("model", [](RenderContext* c) { draw_use_source(c, SpanSource::Model); });
}

TEST(DrawOsmesaAgreement, CompiledRoutineScenesAgreeWithMesa) {
    run_scenes("compiled", [](RenderContext* c) { draw_use_source(c, SpanSource::Compiled); });
}

}  // namespace

}  // namespace gl3d
