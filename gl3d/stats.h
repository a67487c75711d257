// Write-only event counters of the 3D library, shared by all contexts.
#pragma once
#include <cstdint>

namespace gl3d {

constexpr int kRcCounterCount = 42;
extern int32_t rcCounters[kRcCounterCount];

// Counter ids.
enum : int {
    kStatDrawCalls = 0,
    kStatMatrixOps = 1,               // operations on a matrix stack
    kStatMatrixPrepares = 2,          // matrices prepared at draw time
    kStatPrimitives = 3,              // primitives assembled
    kStatDegenerate = 4,              // dropped for a repeated index
    kStatOutsidePlane = 5,            // every vertex outside one clip plane
    kStatCulledBeforeClip = 6,        // triangles culled in clip space
    kStatClipped = 7,                 // primitives clipped (also counted in kStatClippedAlso)
    kStatClippedAway = 8,             // clipped away entirely
    kStatOutsideClipRect = 9,         // rejected by the clip rectangle
    kStatCulledAfterProjection = 10,  // triangles culled by their screen area's sign
    kStatZeroArea = 11,               // triangles of zero screen area
    kStatSpanTriangles = 14,          // triangles handed to a span routine
    kStatVerticesTransformed = 15,
    kStatFogTexVertices = 17,         // vertices through the fog and texture-coordinate stage
    kStatColorVertices = 18,          // vertices through the colour stage
    kStatClippedAlso = 19,
    kStatClipExtraVertices = 22,      // sum of (clipped polygon vertices - 2)
    kStatSubdividedFinished = 31,     // triangles finished by the perspective subdivider
    kStatSubdividedTop = 32,          // top-level triangles subdivided
    kStatSubdivideRejected = 33,      // pieces outside the clip rectangle
    kStatFinishedSplit = 34,          // finished pieces with split edges
    kStatLightUpdates = 35,
    kStatMaterialUpdates = 36,
    kStatNormalMatrixUpdates = 37,
    kStatKeyBuilds = 38,              // span keys built
    kStatCompiles = 39,               // span routines compiled
    kStatCacheEvictions = 40,         // counted by the code cache through its hook
    kStatCacheCompactions = 41,
};

// Adds amount to counter id (ids outside the table are ignored). Inline: the vertex and
// triangle paths count several events each.
inline void rcCount(int id, int32_t amount) {
    if (id >= 0 && id < kRcCounterCount)
        rcCounters[id] = (int32_t)((uint32_t)rcCounters[id] + (uint32_t)amount);
}

}  // namespace gl3d
