// Matrix operations, their read-back and the prepared forms built at draw time.
#include <cmath>
#include <random>

#include "gl3d/matrix.h"
#include "tests/gl3d/test_support.h"

namespace gl3d {

namespace {

// Drives the matrix calls through a GL context and compares the results with known values or with
// double arithmetic. The context tests set a matrix with gl calls and then issue a draw, because
// the forms reached through p (mvpRows, modelViewRows, textureFixed) are brought up to date at
// draw time, not when the matrix is set. Two further tests call the matrix functions directly,
// without a context. Results come back to double through val, in which a mantissa of 0x20000000
// with exponent 127 is 1.0.
double val(SoftFloat x) { return std::ldexp((double)x.m, x.e - 156); }
double elem(const SoftMatrix& m, int r, int c) { return val(sv_get(m.col[c], r)); }

class Gl3dMatrixTest : public Gl3dContextTest {
protected:
    // A draw that passes the draw-time checks, so the matrices are copied and prepared.
    void draw() {
        // Static storage keeps both arrays valid after draw returns, since glVertexPointer leaves
        // the context holding the vertex address.
        static const float verts[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        static const uint8_t idx[3] = {0, 1, 2};
        glEnableClientState(ctx, GL_VERTEX_ARRAY);
        glVertexPointer(ctx, 3, GL_FLOAT, 0, verts);
        glDrawElements(ctx, GL_TRIANGLES, 3, GL_UNSIGNED_BYTE, idx);
    }
    void get(GLenum pname, float* out) { glGetFloatv(ctx, pname, out); }
};

TEST_F(Gl3dMatrixTest, ModeSelectsStacks) {
    glMatrixMode(ctx, 0x1704);
    EXPECT_EQ(glGetError(ctx), (GLenum)GL_INVALID_ENUM);
    EXPECT_EQ(ctx->matrixMode, 0);
    // 0x1703 selects stack 3 but reads back as 5890, the same number as GL_TEXTURE, so the
    // reported mode cannot tell the two apart. GL_MODELVIEW comes last so that reaching stack 0 is
    // a real change from 3 and not the starting state.
    struct { GLenum mode; int stack; float reported; } cases[] = {
        {GL_PROJECTION, 1, 5889.0f}, {GL_TEXTURE, 2, 5890.0f}, {0x1703, 3, 5890.0f}, {GL_MODELVIEW, 0, 5888.0f}};
    for (auto& c : cases) {
        glMatrixMode(ctx, c.mode);
        EXPECT_EQ(ctx->matrixMode, c.stack);
        float v = 0;
        get(GL_MATRIX_MODE, &v);
        EXPECT_EQ(v, c.reported);
    }
    EXPECT_EQ(glGetError(ctx), 0u);
}

TEST_F(Gl3dMatrixTest, TranslateScaleAndReadBack) {
    float m[16];
    glTranslatef(ctx, 1, 2, 3);
    get(GL_MODELVIEW_MATRIX, m);
    // The array is column-major: the translation sits in elements 12 to 14.
    const float expect1[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    for (int i = 0; i < 16; i++) EXPECT_EQ(m[i], expect1[i]) << i;

    glLoadIdentity(ctx);
    glScalef(ctx, 2, 2, 2);
    // Each call multiplies on the right, so the translation reaches a vertex before the scale: the
    // x shift of 1 is doubled and element 12 reads 2. In the other order it would stay 1.
    glTranslatef(ctx, 1, 0, 0);
    get(GL_MODELVIEW_MATRIX, m);
    const float expect2[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 2, 0, 0, 1};
    for (int i = 0; i < 16; i++) EXPECT_EQ(m[i], expect2[i]) << i;

    // The projection stack is independent.
    get(GL_PROJECTION_MATRIX, m);
    EXPECT_EQ(m[0], 1.0f);
    EXPECT_EQ(m[12], 0.0f);
    get(0x0BA9, m);
    EXPECT_EQ(glGetError(ctx), (GLenum)GL_INVALID_ENUM);
}

TEST_F(Gl3dMatrixTest, LoadAndMultiplyByIdentityAreExact) {
    std::mt19937 rng(11);
    float src[16];
    for (float& f : src) f = (float)((int32_t)rng() % 100000) / 997.0f;
    glLoadMatrixf(ctx, src);
    SoftMatrix before = *stack_top(ctx->stacks[0]);
    float back[16];
    get(GL_MODELVIEW_MATRIX, back);
    for (int i = 0; i < 16; i++) EXPECT_EQ(back[i], src[i]);
    const float ident[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    glMultMatrixf(ctx, ident);
    EXPECT_EQ(std::memcmp(&before, stack_top(ctx->stacks[0]), sizeof(SoftMatrix)), 0);
    // Null loads and multiplies leave this counter alone. The glLoadIdentity at the end raises it
    // by one, which shows that the counter does move and that the null check means something.
    int32_t before1 = rcCounters[1];
    glLoadMatrixf(ctx, nullptr);
    glMultMatrixf(ctx, nullptr);
    EXPECT_EQ(rcCounters[1], before1);
    glLoadIdentity(ctx);
    EXPECT_EQ(rcCounters[1], before1 + 1);
}

TEST(Gl3dMatrixMath, ProductMatchesDouble) {
    std::mt19937 rng(12);
    for (int iter = 0; iter < 300; iter++) {
        SoftMatrix a, b, c;
        double da[4][4], db[4][4];
        for (int col = 0; col < 4; col++)
            for (int r = 0; r < 4; r++) {
                float fa = (float)((int32_t)rng() % 20000) / 101.0f, fb = (float)((int32_t)rng() % 20000) / 37.0f;
                sv_set(a.col[col], r, sf_from_float(fa));
                sv_set(b.col[col], r, sf_from_float(fb));
                // The reference takes the float after its rounding, so both sides start from the
                // same number: a float's 24 significant bits fit the SoftFloat mantissa.
                da[r][col] = fa;
                db[r][col] = fb;
            }
        mat_mul(&c, &a, &b);
        mat_mul(&a, &a, &b);  // aliasing the destination gives the same product
        EXPECT_EQ(std::memcmp(&a, &c, sizeof(c)), 0);
        for (int r = 0; r < 4; r++)
            for (int col = 0; col < 4; col++) {
                double s = 0, mag = 0;
                for (int k = 0; k < 4; k++) {
                    s += da[r][k] * db[k][col];
                    mag += std::fabs(da[r][k] * db[k][col]);
                }
                // The tolerance follows the sum of the term sizes, not the result, because terms
                // of opposite sign can cancel: 1000 - 999.5 leaves 0.5, yet the rounding error is
                // still that of numbers near 1000.
                EXPECT_NEAR(elem(c, r, col), s, mag * 1e-8 + 1e-30);
            }
    }
}

TEST_F(Gl3dMatrixTest, DrawPreparesIdentityAndClassMasks) {
    int32_t prep = rcCounters[2];
    draw();
    EXPECT_EQ(glGetError(ctx), 0u);
    EXPECT_EQ(rcCounters[2], prep + 1);
    EXPECT_EQ(p->mvpRows.classMask, kIdentityClassMask);
    EXPECT_EQ(p->modelViewRows.classMask, kIdentityClassMask);
    EXPECT_TRUE(p->flags & kFlagNormalStale);
    EXPECT_EQ(p->flags & (0xFu << 14), 0u);
    for (int i = 0; i < 4; i++) EXPECT_EQ(ctx->stacks[i]->dirty, 0);

    // Identity rows re-express the vertex with one exponent.
    SoftVec4 v{};
    sv_set(v, 0, sf_from_float(3.0f));
    sv_set(v, 1, sf_from_float(-0.25f));
    sv_set(v, 3, kSfOne);
    BlockVec4 out;
    mat_apply_rows(&out, &p->mvpRows, v);
    // The largest component, 3.0, is 1.5 times 2, which gives the shared exponent 127 + 1 = 128;
    // the smaller components are shifted to fit it.
    EXPECT_EQ(out.e, 128);
    EXPECT_EQ(val(bv_component(out, 0)), 3.0);
    EXPECT_EQ(val(bv_component(out, 1)), -0.25);
    EXPECT_EQ(val(bv_component(out, 2)), 0.0);
    EXPECT_EQ(val(bv_component(out, 3)), 1.0);

    // A second draw without changes prepares nothing.
    draw();
    EXPECT_EQ(rcCounters[2], prep + 1);

    // Class codes: zero 0, other 1, +1 2, -1 3.
    const float m[16] = {-1, 0, 0, 0, 0, 2.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    glLoadMatrixf(ctx, m);
    draw();
    // Two bits per entry, with entry i at bit 2i. The diagonal entries 0, 5, 10 and 15 hold -1,
    // 2.5, 1 and 1, so the mask is 3 + (1 << 10) + (2 << 20) + (2 << 30).
    EXPECT_EQ(p->modelViewRows.classMask, 0x80200403u);
}

TEST_F(Gl3dMatrixTest, RowApplicationMatchesDouble) {
    std::mt19937 rng(13);
    float m[16];
    for (float& f : m) f = (float)((int32_t)rng() % 10000) / 113.0f;
    // With the model-view matrix left as identity, mvpRows holds m itself and can be compared with
    // it directly.
    glMatrixMode(ctx, GL_PROJECTION);
    glLoadMatrixf(ctx, m);
    draw();
    for (int iter = 0; iter < 2000; iter++) {
        float in[4] = {(float)((int32_t)rng() % 5000) / 7.0f, (float)((int32_t)rng() % 5000) / 9.0f,
                       (float)((int32_t)rng() % 5000) / 3.0f, 1.0f};
        SoftVec4 v{};
        for (int i = 0; i < 4; i++) sv_set(v, i, sf_from_float(in[i]));
        BlockVec4 out;
        mat_apply_rows(&out, &p->mvpRows, v);
        // The largest term sum of the four rows sets the tolerance for each of them, because the
        // output components share one exponent and a small row loses its low bits to a large one.
        // It has to be complete before the comparisons, hence the two separate loops.
        double big = 0;
        double exact[4];
        for (int r = 0; r < 4; r++) {
            exact[r] = 0;
            double mag = 0;
            for (int c = 0; c < 4; c++) {
                exact[r] += (double)m[4 * c + r] * in[c];
                mag += std::fabs((double)m[4 * c + r] * in[c]);
            }
            big = std::fmax(big, mag);  // truncation is relative to the terms, not their sum
        }
        for (int r = 0; r < 4; r++) {
            EXPECT_NEAR(val(bv_component(out, r)), exact[r], big * 3e-8);
            EXPECT_NEAR(val(mat_row_dot(&p->mvpRows, r, v)), exact[r], big * 3e-8);
        }
    }
}

TEST_F(Gl3dMatrixTest, EyeDepthOfZTranslation) {
    glTranslatef(ctx, 0, 0, 5);
    draw();
    SoftVec4 v{};
    sv_set(v, 0, sf_from_float(7.0f));
    sv_set(v, 2, sf_from_float(-2.5f));
    sv_set(v, 3, kSfOne);
    // Row 2 is (0, 0, 1, 5), so the depth is -2.5 + 5 = 2.5; x = 7 has a zero coefficient and
    // drops out. The sign of z is kept, not flipped.
    EXPECT_EQ(val(mat_eye_depth(&p->modelViewRows, v)), 2.5);
    // Row 2 exactly (0, 0, 1, 0) passes z through unchanged.
    glLoadIdentity(ctx);
    draw();
    SoftFloat z = mat_eye_depth(&p->modelViewRows, v);
    EXPECT_EQ(z.e, sv_get(v, 2).e);
    EXPECT_EQ(z.m, sv_get(v, 2).m);
}

TEST_F(Gl3dMatrixTest, TextureMatrixFixedPoint) {
    glMatrixMode(ctx, GL_TEXTURE);
    glScalef(ctx, 1.0f / 65536, 1.0f / 65536, 1);
    draw();
    int32_t out[4];
    // 65536 / 65536 = 1.0, which is 1 << 24 with 24 fraction bits. The call takes s and t alone,
    // and the last two outputs come out as for (s, t, 0, 1).
    mat_apply_texture_int(out, &p->textureFixed[0], 65536, 65536);
    EXPECT_EQ(out[0], 1 << 24);
    EXPECT_EQ(out[1], 1 << 24);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 1 << 24);

    // A general matrix: s' = 0.5 s + 0.25 t + 2, t' = -s + 3.
    const float m[16] = {0.5f, -1, 0, 0, 0.25f, 0, 0, 0, 0, 0, 1, 0, 2, 3, 0, 1};
    glLoadMatrixf(ctx, m);
    draw();
    mat_apply_texture_int(out, &p->textureFixed[0], 4, 8);
    EXPECT_EQ(out[0], (2 + 2 + 2) << 24);
    EXPECT_EQ(out[1], (-4 + 3) * (1 << 24));
    SoftVec4 st{};
    sv_set(st, 0, sf_from_float(4.0f));
    sv_set(st, 1, sf_from_float(8.0f));
    sv_set(st, 3, kSfOne);
    int32_t soft[4];
    mat_apply_texture_soft(soft, &p->textureFixed[0], st);
    EXPECT_EQ(soft[0], out[0]);
    EXPECT_EQ(soft[1], out[1]);
    EXPECT_EQ(p->textureFixed[0].translation[0], 2 << 24);
    EXPECT_EQ(p->textureFixed[0].translation[1], 3 << 24);
}

TEST_F(Gl3dMatrixTest, TextureMatrixResultsBeyondQ8_24Saturate) {
    // Q8.24 holds texture coordinates up to 128: a coordinate of 100 moved by 100 more has
    // no representation and must come out as the largest (or smallest) value, not wrapped.
    // A sum that fits is exact, and stays exact next to a saturated one.
    struct Case {
        const char* name;
        float m[16];
        float s, t;
        // Expected raw Q8.24 words. The edges are uneven: 27 + 100 = 127 fits as 127 << 24, and
        // -28 - 100 = -128 is exactly INT32_MIN, while 200 and 300 stop at INT32_MAX.
        int32_t out0, out1;
    } cases[] = {
        {"scale and translation", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, -100, 0, 1}, 100, -100, INT32_MAX, INT32_MIN},
        {"negative side", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -100, 100, 0, 1}, -100, 27, INT32_MIN, 127 << 24},
        {"just inside", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, -100, 0, 1}, 27, -28, 127 << 24, INT32_MIN},
        {"general matrix: s' = s + t + 100, t' = s - t", {1, 1, 0, 0, 1, -1, 0, 0, 0, 0, 1, 0, 100, 0, 0, 1},
         100, -100, 100 << 24, INT32_MAX},
        {"general matrix, both terms and the translation", {1, 1, 0, 0, 1, -1, 0, 0, 0, 0, 1, 0, 100, 0, 0, 1},
         100, 100, INT32_MAX, 0},
    };
    glMatrixMode(ctx, GL_TEXTURE);
    for (const Case& c : cases) {
        glLoadMatrixf(ctx, c.m);
        draw();
        int32_t out[4];
        mat_apply_texture_int(out, &p->textureFixed[0], (int32_t)c.s, (int32_t)c.t);
        EXPECT_EQ(out[0], c.out0) << c.name << ": integer coordinates";
        EXPECT_EQ(out[1], c.out1) << c.name << ": integer coordinates";
        SoftVec4 st{};
        sv_set(st, 0, sf_from_float(c.s));
        sv_set(st, 1, sf_from_float(c.t));
        sv_set(st, 3, kSfOne);
        mat_apply_texture_soft(out, &p->textureFixed[0], st);
        EXPECT_EQ(out[0], c.out0) << c.name << ": float coordinates";
        EXPECT_EQ(out[1], c.out1) << c.name << ": float coordinates";
    }
}

TEST(Gl3dMatrixMath, NormalMatrix) {
    SoftMatrix s;
    mat_identity(&s);
    for (int c = 0; c < 3; c++) sv_set(s.col[c], c, sf_from_int(2));
    NormalMatrix n;
    mat_normal_matrix(&n, &s);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            // A row's three mantissas share one exponent, read from the low eight bits of e. The
            // offset here is 157, one more than in val, so 0x20000000 with exponent 127 is 0.5.
            double e = std::ldexp((double)n.row[i].m[j], (int)(n.row[i].e & 0xFF) - 157);
            // The diagonal is the cofactor 2 * 2 = 4, which is the inverse 0.5 times the
            // determinant 8. The matrix is not divided by the determinant, so a transformed normal
            // needs v3_normalize afterwards.
            EXPECT_EQ(e, i == j ? 4.0 : 0.0);
        }
    int32_t normal[3] = {0x0C000000, -0x10000000, 0x08000000}, t[3], u[3], nn[3];
    mat_transform_normal(t, &n, normal);
    v3_normalize(u, t);
    v3_normalize(nn, normal);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(u[i], nn[i], 600);

    // A rotation about z by 90 degrees with a non-uniform scale: normals follow the inverse
    // transpose, so a normal along x stays perpendicular to the transformed surface.
    const float rot[16] = {0, 3, 0, 0, -1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    SoftMatrix r;
    for (int c = 0; c < 4; c++)
        for (int k = 0; k < 4; k++) sv_set(r.col[c], k, sf_from_float(rot[4 * c + k]));
    mat_normal_matrix(&n, &r);
    int32_t nx[3] = {0x20000000, 0, 0};
    mat_transform_normal(t, &n, nx);
    v3_normalize(u, t);
    EXPECT_NEAR(u[0], 0, 2);
    // Column 0 sends x to 3y, and the normal along x goes to +y as well; normalising removes the
    // scale and leaves 1.0 in Q2.29.
    EXPECT_NEAR(u[1], 0x20000000, 600);
    EXPECT_NEAR(u[2], 0, 2);
}

}  // namespace

}  // namespace gl3d
