// The matrix operations of the interface: they change only the current stack's top; the
// pipeline copy and its prepared forms follow at the next draw.
#include <cstring>

#include "gl3d/context.h"

using namespace gl3d;

namespace {

// Raises the dirty flag before the caller writes, so the matrix loaders test for null first and a
// null argument leaves the stack unmarked.
SoftMatrix* current_top(RenderContext* ctx) {
    MatrixStackHead* h = ctx->stacks[ctx->matrixMode];
    h->dirty = 1;
    rcCount(kStatMatrixOps, 1);
    return stack_top(h);
}

// Element f[4c + r] goes to column c, row r, so f[12] to f[14] become the translation in column 3.
void load_floats(SoftMatrix* m, const GLfloat* f) {
    for (int c = 0; c < 4; c++) {
        m->col[c].e = 0;
        for (int r = 0; r < 4; r++) {
            uint32_t bits;
            std::memcpy(&bits, &f[4 * c + r], 4);
            sv_set(m->col[c], r, sf_from_ieee(bits));
        }
    }
}

}  // namespace

void glMatrixMode(RenderContext* ctx, GLenum mode) {
    switch (mode) {
    case GL_MODELVIEW: ctx->matrixMode = kStackModelView; break;
    case GL_PROJECTION: ctx->matrixMode = kStackProjection; break;
    // Uses the unit active at the time of this call.
    case GL_TEXTURE: ctx->matrixMode = (uint8_t)(kStackTexture0 + ctx->activeTexture); break;
    case GL_TEXTURE + 1: ctx->matrixMode = kStackTexture1; break;
    default: rc_error(ctx, kErrInvalidEnum);
    }
}

void glLoadIdentity(RenderContext* ctx) { mat_identity(current_top(ctx)); }

void glLoadMatrixf(RenderContext* ctx, const GLfloat* m) {
    if (!m) return;
    load_floats(current_top(ctx), m);
}

void glMultMatrixf(RenderContext* ctx, const GLfloat* m) {
    if (!m) return;
    SoftMatrix* top = current_top(ctx);
    SoftMatrix b;
    load_floats(&b, m);
    // The new matrix is the right operand, so it acts on vertices before the old top does.
    mat_mul(top, top, &b);
}

void glTranslatef(RenderContext* ctx, GLfloat x, GLfloat y, GLfloat z) {
    SoftMatrix* top = current_top(ctx);
    SoftVec4 v{};
    sv_set(v, 0, sf_from_float(x));
    sv_set(v, 1, sf_from_float(y));
    sv_set(v, 2, sf_from_float(z));
    sv_set(v, 3, kSfOne);
    // A translation differs from identity only in column 3, so one column suffices: (2, 3, 4) on
    // an identity top gives 2, 3, 4, 1.
    top->col[3] = mat_transform_column(top, v);
}

void glScalef(RenderContext* ctx, GLfloat x, GLfloat y, GLfloat z) {
    SoftMatrix* top = current_top(ctx);
    SoftFloat s[3] = {sf_from_float(x), sf_from_float(y), sf_from_float(z)};
    // Scales whole columns, row 3 included; column 3 is left alone, so an earlier translation
    // keeps its size.
    for (int c = 0; c < 3; c++)
        for (int r = 0; r < 4; r++) sv_set(top->col[c], r, sf_mul(sv_get(top->col[c], r), s[c]));
}
