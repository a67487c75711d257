// The front half of glDrawElements: argument checks, matrix copies, nothing-drawable
// shortcuts, then the vertex stage.
#include "gl3d/context.h"
#include "gl3d/raster.h"

using namespace gl3d;

// Decides whether an indexed draw can produce anything and brings the pipeline record up to date
// for it. Changed matrix stack tops are copied in before the early exits, so their dirty marks can
// be cleared even if nothing is drawn. Draws that pass go through mat_prepare_draw and
// raster_prepare, then on to draw_elements.
void glDrawElements(RenderContext* ctx, GLenum mode, GLsizei count, GLenum type, const void* indices) {
    rcCount(kStatDrawCalls, 1);
    int32_t err = 0;
    if (mode > GL_TRIANGLE_FAN) err = kErrInvalidEnum;
    else if (count < 0) err = kErrInvalidValue;
    else if (type != GL_UNSIGNED_BYTE && type != GL_UNSIGNED_SHORT && type != GL_UNSIGNED_INT)
        err = kErrInvalidEnum;
    if (err) {
        // An error already waiting for glGetError is kept.
        if (ctx->error == 0) ctx->error = err;
        return;
    }
    uint32_t cls = (uint32_t)prim_class(mode);
    int minimum = cls == kPrimPoint ? 1 : cls == kPrimLine ? 2 : 3;
    // Too few indices is not an error: two for a triangle mode simply draw nothing.
    if (count < minimum) return;

    PipelineState* p = ctx->pipeline;
    SoftMatrix* copies[4] = {&p->modelView, &p->projection, &p->textureMatrix[0], &p->textureMatrix[1]};
    for (int i = 0; i < 4; i++) {
        MatrixStackHead* h = ctx->stacks[i];
        if (!h->dirty) continue;
        mat_copy(copies[i], stack_top(h));
        // Added to the flags rather than assigned, so a change survives a draw that returns early.
        p->flags |= kFlagMatrixChanged << i;
        h->dirty = 0;
    }

    p->flags = (p->flags & ~kFlagPrimMask) | (cls << kFlagPrimShift);
    if (!p->enable[kSlotVertexArray] || !p->arrays[kArrayVertex].pointer) return;
    if (p->setupDirty) {
        // The result is kept in the flags until setupDirty is set again.
        bool nothing = (p->enable[kSlotAlphaTest] && p->alphaFunc == 0) || p->clipRect.x0 == p->clipRect.x1 ||
                       p->clipRect.y0 == p->clipRect.y1;
        p->flags = nothing ? (p->flags | kFlagNothingDrawable) : (p->flags & ~kFlagNothingDrawable);
        p->setupDirty = 0;
    }
    if (p->flags & kFlagNothingDrawable) return;
    if (cls == kPrimTriangle && p->enable[kSlotCullFace] && ((p->flags & kFlagCullMask) >> kFlagCullShift) == kFaceBoth) return;
    mat_prepare_draw(p);
    raster_prepare(p);
    int sizeCode = type == GL_UNSIGNED_BYTE ? 0 : type == GL_UNSIGNED_SHORT ? 1 : 2;
    draw_elements(p, mode, sizeCode, count, indices);
}
