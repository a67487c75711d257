// The drawing half of the 3D library: the triangle workspace with its vertex cache and
// primitive queue, vertex processing and clipping, rasterisation into span lists for the
// compiled span routine, and the lighting evaluation of the colour stage.
#pragma once
#include <cstdint>

#include "gl3d/pipeline_state.h"
#include "gl3d/softmath.h"
#include "spancc/span_frame.h"

namespace gl3d {

// ---- vertex records ------------------------------------------------------------------------------
enum : uint16_t {
    kVtxTransformed = 1u << 2,
    kVtxProjected = 1u << 3,
    kVtxFogTexDone = 1u << 4,
    kVtxColorDone = 1u << 5,
    kVtxInterpolate = 1u << 6,  // attributes still to be interpolated from the queued triangle
    kVtxGenerated = 0x45,       // a clipping vertex: transformed, interpolate attributes
    kVtxMidpoint = 0x4F,        // a subdivision midpoint: also projected
};

// Clip outcode bits (set when outside that plane).
enum : uint16_t {
    kOutNear = 1u << 0,
    kOutFar = 1u << 1,
    kOutGuardLeft = 1u << 2,
    kOutGuardRight = 1u << 3,
    kOutGuardBottom = 1u << 4,
    kOutGuardTop = 1u << 5,
    kOutLeft = 1u << 6,
    kOutRight = 1u << 7,
    kOutBottom = 1u << 8,
    kOutTop = 1u << 9,
    kOutClipPlanes = 0x3F,  // near, far and the guard band: the planes that are clipped against
    kOutAll = 0x3FF,
};

struct VertexRecord {
    BlockVec4 clip;         // clip-space position
    SoftVec4 object;        // position as fetched
    int32_t screenX;        // 20.12, rows from the top
    int32_t screenY;
    int32_t screenZ;        // 0 .. 2^30 - 1
    int32_t normal[3];      // object-space normal used by lighting
    int32_t texCoord[2][2]; // per unit (s, t), Q8.24
    int32_t element;        // index value held; -1 for generated vertices
    uint32_t colorFront;    // packed, red in byte 0
    uint32_t colorBack;
    int32_t bary0;          // Q2.29 weights of the queued triangle's first two vertices
    int32_t bary1;
    uint16_t flags;
    uint16_t outcode;
    uint8_t fog;            // 0 none .. 255 full fog colour
    uint8_t spare;
    int32_t wAligned;       // w mantissa aligned across a triangle, for the subdivider
};

// ---- the workspace -------------------------------------------------------------------------------
constexpr int kQueueEntries = 128;
constexpr int kQueueWords = 4 * kQueueEntries;
constexpr int kQueueFlushWords = 520;
constexpr int kCacheSlots = 64;
constexpr int kQuadSlot = 64;       // 64..67: corners of point and line quads
constexpr int kMidpointSlot = 68;   // 68..91: subdivision midpoints
constexpr int kVertexRecords = 96;
constexpr int kMaxSpanRows = 2049;
constexpr int kFrameBytes = 1024 + 4 * kMaxSpanRows;

// Queue entry word 0.
enum : uint32_t {
    kEntryClipped = 1u << 4,
    kEntryBackFacing = 1u << 7,
    kEntryFirstEdge = 1u << 8,
    kEntryMiddleEdge = 1u << 9,
    kEntryLastEdge = 1u << 10,
    kEntryPointLine = 0x700,
};

struct TriangleWorkspace {
    uint32_t queue[kQueueWords];
    int32_t queueLength;  // in words
    VertexRecord vtx[kVertexRecords];
    // Cache bookkeeping.
    uint32_t primMask[2];   // slots of the current primitive (and its clipping vertices)
    uint32_t usedMask[2];   // slots in use since the last flush
    int32_t prevElement[3];
    uint8_t prevSlot[3];
    uint8_t bucket[16][4];
    uint8_t bucketNext[16];
    uint32_t dummyTexel;    // source of a texture unit whose texture has no image
    // Span frame: 44-byte routine header, SpanParams, spill slots, span list at +1024.
    uint32_t frame[kFrameBytes / 4];
};

// A queue entry is four words: the flags above, the screen area, the three source slots (the
// primitive's vertices before clipping, which carry its attributes) and the three slots of the
// vertices drawn; slots are packed a byte each from bit 0.
enum : int { kEntryWordFlags = 0, kEntryWordArea = 1, kEntryWordSources = 2, kEntryWordSlots = 3, kEntryWords = 4 };
inline uint32_t entry_pack3(uint32_t a, uint32_t b, uint32_t c) { return a | b << 8 | c << 16; }
inline unsigned entry_byte(uint32_t word, int i) { return (word >> (8 * i)) & 255; }
inline void entry_sources(const uint32_t* e, uint8_t src[3]) {
    for (int i = 0; i < 3; i++) src[i] = (uint8_t)entry_byte(e[kEntryWordSources], i);
}
inline VertexRecord* entry_vertex(TriangleWorkspace* ws, const uint32_t* e, int i) {
    return &ws->vtx[entry_byte(e[kEntryWordSlots], i)];
}
inline void make_entry(uint32_t* e, uint32_t flags, int32_t area, uint32_t sources, int a, int b, int c) {
    e[kEntryWordFlags] = flags;
    e[kEntryWordArea] = (uint32_t)area;
    e[kEntryWordSources] = sources;
    e[kEntryWordSlots] = entry_pack3((uint32_t)a, (uint32_t)b, (uint32_t)c);
}

// The class of a drawing mode, which is also the number of vertices of one primitive: points,
// lines (lines, loops, strips), triangles (triangles, strips, fans).
enum : int { kPrimPoint = 1, kPrimLine = 2, kPrimTriangle = 3 };
inline int prim_class(uint32_t mode) { return mode == 0 ? kPrimPoint : mode <= 3 ? kPrimLine : kPrimTriangle; }

// The span frame inside the workspace: SpanParams after the routine's header, the span list
// at its fixed offset.
inline uint32_t* ws_params(TriangleWorkspace* ws) { return ws->frame + spancc::SPAN_FRAME_HEADER_SIZE / 4; }
inline uint32_t* ws_span_list(TriangleWorkspace* ws) { return ws->frame + spancc::SPAN_LIST_FRAME_OFFSET / 4; }

// The open workspace (flags bit 23): it ends at the working area's allocation offset.
TriangleWorkspace* raster_workspace(PipelineState* p);

// ---- vertex processing (vertex.cpp, clip.cpp) --------------------------------------------------
void draw_elements(PipelineState* p, uint32_t mode, int sizeCode, int32_t count, const void* indices);
void flush_queue(PipelineState* p);
void fetch_attribute(SoftVec4* dst, const void* ptr, int typeCode, int size);
void vertex_cache_reset(TriangleWorkspace* ws);
uint16_t clip_outcode(const BlockVec4& c);
void project_vertex(const PipelineState* p, VertexRecord* v);
int ws_take_slot(PipelineState* p, TriangleWorkspace* ws);

// Clips the primitive of slots src[0..2] against the planes in planes (outcode bits 0-5).
// Writes the polygon's slots to out and returns their number (0 when clipped away).
int clip_primitive(PipelineState* p, TriangleWorkspace* ws, const uint8_t src[3], int vertexCount,
                   uint32_t planes, uint8_t* out);

// Colour conversion of one colour array element to four Q8.24 values.
void color_to_c24(int32_t* out, const void* ptr, int typeCode, int size);

// ---- rasterisation (raster.cpp) ----------------------------------------------------------------
void raster_prepare(PipelineState* p);
void draw_triangle(PipelineState* p, const uint32_t* entry, int provoking, int shift);
void subdivide_triangle(PipelineState* p, const uint32_t* entry, int provoking, int depth);
void draw_point(PipelineState* p, const uint32_t* entry, int provoking);
void draw_line(PipelineState* p, const uint32_t* entry, int provoking);
void interpolate_vertex(PipelineState* p, VertexRecord* v, const uint8_t* src, bool back);
int32_t screen_area(const VertexRecord* a, const VertexRecord* b, const VertexRecord* c);

// The span routine source, shared by all contexts. By default the span compile driver
// (span_compile); tests and tools may install another one (for instance a reference model)
// that fills the same results: spanFunction and the interpolant mask, count and list. A null
// spanFunction skips the triangles. Passing null restores the compile driver.
typedef void (*SpanCompileFn)(PipelineState* p);
void raster_set_span_compiler(SpanCompileFn fn);

// ---- lighting (light_eval.cpp) -----------------------------------------------------------------
void lighting_prepare(PipelineState* p);
void light_vertex(PipelineState* p, VertexRecord* v);

}  // namespace gl3d
