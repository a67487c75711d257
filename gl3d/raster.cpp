// Triangle setup and rasterisation: the per-draw raster preparation with the workspace that
// shares the working area with the span compiler, the edge walker with its fill convention
// and clipping, the interpolant planes and texture level choice, attribute interpolation of
// generated vertices, perspective subdivision, and points and lines drawn as quads.
//
// Number formats. Screen positions are 20.12 (screenX, screenY; rows count from the top),
// depth is 0 .. 2^30 - 1. Edges are walked in 18.14: edge_slope is the x step per row, and
// first_row_x places an edge on the integer line just below its upper vertex
// (4 * x + slope * the remaining fraction of the row). Products of 20.12 values with slopes
// and gradients wrap as 32-bit integers the way the routine's arithmetic does (wrap_add,
// wrap_mul, hi_shift20). Interpolant planes (start, dx, dy) are the routine's fixed-point
// values, with the start taken at the setup origin (the top vertex minus one pixel).
//
// Fill convention. A triangle covers the rows from the integer part of its top vertex's y up
// to, not including, the integer part of its bottom vertex's y; in each row the span runs
// from the integer part of the left edge's x (an arithmetic shift, so toward minus infinity)
// up to, not including, that of the right edge, and is clamped to the clip rectangle only
// when the triangle's bounding box crosses it. Empty rows at either end of the span list are
// dropped.
#include <emmintrin.h>

#include <cstring>
#include <utility>

#include "gl3d/context.h"
#include "gl3d/raster.h"
#include "gl3d/span_compile.h"
#include "spancc/span_frame.h"

using namespace spancc;

namespace gl3d {

namespace {

constexpr int32_t kWorkspaceBytes = (int32_t)((sizeof(TriangleWorkspace) + 7) & ~(size_t)7);

// The routine source of every context: the span compile driver, unless a test or tool has
// installed another one.
SpanCompileFn g_compile = span_compile;

inline int32_t imax(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t imin(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t iabs(int32_t a) { return a < 0 ? -a : a; }
inline int32_t wrap_mul(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }
inline int32_t wrap_add(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }

// hi32((v * k) << 20) with a wrapping 64-bit product.
inline int32_t hi_shift20(int64_t v, int64_t k) {
    uint64_t prod = (uint64_t)v * (uint64_t)k;
    return (int32_t)((int64_t)(prod << 20) >> 32);
}

// Edge slope in 18.14 per row.
int32_t edge_slope(int32_t xa, int32_t ya, int32_t xb, int32_t yb, int s) {
    int32_t dy = (yb - ya) >> s;
    if (dy == 0) return 0;
    int64_t dx = (int64_t)((xb - xa) >> s) * 16384;
    // Edges shorter than 2^17 shifted units (every edge on a screen of sensible size) divide
    // in 32 bits: the same truncated quotient without the 64-bit division routine.
    if (dx > INT32_MIN && dx <= INT32_MAX) return (int32_t)dx / dy;
    return (int32_t)(dx / dy);
}

// Edge x in 18.14 at the sample row just below a vertex.
inline int32_t first_row_x(int32_t x, int32_t y, int32_t slope) {
    return wrap_add(4 * x, hi_shift20(4096 - (y & 4095), slope));
}

struct Plane {
    int32_t start, dx, dy;
};

// Setup constants of one triangle: the gradients' shared factors and the origin.
struct PlaneSetup {
    int64_t X1, Y1, X2, Y2;
    int shift;       // 45 - n
    int32_t ox, oy;  // top vertex minus one pixel, 20.12
};

Plane plane(const PlaneSetup& s, int64_t q0, int64_t q1, int64_t q2) {
    int64_t a = q1 - q0, b = q2 - q0;
    Plane r{(int32_t)q0, 0, 0};
    if (a == 0 && b == 0) return r;
    r.dx = (int32_t)((b * s.Y1 - a * s.Y2) >> s.shift);
    r.dy = (int32_t)((a * s.X2 - b * s.X1) >> s.shift);
    uint64_t off = (uint64_t)((int64_t)s.ox * r.dx) + (uint64_t)((int64_t)s.oy * r.dy);
    r.start = wrap_add((int32_t)q0, -(int32_t)((int64_t)(off << 20) >> 32));
    return r;
}

// plane() for values whose differences fit in 32 bits (fog and colour bytes in 8.16): the
// same products, each from one 32 x 32-bit multiply since the setup factors are 32-bit values.
Plane plane_narrow(const PlaneSetup& s, int32_t q0, int32_t q1, int32_t q2) {
    int32_t a = q1 - q0, b = q2 - q0;
    Plane r{q0, 0, 0};
    if (a == 0 && b == 0) return r;
    auto mul = [](int32_t u, int64_t factor) { return (int64_t)u * (int32_t)factor; };
    r.dx = (int32_t)((mul(b, s.Y1) - mul(a, s.Y2)) >> s.shift);
    r.dy = (int32_t)((mul(a, s.X2) - mul(b, s.X1)) >> s.shift);
    uint64_t off = (uint64_t)((int64_t)s.ox * r.dx) + (uint64_t)((int64_t)s.oy * r.dy);
    r.start = wrap_add(q0, -(int32_t)((int64_t)(off << 20) >> 32));
    return r;
}

inline void put_plane(uint32_t* P, int k, const Plane& pl, int32_t bias) {
    P[SP_SLOT_START + k] = (uint32_t)wrap_add(pl.start, bias);
    P[SP_SLOT_DX + k] = (uint32_t)pl.dx;
    P[SP_SLOT_DY + k] = (uint32_t)pl.dy;
}

inline uint32_t channel(uint32_t c, int i) { return (c >> (8 * i)) & 255; }

int log2_floor(uint64_t v) { return v == 0 ? 0 : 63 - clz64(v); }

// Texture unit words and s, t planes for unit u.
void setup_texture_unit(PipelineState* p, TriangleWorkspace* ws, uint32_t* P, int u, const PlaneSetup& s,
                        VertexRecord* const v[3]) {
    uint32_t* W = P + SP_UNIT0 + SP_UNIT_WORDS * u;
    const TextureObject* tex = p->units[u].texture;
    W[SPU_ENV_COLOR] = p->units[u].envColor;
    uint32_t mask = p->activeSlotMask;
    int ks = SI_S0 + 2 * u, kt = SI_T0 + 2 * u;
    if (!tex || !tex->levels[0].texels) {
        W[SPU_TEXELS] = (uint32_t)(uintptr_t)&ws->dummyTexel;
        W[SPU_LINEAR] = 0;
        W[SPU_S_MASK] = W[SPU_T_MASK] = 0;
        W[SPU_ROW_SHIFT] = 0;
        put_plane(P, ks, Plane{0, 0, 0}, 0);
        put_plane(P, kt, Plane{0, 0, 0}, 0);
        return;
    }
    Plane pl[2];
    for (int c = 0; c < 2; c++)
        pl[c] = plane(s, v[0]->texCoord[u][c], v[1]->texCoord[u][c], v[2]->texCoord[u][c]);
    int log2Size[2] = {tex->levels[0].log2Width, tex->levels[0].log2Height};
    int level = 0;
    if (tex->minFilter >= 2 && (tex->status & kTexComplete)) {
        // Texels per pixel squared (times 2^16) along x and y, for the larger of s and t.
        uint64_t l = 0;
        for (int c = 0; c < 2; c++) {
            if (!(mask & (1u << (c == 0 ? ks : kt)))) continue;
            int sh = 32 - 2 * log2Size[c];
            uint64_t gx = (uint64_t)((int64_t)pl[c].dx * pl[c].dx) >> sh;
            uint64_t gy = (uint64_t)((int64_t)pl[c].dy * pl[c].dy) >> sh;
            uint64_t sum = (gx + gy) >> 16;
            if (sum > l) l = sum;
        }
        level = log2_floor(l) / 2;
        if (level > tex->levelCount - 1) level = tex->levelCount - 1;
        if (level < 0) level = 0;
    }
    bool bilinear = level > 0 ? (tex->minFilter & 1) : (tex->magFilter & 1);
    int lw = imax(log2Size[0] - level, 0), lh = imax(log2Size[1] - level, 0);
    int lsize[2] = {lw, lh};
    for (int c = 0; c < 2; c++) {
        int k = c == 0 ? ks : kt;
        int shift = 8 - lsize[c];
        Plane q;
        q.dx = pl[c].dx >> shift;
        q.dy = pl[c].dy >> shift;
        uint64_t off = (uint64_t)((int64_t)s.ox * q.dx) + (uint64_t)((int64_t)s.oy * q.dy);
        q.start = wrap_add(v[0]->texCoord[u][c] >> shift, -(int32_t)((int64_t)(off << 20) >> 32));
        put_plane(P, k, q, bilinear ? -0x8000 : 0);
    }
    W[SPU_TEXELS] = (uint32_t)(uintptr_t)tex->levels[level].texels;
    W[SPU_LINEAR] = bilinear ? 1 : 0;
    W[SPU_S_MASK] = (1u << lw) - 1;
    W[SPU_T_MASK] = (1u << lh) - 1;
    W[SPU_ROW_SHIFT] = (uint32_t)lw;
}

// Walks the edges of the sorted triangle into the span list. Returns the span count (0 for
// none) and the first row.
int walk_edges(PipelineState* p, TriangleWorkspace* ws, VertexRecord* const v[3], int s, int32_t* firstRow) {
    const PixelRect& clip = p->clipRect;
    int32_t x0 = v[0]->screenX, y0 = v[0]->screenY;
    int32_t x1 = v[1]->screenX, y1 = v[1]->screenY;
    int32_t x2 = v[2]->screenX, y2 = v[2]->screenY;
    int32_t ry0 = y0 >> 12, ry1 = y1 >> 12, ry2 = y2 >> 12;
    int32_t r0 = imin(ry0, clip.y1), r1 = imin(ry1, clip.y1), r2 = imin(ry2, clip.y1);
    int32_t upperFrom = imax(r0, clip.y0), lowerFrom = imax(r1, clip.y0);
    int32_t upperRows = imax(r1 - upperFrom, 0), lowerRows = imax(r2 - lowerFrom, 0);
    if (upperRows + lowerRows == 0) return 0;

    int32_t longSlope = edge_slope(x0, y0, x2, y2, s);
    int32_t longFirst = first_row_x(x0, y0, longSlope);
    int32_t longMid = wrap_add(longFirst, wrap_mul(longSlope, ry1 - ry0));
    bool longIsRight = wrap_add(first_row_x(x1, y1, longSlope), -longMid) < 0;
    int32_t upperSlope = 0, upperFirst = 0, lowerSlope = 0, lowerFirst = 0;
    if (upperRows > 0) {
        upperSlope = edge_slope(x0, y0, x1, y1, s);
        upperFirst = first_row_x(x0, y0, upperSlope);
    }
    if (lowerRows > 0) {
        lowerSlope = edge_slope(x1, y1, x2, y2, s);
        lowerFirst = first_row_x(x1, y1, lowerSlope);
    }
    int32_t minX = imin(x0, imin(x1, x2)) >> 12, maxX = imax(x0, imax(x1, x2)) >> 12;
    bool clampX = minX < clip.x0 || maxX >= clip.x1;

    uint32_t* list = ws_span_list(ws);
    int count = 0;
    auto emit = [&](int32_t longX, int32_t shortX) {
        int32_t left = longIsRight ? shortX : longX, right = longIsRight ? longX : shortX;
        int32_t L = left >> 14, R = right >> 14;
        if (clampX) {
            L = imax(L, clip.x0);
            R = imin(R, clip.x1);
        }
        list[count++] = span_entry((uint32_t)L, (uint32_t)imax(R - L, 0));
    };
    int32_t row0 = upperRows > 0 ? upperFrom : lowerFrom;
    if (upperRows > 0) {
        int32_t lx = wrap_add(longFirst, wrap_mul(longSlope, upperFrom - ry0));
        int32_t sx = wrap_add(upperFirst, wrap_mul(upperSlope, upperFrom - ry0));
        for (int32_t i = 0; i < upperRows; i++) {
            emit(lx, sx);
            lx = wrap_add(lx, longSlope);
            sx = wrap_add(sx, upperSlope);
        }
    }
    if (lowerRows > 0) {
        int32_t lx = wrap_add(longFirst, wrap_mul(longSlope, lowerFrom - ry0));
        int32_t sx = wrap_add(lowerFirst, wrap_mul(lowerSlope, lowerFrom - ry1));
        for (int32_t i = 0; i < lowerRows; i++) {
            emit(lx, sx);
            lx = wrap_add(lx, longSlope);
            sx = wrap_add(sx, lowerSlope);
        }
    }
    // Drop empty rows at both ends, keeping at least one entry.
    while (count > 1 && span_entry_count(list[count - 1]) == 0) count--;
    int lead = 0;
    while (lead < count - 1 && span_entry_count(list[lead]) == 0) lead++;
    if (lead) std::memmove(list, list + lead, (size_t)(count - lead) * 4);
    *firstRow = row0 + lead;
    return count - lead;
}

// ---- perspective subdivision ---------------------------------------------------------------------

inline int64_t square_scaled(int64_t d) { return (int64_t)(((uint64_t)(d * d) << 10) >> 32); }

// True when the w ratio across a span of length len (20.12) is small enough.
bool w_ratio_ok(int32_t len, int32_t wmin, int32_t wmaxp) {
    int64_t F = square_scaled(4096 - (int64_t)len), G = square_scaled(4096 + (int64_t)len);
    return (int64_t)wmin * G > (int64_t)wmaxp * F;
}

// Q2.29 quotient num / den for 0 <= num <= den.
int32_t q_divide(uint32_t num, uint32_t den) {
    if (den == 0) return kQOne / 2;
    int n;
    uint32_t r = u32_recip(den, &n);
    uint64_t q = ((uint64_t)num * r) >> (33 - n);
    return q > (uint64_t)kQOne ? kQOne : (int32_t)q;
}

inline int32_t edge_length(const VertexRecord* a, const VertexRecord* b) {
    return imax(iabs(b->screenX - a->screenX), iabs(b->screenY - a->screenY));
}

// An edge needs splitting when it is longer than four pixels and the w ratio across it is
// too large for its length.
bool edge_needs_split(const VertexRecord* a, const VertexRecord* b) {
    int32_t L = edge_length(a, b);
    if (L <= 0x3FFF) return false;
    int32_t wmin = imin(a->wAligned, b->wAligned), wmax = imax(a->wAligned, b->wAligned);
    return !w_ratio_ok(L, wmin, imax(wmax, wmin + wmin / 16));
}

bool split_edge(PipelineState* p, TriangleWorkspace* ws, const VertexRecord* a, const VertexRecord* b, bool forced,
                int slot, const uint32_t* entry) {
    if (!forced && !edge_needs_split(a, b)) return false;
    int32_t L = edge_length(a, b);
    bool aLarger = a->wAligned >= b->wAligned;
    const VertexRecord* big = aLarger ? a : b;
    const VertexRecord* small = aLarger ? b : a;
    int32_t wmin = small->wAligned, wmax = big->wAligned;
    int32_t wmaxp = imax(wmax, wmin + wmin / 16);
    VertexRecord& m = ws->vtx[slot];
    m.screenX = (int32_t)(((int64_t)a->screenX + b->screenX) >> 1);
    m.screenY = (int32_t)(((int64_t)a->screenY + b->screenY) >> 1);
    m.screenZ = (int32_t)(((int64_t)a->screenZ + b->screenZ) >> 1);
    int32_t o = q_divide((uint32_t)wmax, (uint32_t)wmin + (uint32_t)wmax);
    int32_t q = q_divide((uint32_t)(wmaxp - wmin), (uint32_t)wmaxp + (uint32_t)wmin);
    int64_t k = ((int64_t)L * q) >> 29;
    if (k > 8192) k = 8192;
    int32_t kq = (int32_t)(k * 65536);  // k / 8192 in Q2.29
    int32_t k2 = imax(2 * kq - kQOne, 0);
    int32_t r = q_lerp(kQOne / 2, o, k2);
    m.bary0 = q_lerp(big->bary0, small->bary0, r);
    m.bary1 = q_lerp(big->bary1, small->bary1, r);
    m.wAligned = (int32_t)(((int64_t)wmax * (kQOne - o) + (int64_t)wmin * o) >> 29);
    m.element = -1;
    m.flags = kVtxMidpoint;
    uint8_t src[3];
    entry_sources(entry, src);
    interpolate_vertex(p, &m, src, (entry[kEntryWordFlags] & kEntryBackFacing) != 0);
    return true;
}

void finish_piece(PipelineState* p, const uint32_t* entry, int provoking, int depth, bool split) {
    rcCount(kStatSubdividedFinished, 1);
    if (split) rcCount(kStatFinishedSplit, 1);
    uint32_t e[4] = {entry[0], entry[1], entry[2], entry[3]};
    if (depth > 0) {
        TriangleWorkspace* ws = raster_workspace(p);
        int32_t area = screen_area(entry_vertex(ws, e, 0), entry_vertex(ws, e, 1), entry_vertex(ws, e, 2));
        if (area == 0) return;
        e[kEntryWordArea] = (uint32_t)area;
    }
    draw_triangle(p, e, provoking, 8 - depth);
}

// ---- fog and colour kept in range ----------------------------------------------------------------
//
// Fog and colour are 8.16 values the routine takes as value >> 16, so only 0 .. 0xFFFFFF
// gives a channel of 0..255; any other value would spill into the neighbouring channel when
// packed. The plane through three in-range vertices can still leave that range at covered
// pixels next to the vertices (the gradients of a sliver are large and rounded), so every
// span is checked before the call. Along a span a value changes linearly, so a span whose
// first and last pixel are in range is in range throughout and is drawn as it is. A span
// that is not is drawn on its own, cut where a value crosses 0 or 0xFFFFFF: in each piece a
// value is either in range throughout (start and step unchanged) or wholly below or above
// (start 0 or 0xFFFFFF, step 0). The routine is the same one; only the parameter block
// changes, and the result is that of clamping every pixel's value. A single call cannot do
// this, because the routine takes every span's start from the one plane of the call.

constexpr int64_t kByteValueMax = 0xFFFFFF;  // largest 8.16 value whose integer part is 255
constexpr uint32_t kByteValueSlots = (1u << SI_FOG) | SPAN_COLOR_SLOTS;
constexpr int kFirstByteSlot = SI_FOG, kLastByteSlot = SI_ALPHA, kSlots = SPAN_INTERPOLANTS;

inline bool byte_value_ok(int64_t v) { return v >= 0 && v <= kByteValueMax; }

// Value of interpolant k at the first pixel of span j, as the routine computes it.
inline int32_t span_first_value(const uint32_t* P, int k, uint32_t j, uint32_t x) {
    return (int32_t)(P[SP_SLOT_START + k] + j * P[SP_SLOT_DY + k] + x * P[SP_SLOT_DX + k]);
}

bool span_in_range(const uint32_t* P, uint32_t mask, uint32_t j, uint32_t entry) {
    uint32_t x = entry & SPAN_ENTRY_X_MASK, n = span_entry_count(entry);
    if (n == 0) return true;
    for (int k = kFirstByteSlot; k <= kLastByteSlot; k++) {
        if (!(mask & (1u << k))) continue;
        int64_t first = span_first_value(P, k, j, x);
        int64_t last = first + (int64_t)(n - 1) * (int32_t)P[SP_SLOT_DX + k];
        if (!byte_value_ok(first) || !byte_value_ok(last)) return false;
    }
    return true;
}

// The low 32 bits of each lane of v times the same 32-bit value in every lane of s (SSE2 has
// only the unsigned 32 x 32 -> 64-bit product of lanes 0 and 2; vOdd is v shifted down by a lane).
inline __m128i mul_lanes(__m128i v, __m128i vOdd, __m128i s) {
    __m128i even = _mm_shuffle_epi32(_mm_mul_epu32(v, s), _MM_SHUFFLE(0, 0, 2, 0));
    __m128i odd = _mm_shuffle_epi32(_mm_mul_epu32(vOdd, s), _MM_SHUFFLE(0, 0, 2, 0));
    return _mm_unpacklo_epi32(even, odd);
}

// True when every span of the list passes span_in_range, found with 32-bit sums instead of
// 64-bit ones: a value lies in range when its top byte is 0, so the first and last values of
// every span are or'ed together and their top byte tested once. The last value wraps as the
// routine's does; it equals the exact one (first + (n - 1) * dx) wherever that is in range, as
// long as the step times the span length stays below 2^31, which is checked. A value with no
// gradient is tested once. The four colour values, which lie in consecutive slots, run over the
// list together in the lanes of one SSE2 register (the same wrapping sums, lane by lane; an
// inactive slot's lane is 0) unless none has a gradient; fog runs over it on its own. Empty
// spans are not skipped: span_in_range passes them, and whatever their made-up last value is,
// it can only make this test fail. False proves nothing: the spans are then checked one by one.
bool spans_in_range(const uint32_t* P, uint32_t mask, const uint32_t* list, uint32_t spans) {
    static_assert(SI_GREEN == SI_RED + 1 && SI_BLUE == SI_RED + 2 && SI_ALPHA == SI_RED + 3,
                  "the colour slots are consecutive");
    // An or of the step magnitudes stands for the largest one: it is at least as large, so the
    // length check below can only fail more often.
    uint32_t seen = 0, steps = 0, longest = 0;
    if (mask & (1u << SI_FOG)) {
        uint32_t value = P[SP_SLOT_START + SI_FOG], dx = P[SP_SLOT_DX + SI_FOG], dy = P[SP_SLOT_DY + SI_FOG];
        if (dx == 0 && dy == 0) {
            seen |= value;
        } else {
            steps |= (int32_t)dx < 0 ? 0u - dx : dx;
            // Lists are a few spans long: a plain loop, which the early exit keeps plain.
            for (uint32_t j = 0; j < spans; j++) {
                uint32_t x = list[j] & SPAN_ENTRY_X_MASK, n = span_entry_count(list[j]);
                uint32_t first = value + x * dx;
                seen |= first | (first + (n - 1) * dx);
                if (seen & ~(uint32_t)kByteValueMax) return false;
                value += dy;
            }
        }
    }
    if (mask & SPAN_COLOR_SLOTS) {
        static const uint32_t kLanes[16][4] = {
            {0, 0, 0, 0},    {~0u, 0, 0, 0},    {0, ~0u, 0, 0},    {~0u, ~0u, 0, 0},
            {0, 0, ~0u, 0},  {~0u, 0, ~0u, 0},  {0, ~0u, ~0u, 0},  {~0u, ~0u, ~0u, 0},
            {0, 0, 0, ~0u},  {~0u, 0, 0, ~0u},  {0, ~0u, 0, ~0u},  {~0u, ~0u, 0, ~0u},
            {0, 0, ~0u, ~0u}, {~0u, 0, ~0u, ~0u}, {0, ~0u, ~0u, ~0u}, {~0u, ~0u, ~0u, ~0u}};
        const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLanes[(mask >> SI_RED) & 15]));
        auto load = [&](int word) {
            return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(P + word + SI_RED)), lanes);
        };
        __m128i value = load(SP_SLOT_START), dx = load(SP_SLOT_DX), dy = load(SP_SLOT_DY);
        const __m128i zero = _mm_setzero_si128();
        auto outside = [&](__m128i v) {  // a lane whose top byte is not 0
            return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(v, 24), zero)) != 0xFFFF;
        };
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_or_si128(dx, dy), zero)) == 0xFFFF) {
            // No colour value has a gradient: each is tested once.
            if (outside(value)) return false;
        } else {
            __m128i dxOdd = _mm_srli_epi64(dx, 32), any = _mm_setzero_si128();
            for (uint32_t j = 0; j < spans; j++) {
                uint32_t x = list[j] & SPAN_ENTRY_X_MASK, n = span_entry_count(list[j]);
                if (n > longest) longest = n;
                __m128i first = _mm_add_epi32(value, mul_lanes(dx, dxOdd, _mm_set1_epi32((int32_t)x)));
                __m128i last = _mm_add_epi32(first, mul_lanes(dx, dxOdd, _mm_set1_epi32((int32_t)(n - 1))));
                any = _mm_or_si128(any, _mm_or_si128(first, last));
                if (outside(any)) return false;
                value = _mm_add_epi32(value, dy);
            }
            // The lanes' step magnitudes or'ed together.
            __m128i sign = _mm_srai_epi32(dx, 31), size = _mm_sub_epi32(_mm_xor_si128(dx, sign), sign);
            size = _mm_or_si128(size, _mm_shuffle_epi32(size, _MM_SHUFFLE(1, 0, 3, 2)));
            size = _mm_or_si128(size, _mm_shuffle_epi32(size, _MM_SHUFFLE(2, 3, 0, 1)));
            steps |= (uint32_t)_mm_cvtsi128_si32(size);
        }
    }
    // Spans are shorter than 2^16 pixels, so only a step of 2^15 or more needs the lengths
    // (the colour loop has found the longest).
    if (steps >= 0x8000u) {
        if (!(mask & SPAN_COLOR_SLOTS))
            for (uint32_t j = 0; j < spans; j++)
                if (span_entry_count(list[j]) > longest) longest = span_entry_count(list[j]);
        if ((uint64_t)steps * longest >= 0x80000000u) return false;
    }
    return (seen & ~(uint32_t)kByteValueMax) == 0;
}

// Smallest i >= 0 with num <= i * den (den > 0), as a pixel index bounded by n.
inline uint32_t ceil_index(int64_t num, int64_t den, uint32_t n) {
    if (num <= 0) return 0;
    int64_t q = (num + den - 1) / den;
    return q > (int64_t)n ? n : (uint32_t)q;
}

// Loads the parameter block for spans first .. first + count - 1 of the saved block.
void params_for_spans(uint32_t* P, const uint32_t* saved, uint32_t mask, uint32_t first, uint32_t count) {
    std::memcpy(P, saved, SPAN_PARAMS_WORDS * 4);
    P[SP_COLOR_ROW] += first * saved[SP_COLOR_STRIDE];
    P[SP_DEPTH_ROW] += first * saved[SP_DEPTH_STRIDE];
    P[SP_STENCIL_ROW] += first * saved[SP_STENCIL_STRIDE];
    P[SP_SPAN_COUNT] = count;
    P[SP_SPAN_LIST] += first * 4;
    P[SP_FIRST_Y] += first;
    for (int k = 0; k < kSlots; k++)
        if (mask & (1u << k)) P[SP_SLOT_START + k] += first * saved[SP_SLOT_DY + k];
}

// Draws span j of the saved block in pieces within which every fog and colour value is in
// range or clamped to a constant.
void draw_clamped_span(PipelineState* p, TriangleWorkspace* ws, uint32_t* P, const uint32_t* saved, uint32_t j,
                       uint32_t entry) {
    uint32_t mask = p->activeSlotMask, byteMask = mask & kByteValueSlots;
    uint32_t x = entry & SPAN_ENTRY_X_MASK, n = span_entry_count(entry);
    uint32_t cuts[2 + 2 * 5] = {0, n};
    int cutCount = 2;
    int64_t first[SPAN_INTERPOLANTS] = {}, step[SPAN_INTERPOLANTS] = {};
    for (int k = kFirstByteSlot; k <= kLastByteSlot; k++) {
        if (!(byteMask & (1u << k))) continue;
        int64_t a = span_first_value(saved, k, j, x), d = (int32_t)saved[SP_SLOT_DX + k];
        first[k] = a;
        step[k] = d;
        if (d > 0) {
            cuts[cutCount++] = ceil_index(-a, d, n);                  // first i with value >= 0
            cuts[cutCount++] = ceil_index(kByteValueMax + 1 - a, d, n);  // first i above the range
        } else if (d < 0) {
            cuts[cutCount++] = ceil_index(a - kByteValueMax, -d, n);  // first i with value <= max
            cuts[cutCount++] = ceil_index(a + 1, -d, n);              // first i below 0
        }
    }
    for (int i = 1; i < cutCount; i++)
        for (int m = i; m > 0 && cuts[m - 1] > cuts[m]; m--) std::swap(cuts[m - 1], cuts[m]);
    for (int c = 0; c + 1 < cutCount; c++) {
        uint32_t from = cuts[c], to = cuts[c + 1];
        if (from == to) continue;
        uint32_t piece = span_entry(x + from, to - from);
        params_for_spans(P, saved, mask, j, 1);
        P[SP_SPAN_LIST] = (uint32_t)(uintptr_t)&piece;
        for (int k = kFirstByteSlot; k <= kLastByteSlot; k++) {
            if (!(byteMask & (1u << k))) continue;
            int64_t v = first[k] + (int64_t)from * step[k];
            if (byte_value_ok(v)) continue;
            P[SP_SLOT_START + k] = v < 0 ? 0u : (uint32_t)kByteValueMax;
            P[SP_SLOT_DX + k] = 0;
        }
        p->spanFunction(ws->frame);
    }
}

// Calls the span function for the triangle in P: once for the whole span list when every
// fog and colour value is in range, else for each run of in-range spans and each piece of
// the others.
void call_span_function(PipelineState* p, TriangleWorkspace* ws, uint32_t* P) {
    uint32_t mask = p->activeSlotMask, byteMask = mask & kByteValueSlots;
    uint32_t spans = P[SP_SPAN_COUNT];
    const uint32_t* list = (const uint32_t*)(uintptr_t)P[SP_SPAN_LIST];
    uint32_t j = 0;
    if (byteMask && !spans_in_range(P, byteMask, list, spans))
        while (j < spans && span_in_range(P, byteMask, j, list[j])) j++;
    else
        j = spans;
    if (j == spans) {
        p->spanFunction(ws->frame);
        return;
    }
    // The routine may use the block's words as its own storage, so each call gets the block
    // rebuilt from this copy.
    uint32_t saved[SPAN_PARAMS_WORDS];
    std::memcpy(saved, P, sizeof(saved));
    uint32_t from = 0;
    while (from < spans) {
        if (j > from) {
            params_for_spans(P, saved, mask, from, j - from);
            p->spanFunction(ws->frame);
        }
        if (j == spans) break;
        draw_clamped_span(p, ws, P, saved, j, list[j]);
        from = ++j;
        while (j < spans && span_in_range(saved, byteMask, j, list[j])) j++;
    }
}

}  // namespace

// ---- public --------------------------------------------------------------------------------------

void raster_set_span_compiler(SpanCompileFn fn) { g_compile = fn ? fn : span_compile; }

TriangleWorkspace* raster_workspace(PipelineState* p) {
    return reinterpret_cast<TriangleWorkspace*>(p->workBase + p->workOffset - kWorkspaceBytes);
}

void raster_prepare(PipelineState* p) {
    for (int u = 0; u < 2; u++) {
        TextureObject* t = p->units[u].texture;
        if (p->enable[kSlotTexture0 + u] && t && (t->status & kTexChanged)) tex_validate(p, t);
    }
    if (p->keyDirty) {
        if (p->flags & kFlagWorkspaceOpen) {
            p->flags &= ~kFlagWorkspaceOpen;
            p->workOffset -= kWorkspaceBytes;
        }
        g_compile(p);
        p->keyDirty = 0;
    }
    if (!(p->flags & kFlagWorkspaceOpen)) {
        p->workOffset += kWorkspaceBytes;
        p->flags |= kFlagWorkspaceOpen;
        TriangleWorkspace* ws = raster_workspace(p);
        std::memset(ws->frame, 0, 1024);
        ws->dummyTexel = 0xFFFFFFFFu;
    }
    TriangleWorkspace* ws = raster_workspace(p);
    uint32_t* P = ws_params(ws);
    P[SP_COLOR_STRIDE] = (uint32_t)p->colorBuffer.stride;
    P[SP_DEPTH_STRIDE] = (uint32_t)p->depthBuffer.stride;
    P[SP_STENCIL_STRIDE] = (uint32_t)p->stencilBuffer.stride;
    P[SP_FOG_COLOR] = p->spanFogColor;
    P[SP_ALPHA_REF] = p->alphaRef;
    P[SP_STENCIL_REF] = p->stencilRef;
    P[SP_STENCIL_REF_MASKED] = (uint32_t)(p->stencilRef & p->stencilValueMask);
    P[SP_STENCIL_VALUE_MASK] = p->stencilValueMask;
    P[SP_STENCIL_WRITE_MASK] = p->stencilWriteMask;
    vertex_cache_reset(ws);
    lighting_prepare(p);
}

void interpolate_vertex(PipelineState* p, VertexRecord* v, const uint8_t* src, bool back) {
    TriangleWorkspace* ws = raster_workspace(p);
    const VertexRecord* S[3] = {&ws->vtx[src[0]], &ws->vtx[src[1]], &ws->vtx[src[2]]};
    int32_t b0 = v->bary0, b1 = v->bary1, b2 = kQOne - b0 - b1;
    uint32_t mask = p->activeSlotMask;
    if (((uint32_t)b0 << 3) != 0 || ((uint32_t)b1 << 3) != 0) {
        for (int u = 0; u < 2; u++) {
            if (!p->enable[kSlotTexture0 + u]) continue;
            for (int c = 0; c < 2; c++) {
                uint64_t sum = (uint64_t)((int64_t)b0 * S[0]->texCoord[u][c]) +
                               (uint64_t)((int64_t)b1 * S[1]->texCoord[u][c]) +
                               (uint64_t)((int64_t)b2 * S[2]->texCoord[u][c]);
                v->texCoord[u][c] = (int32_t)((int64_t)(sum << 3) >> 32);
            }
        }
        auto mix = [&](uint32_t c0, uint32_t c1, uint32_t c2) {
            uint32_t sum = c2 * ((uint32_t)b2 >> 6) + c1 * ((uint32_t)b1 >> 6) + c0 * ((uint32_t)b0 >> 6) + 0x400000u;
            return (sum >> 23) & 255;
        };
        if (mask & SPAN_COLOR_SLOTS) {
            uint32_t c[3];
            for (int i = 0; i < 3; i++) c[i] = back ? S[i]->colorBack : S[i]->colorFront;
            uint32_t out = 0;
            for (int ch = 0; ch < 4; ch++)
                out |= mix(channel(c[0], ch), channel(c[1], ch), channel(c[2], ch)) << (8 * ch);
            v->colorFront = v->colorBack = out;
        }
        if (mask & (1u << SI_FOG)) v->fog = (uint8_t)mix(S[0]->fog, S[1]->fog, S[2]->fog);
    } else {
        const VertexRecord* from = b0 == kQOne ? S[0] : b1 == kQOne ? S[1] : S[2];
        v->colorFront = from->colorFront;
        v->colorBack = from->colorBack;
        v->fog = from->fog;
        std::memcpy(v->texCoord, from->texCoord, sizeof(v->texCoord));
    }
    v->flags = (uint16_t)((v->flags & ~kVtxInterpolate) | kVtxColorDone);
}

void draw_triangle(PipelineState* p, const uint32_t* entry, int provoking, int shift) {
    if (!p->spanFunction) return;  // the compiler refused this state
    TriangleWorkspace* ws = raster_workspace(p);
    VertexRecord* v[3] = {entry_vertex(ws, entry, 0), entry_vertex(ws, entry, 1), entry_vertex(ws, entry, 2)};
    // Sort by screen y; an odd permutation flips the orientation of the sorted triangle.
    bool odd = false;
    if (v[1]->screenY < v[0]->screenY) { std::swap(v[0], v[1]); odd = !odd; }
    if (v[2]->screenY < v[1]->screenY) { std::swap(v[1], v[2]); odd = !odd; }
    if (v[1]->screenY < v[0]->screenY) { std::swap(v[0], v[1]); odd = !odd; }
    // The reciprocal of the area first: a chain of dependent multiplies that the processor
    // can run beside the edge walk.
    int32_t area = (int32_t)entry[kEntryWordArea];
    uint32_t absArea = area < 0 ? 0u - (uint32_t)area : (uint32_t)area;
    if (absArea == 0) absArea = 1;
    int n;
    uint32_t r = u32_recip(absArea, &n);
    int32_t firstRow;
    int spans = walk_edges(p, ws, v, shift, &firstRow);
    if (spans == 0) return;
    bool back = (entry[kEntryWordFlags] & kEntryBackFacing) != 0;
    uint8_t src[3];
    entry_sources(entry, src);
    for (int i = 0; i < 3; i++)
        if (v[i]->flags & kVtxInterpolate) interpolate_vertex(p, v[i], src, back);

    uint32_t* P = ws_params(ws);
    bool sortedPositive = (area > 0) != odd;
    int64_t g = sortedPositive ? -(int64_t)r : (int64_t)r;
    PlaneSetup s;
    int64_t dx1 = (int64_t)v[1]->screenX - v[0]->screenX, dy1 = (int64_t)v[1]->screenY - v[0]->screenY;
    int64_t dx2 = (int64_t)v[2]->screenX - v[0]->screenX, dy2 = (int64_t)v[2]->screenY - v[0]->screenY;
    s.X1 = (int32_t)(((dx1 * 16) * g) >> 32);
    s.Y1 = (int32_t)(((dy1 * 16) * g) >> 32);
    s.X2 = (int32_t)(((dx2 * 16) * g) >> 32);
    s.Y2 = (int32_t)(((dy2 * 16) * g) >> 32);
    s.shift = 45 - n;
    s.ox = v[0]->screenX - 4096;
    s.oy = v[0]->screenY - 4096;

    uint32_t mask = p->activeSlotMask;
    if (mask & (1u << SI_DEPTH)) {
        Plane z = plane(s, v[0]->screenZ, v[1]->screenZ, v[2]->screenZ);
        int cls = (int)((p->flags & kFlagPrimMask) >> kFlagPrimShift);
        int slot = kSlotOffsetPoint + (cls > 0 ? cls - 1 : 0);
        if (p->enable[slot] && (p->polygonOffsetFactor || p->polygonOffsetUnits)) {
            // Offset: factor times the steeper depth gradient plus units steps of a 16-bit
            // depth buffer (2^14 in the 30-bit depth).
            int64_t grad = imax(iabs(z.dx), iabs(z.dy));
            int64_t off = grad * p->polygonOffsetFactor + (int64_t)p->polygonOffsetUnits * 16384;
            z.start = wrap_add(z.start, (int32_t)off);
        }
        put_plane(P, SI_DEPTH, z, 0);
    }
    if (mask & (1u << SI_FOG))
        put_plane(P, SI_FOG, plane_narrow(s, v[0]->fog << 16, v[1]->fog << 16, v[2]->fog << 16), 0x8000);
    if (mask & SPAN_COLOR_SLOTS) {
        if (p->enable[kSlotSmooth]) {
            uint32_t c[3];
            for (int i = 0; i < 3; i++) c[i] = back ? v[i]->colorBack : v[i]->colorFront;
            for (int ch = 0; ch < 4; ch++) {
                if (!(mask & (1u << (SI_RED + ch)))) continue;
                Plane pl = plane_narrow(s, (int32_t)(channel(c[0], ch) << 16), (int32_t)(channel(c[1], ch) << 16),
                                        (int32_t)(channel(c[2], ch) << 16));
                put_plane(P, SI_RED + ch, pl, 0x8000);
            }
        } else {
            const VertexRecord& pv = ws->vtx[provoking];
            uint32_t c = back ? pv.colorBack : pv.colorFront;
            for (int ch = 0; ch < 4; ch++)
                put_plane(P, SI_RED + ch, Plane{(int32_t)(channel(c, ch) << 16), 0, 0}, 0x8000);
        }
    }
    for (int u = 0; u < 2; u++)
        if (p->enable[kSlotTexture0 + u]) setup_texture_unit(p, ws, P, u, s, v);

    rcCount(kStatSpanTriangles, 1);
    P[SP_COLOR_ROW] = (uint32_t)(uintptr_t)((uint8_t*)p->colorBuffer.base + (intptr_t)p->colorBuffer.stride * firstRow);
    P[SP_DEPTH_ROW] = (uint32_t)(uintptr_t)((uint8_t*)p->depthBuffer.base + (intptr_t)p->depthBuffer.stride * firstRow);
    P[SP_STENCIL_ROW] =
        (uint32_t)(uintptr_t)((uint8_t*)p->stencilBuffer.base + (intptr_t)p->stencilBuffer.stride * firstRow);
    P[SP_SPAN_COUNT] = (uint32_t)spans;
    P[SP_SPAN_LIST] = (uint32_t)(uintptr_t)ws_span_list(ws);
    P[SP_FIRST_Y] = (uint32_t)firstRow;
    for (int i = 0; i < p->activeSlotCount; i++) {
        int k = p->activeSlots[i];
        P[SP_SLOT_START + k] += (uint32_t)firstRow * P[SP_SLOT_DY + k];
    }
    call_span_function(p, ws, P);
}

void subdivide_triangle(PipelineState* p, const uint32_t* entry, int provoking, int depth) {
    TriangleWorkspace* ws = raster_workspace(p);
    int slots[3] = {(int)entry_byte(entry[kEntryWordSlots], 0), (int)entry_byte(entry[kEntryWordSlots], 1),
                    (int)entry_byte(entry[kEntryWordSlots], 2)};
    VertexRecord* P[3] = {&ws->vtx[slots[0]], &ws->vtx[slots[1]], &ws->vtx[slots[2]]};
    int32_t minX = P[0]->screenX, maxX = minX, minY = P[0]->screenY, maxY = minY;
    int32_t wmin = P[0]->wAligned, wmax = wmin;
    for (int i = 1; i < 3; i++) {
        minX = imin(minX, P[i]->screenX);
        maxX = imax(maxX, P[i]->screenX);
        minY = imin(minY, P[i]->screenY);
        maxY = imax(maxY, P[i]->screenY);
        wmin = imin(wmin, P[i]->wAligned);
        wmax = imax(wmax, P[i]->wAligned);
    }
    int32_t u = imax(maxX - minX, maxY - minY);
    if (u <= 0x3FFF || w_ratio_ok(u, wmin, imax(wmax, wmin + wmin / 16)))
        return finish_piece(p, entry, provoking, depth, false);
    const PixelRect& c = p->clipRect;
    if ((maxX >> 12) <= c.x0 || (minX >> 12) >= c.x1 || (maxY >> 12) <= c.y0 || (minY >> 12) >= c.y1) {
        rcCount(kStatSubdivideRejected, 1);
        return;
    }
    if (depth >= 7) {
        // The deepest pieces are drawn whole, split edges or not; their midpoints would go
        // unused, so only the test is made.
        bool split = false;
        for (int i = 0; i < 3; i++) split = split || edge_needs_split(P[i], P[(i + 1) % 3]);
        return finish_piece(p, entry, provoking, depth, split);
    }
    int mid[3];
    bool split[3];
    int splitCount = 0;
    for (int i = 0; i < 3; i++) {
        mid[i] = kMidpointSlot + 3 * depth + i;
        split[i] = split_edge(p, ws, P[i], P[(i + 1) % 3], false, mid[i], entry);
        splitCount += split[i];
    }
    if (splitCount == 0) return finish_piece(p, entry, provoking, depth, false);
    for (int i = 0; i < 3; i++)
        if (!split[i]) split_edge(p, ws, P[i], P[(i + 1) % 3], true, mid[i], entry);
    const int pieces[4][3] = {{mid[1], slots[2], mid[2]},
                              {mid[0], slots[1], mid[1]},
                              {mid[0], mid[1], mid[2]},
                              {slots[0], mid[0], mid[2]}};
    for (int i = 0; i < 4; i++) {
        uint32_t e[4];
        make_entry(e, entry[kEntryWordFlags], (int32_t)entry[kEntryWordArea], entry[kEntryWordSources], pieces[i][0], pieces[i][1], pieces[i][2]);
        subdivide_triangle(p, e, provoking, depth + 1);
    }
    if (depth == 0) rcCount(kStatSubdividedTop, 1);
}

void draw_point(PipelineState* p, const uint32_t* entry, int provoking) {
    TriangleWorkspace* ws = raster_workspace(p);
    VertexRecord* v = entry_vertex(ws, entry, 0);
    uint8_t src[3];
    entry_sources(entry, src);
    if (v->flags & kVtxInterpolate) interpolate_vertex(p, v, src, false);
    int32_t size = (p->pointSize + 0x8000) >> 16;
    if (size <= 0) return;
    // Pixel centres lie on whole screen coordinates: an odd-sized point centres on the
    // nearest pixel centre, an even-sized one on the nearest corner between four pixels.
    auto snap = [size](int32_t x) { return (size & 1) ? (x + 2048) & ~4095 : (x & ~4095) + 2048; };
    int32_t cx = snap(v->screenX), cy = snap(v->screenY), h = size * 2048;
    const int32_t corner[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
    for (int i = 0; i < 4; i++) {
        VertexRecord& q = ws->vtx[kQuadSlot + i];
        q = *v;
        q.screenX = cx + corner[i][0] * h;
        q.screenY = cy + corner[i][1] * h;
    }
    uint32_t e[4];
    make_entry(e, entry[kEntryWordFlags], 1, entry[kEntryWordSources], kQuadSlot, kQuadSlot + 1, kQuadSlot + 2);
    draw_triangle(p, e, provoking, 8);
    make_entry(e, entry[kEntryWordFlags], 1, entry[kEntryWordSources], kQuadSlot + 2, kQuadSlot + 3, kQuadSlot);
    draw_triangle(p, e, provoking, 8);
}

void draw_line(PipelineState* p, const uint32_t* entry, int provoking) {
    TriangleWorkspace* ws = raster_workspace(p);
    VertexRecord* a = entry_vertex(ws, entry, 0);
    VertexRecord* b = entry_vertex(ws, entry, 1);
    uint8_t src[3];
    entry_sources(entry, src);
    if (a->flags & kVtxInterpolate) interpolate_vertex(p, a, src, false);
    if (b->flags & kVtxInterpolate) interpolate_vertex(p, b, src, false);
    int32_t dx = b->screenX - a->screenX, dy = b->screenY - a->screenY;
    if (dx == 0 && dy == 0) return;
    int32_t h = ((p->lineWidth + 0x8000) >> 16) * 2048;
    int32_t ox = 0, oy = 0;
    if (iabs(dx) >= iabs(dy)) oy = -h;
    else ox = h;
    const VertexRecord* ends[4] = {a, a, b, b};
    const int32_t sign[4] = {1, -1, -1, 1};
    for (int i = 0; i < 4; i++) {
        VertexRecord& q = ws->vtx[kQuadSlot + i];
        q = *ends[i];
        q.screenX = ends[i]->screenX + sign[i] * ox;
        q.screenY = ends[i]->screenY + sign[i] * oy;
    }
    int32_t area = screen_area(&ws->vtx[kQuadSlot], &ws->vtx[kQuadSlot + 1], &ws->vtx[kQuadSlot + 2]);
    if (area == 0) return;
    uint32_t e[4];
    make_entry(e, entry[kEntryWordFlags], area, entry[kEntryWordSources], kQuadSlot, kQuadSlot + 1, kQuadSlot + 2);
    draw_triangle(p, e, provoking, 8);
    make_entry(e, entry[kEntryWordFlags], area, entry[kEntryWordSources], kQuadSlot + 2, kQuadSlot + 3, kQuadSlot);
    draw_triangle(p, e, provoking, 8);
}

}  // namespace gl3d
