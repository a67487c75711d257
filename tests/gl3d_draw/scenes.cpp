/*
 * Builds a fixed list of small test scenes and draws one at a time through the 3D library into
 * memory. The builder appends vertices to parallel arrays and triangles to an index list, and each
 * finished scene is copied into the returned vector with its state flags. The renderer creates a
 * fresh context per call, turns the flags into GL calls, draws once and converts the frame to
 * red-first words, the layout the PNG writer expects.
 */
#include "tests/gl3d_draw/scenes.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "gl3d/context.h"

namespace {

// Fills a column-order perspective matrix. Clip w becomes the negated eye z, so n and f are
// positive distances and must differ. With n = 1 and f = 100, eye z = -1 gives clip z = (101 -
// 200) / 99 = -1 with w = 1, the near plane.
void frustum(float* m, float l, float r, float b, float t, float n, float f) {
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = 2 * n / (r - l);
    m[5] = 2 * n / (t - b);
    m[8] = (r + l) / (r - l);
    m[9] = (t + b) / (t - b);
    m[10] = -(f + n) / (f - n);
    m[11] = -1;
    m[14] = -2 * f * n / (f - n);
}

struct Builder {
    DrawScene s;
    // Appends to all three arrays together, so one index addresses position, colour and texture
    // coordinate alike. The result is 16 bits wide, which limits a scene to 65536 vertices.
    uint16_t vertex(float x, float y, float z, uint32_t rgba, float u = 0, float v = 0) {
        s.position.insert(s.position.end(), {x, y, z, 1});
        // Red is the top byte: 0xFF2010FF is stored as FF, 20, 10, FF.
        for (int i = 0; i < 4; i++) s.color.push_back((uint8_t)(rgba >> (24 - 8 * i)));
        s.texCoord.insert(s.texCoord.end(), {u, v});
        return (uint16_t)(s.position.size() / 4 - 1);
    }
    void tri(uint16_t a, uint16_t b, uint16_t c) { s.index.insert(s.index.end(), {a, b, c}); }
};

// A 64 x 64 texture with detail at every scale: coloured checks, a gradient and rings.
std::vector<uint32_t> test_texture(int log2) {
    // The side is a power of two, and log2 must be at least 1 because the gradients divide by n -
    // 1.
    int n = 1 << log2;
    std::vector<uint32_t> t((size_t)n * n);
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            // Bit 3 of x and y flips every 8 texels, giving 8 x 8 checks.
            bool check = ((x >> 3) ^ (y >> 3)) & 1;
            uint32_t r = check ? 230 : (uint32_t)(x * 255 / (n - 1));
            uint32_t g = check ? 40 : (uint32_t)(y * 255 / (n - 1));
            float d = std::sqrt((float)((x - n / 2) * (x - n / 2) + (y - n / 2) * (y - n / 2)));
            uint32_t b = (uint32_t)(127.5f + 127.5f * std::cos(d * 0.6f));
            // Red sits in the low byte, so a little-endian machine stores the bytes in GL_RGBA
            // order.
            t[(size_t)y * n + x] = r | g << 8 | b << 16 | 0xFFu << 24;
        }
    return t;
}

// Triangles in eye space at depth z, in front of a perspective camera.
Builder perspective_builder(const char* name) {
    Builder b;
    b.s.name = name;
    // The half-height 176/208 matches the target's aspect ratio, so pixels are square. At distance
    // d the view reaches from x = -d to d.
    frustum(b.s.projection, -1, 1, -176.0f / 208, 176.0f / 208, 1, 100);
    return b;
}

}  // namespace

std::vector<DrawScene> draw_scenes() {
    std::vector<DrawScene> out;
    {  // smooth-shaded triangles
        Builder b = perspective_builder("smooth");
        // At one depth, so that screen-space and perspective-correct interpolation agree.
        uint16_t a = b.vertex(-2.5f, -1.8f, -3, 0xFF2010FF), c = b.vertex(2.4f, -1.5f, -3, 0x10FF40FF);
        uint16_t d = b.vertex(0.3f, 2.2f, -3, 0x3040FFFF), e = b.vertex(-2.9f, 2.0f, -3, 0xFFFF00FF);
        b.tri(a, c, d);
        b.tri(a, d, e);
        out.push_back(b.s);
    }
    {  // the same with flat shading: each triangle has its last vertex's colour
        // Copies the scene pushed just before, so this block must stay directly after the smooth
        // one.
        DrawScene s = out.back();
        s.name = "flat";
        s.flat = true;
        out.push_back(s);
    }
    {  // textured quad, nearest and linear
        Builder b = perspective_builder("textured nearest");
        // Coordinates up to 1.5 run past the texture's edge, so the wrap behaviour is drawn too.
        uint16_t a = b.vertex(-1.6f, -1.2f, -2.5f, 0xFFFFFFFF, 0, 0), c = b.vertex(1.5f, -1.3f, -2.5f, 0xFFFFFFFF, 1.5f, 0);
        uint16_t d = b.vertex(1.7f, 1.4f, -2.5f, 0xFFFFFFFF, 1.5f, 1.5f), e = b.vertex(-1.4f, 1.3f, -2.5f, 0xFFFFFFFF, 0, 1.5f);
        b.tri(a, c, d);
        b.tri(a, d, e);
        b.s.texture = true;
        // The 6 must agree with the scene's texLog2, from which the renderer takes the upload
        // size.
        b.s.texels = test_texture(6);
        out.push_back(b.s);
        b.s.name = "textured linear";
        b.s.linear = true;
        out.push_back(b.s);
    }
    {  // fog: strips facing the camera at depths before, across and beyond the fog range
        Builder b = perspective_builder("fogged");
        const float depth[6] = {2, 6, 12, 18, 26, 40};
        for (int i = 0; i < 6; i++) {
            // Scaling x and y by the depth cancels the perspective divide, so each strip fills a
            // sixth of the width: at depth 2 the first runs from x = -2 to -1.33, which projects
            // to -1 to -0.67.
            float z = depth[i], x0 = (-1 + i / 3.0f) * z, x1 = (-1 + (i + 1) / 3.0f) * z, y = 0.8f * z;
            uint16_t a = b.vertex(x0, -y, -z, 0xE0C040FF), c = b.vertex(x1, -y, -z, 0x40C0E0FF);
            uint16_t d = b.vertex(x1, y, -z, 0xC040E0FF), e = b.vertex(x0, y, -z, 0x40E040FF);
            b.tri(a, c, d);
            b.tri(a, d, e);
        }
        b.s.fog = true;
        // Linear fog keeps (30 - depth) / 27 of the colour, clamped to 0..1: all of it at depth 2,
        // two thirds at 12, none at 40.
        b.s.fogStart = 3;
        b.s.fogEnd = 30;
        b.s.fogColor[0] = 0.5f;
        b.s.fogColor[1] = 0.6f;
        b.s.fogColor[2] = 0.9f;
        b.s.fogColor[3] = 1;
        out.push_back(b.s);
    }
    {  // two triangles that pierce each other
        Builder b = perspective_builder("depth-tested");
        // One colour per triangle: only the depth test decides what shows.
        b.tri(b.vertex(-2, -1.5f, -2.5f, 0xFF4040FF), b.vertex(2, -1.2f, -4.5f, 0xFF4040FF),
              b.vertex(0, 2, -3.5f, 0xFF4040FF));
        // This one comes nearer towards the right while the first recedes, so each is in front on
        // one side.
        b.tri(b.vertex(-2, 1.5f, -4.5f, 0x40A0FFFF), b.vertex(0, -2, -3, 0x40A0FFFF),
              b.vertex(2, 1.5f, -2.5f, 0x40A0FFFF));
        b.s.depthTest = true;
        out.push_back(b.s);
    }
    {  // translucent triangle over an opaque one
        Builder b = perspective_builder("blended");
        b.tri(b.vertex(-2, -1.5f, -3, 0xFFFFFFFF), b.vertex(2, -1.5f, -3, 0x2020FFFF), b.vertex(0, 1.8f, -3, 0xFF2020FF));
        // Must follow the opaque triangle: both lie at one depth with no depth test, so draw order
        // decides what is blended over what. Alpha differs per vertex and is interpolated as well.
        b.tri(b.vertex(-2.4f, 1.2f, -3, 0x00FF0040), b.vertex(0.4f, -2, -3, 0x00FF00C0),
              b.vertex(2.4f, 1.4f, -3, 0xFFFF0080));
        b.s.blend = true;
        out.push_back(b.s);
    }
    {  // a triangle reaching behind the camera, cut at the near plane
        Builder b = perspective_builder("near-plane clipped");
        // The last vertex has eye z = 2 and so clip w = -2; dividing by it would mirror the point.
        // The edges to it meet the near plane at z = -1, two fifths of the way from z = -3.
        b.tri(b.vertex(-2, -1.2f, -3, 0xFF8020FF), b.vertex(2, -1.2f, -3, 0x20FF80FF), b.vertex(0, -0.6f, 2, 0x8020FFFF));
        b.s.depthTest = true;
        b.s.nicest = true;  // the colours vary with depth: compare perspective-correct shading
        out.push_back(b.s);
    }
    {  // a textured floor in perspective under GL_NICEST
        Builder b = perspective_builder("perspective NICEST");
        // Depth runs from 1.2 to 30, so interpolating texture coordinates linearly on screen would
        // bend the pattern visibly.
        uint16_t a = b.vertex(-3, -1, -1.2f, 0xFFFFFFFF, 0, 0), c = b.vertex(3, -1, -1.2f, 0xFFFFFFFF, 4, 0);
        uint16_t d = b.vertex(3, -1, -30, 0xFFFFFFFF, 4, 12), e = b.vertex(-3, -1, -30, 0xFFFFFFFF, 0, 12);
        b.tri(a, c, d);
        b.tri(a, d, e);
        b.s.texture = true;
        b.s.texels = test_texture(6);
        b.s.nicest = true;
        out.push_back(b.s);
    }
    return out;
}

void gl3d_render(const DrawScene& s, std::vector<uint32_t>* out, void (*prepare)(RenderContext*)) {
    RenderContext* ctx = rcCreateContext(nullptr);
    // Runs before any state is set, so the hook sees a new context.
    if (prepare) prepare(ctx);
    // The context draws straight into these two vectors, so they must not be resized while it
    // exists.
    std::vector<uint32_t> color((size_t)kSceneW * kSceneH, 0);
    std::vector<uint16_t> depth((size_t)kSceneW * kSceneH, 0xFFFF);
    rcSetTargetSize(ctx, kSceneW, kSceneH);
    rcAttachBuffer(ctx, GL_COLOR_BUFFER_BIT, GL_UNSIGNED_INT_8_8_8_8_REV, GL_BGR, color.data(), kSceneW * 4);
    rcAttachBuffer(ctx, GL_DEPTH_BUFFER_BIT, GL_UNSIGNED_SHORT, 0, depth.data(), kSceneW * 2);
    glViewport(ctx, 0, 0, kSceneW, kSceneH);
    glClear(ctx, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(ctx, GL_PROJECTION);
    glLoadMatrixf(ctx, s.projection);
    glMatrixMode(ctx, GL_MODELVIEW);
    // Scene vertices are already in eye space.
    glLoadIdentity(ctx);
    glShadeModel(ctx, s.flat ? GL_FLAT : GL_SMOOTH);
    glHint(ctx, GL_PERSPECTIVE_CORRECTION_HINT, s.nicest ? GL_NICEST : GL_FASTEST);
    if (s.depthTest) glEnable(ctx, GL_DEPTH_TEST);
    if (s.blend) {
        glEnable(ctx, GL_BLEND);
        glBlendFunc(ctx, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    if (s.fog) {
        glEnable(ctx, GL_FOG);
        glFogi(ctx, GL_FOG_MODE, GL_LINEAR);
        glFogf(ctx, GL_FOG_START, s.fogStart);
        glFogf(ctx, GL_FOG_END, s.fogEnd);
        glFogfv(ctx, GL_FOG_COLOR, s.fogColor);
    }
    if (s.texture) {
        GLuint tex;
        glGenTextures(ctx, 1, &tex);
        glBindTexture(ctx, GL_TEXTURE_2D, tex);
        int n = 1 << s.texLog2;
        glTexImage2D(ctx, GL_TEXTURE_2D, 0, GL_RGBA, n, n, 0, GL_RGBA, GL_UNSIGNED_BYTE, s.texels.data());
        GLint f = s.linear ? GL_LINEAR : GL_NEAREST;
        // Only level 0 is uploaded, and GL's default minification filter needs mipmaps, so the
        // filter has to be set.
        glTexParameteri(ctx, GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
        glTexParameteri(ctx, GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
        // Vertex colour multiplies the texel, so the white vertices of the textured scenes leave
        // it unchanged.
        glTexEnvi(ctx, GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glEnable(ctx, GL_TEXTURE_2D);
        glEnableClientState(ctx, GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(ctx, 2, GL_FLOAT, 0, s.texCoord.data());
    }
    glEnableClientState(ctx, GL_VERTEX_ARRAY);
    glVertexPointer(ctx, 4, GL_FLOAT, 0, s.position.data());
    glEnableClientState(ctx, GL_COLOR_ARRAY);
    glColorPointer(ctx, 4, GL_UNSIGNED_BYTE, 0, s.color.data());
    glDrawElements(ctx, GL_TRIANGLES, (GLsizei)s.index.size(), GL_UNSIGNED_SHORT, s.index.data());
    rcDestroyContext(ctx);
    out->resize(color.size());
    for (size_t i = 0; i < color.size(); i++) {
        // Swaps red and blue and forces alpha to 255: 0x00FF8020 becomes 0xFF2080FF.
        uint32_t c = color[i];
        (*out)[i] = ((c >> 16) & 255) | (c & 0xFF00) | (c & 255) << 16 | 0xFF000000u;
    }
}

bool write_png(const std::string& path, const std::vector<uint32_t>& rgba, int w, int h) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so this must precede the writing calls. A
    // failure releases everything but leaves the partly written file on disk.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows go out top first without conversion; rgba must hold at least w * h pixels.
    for (int y = 0; y < h; y++) png_write_row(png, (png_const_bytep)(rgba.data() + (size_t)y * w));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return true;
}
