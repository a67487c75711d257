// Matrix arithmetic on SoftFloat columns and the prepared forms used per vertex.
#include "gl3d/matrix.h"

#include <cstring>

#include "gl3d/pipeline_state.h"
#include "gl3d/stats.h"

namespace gl3d {

namespace {

// Extracts the biased exponent of component i, byte i of the packed word; the arithmetic below
// treats exponent 0 as a zero component.
inline int elem_exp(const SoftVec4& v, int i) { return (int)((v.e >> (8 * i)) & 0xFF); }
// Negating in unsigned arithmetic also covers the most negative value, whose magnitude does not
// fit the signed type.
inline uint64_t uabs64(int64_t v) { return v < 0 ? 0ull - (uint64_t)v : (uint64_t)v; }
inline uint32_t uabs32(int32_t v) { return v < 0 ? 0u - (uint32_t)v : (uint32_t)v; }
// Shifting a 32-bit value by 32 or more is undefined, so larger counts stop at 31, leaving 0 or
// -1. s must not be negative.
inline int32_t sar_capped(int32_t v, int s) { return v >> (s > 31 ? 31 : s); }
inline int32_t shift_signed(int32_t v, int k) {
    if (k >= 0) return (int32_t)((uint32_t)v << (k > 31 ? 31 : k));
    return v >> (-k > 31 ? 31 : -k);
}

// Only exact bit patterns count as one: 1.0 is exponent 127 with mantissa 2^29. A nearly equal
// element gets class 1, so the shortcuts taken on the mask do not alter values.
inline uint32_t class_code(int e, int32_t m) {
    if (m == 0) return 0;
    if (e == 127 && m == 0x20000000) return 2;
    if (e == 127 && m == (int32_t)0xE0000000) return 3;
    return 1;
}

inline int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// ((v << l) as 64-bit) >> 32, then >> r (arithmetic), with the shift done modulo 2^64.
inline int32_t texture_term(int64_t product, int l, int r) {
    int64_t shifted = (int64_t)((uint64_t)product << l);
    return (int32_t)(shifted >> 32) >> r;
}

// The sum of a texture coordinate's terms and translation, saturated to the Q8.24 range:
// coordinates of 128 repeats or more have no representation and come out as the largest
// (or smallest) value rather than wrapping to the other side.
inline int32_t texture_sum(int64_t a, int64_t b, int64_t c) {
    int64_t v = a + b + c;
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

}  // namespace

void mat_identity(SoftMatrix* m) {
    std::memset(m, 0, sizeof(*m));
    for (int c = 0; c < 4; c++) {
        // Only the diagonal's exponent byte is set; the others stay 0 with a zero mantissa, the
        // form of a true zero.
        m->col[c].e = 0x7Fu << (8 * c);
        m->col[c].m[c] = 0x20000000;
    }
}

void mat_copy(SoftMatrix* dst, const SoftMatrix* src) {
    if (dst != src) std::memcpy(dst, src, sizeof(*dst));
}

// Each row sums four 64-bit products aligned to the largest product exponent g, then normalises
// once, so precision is lost only in alignment and in the final cut to 32 bits.
SoftVec4 mat_transform_column(const SoftMatrix* m, const SoftVec4& v) {
    SoftVec4 out{};
    for (int r = 0; r < 4; r++) {
        int exps[4];
        int g = 0;
        for (int c = 0; c < 4; c++) {
            int em = elem_exp(m->col[c], r), ev = elem_exp(v, c);
            // A product with a zero factor gets exponent 0, which keeps it from raising g and
            // drops it from the sum.
            exps[c] = (em != 0 && ev != 0) ? em + ev : 0;
            if (exps[c] > g) g = exps[c];
        }
        int64_t sum = 0;
        for (int c = 0; c < 4; c++) {
            if (exps[c] == 0) continue;
            int64_t term = (int64_t)m->col[c].m[r] * (int64_t)v.m[c];
            int sh = g - exps[c];
            sum += term >> (sh > 63 ? 63 : sh);
        }
        if (sum == 0) continue;
        // Moves the leading bit to bit 61, so that the high word has it at bit 29. For 1.0 * 1.0,
        // g is 254 and sum 2^58, giving t = 3, h = 2^29 and e = 254 - 3 - 124 = 127.
        int t = clz64(uabs64(sum)) - 2;
        int64_t norm = t >= 0 ? (int64_t)((uint64_t)sum << t) : (sum >> -t);
        int32_t h = (int32_t)(norm >> 32);
        int e = g - t - 124;
        // Taking the high word rounds downwards, so a negative sum can land on -2^30, one past the
        // mantissa range. The same value is -2^29 with the exponent one higher.
        if ((uint32_t)h == 0xC0000000u) {
            h = (int32_t)0xE0000000;
            e = g - t - 123;
        }
        SoftFloat x = sf_finish(e, h);
        sv_set(out, r, x);
    }
    return out;
}

// Column j of the product is a applied to column j of b, so b acts first on a vector. The
// temporary lets dst be a or b.
void mat_mul(SoftMatrix* dst, const SoftMatrix* a, const SoftMatrix* b) {
    SoftMatrix tmp;
    for (int j = 0; j < 4; j++) tmp.col[j] = mat_transform_column(a, b->col[j]);
    std::memcpy(dst, &tmp, sizeof(tmp));
}

void mat_prepare_rows(PreparedMatrix* p, const SoftMatrix* m) {
    p->classMask = 0;
    for (int r = 0; r < 4; r++) {
        uint32_t e = 0;
        for (int c = 0; c < 4; c++) {
            int ex = elem_exp(m->col[c], r);
            int32_t mm = m->col[c].m[r];
            e |= (uint32_t)ex << (8 * c);
            // The doubling keeps one more bit when row_sum takes the high word of the product.
            p->row[r].m[c] = (int32_t)((uint32_t)mm * 2u);
            p->classMask |= class_code(ex, mm) << (2 * (4 * r + c));
        }
        p->row[r].e = e;
    }
}

namespace {

// Step 2 of the row application for one row: returns m_r and its exponent g_r.
int32_t row_sum(const PreparedRow& row, const SoftVec4& v, int* g_out) {
    int exps[4];
    int g = 0;
    for (int c = 0; c < 4; c++) {
        int ep = (int)((row.e >> (8 * c)) & 0xFF), ev = elem_exp(v, c);
        exps[c] = (ep != 0 && ev != 0) ? ep + ev : 0;
        if (exps[c] > g) g = exps[c];
    }
    int32_t sum = 0;
    for (int c = 0; c < 4; c++) {
        if (exps[c] == 0) continue;
        int32_t h = hi32s((int64_t)row.m[c] * (int64_t)v.m[c]);
        // Terms are aligned to g before adding, and the addition is unsigned so that it wraps
        // instead of being undefined.
        sum = (int32_t)((uint32_t)sum + (uint32_t)sar_capped(h, g - exps[c]));
    }
    *g_out = sum == 0 ? 0 : g;
    return sum;
}

}  // namespace

// Produces four components under one exponent: each row is summed at its own exponent first, then
// all are scaled so that the largest has its leading bit at bit 29.
void mat_apply_rows(BlockVec4* out, const PreparedMatrix* p, const SoftVec4& v) {
    if (p->classMask == kIdentityClassMask) {
        mat_apply_identity(out, v);
        return;
    }
    int32_t m[4];
    int g[4];
    int e = 0;
    for (int r = 0; r < 4; r++) {
        m[r] = row_sum(p->row[r], v, &g[r]);
        if (g[r] > e) e = g[r];
    }
    uint32_t f = 0;
    // The OR of the aligned magnitudes has the same top bit as the largest of them, which is all
    // the normalisation needs.
    for (int r = 0; r < 4; r++) f |= uabs32(m[r]) >> ((e - g[r]) > 31 ? 31 : (e - g[r]));
    if (f == 0) {
        *out = BlockVec4{};
        return;
    }
    // For a lone 1.0 * 1.0, e is 254 and the sum 2^27, so k = 2, h = 254 - 2 - 125 = 127 and the
    // mantissa becomes 2^29.
    int k = clz32(f) - 2;
    int h = e - k - 125;
    BlockVec4 r;
    r.e = h;
    // One combined shift from the unaligned sum keeps low bits that aligning right and then
    // shifting left would lose.
    for (int i = 0; i < 4; i++) r.m[i] = shift_signed(m[i], k - (e - g[i]));
    if (h <= 0) {
        *out = BlockVec4{};
        return;
    }
    *out = h > 255 ? bv_saturate(r) : r;
}

SoftFloat mat_row_dot(const PreparedMatrix* p, int r, const SoftVec4& v) {
    int g;
    int32_t m = row_sum(p->row[r], v, &g);
    return sf_normalize(g - 125, m);
}

// With that row the depth is v's own z, returned without the truncation of a dot product.
SoftFloat mat_eye_depth(const PreparedMatrix* p, const SoftVec4& v) {
    // Row 2 exactly (0, 0, 1, 0): codes 0, 0, 2, 0 at bits 16..23.
    if (((p->classMask >> 16) & 0xFF) == 0x20) return sv_get(v, 2);
    return mat_row_dot(p, 2, v);
}

void mat_prepare_texture(TextureMatrixFixed* x, const SoftMatrix* m) {
    x->classMask = 0;
    for (int c = 0; c < 4; c++) {
        x->colExp[c] = m->col[c].e;
        for (int r = 0; r < 4; r++) {
            int idx = 4 * c + r;
            int ex = elem_exp(m->col[c], r);
            int32_t mm = m->col[c].m[r];
            // Scales for an integer coordinate: element 1.0 has a = 27, and 2^29 << 27 has the
            // high word 2^24, which is 1.0 in Q8.24.
            int a = ex - 100;
            x->classMask |= class_code(ex, mm) << (2 * idx);
            x->shiftL[idx] = (uint8_t)clamp_int(a, 0, 63);
            x->shiftR[idx] = (uint8_t)clamp_int(-a, 0, 31);
            x->m[idx] = mm;
        }
    }
    // The translation is the term of column 3 with a coordinate of 1, so it can be computed once
    // per matrix.
    for (int r = 0; r < 4; r++) {
        int idx = 12 + r;
        x->translation[r] = texture_term((int64_t)x->m[idx], x->shiftL[idx], x->shiftR[idx]);
    }
}

void mat_apply_texture_int(int32_t* out, const TextureMatrixFixed* x, int32_t s, int32_t t) {
    auto term = [x](int32_t a, int r, int c) {
        int idx = 4 * c + r;
        return texture_term((int64_t)a * x->m[idx], x->shiftL[idx], x->shiftR[idx]);
    };
    // The mask covers the off-diagonal elements of columns 0 and 1, leaving out bits 0-1 and 10-11
    // of the two diagonal ones. When they are all zero, s and t do not mix and two products
    // suffice.
    if ((x->classMask & 0xF3FCu) == 0) {
        out[0] = texture_sum(term(s, 0, 0), 0, x->translation[0]);
        out[1] = texture_sum(term(t, 1, 1), 0, x->translation[1]);
        out[2] = x->translation[2];
        out[3] = x->translation[3];
        return;
    }
    for (int r = 0; r < 4; r++) out[r] = texture_sum(term(s, r, 0), term(t, r, 1), x->translation[r]);
}

void mat_apply_texture_soft(int32_t* out, const TextureMatrixFixed* x, const SoftVec4& v) {
    auto term = [x](SoftFloat in, int r, int c) {
        int idx = 4 * c + r;
        int ee = (int)((x->colExp[c] >> (8 * r)) & 0xFF);
        // Here the coordinate has its own exponent, so shifts are derived per call: for 1.0 * 1.0,
        // g = -2 and 2^58 gives 2^26 >> 2 = 2^24.
        int g = ee + in.e - 256;
        return texture_term((int64_t)in.m * x->m[idx], clamp_int(g, 0, 63), clamp_int(-g, 0, 31));
    };
    SoftFloat s = sv_get(v, 0), t = sv_get(v, 1);
    if ((x->classMask & 0xF3FCu) == 0) {
        out[0] = texture_sum(term(s, 0, 0), 0, x->translation[0]);
        out[1] = texture_sum(term(t, 1, 1), 0, x->translation[1]);
        out[2] = x->translation[2];
        out[3] = x->translation[3];
        return;
    }
    for (int r = 0; r < 4; r++) out[r] = texture_sum(term(s, r, 0), term(t, r, 1), x->translation[r]);
}

namespace {

// a * b - c * d for SoftFloat elements, in the normal matrix's product form.
SoftFloat det2(SoftFloat a, SoftFloat b, SoftFloat c, SoftFloat d) {
    auto prod = [](SoftFloat x, SoftFloat y, int* e) -> int32_t {
        if (x.e == 0 || y.e == 0 || x.m == 0 || y.m == 0) {
            *e = 0;
            return 0;
        }
        *e = x.e + y.e;
        return (int32_t)(((int64_t)x.m * y.m * 4) >> 32);
    };
    int e1, e2;
    int32_t p1 = prod(a, b, &e1), p2 = prod(c, d, &e2);
    int e = e1 > e2 ? e1 : e2;
    if (e1 < e2) p1 = sar_capped(p1, e2 - e1);
    else p2 = sar_capped(p2, e1 - e2);
    // Each product is below 2^30 in magnitude for normalised mantissas, so the difference fits 32
    // bits.
    int32_t diff = (int32_t)((uint32_t)p1 - (uint32_t)p2);
    if (diff == 0) return kSfZero;
    return sf_normalize(e - 126, diff);
}

inline SoftFloat elem(const SoftMatrix* m, int r, int c) { return sv_get(m->col[c], r); }

}  // namespace

// The cyclic indices yield the cofactor signs without explicit negation. There is no division by
// the determinant, so transformed normals keep their direction up to sign but not their length.
void mat_normal_matrix(NormalMatrix* n, const SoftMatrix* m) {
    // Row i of N is the cross product of columns (i + 1) and (i + 2) of the upper 3 x 3.
    SoftFloat el[3][3];
    for (int i = 0; i < 3; i++) {
        int u = (i + 1) % 3, w = (i + 2) % 3;
        for (int j = 0; j < 3; j++) {
            int b = (j + 1) % 3, d = (j + 2) % 3;
            el[i][j] = det2(elem(m, b, u), elem(m, d, w), elem(m, d, u), elem(m, b, w));
        }
    }
    // One exponent for all nine elements lets mat_transform_normal add bare mantissas without
    // aligning them.
    int shared = 0;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            if (el[i][j].e > shared) shared = el[i][j].e;
    for (int i = 0; i < 3; i++) {
        n->row[i].e = (uint32_t)shared | ((uint32_t)shared << 8) | ((uint32_t)shared << 16);
        for (int j = 0; j < 3; j++) {
            int sh = shared - el[i][j].e;
            int64_t twice = (int64_t)el[i][j].m * 2;
            n->row[i].m[j] = (int32_t)(twice >> (sh > 31 ? 31 : sh));
        }
    }
}

// Multiplies by the transpose of n, reading row[j].m[i]. The shared exponent is ignored: with an
// identity model-view, 2^29 comes out as 2^28. out must not overlap normal, which is read again
// for each component.
void mat_transform_normal(int32_t* out, const NormalMatrix* n, const int32_t* normal) {
    for (int i = 0; i < 3; i++) {
        uint64_t sum = 0;
        for (int j = 0; j < 3; j++) sum += (uint64_t)((int64_t)normal[j] * 2 * n->row[j].m[i]);
        out[i] = (int32_t)((int64_t)sum >> 32);
    }
}

void mat_prepare_draw(PipelineState* p) {
    for (int u = 0; u < 2; u++) {
        uint32_t bit = kFlagMatrixChanged << (2 + u);
        if (p->flags & bit) {
            p->flags &= ~bit;
            mat_prepare_texture(&p->textureFixed[u], &p->textureMatrix[u]);
        }
    }
    // Either matrix changing makes the combined rows stale, but only a model-view change touches
    // its own rows and the normal matrix, which is just marked stale here.
    uint32_t mvBit = kFlagMatrixChanged, projBit = kFlagMatrixChanged << 1;
    if (p->flags & (mvBit | projBit)) {
        SoftMatrix mvp;
        mat_mul(&mvp, &p->projection, &p->modelView);
        mat_prepare_rows(&p->mvpRows, &mvp);
        if (p->flags & mvBit) {
            mat_prepare_rows(&p->modelViewRows, &p->modelView);
            p->flags |= kFlagNormalStale;
        }
        // Cleared only after the model-view bit has been tested above.
        p->flags &= ~(mvBit | projBit);
        rcCount(kStatMatrixPrepares, 1);
    }
}

}  // namespace gl3d
