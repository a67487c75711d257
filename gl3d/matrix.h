// Matrices of the fixed-function pipeline and the prepared forms used per vertex.
#pragma once
#include <cstdint>
#include "gl3d/softmath.h"

namespace gl3d {

// Four columns in OpenGL column-major order; column c holds M[0][c]..M[3][c].
struct SoftMatrix {
    SoftVec4 col[4];
};

// Row form with element classes: mask bits 2(4r + c) hold 0 zero, 1 other, 2 exactly +1.0,
// 3 exactly -1.0. Each row packs the exponents (byte c) and the doubled mantissas.
struct PreparedRow {
    uint32_t e;
    int32_t m[4];
};
struct PreparedMatrix {
    uint32_t classMask;
    PreparedRow row[4];
};
constexpr uint32_t kIdentityClassMask = 0x80200802u;

// Texture matrix in fixed point: maps texture coordinates to Q8.24. Element order is column
// by column (index 4c + r); class mask bits 2(4c + r).
struct TextureMatrixFixed {
    uint32_t classMask;
    uint32_t colExp[4];
    uint8_t shiftL[16];
    uint8_t shiftR[16];
    int32_t m[16];
    int32_t translation[4];  // column 3 in Q8.24
};

// Adjugate of the model-view's upper 3 x 3, all mantissas at one shared exponent.
struct NormalRow {
    uint32_t e;
    int32_t m[3];
};
struct NormalMatrix {
    NormalRow row[3];
};

struct PipelineState;

void mat_identity(SoftMatrix* m);
void mat_copy(SoftMatrix* dst, const SoftMatrix* src);
void mat_mul(SoftMatrix* dst, const SoftMatrix* a, const SoftMatrix* b);
SoftVec4 mat_transform_column(const SoftMatrix* m, const SoftVec4& v);
void mat_prepare_rows(PreparedMatrix* p, const SoftMatrix* m);
void mat_prepare_texture(TextureMatrixFixed* x, const SoftMatrix* m);
void mat_apply_rows(BlockVec4* out, const PreparedMatrix* p, const SoftVec4& v);
// mat_apply_rows of a matrix whose class mask is kIdentityClassMask: the components brought to
// their largest exponent. Inline: the vertex path takes it for every vertex it transforms.
inline void mat_apply_identity(BlockVec4* out, const SoftVec4& v) {
    int ex[4], e = 0;
    for (int i = 0; i < 4; i++) {
        ex[i] = (int)((v.e >> (8 * i)) & 0xFF);
        if (ex[i] > e) e = ex[i];
    }
    out->e = e;
    for (int i = 0; i < 4; i++) {
        int s = e - ex[i];
        out->m[i] = v.m[i] >> (s > 31 ? 31 : s);
    }
}
SoftFloat mat_row_dot(const PreparedMatrix* p, int r, const SoftVec4& v);
SoftFloat mat_eye_depth(const PreparedMatrix* p, const SoftVec4& v);
void mat_apply_texture_int(int32_t* out, const TextureMatrixFixed* x, int32_t s, int32_t t);
void mat_apply_texture_soft(int32_t* out, const TextureMatrixFixed* x, const SoftVec4& v);
void mat_normal_matrix(NormalMatrix* n, const SoftMatrix* m);
void mat_transform_normal(int32_t* out, const NormalMatrix* n, const int32_t* normal);

// Draw-time preparation of the pipeline copies (texture fixed forms, MVP, model-view rows).
void mat_prepare_draw(PipelineState* p);

}  // namespace gl3d
