// Vertex processing: primitive decomposition of an index list, the hashed vertex cache,
// transformation and outcodes, rejection and culling, projection to 20.12 screen space, the
// primitive queue and its flush with the lazy fog, texture-coordinate and colour stages.
#include <cstring>

#include "gl3d/context.h"
#include "gl3d/matrix.h"
#include "gl3d/raster.h"

namespace gl3d {

namespace {

inline void mask_set(uint32_t* m, int s) { m[s >> 5] |= 1u << (s & 31); }

// primMask holds the slots of the primitive in progress, which survive a flush. usedMask holds the
// slots that ws_take_slot must not hand out, including those that queued entries still refer to.
inline void mark_slot(TriangleWorkspace* ws, int s) {
    mask_set(ws->primMask, s);
    mask_set(ws->usedMask, s);
}

// Reads component i of an array element as the raw 32-bit integer of its type. Arrays may
// start at any address and have any stride, so wider components are copied out bytewise.
int32_t read_int(const void* ptr, int typeCode, int i) {
    switch (typeCode) {
    case 0: return static_cast<const int8_t*>(ptr)[i];
    case 1: return static_cast<const uint8_t*>(ptr)[i];
    case 2: {
        int16_t v;
        std::memcpy(&v, static_cast<const uint8_t*>(ptr) + 2 * i, 2);
        return v;
    }
    case 3: {
        uint16_t v;
        std::memcpy(&v, static_cast<const uint8_t*>(ptr) + 2 * i, 2);
        return v;
    }
    // Covers the remaining 4-byte types. Unsigned and float components come back as raw bits,
    // which the caller has to reinterpret.
    default: {
        int32_t v;
        std::memcpy(&v, static_cast<const uint8_t*>(ptr) + 4 * i, 4);
        return v;
    }
    }
}

// Index lists may start at any address like arrays: an index is read as the unsigned byte,
// half or word component of its size.
uint32_t read_index(const void* indices, int sizeCode, int32_t i) {
    static const int kComponentType[3] = {1, 3, 5};
    return static_cast<uint32_t>(read_int(indices, kComponentType[sizeCode], i));
}

// Shifts the leading one to bit 29. The value 1 gives mantissa 2^29 with exponent 127, and 2^31
// gives the same mantissa with exponent 158. Values of 2^30 and above lose up to two low bits.
SoftFloat from_unsigned(uint32_t v) {
    if (v == 0) return kSfZero;
    int c = clz32(v);
    int32_t m = c >= 2 ? (int32_t)(v << (c - 2)) : (int32_t)(v >> (2 - c));
    return SoftFloat{158 - c, m};
}

// The stride is taken as the byte distance between elements, and a stride of 0 would give the same
// address for each index.
const uint8_t* element_address(const VertexArray& a, uint32_t index) {
    return static_cast<const uint8_t*>(a.pointer) + (uint32_t)a.stride * index;
}

// The per-vertex steps, defined here so that the vertex path takes them inline; the public
// functions below are the same steps for other callers.
inline void fetch_components(SoftVec4* dst, const void* ptr, int typeCode, int size) {
    // Missing components are 0, 0, 0, 1; each exponent takes its byte of dst->e.
    uint32_t e = (uint32_t)kSfOne.e << 24;
    int32_t m[4] = {0, 0, 0, kSfOne.m};
    int n = size < 4 ? size : 4;
    if (typeCode == 6) {  // float, the common case: the type tested once
        for (int i = 0; i < n; i++) {
            uint32_t bits;
            std::memcpy(&bits, static_cast<const uint8_t*>(ptr) + 4 * i, 4);
            SoftFloat c = sf_from_ieee(bits);
            e = (e & ~(0xFFu << (8 * i))) | (uint32_t)c.e << (8 * i);
            m[i] = c.m;
        }
    } else {
        for (int i = 0; i < n; i++) {
            bool isUnsigned = typeCode == 1 || typeCode == 3 || typeCode == 5;
            int32_t v = read_int(ptr, typeCode, i);
            SoftFloat c = isUnsigned ? from_unsigned((uint32_t)v) : sf_from_int(v);
            e = (e & ~(0xFFu << (8 * i))) | (uint32_t)(c.e & 0xFF) << (8 * i);
            m[i] = c.m;
        }
    }
    dst->e = e;
    for (int i = 0; i < 4; i++) dst->m[i] = m[i];
}

inline uint16_t outcode_of(const BlockVec4& c) {
    int32_t x = c.m[0], y = c.m[1], z = c.m[2], w = c.m[3];
    if (x == 0 && y == 0 && z == 0 && w == 0) return kOutAll;
    // The sign bit of each wrapping 32-bit sum or difference.
    uint32_t W = (uint32_t)w;
    auto neg = [](uint32_t v) { return v >> 31; };
    uint32_t code = neg(W + (uint32_t)z) | neg(W - (uint32_t)z) << 1 | neg(W + (uint32_t)x) << 6 |
                    neg(W - (uint32_t)x) << 7 | neg(W + (uint32_t)y) << 8 | neg(W - (uint32_t)y) << 9;
    if (code) {
        uint32_t x4 = (uint32_t)(x >> 2), y4 = (uint32_t)(y >> 2);
        code |= neg(W + x4) << 2 | neg(W - x4) << 3 | neg(W + y4) << 4 | neg(W - y4) << 5;
    }
    return (uint16_t)code;
}

// Projection with the reciprocal of w (u32_recip of w and its leading zeros n) already
// taken; any values when w is 0. Without `depth` the screen depth is left as it was: the draw
// path skips it when the span routine takes no depth.
inline void project_with(const PipelineState* p, VertexRecord* v, uint32_t r, int n, bool depth = true) {
    const ViewportTransform& t = p->viewportXform;
    int32_t w = v->clip.m[3];
    if (w == 0) {
        v->screenX = (int32_t)((uint32_t)t.centerX << 8);
        v->screenY = (int32_t)((uint32_t)t.centerY << 8);
        v->screenZ = t.depthCenter;
    } else {
        // A positive w has n >= 1, so the shift is below 32 and one double shift takes the
        // high word; a negative w (n = 0) keeps the general form.
        int k = n - 1;
        auto divide = [&](int32_t c) {
            uint64_t prod = (uint64_t)((int64_t)c * (int64_t)r);
            if (k < 0) return (int32_t)(uint32_t)((int64_t)(prod << k) >> 32);
            return (int32_t)(uint32_t)((int64_t)(prod << (k & 31)) >> 32);
        };
        int32_t xq = divide(v->clip.m[0]), yq = divide(v->clip.m[1]);
        v->screenX = (int32_t)((uint32_t)(hi32s((int64_t)xq * t.scaleX) + t.centerX) << 8);
        v->screenY = (int32_t)((uint32_t)(hi32s((int64_t)yq * t.scaleY) + t.centerY) << 8);
        if (!depth) {
            v->flags |= kVtxProjected;
            return;
        }
        int32_t zq = divide(v->clip.m[2]);
        int64_t z = (int64_t)((uint64_t)((int64_t)zq * t.depthHalfRange) << 3);
        // Clipping keeps z within +-w only for w mantissas up to 2^28; beyond that a new
        // vertex may lie well beyond the far plane (z/w up to 4), where the depth exceeds the
        // 32-bit range: it saturates rather than wrapping to the near side.
        int64_t depth = (int64_t)hi32s(z) + t.depthCenter;
        v->screenZ = depth > INT32_MAX ? INT32_MAX : depth < INT32_MIN ? INT32_MIN : (int32_t)depth;
    }
    v->flags |= kVtxProjected;
}

inline void project(const PipelineState* p, VertexRecord* v) {
    int n = 0;
    uint32_t r = v->clip.m[3] != 0 ? u32_recip((uint32_t)v->clip.m[3], &n) : 0;
    project_with(p, v, r, n);
}

// Vertex cache bucket of an index value.
inline int bucket_of(uint32_t v) { return (int)((v ^ (v >> 3) ^ (v >> 5)) & 15); }

// Finds or prepares the cache slot of index v; -1 only if no slot can be had.
int cache_lookup(PipelineState* p, TriangleWorkspace* ws, uint32_t v) {
    for (int i = 0; i < 3; i++) {
        int s = ws->prevSlot[i];
        if (ws->prevElement[i] == (int32_t)v && ws->vtx[s].element == (int32_t)v) {
            mark_slot(ws, s);
            return s;
        }
    }
    int b = bucket_of(v);
    for (int i = 0; i < 4; i++) {
        int s = ws->bucket[b][i];
        if (ws->vtx[s].element == (int32_t)v) {
            mark_slot(ws, s);
            return s;
        }
    }
    int s = ws_take_slot(p, ws);
    ws->bucket[b][ws->bucketNext[b]] = (uint8_t)s;
    ws->bucketNext[b] = (uint8_t)((ws->bucketNext[b] + 1) & 3);
    VertexRecord& r = ws->vtx[s];
    r.element = (int32_t)v;
    r.flags = kVtxTransformed;
    rcCount(kStatVerticesTransformed, 1);
    const VertexArray& a = p->arrays[kArrayVertex];
    const uint8_t* ptr = element_address(a, v);
    if (a.type == 6 && a.size >= 4 && p->mvpRows.classMask == kIdentityClassMask) {
        // Four floats through the identity: the exponents are aligned while they are at hand,
        // not read back out of the fetched record (the same record and clip position).
        SoftFloat c[4];
        for (int i = 0; i < 4; i++) {
            uint32_t bits;
            std::memcpy(&bits, ptr + 4 * i, 4);
            c[i] = sf_from_ieee(bits);
        }
        r.object.e = (uint32_t)c[0].e | (uint32_t)c[1].e << 8 | (uint32_t)c[2].e << 16 | (uint32_t)c[3].e << 24;
        int e = 0;
        for (int i = 0; i < 4; i++) {
            r.object.m[i] = c[i].m;
            e = c[i].e > e ? c[i].e : e;
        }
        r.clip.e = e;
        for (int i = 0; i < 4; i++) {
            int sh = e - c[i].e;
            r.clip.m[i] = c[i].m >> (sh > 31 ? 31 : sh);
        }
    } else {
        fetch_components(&r.object, ptr, a.type, a.size);
        if (p->mvpRows.classMask == kIdentityClassMask) mat_apply_identity(&r.clip, r.object);
        else mat_apply_rows(&r.clip, &p->mvpRows, r.object);
    }
    r.outcode = outcode_of(r.clip);
    return s;
}

// Orientation of the clip-space triangle: the determinant of the rows (x, y, w), scaled
// down by 2^32 so that it fits in 64 bits.
int64_t clip_orientation(const VertexRecord* v0, const VertexRecord* v1, const VertexRecord* v2) {
    // Expands the determinant along the row of v0, with m0, m1 and m2 as the minors. A vertex's
    // mantissas share one exponent, so ignoring it scales a row by a positive factor and leaves
    // the sign alone.
    auto x = [](const VertexRecord* v) { return (int64_t)v->clip.m[0]; };
    auto y = [](const VertexRecord* v) { return (int64_t)v->clip.m[1]; };
    auto w = [](const VertexRecord* v) { return (int64_t)v->clip.m[3]; };
    int64_t m0 = (y(v1) * w(v2) - w(v1) * y(v2)) >> 32;
    int64_t m1 = (x(v1) * w(v2) - w(v1) * x(v2)) >> 32;
    int64_t m2 = (x(v1) * y(v2) - y(v1) * x(v2)) >> 32;
    return x(v0) * m0 - y(v0) * m1 + w(v0) * m2;
}

// src names the primitive's own vertices; a, b and c name the corners to draw, which clipping may
// have generated. There is no capacity check here: process_primitive makes room beforehand.
void append_entry(TriangleWorkspace* ws, uint32_t w0, int32_t area, const uint8_t* src, uint8_t a, uint8_t b,
                  uint8_t c) {
    make_entry(ws->queue + ws->queueLength, w0, area, entry_pack3(src[0], src[1], src[2]), a, b, c);
    ws->queueLength += kEntryWords;
}

// Primitive stage for one primitive of class cls (1 point, 2 line, 3 triangle).
void process_primitive(PipelineState* p, TriangleWorkspace* ws, int cls, const uint32_t idx[3]) {
    if ((cls == kPrimLine && idx[0] == idx[1]) ||
        (cls == kPrimTriangle && (idx[0] == idx[1] || idx[1] == idx[2] || idx[0] == idx[2]))) {
        rcCount(kStatDegenerate, 1);
        return;
    }
    ws->primMask[0] = ws->primMask[1] = 0;
    uint8_t src[3];
    for (int i = 0; i < 3; i++) {
        if (i > 0 && idx[i] == idx[i - 1]) {
            src[i] = src[i - 1];
            continue;
        }
        src[i] = (uint8_t)cache_lookup(p, ws, idx[i]);
    }
    for (int i = 0; i < 3; i++) {
        ws->prevElement[i] = (int32_t)idx[i];
        ws->prevSlot[i] = src[i];
    }
    VertexRecord* v[3] = {&ws->vtx[src[0]], &ws->vtx[src[1]], &ws->vtx[src[2]]};
    uint32_t andCode = v[0]->outcode & v[1]->outcode & v[2]->outcode;
    uint32_t orCode = v[0]->outcode | v[1]->outcode | v[2]->outcode;
    if (andCode) {
        rcCount(kStatOutsidePlane, 1);
        return;
    }
    bool cull = cls == kPrimTriangle && p->enable[kSlotCullFace];
    if (cull) {
        int64_t d = clip_orientation(v[0], v[1], v[2]);
        if ((d > 93 || d < -93) && (d < 0) == ((p->flags & kFlagCullSide) != 0)) {
            rcCount(kStatCulledBeforeClip, 1);
            return;
        }
    }
    // The polygon's slots: those of the primitive itself unless it is clipped.
    uint8_t clippedPoly[16];
    const uint8_t* poly = src;
    int n = cls == kPrimTriangle ? 3 : cls;
    bool clipped = false;
    if (orCode & kOutClipPlanes) {
        rcCount(kStatClipped, 1);
        rcCount(kStatClippedAlso, 1);
        n = clip_primitive(p, ws, src, cls == kPrimTriangle ? 3 : cls, orCode & kOutClipPlanes, clippedPoly);
        if (n == 0) {
            rcCount(kStatClippedAway, 1);
            return;
        }
        rcCount(kStatClipExtraVertices, n - 2);
        clipped = true;
        poly = clippedPoly;
    }
    // Flush when this primitive's entries might not fit. A point appends one entry, like a
    // line, so it counts as two vertices: with one it would never flush a full queue.
    if (ws->queueLength + 4 * (n < 2 ? 2 : n) >= kQueueFlushWords) flush_queue(p);
    const PixelRect& clip = p->clipRect;
    // The reciprocals of w first: each is a chain of dependent multiplies, and taking those
    // of all the vertices together lets the processor overlap the chains.
    uint32_t recip[sizeof(clippedPoly)];
    int zeros[sizeof(clippedPoly)];
    // Each entry is written once, from locals: stores of 0 before the conditional ones would
    // become a string store over both arrays, whose start-up costs more than the whole loop.
    for (int i = 0; i < n; i++) {
        const VertexRecord& r = ws->vtx[poly[i]];
        uint32_t rw = 0;
        int zw = 0;
        if (!(r.flags & kVtxProjected) && r.clip.m[3] != 0) rw = u32_recip((uint32_t)r.clip.m[3], &zw);
        recip[i] = rw;
        zeros[i] = zw;
    }
    // Only the depth interpolant reads the screen depth.
    bool depth = (p->activeSlotMask & (1u << spancc::SI_DEPTH)) != 0;
    // The primitive lies beside the clip rectangle when all its vertices lie beyond one of
    // its sides: when the extreme vertex on that side does.
    int32_t minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN;
    for (int i = 0; i < n; i++) {
        VertexRecord& r = ws->vtx[poly[i]];
        if (!(r.flags & kVtxProjected)) project_with(p, &r, recip[i], zeros[i], depth);
        int32_t x = r.screenX >> 12, y = r.screenY >> 12;
        minX = x < minX ? x : minX;
        maxX = x > maxX ? x : maxX;
        minY = y < minY ? y : minY;
        maxY = y > maxY ? y : maxY;
    }
    if (maxX <= clip.x0 || minX > clip.x1 || maxY <= clip.y0 || minY > clip.y1) {
        rcCount(kStatOutsideClipRect, 1);
        return;
    }
    if (cls != kPrimTriangle) {
        append_entry(ws, clipped ? 0x710u : 0x700u, 0, src, poly[0], poly[n - 1], poly[n - 1]);
        return;
    }
    bool frontCCW = (p->flags & kFlagFrontCCW) != 0;
    bool cullSide = (p->flags & kFlagCullSide) != 0;
    for (int i = 1; i + 1 < n; i++) {
        const VertexRecord* a = &ws->vtx[poly[0]];
        const VertexRecord* b = &ws->vtx[poly[i]];
        const VertexRecord* c = &ws->vtx[poly[i + 1]];
        int32_t area = screen_area(a, b, c);
        bool negative = area < 0;
        if (cull && (cullSide != negative)) {
            rcCount(kStatCulledAfterProjection, 1);
            continue;
        }
        if (area == 0) {
            rcCount(kStatZeroArea, 1);
            continue;
        }
        uint32_t w0 = kEntryMiddleEdge;
        if (i == 1) w0 |= kEntryFirstEdge;
        if (i + 2 == n) w0 |= kEntryLastEdge;
        if (clipped) w0 |= kEntryClipped;
        if (frontCCW != negative) w0 |= kEntryBackFacing;
        append_entry(ws, w0, area, src, poly[0], poly[i], poly[i + 1]);
    }
}

// ---- lazy per-vertex stages --------------------------------------------------------------------

// Texture coordinates of unit u for one vertex: from the array or (0, 0), through the
// texture matrix. Its own function, so that a vertex without textures does not pay for
// setting up this loop.
void texture_coordinates(PipelineState* p, VertexRecord* v, int u) {
    const VertexArray& a = p->arrays[kArrayTexCoord0 + u];
    int32_t out[4];
    if (p->enable[kSlotTexCoordArray0 + u] && a.pointer) {
        const uint8_t* ptr = element_address(a, (uint32_t)v->element);
        if (a.type == 6) {
            SoftVec4 tc;
            fetch_components(&tc, ptr, a.type, a.size);
            mat_apply_texture_soft(out, &p->textureFixed[u], tc);
        } else {
            int32_t s = read_int(ptr, a.type, 0);
            int32_t t = a.size >= 2 ? read_int(ptr, a.type, 1) : 0;
            mat_apply_texture_int(out, &p->textureFixed[u], s, t);
        }
    } else {
        mat_apply_texture_int(out, &p->textureFixed[u], 0, 0);
    }
    v->texCoord[u][0] = out[0];
    v->texCoord[u][1] = out[1];
}

void fog_texture_stage(PipelineState* p, VertexRecord* v) {
    rcCount(kStatFogTexVertices, 1);
    if (p->enable[kSlotFog] && (p->colorWriteMask & 7)) {
        SoftFloat d = mat_eye_depth(&p->modelViewRows, v->object);
        if (d.m < 0) d.m = -d.m;
        if (d.m == (int32_t)0x80000000) d = SoftFloat{d.e, kSfSatPos};
        uint32_t mode = (p->flags & kFlagFogMask) >> kFlagFogShift;
        if (mode == 0) {
            if (p->fogScale.m == 0) {
                v->fog = 255;
            } else {
                int32_t f = sf_to_fixed(sf_mul(sf_sub(p->fogEnd, d), p->fogScale), 29);
                if (f < 0) f = 0;
                if (f > kQOne) f = kQOne;
                v->fog = (uint8_t)((((uint32_t)(kQOne - f) >> 8) * 255u) >> 21);
            }
        } else {
            SoftFloat b = sf_mul(p->fogDensity, d);
            if (mode == 2) b = sf_mul(b, b);
            b.m = -b.m;
            v->fog = (uint8_t)(q_unit_to_u32(kQOne - q_exp(b)) >> 24);
        }
    }
    for (int u = 0; u < 2; u++)
        if (p->enable[kSlotTexture0 + u]) texture_coordinates(p, v, u);
    v->flags |= kVtxFogTexDone;
}

void color_stage(PipelineState* p, VertexRecord* v) {
    rcCount(kStatColorVertices, 1);
    if (p->enable[kSlotLighting]) {
        light_vertex(p, v);
    } else {
        // The current colour applies when there is no usable colour array.
        uint32_t packed = p->currentColor;
        const VertexArray& a = p->arrays[kArrayColor];
        if (p->enable[kSlotColorArray] && a.pointer) {
            const uint8_t* ptr = element_address(a, (uint32_t)v->element);
            // Unsigned bytes already have the packed precision and skip the fixed-point route. One
            // or two components mean luminance with optional alpha: a single 0x40 becomes
            // 0xFF404040.
            if (a.type == 1) {
                if (a.size >= 3)
                    packed = ptr[0] | (uint32_t)ptr[1] << 8 | (uint32_t)ptr[2] << 16 |
                             (uint32_t)(a.size == 4 ? ptr[3] : 255) << 24;
                else
                    packed = ptr[0] * 0x010101u | (uint32_t)(a.size == 2 ? ptr[1] : 255) << 24;
            } else {
                int32_t c[4];
                color_to_c24(c, ptr, a.type, a.size);
                packed = c24_pack(c);
            }
        }
        // Without lighting, both sides of a surface have the same colour.
        v->colorFront = v->colorBack = packed;
    }
    v->flags |= kVtxColorDone;
}

// What the lazy stages come to for every vertex of one flush, decided once for all of them.
struct SourcePlan {
    bool fog;            // the fog and texture-coordinate stage computes a fog value
    uint32_t texUnits;   // bit u: it computes unit u's texture coordinates
    bool colorWord;      // the colour stage only reads a colour array element of four bytes
};

SourcePlan source_plan(const PipelineState* p) {
    SourcePlan s;
    s.fog = p->enable[kSlotFog] && (p->colorWriteMask & 7);
    s.texUnits = (p->enable[kSlotTexture0] ? 1u : 0u) | (p->enable[kSlotTexture1] ? 2u : 0u);
    const VertexArray& a = p->arrays[kArrayColor];
    s.colorWord = !p->enable[kSlotLighting] && p->enable[kSlotColorArray] && a.pointer && a.type == 1 &&
                  a.size == 4;
    return s;
}

// Runs the stages a source vertex still needs. Generated vertices get their attributes by
// interpolation instead, when they are rasterised. Where the plan allows it a stage is taken
// here in its short form: the same counts, flags and colour.
inline void prepare_source(PipelineState* p, const SourcePlan& plan, VertexRecord* v) {
    if (!(v->flags & kVtxFogTexDone)) {
        if (plan.fog) {
            fog_texture_stage(p, v);
        } else {
            rcCount(kStatFogTexVertices, 1);
            if (plan.texUnits & 1) texture_coordinates(p, v, 0);
            if (plan.texUnits & 2) texture_coordinates(p, v, 1);
            v->flags |= kVtxFogTexDone;
        }
    }
    if (!(v->flags & kVtxColorDone)) {
        if (plan.colorWord) {
            rcCount(kStatColorVertices, 1);
            const VertexArray& a = p->arrays[kArrayColor];
            const uint8_t* ptr = element_address(a, (uint32_t)v->element);
            v->colorFront = v->colorBack =
                ptr[0] | (uint32_t)ptr[1] << 8 | (uint32_t)ptr[2] << 16 | (uint32_t)ptr[3] << 24;
            v->flags |= kVtxColorDone;
        } else {
            color_stage(p, v);
        }
    }
}

}  // namespace

// ---- public --------------------------------------------------------------------------------------

void fetch_attribute(SoftVec4* dst, const void* ptr, int typeCode, int size) {
    fetch_components(dst, ptr, typeCode, size);
}

uint16_t clip_outcode(const BlockVec4& c) { return outcode_of(c); }

void project_vertex(const PipelineState* p, VertexRecord* v) { project(p, v); }

void color_to_c24(int32_t* out, const void* ptr, int typeCode, int size) {
    // Results have 24 fraction bits. The shifts below bring the full scale of each integer type
    // just under 2^24: 255 << 16 is 0xFF0000 and 32767 << 9 is 0xFFFE00. Negative input stays
    // negative, and floats are not limited to 0..1 here.
    int32_t c[4] = {0, 0, 0, 0x00FF0000};
    for (int i = 0; i < size && i < 4; i++) {
        int32_t v = read_int(ptr, typeCode, i);
        switch (typeCode) {
        case 0: c[i] = (int32_t)((uint32_t)v << 17); break;
        case 1: c[i] = v << 16; break;
        case 2: c[i] = (int32_t)((uint32_t)v << 9); break;
        case 3: c[i] = v << 8; break;
        case 4: c[i] = v >> 7; break;
        case 5: c[i] = (int32_t)((uint32_t)v >> 8); break;
        default: {
            uint32_t bits = (uint32_t)v;
            c[i] = sf_to_fixed(sf_from_ieee(bits), 24);
            break;
        }
        }
    }
    // One or two components are luminance, spread over red, green and blue, with the second one as
    // alpha.
    if (size == 1) {
        out[0] = out[1] = out[2] = c[0];
        out[3] = 0x00FF0000;
    } else if (size == 2) {
        out[0] = out[1] = out[2] = c[0];
        out[3] = c[1];
    } else {
        for (int i = 0; i < 4; i++) out[i] = c[i];
    }
}

// Empties the queue without drawing it, so pending primitives must be flushed first. The zeroed
// buckets all point at slot 0, which cannot produce a false hit there because its element is -1.
void vertex_cache_reset(TriangleWorkspace* ws) {
    for (int i = 0; i < kVertexRecords; i++) ws->vtx[i].element = -1;
    ws->primMask[0] = ws->primMask[1] = 0;
    ws->usedMask[0] = ws->usedMask[1] = 0;
    for (int i = 0; i < 3; i++) {
        ws->prevElement[i] = -1;
        ws->prevSlot[i] = 0;
    }
    std::memset(ws->bucket, 0, sizeof(ws->bucket));
    std::memset(ws->bucketNext, 0, sizeof(ws->bucketNext));
    ws->queueLength = 0;
}

// The highest free cache slot: the highest clear bit of the used mask, found word by word
// with a bit scan instead of slot by slot.
int ws_take_slot(PipelineState* p, TriangleWorkspace* ws) {
    static_assert(kCacheSlots == 64, "the used mask has two words");
    for (int pass = 0; pass < 2; pass++) {
        for (int w = 1; w >= 0; w--) {
            uint32_t free = ~ws->usedMask[w];
            if (!free) continue;
            int s = 32 * w + 31 - __builtin_clz(free);
            mark_slot(ws, s);
            VertexRecord& r = ws->vtx[s];
            r.element = -1;
            r.flags = 0;
            return s;
        }
        flush_queue(p);
    }
    return 0;  // unreachable: a flush frees every slot outside the current primitive
}

void flush_queue(PipelineState* p) {
    TriangleWorkspace* ws = raster_workspace(p);
    for (int i = 0; i < 2; i++) ws->usedMask[i] |= ws->primMask[i];
    int cls = (int)((p->flags & kFlagPrimMask) >> kFlagPrimShift);
    bool nicest = p->enable[kSlotPerspectiveNicest] != 0;
    const SourcePlan plan = source_plan(p);
    for (int q = 0; q < ws->queueLength; q += kEntryWords) {
        const uint32_t* e = ws->queue + q;
        uint8_t src[3];
        entry_sources(e, src);
        static const int32_t kCorner[3][2] = {{kQOne, 0}, {0, kQOne}, {0, 0}};
        for (int i = 0; i < 3; i++) {
            VertexRecord* v = &ws->vtx[src[i]];
            v->bary0 = kCorner[i][0];
            v->bary1 = kCorner[i][1];
            prepare_source(p, plan, v);
        }
        int provoking = src[2];
        if (cls == kPrimPoint) {
            draw_point(p, e, provoking);
        } else if (cls == kPrimLine) {
            draw_line(p, e, provoking);
        } else if (nicest) {
            VertexRecord* t[3] = {entry_vertex(ws, e, 0), entry_vertex(ws, e, 1), entry_vertex(ws, e, 2)};
            int emax = 0;
            for (int i = 0; i < 3; i++)
                if (t[i]->clip.e > emax) emax = t[i]->clip.e;
            for (int i = 0; i < 3; i++) {
                int sh = emax + 1 - t[i]->clip.e;
                if (sh > 31) sh = 31;
                t[i]->wAligned = t[i]->clip.m[3] >> sh;
            }
            subdivide_triangle(p, e, provoking, 0);
        } else {
            draw_triangle(p, e, provoking, 8);
        }
    }
    ws->queueLength = 0;
    ws->usedMask[0] = ws->primMask[0];
    ws->usedMask[1] = ws->primMask[1];
}

void draw_elements(PipelineState* p, uint32_t mode, int sizeCode, int32_t count, const void* indices) {
    TriangleWorkspace* ws = raster_workspace(p);
    int cls = prim_class(mode);
    // Each pass builds primitive i from the positions a, b and c; need is how many indices must
    // exist for it. Incomplete trailing primitives are dropped: seven indices in mode 4 give two
    // triangles, as the third would need nine.
    for (int32_t i = 0;; i++) {
        uint32_t idx[3];
        int32_t need;
        int32_t a, b, c;
        switch (mode) {
        case 0: a = b = c = i; need = i + 1; break;
        case 1: a = 2 * i; b = c = 2 * i + 1; need = 2 * i + 2; break;
        case 2: case 3: a = i; b = c = i + 1; need = i + 2; break;
        case 4: a = 3 * i; b = 3 * i + 1; c = 3 * i + 2; need = 3 * i + 3; break;
        case 5:
            // Odd triangles of a strip swap their first two vertices to keep the winding
            // consistent: i = 1 gives (2, 1, 3). The newest vertex stays last and so remains the
            // provoking one.
            if (i & 1) { a = i + 1; b = i; }
            else { a = i; b = i + 1; }
            c = i + 2;
            need = i + 3;
            break;
        default: a = 0; b = i + 1; c = i + 2; need = i + 3; break;
        }
        if (need > count || need <= 0) break;
        idx[0] = read_index(indices, sizeCode, a);
        idx[1] = read_index(indices, sizeCode, b);
        idx[2] = read_index(indices, sizeCode, c);
        rcCount(kStatPrimitives, 1);
        process_primitive(p, ws, cls, idx);
    }
    // Drawing the rest now means that no queued entry outlives the call, so later state changes
    // cannot affect it.
    flush_queue(p);
}

int32_t screen_area(const VertexRecord* a, const VertexRecord* b, const VertexRecord* c) {
    int32_t dx1, dy1, dx2, dy2;
    int64_t d;
    if (!__builtin_sub_overflow(b->screenX, a->screenX, &dx1) &&
        !__builtin_sub_overflow(b->screenY, a->screenY, &dy1) &&
        !__builtin_sub_overflow(c->screenX, a->screenX, &dx2) &&
        !__builtin_sub_overflow(c->screenY, a->screenY, &dy2)) {
        // Differences within 32 bits (every triangle within the guard band): two 32 x 32-bit
        // products instead of 64 x 64-bit ones, the same determinant.
        d = (int64_t)dx1 * dy2 - (int64_t)dx2 * dy1;
    } else {
        int64_t x1 = (int64_t)b->screenX - a->screenX, y1 = (int64_t)b->screenY - a->screenY;
        int64_t x2 = (int64_t)c->screenX - a->screenX, y2 = (int64_t)c->screenY - a->screenY;
        d = x1 * y2 - x2 * y1;
    }
    // d * 2^9 / 2^32, rounded toward zero.
    int64_t q = d < 0 ? -((-d) >> 23) : d >> 23;
    return (int32_t)q;
}

}  // namespace gl3d
