// The pipeline record of a rendering context: everything the vertex pipeline, the
// rasteriser and the span compiler read. State calls write it and raise dirty flags.
#pragma once
#include <cstdint>
#include "gl3d/matrix.h"
#include "gl3d/softmath.h"

namespace gl3d {

// A set of polygon faces: the ones culling discards (the cull bits of the flags) and the ones
// lighting computes a colour for (PipelineState::faceMode).
enum : uint8_t { kFaceFront = 1, kFaceBack = 2, kFaceBoth = kFaceFront | kFaceBack };

// ---- flags bits -------------------------------------------------------------------------
enum : uint32_t {
    kFlagNothingDrawable = 1u << 1,
    kFlagDepthWrite = 1u << 2,
    kFlagCullSide = 1u << 3,       // derived: front-face bit XOR low cull bit
    kFlagFrontCCW = 1u << 4,
    kFlagCullShift = 5,            // bits 5-6: the culled faces (kFace*)
    kFlagCullMask = 3u << 5,
    kFlagFogShift = 7,             // bits 7-8: 0 linear, 1 exp, 2 exp2
    kFlagFogMask = 3u << 7,
    kFlagLogicOpShift = 9,         // bits 9-13
    kFlagLogicOpMask = 31u << 9,
    kFlagMatrixChanged = 1u << 14, // bits 14-17: model-view, projection, texture 0, texture 1
    kFlagNormalStale = 1u << 22,
    kFlagWorkspaceOpen = 1u << 23,
    kFlagPrimShift = 24,           // bits 24-25: 1 points, 2 lines, 3 triangles
    kFlagPrimMask = 3u << 24,
};
constexpr uint32_t kDefaultPipelineFlags =
    kFlagDepthWrite | kFlagCullSide | kFlagFrontCCW | ((uint32_t)kFaceBack << kFlagCullShift) | (1u << kFlagFogShift);

// ---- enable slots -----------------------------------------------------------------------
constexpr int kLightCount = 8;

enum : int {
    kSlotAlphaTest = 1,
    kSlotDepthTest = 2,
    kSlotStencilTest = 3,
    kSlotBlend = 4,
    kSlotLogicOp = 5,
    kSlotDither = 6,
    kSlotFog = 7,
    kSlotSmooth = 9,
    kSlotTexture0 = 10,  // derived: unit 0 active
    kSlotTexture1 = 11,  // derived: unit 1 active
    kSlotOffsetPoint = 12,
    kSlotOffsetLine = 13,
    kSlotOffsetFill = 14,
    kSlotScissor = 15,
    kSlotCullFace = 16,
    kSlotPerspectiveNicest = 17,
    kSlotVertexArray = 18,
    kSlotNormalArray = 19,
    kSlotColorArray = 20,
    kSlotIndexArray = 21,
    kSlotTexCoordArray0 = 22,
    kSlotTexCoordArray1 = 23,
    kSlotEdgeFlagArray = 24,
    kSlotLighting = 25,
    kSlotNormalize = 26,
    kSlotLocalViewer = 28,
    kSlotTwoSided = 29,
    kSlotColorMaterial = 30,
    kSlotLight0 = 31,  // 31..38, one per light
    kEnableSlotCount = 39,
    // The slots the span key is built from: changing one makes the key stale.
    kFirstKeySlot = kSlotAlphaTest,
    kLastKeySlot = kSlotOffsetFill,
};

// Vertex array slots.
enum : int {
    kArrayVertex = 0,
    kArrayNormal = 1,
    kArrayColor = 2,
    kArraySingleByte = 3,
    kArrayTexCoord0 = 4,
    kArrayTexCoord1 = 5,
    kArrayCount = 6,
};

// ---- texture objects ----------------------------------------------------------------------
// Texel layout: where each channel sits inside a texel (also the colour buffer format's
// first ten bytes).
struct TexelFormat {
    uint8_t shift[4];  // red, green, blue, alpha
    uint8_t bits[4];   // 0 = channel absent
    uint8_t channelMask;
    uint8_t bytesPerTexel;
    uint8_t zero0[2];
    uint8_t baseFormat;  // 0 alpha, 1 luminance, 2 luminance-alpha, 3 intensity, 4 RGB, 5 RGBA
    uint8_t zero1[3];
};
static_assert(sizeof(TexelFormat) == 16, "texel layout record is 16 bytes");

enum : uint8_t {
    kBaseAlpha = 0,
    kBaseLuminance = 1,
    kBaseLuminanceAlpha = 2,
    kBaseIntensity = 3,
    kBaseRGB = 4,
    kBaseRGBA = 5,
    kBaseInvalid = 6,
};

struct TextureLevel {
    void* texels;
    int16_t log2Width;
    int16_t log2Height;
};

enum : uint8_t {
    kTexChanged = 1,
    kTexComplete = 2,
    kTexChecked = 4,
    kTexSquare = 8,
};

struct TextureObject {
    uint32_t reserved;  // in a free name slot: index of the next free slot
    TextureLevel levels[9];
    TexelFormat format;
    uint8_t levelCount;
    uint8_t minFilter;  // 0 nearest, 1 linear, 2 nearest-mipmap-nearest, 3 linear-mipmap-nearest
    uint8_t magFilter;  // 0 nearest, 1 linear
    uint8_t status;     // kTex* bits
    uint8_t wrapS;      // 0 repeat, 1 clamp
    uint8_t wrapT;
    uint8_t target;     // 1 not yet bound, 0 2D
};

// One entry of the texture name table.
struct TextureSlot {
    uint32_t inUse;
    TextureObject object;
};

// ---- lighting -----------------------------------------------------------------------------
// Bits of LightRecord::flags and MaterialRecord::flags. A light contributes the terms that
// its flags and the material's both carry: every light has the emission bit and every
// material the spot and attenuation bits, so that the other side decides those.
enum : uint32_t {
    kTermChanged = 1u << 0,      // material: its derived colours need recomputing
    kTermEmission = 1u << 1,
    kTermAmbient = 1u << 2,
    kTermDiffuse = 1u << 3,
    kTermSpecular = 1u << 4,
    kTermSpot = 1u << 5,         // light: a spot cone (cutoff other than 180 degrees)
    kTermAttenuation = 1u << 6,  // light: positional with attenuation other than 1
    kTermColours = kTermAmbient | kTermDiffuse | kTermSpecular,
};

struct LightRecord {
    uint32_t flags;
    int32_t positionE;       // shared exponent of the position
    int32_t position[3];     // unit direction (Q2.29) when w is 0, else eye position mantissas
    int32_t positionWE;      // exponent of w
    int32_t positionW;       // mantissa of w; 0 means directional
    int32_t spotDirection[3];  // Q2.29
    int32_t ambient[4];      // Q8.24
    int32_t diffuse[4];
    int32_t specular[4];
    int32_t spotExponent;    // Q8.24
    SoftFloat spotCutoff;    // degrees
    SoftFloat attenuation[3];  // constant, linear, quadratic
    int32_t spotCosine;      // Q2.29
};

struct MaterialRecord {
    uint32_t flags;  // kTerm* bits
    int32_t ambient[4];
    int32_t diffuse[4];
    int32_t specular[4];
    int32_t emission[4];
    int32_t sceneColor[3];
    int32_t shininess;  // Q8.24
    uint8_t alphaByte;
};

// ---- other pipeline records -----------------------------------------------------------------
struct PixelRect {
    int32_t x0, x1, y0, y1;
};

struct ViewportTransform {
    int32_t centerX;  // 28.4, including +0.5 pixel
    int32_t centerY;
    int32_t depthCenter;
    int32_t scaleX;   // width * 64
    int32_t scaleY;   // -(height * 64)
    int32_t depthHalfRange;
};

struct VertexArray {
    int32_t stride;  // bytes
    uint8_t size;
    uint8_t type;    // GL type - 0x1400, 8 for anything else
    const void* pointer;
};

struct ColorBufferFormat {
    uint8_t shift[4];
    uint8_t bits[4];
    uint8_t channelMask;
    uint8_t bytesPerPixel;
};

struct TextureUnitState {
    TextureObject* texture;
    uint32_t envColor;  // packed, red in byte 0
    uint8_t envMode;    // 0 modulate, 1 decal, 2 blend, 3 replace, 4 add
};

struct RenderBuffer {
    void* base;      // first byte of row 0
    int32_t stride;  // bytes between rows
};

constexpr int kCodeCacheEntries = 16;
constexpr int kCodeCacheEntryBytes = 56;
constexpr int kCodeCacheRecordBytes = 64;
constexpr int kWorkAreaBytes = 81920;

struct PipelineState {
    uint32_t flags;
    uint8_t faceMode;
    uint8_t lightsDirty;
    uint8_t lightDirtyMask;
    uint8_t setupDirty;
    uint8_t keyDirty;
    uint8_t colorWriteMask;
    uint8_t alphaRef;
    uint8_t stencilRef;
    uint8_t stencilValueMask;
    uint8_t stencilWriteMask;
    uint8_t alphaFunc;
    uint8_t depthFunc;
    uint8_t stencilFunc;
    uint8_t stencilFail;
    uint8_t stencilDepthFail;
    uint8_t stencilDepthPass;
    uint8_t blendSrc;
    uint8_t blendDst;
    uint8_t enable[kEnableSlotCount];
    int32_t pointSize;  // 16.16
    int32_t lineWidth;  // 16.16
    int32_t polygonOffsetFactor;
    int32_t polygonOffsetUnits;
    PixelRect viewport;
    ViewportTransform viewportXform;
    PixelRect scissor;
    PixelRect clearRect;
    PixelRect clipRect;
    VertexArray arrays[kArrayCount];
    ColorBufferFormat colorFormat;
    uint8_t depthBytes;
    uint8_t stencilBytes;
    TextureUnitState units[2];
    SoftFloat fogStart;
    SoftFloat fogEnd;
    SoftFloat fogDensity;
    SoftFloat fogScale;
    uint32_t fogColor;
    MaterialRecord material[2];  // front, back
    LightRecord light[kLightCount];
    int32_t globalAmbient[4];    // Q8.24
    int32_t currentNormal[3];    // Q2.29
    int32_t targetWidth;
    int32_t targetHeight;
    uint32_t clearDepth;
    uint32_t clearColor;
    uint32_t clearStencil;
    RenderBuffer colorBuffer;
    RenderBuffer depthBuffer;
    RenderBuffer stencilBuffer;

    // Lighting bookkeeping.
    uint8_t enabledLights[kLightCount];
    int32_t enabledLightCount;
    int32_t* colorMaterialTargets[4];  // material colours that the vertex colour overwrites
    int32_t colorMaterialCount;
    uint8_t colorMaterialFaces;

    // Current vertex attributes (no operation sets them).
    uint32_t currentColor;       // packed
    int32_t currentColorQ[4];    // Q8.24

    // Depth range in fixed point with 30 fraction bits.
    int32_t depthNear;
    int32_t depthFar;

    // Pipeline copies of the four matrices and their prepared forms.
    SoftMatrix modelView;
    SoftMatrix projection;
    SoftMatrix textureMatrix[2];
    PreparedMatrix mvpRows;
    PreparedMatrix modelViewRows;
    TextureMatrixFixed textureFixed[2];
    NormalMatrix normalMatrix;

    // Span compiler results.
    uint32_t spanFogColor;
    alignas(8) uint8_t codeCache[kCodeCacheRecordBytes];  // the span compiler's cache record
    void* codeCacheEntries;      // lookup table of kCodeCacheEntries entries, after this record
    void (*spanFunction)(void* frame);
    uint32_t activeSlotMask;
    int32_t activeSlotCount;
    uint8_t activeSlots[10];

    // Working area shared by the triangle workspace and the span compiler's scratch memory.
    uint8_t* workBase;
    int32_t workSize;
    int32_t workOffset;
};

}  // namespace gl3d
