// The independent renderer: Mesa's off-screen OpenGL drawing the same scenes.
#include <GL/osmesa.h>
#include <GL/gl.h>

#include "tests/gl3d_draw/scenes.h"

// Mesa renders straight into the storage of out, so the vector is sized before the context is
// bound and must not be resized while the context lives. On failure the result is false and out
// holds zeroed pixels.
bool osmesa_render(const DrawScene& s, std::vector<uint32_t>* out) {
    out->assign((size_t)kSceneW * kSceneH, 0);
    OSMesaContext ctx = OSMesaCreateContextExt(OSMESA_RGBA, 16, 0, 0, nullptr);
    if (!ctx) return false;
    if (!OSMesaMakeCurrent(ctx, out->data(), GL_UNSIGNED_BYTE, kSceneW, kSceneH)) {
        OSMesaDestroyContext(ctx);
        return false;
    }
    // Row 0 of the buffer becomes the top row; OSMesa's default puts the bottom row first. The
    // setting belongs to the current context, so it has to follow OSMesaMakeCurrent.
    OSMesaPixelStore(OSMESA_Y_UP, 0);
    glViewport(0, 0, kSceneW, kSceneH);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(s.projection);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glShadeModel(s.flat ? GL_FLAT : GL_SMOOTH);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, s.nicest ? GL_NICEST : GL_FASTEST);
    // Each call has a fresh context where these capabilities start disabled, so no else branch is
    // needed to undo an earlier scene.
    if (s.depthTest) glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    if (s.blend) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    if (s.fog) {
        glEnable(GL_FOG);
        glFogi(GL_FOG_MODE, GL_LINEAR);
        glFogf(GL_FOG_START, s.fogStart);
        glFogf(GL_FOG_END, s.fogEnd);
        glFogfv(GL_FOG_COLOR, s.fogColor);
    }
    GLuint tex = 0;
    if (s.texture) {
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        int n = 1 << s.texLog2;
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, n, n, 0, GL_RGBA, GL_UNSIGNED_BYTE, s.texels.data());
        GLint f = s.linear ? GL_LINEAR : GL_NEAREST;
        // Only level 0 is uploaded. The default minification filter uses mipmaps, which would
        // leave the texture incomplete and the scene drawn untextured.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glEnable(GL_TEXTURE_2D);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, s.texCoord.data());
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(4, GL_FLOAT, 0, s.position.data());
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, s.color.data());
    glDrawElements(GL_TRIANGLES, (GLsizei)s.index.size(), GL_UNSIGNED_SHORT, s.index.data());
    // Drawing may still be queued; it must reach out before the context goes away.
    glFinish();
    if (tex) glDeleteTextures(1, &tex);
    OSMesaDestroyContext(ctx);
    return true;
}
