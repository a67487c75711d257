// Polygon clipping of one primitive against the near and far planes and the guard band.
// Polygon vertices are barycentric weights with respect to the primitive's three vertices,
// so that clipping never loses precision in the source positions; the new vertices get
// their clip positions from the weights at the end.
#include "gl3d/context.h"
#include "gl3d/raster.h"

namespace gl3d {

namespace {

struct PolyVertex {
    int32_t b0, b1;  // Q2.29
    int corner;      // 0..2 for an unchanged source vertex, -1 for a new one
};

constexpr int kMaxPoly = 12;

// Signed distance mantissa sum of a clip position to plane bit (w + c or w - c).
int32_t plane_sum(const BlockVec4& c, int bit) {
    int32_t w = c.m[3];
    switch (bit) {
    case 0: return w + c.m[2];
    case 1: return w - c.m[2];
    case 2: return w + (c.m[0] >> 2);
    case 3: return w - (c.m[0] >> 2);
    case 4: return w + (c.m[1] >> 2);
    default: return w - (c.m[1] >> 2);
    }
}

SoftFloat corner_distance(const BlockVec4& c, int bit) {
    int32_t r = plane_sum(c, bit);
    if (r == 0) return kSfZero;
    uint32_t mag = r < 0 ? 0u - (uint32_t)r : (uint32_t)r;
    int k = clz32(mag) - 1;
    int e = c.e - k + 1;
    if (e <= 0) return SoftFloat{1, r < 0 ? -kQOne : kQOne};  // too small: smallest of its sign
    return sf_normalize(c.e, r);  // saturates above exponent 255, keeping the sign
}

// b0 d0 + b1 d1 + b2 d2, with an aligned mantissa sum within +-2 taken as on the plane.
SoftFloat weighted_distance(const PolyVertex& v, const SoftFloat d[3]) {
    int32_t b[3] = {v.b0, v.b1, kQOne - v.b0 - v.b1};
    SoftFloat t[3];
    int e = 0;
    for (int i = 0; i < 3; i++) {
        t[i] = sf_mul(q_to_sf(b[i]), d[i]);
        if (t[i].m != 0 && t[i].e > e) e = t[i].e;
    }
    int64_t sum = 0;
    for (int i = 0; i < 3; i++) {
        if (t[i].m == 0) continue;
        int sh = e - t[i].e;
        sum += sh > 31 ? (t[i].m >> 31) : (t[i].m >> sh);
    }
    if (sum >= -2 && sum <= 2) return kSfZero;
    // |sum| < 3 * 2^30: normalise from 64 bits.
    int shift = 0;
    while (sum >= (1ll << 31) || sum < -(1ll << 31)) {
        sum >>= 1;
        shift++;
    }
    return sf_normalize(e + shift, (int32_t)sum);
}

inline int sign_of(SoftFloat s) { return s.m > 0 ? 1 : s.m < 0 ? -1 : 0; }

// t = da / (da - db) in Q2.29, clamped to [-1, 1].
int32_t crossing(SoftFloat da, SoftFloat db) {
    SoftFloat t = sf_mul(da, sf_recip(sf_sub(da, db)));
    int32_t q = sf_to_fixed(t, 29);
    if (q > kQOne) q = kQOne;
    if (q < -kQOne) q = -kQOne;
    return q;
}

// Removes vertices where the closed polygon turns the wrong way (non-positive cross product
// of the adjoining edges in weight space); this also drops repeated vertices.
int remove_wrong_turns(PolyVertex* poly, int n) {
    bool removed = true;
    while (removed && n >= 3) {
        removed = false;
        for (int i = 0; i < n && n >= 3; i++) {
            const PolyVertex& a = poly[(i + n - 1) % n];
            const PolyVertex& b = poly[i];
            const PolyVertex& c = poly[(i + 1) % n];
            int64_t ex1 = (int64_t)b.b0 - a.b0, ey1 = (int64_t)b.b1 - a.b1;
            int64_t ex2 = (int64_t)c.b0 - b.b0, ey2 = (int64_t)c.b1 - b.b1;
            int64_t cross = ex1 * ey2 - ey1 * ex2;
            if (cross <= 0) {
                for (int j = i; j + 1 < n; j++) poly[j] = poly[j + 1];
                n--;
                removed = true;
                i--;
            }
        }
    }
    return n < 3 ? 0 : n;
}

// Position of a new vertex: b0 P0 + b1 P1 + b2 P2, then kept inside the guard band.
BlockVec4 weighted_position(const VertexRecord* const src[3], int32_t b0, int32_t b1) {
    int32_t b[3] = {b0, b1, kQOne - b0 - b1};
    BlockVec4 sum{};
    for (int i = 0; i < 3; i++) {
        if (b[i] == 0) continue;
        BlockVec4 term = bv_scale(src[i]->clip, q_to_sf(b[i]));
        sum = bv_add(sum, term);
    }
    if (sum.m[3] <= 0) return BlockVec4{127, {0, 0, -kQOne, kQOne}};
    if (sum.m[3] <= (1 << 28)) {
        int32_t w = sum.m[3];
        auto clampv = [](int32_t v, int32_t lim) { return v > lim ? lim : v < -lim ? -lim : v; };
        sum.m[0] = clampv(sum.m[0], 4 * w);
        sum.m[1] = clampv(sum.m[1], 4 * w);
        sum.m[2] = clampv(sum.m[2], w);
        uint32_t all = 0;
        for (int i = 0; i < 4; i++) all |= (uint32_t)(sum.m[i] < 0 ? -sum.m[i] : sum.m[i]);
        int k = clz32(all) - 2;
        if (k > 0) {
            for (int i = 0; i < 4; i++) sum.m[i] = (int32_t)((uint32_t)sum.m[i] << k);
            sum.e -= k;
            if (sum.e <= 0) return BlockVec4{127, {0, 0, -kQOne, kQOne}};
        }
    }
    return sum;
}

}  // namespace

int clip_primitive(PipelineState* p, TriangleWorkspace* ws, const uint8_t srcSlots[3], int vertexCount,
                   uint32_t planes, uint8_t* out) {
    const VertexRecord* src[3] = {&ws->vtx[srcSlots[0]], &ws->vtx[srcSlots[1]], &ws->vtx[srcSlots[2]]};
    PolyVertex poly[kMaxPoly], next[kMaxPoly];
    int n = vertexCount;
    poly[0] = {kQOne, 0, 0};
    poly[1] = {0, kQOne, 1};
    poly[2] = {0, 0, 2};
    if (vertexCount == 2) poly[1].corner = 1;
    bool closed = vertexCount == 3;
    for (int bit = 0; bit < 6; bit++) {
        if (!(planes & (1u << bit))) continue;
        SoftFloat d[3];
        for (int i = 0; i < 3; i++) d[i] = corner_distance(src[i]->clip, bit);
        SoftFloat dist[kMaxPoly];
        bool anyIn = false, anyOut = false;
        for (int i = 0; i < n; i++) {
            dist[i] = weighted_distance(poly[i], d);
            if (dist[i].m > 0) anyIn = true;
            if (dist[i].m < 0) anyOut = true;
        }
        if (!anyIn) return 0;
        if (!anyOut) continue;
        int m = 0;
        int edges = closed ? n : n - 1;
        for (int i = 0; i < n; i++) {
            if (dist[i].m >= 0 && m < kMaxPoly) next[m++] = poly[i];
            if (i >= edges) continue;
            int j = (i + 1) % n;
            int sa = sign_of(dist[i]), sb = sign_of(dist[j]);
            if (sa * sb < 0 && m < kMaxPoly) {
                int32_t t = crossing(dist[i], dist[j]);
                next[m++] = {q_lerp(poly[i].b0, poly[j].b0, t), q_lerp(poly[i].b1, poly[j].b1, t), -1};
            }
        }
        n = m;
        for (int i = 0; i < n; i++) poly[i] = next[i];
        if (closed) {
            n = remove_wrong_turns(poly, n);
            if (n == 0) return 0;
        } else if (n < 2) {
            return 0;
        }
    }
    for (int i = 0; i < n; i++) {
        if (poly[i].corner >= 0) {
            out[i] = srcSlots[poly[i].corner];
            continue;
        }
        int s = ws_take_slot(p, ws);
        VertexRecord& v = ws->vtx[s];
        v.element = -1;
        v.flags = kVtxGenerated;
        v.outcode = 0;
        v.bary0 = poly[i].b0;
        v.bary1 = poly[i].b1;
        v.clip = weighted_position(src, poly[i].b0, poly[i].b1);
        out[i] = (uint8_t)s;
    }
    return n;
}

}  // namespace gl3d
