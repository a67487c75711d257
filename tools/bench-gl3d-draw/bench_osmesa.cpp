/*
 * Draws a triangle stream through OSMesa into a memory buffer, as the peer of the gl3d benchmark.
 * Creation makes the context current and leaves texture, filter and client arrays set, so a draw
 * only issues the indexed call. Draws go to whichever context is current, so the bench drawn must
 * be the one made current last. The arrays and indices are read from the caller's stream, which
 * must outlive the bench.
 */
#include <GL/osmesa.h>
#include <GL/gl.h>

#include "tools/bench-gl3d-draw/stream.h"

struct OsmesaBench {
    OSMesaContext ctx;
    std::vector<uint32_t> buffer;
    const TriangleStream* s;
};

OsmesaBench* osmesa_bench_create(const TriangleStream& s, int texture) {
    OsmesaBench* b = new OsmesaBench;
    b->s = &s;
    // Sized before the context is bound to it: OSMesa keeps the raw pointer, so the vector must
    // not reallocate afterwards.
    b->buffer.assign((size_t)kBenchW * kBenchH, 0);
    b->ctx = OSMesaCreateContextExt(OSMESA_RGBA, 16, 0, 0, nullptr);
    if (!b->ctx || !OSMesaMakeCurrent(b->ctx, b->buffer.data(), GL_UNSIGNED_BYTE, kBenchW, kBenchH)) {
        delete b;
        return nullptr;
    }
    glViewport(0, 0, kBenchW, kBenchH);
    if (texture) {
        const GLint filter = tex_linear(texture) ? GL_LINEAR : GL_NEAREST;
        const bool big = tex_big(texture);
        const GLsizei side = big ? 256 : 64;
        GLuint t;
        glGenTextures(1, &t);
        glBindTexture(GL_TEXTURE_2D, t);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     big ? s.bigTexels.data() : s.texels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        glEnable(GL_TEXTURE_2D);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, big ? s.bigTexCoord.data() : s.texCoord.data());
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(4, GL_FLOAT, 0, s.position.data());
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, s.color.data());
    return b;
}

void osmesa_bench_draw(OsmesaBench* b) {
    glDrawElements(GL_TRIANGLES, (GLsizei)b->s->index.size(), GL_UNSIGNED_SHORT, b->s->index.data());
    // Waits until rendering is complete, so the measured time includes the pixels and not just the
    // submission.
    glFinish();
}

void osmesa_bench_destroy(OsmesaBench* b) {
    if (!b) return;
    OSMesaDestroyContext(b->ctx);
    delete b;
}
