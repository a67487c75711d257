// The rendering context record and the library's internal helpers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "gl3d/gl3d.h"
#include "gl3d/pipeline_state.h"
#include "gl3d/stats.h"

namespace gl3d {

// Head of a matrix stack; capacity SoftMatrix entries follow it.
struct MatrixStackHead {
    uint8_t top;
    uint8_t capacity;
    uint8_t dirty;
    uint8_t pad;
};
inline SoftMatrix* stack_entries(MatrixStackHead* h) { return reinterpret_cast<SoftMatrix*>(h + 1); }
inline SoftMatrix* stack_top(MatrixStackHead* h) { return stack_entries(h) + h->top; }

enum : int32_t {
    kErrNone = 0,
    kErrInvalidEnum = 1,
    kErrInvalidValue = 2,
    kErrInvalidOperation = 3,
    kErrOutOfMemory = 6,
};

constexpr int kStackModelView = 0;
constexpr int kStackProjection = 1;
constexpr int kStackTexture0 = 2;
constexpr int kStackTexture1 = 3;
constexpr int kInitialNameSlots = 4;
constexpr int32_t kDefaultCodeSize = 6144;

}  // namespace gl3d

// The record behind the public handle; its parts are the library's own types.
struct RenderContext {
    gl3d::MatrixStackHead* stacks[4];  // model-view, projection, texture unit 0, texture unit 1
    gl3d::TextureSlot* defaultSlot;    // the default texture (name 0 when binding)
    gl3d::TextureSlot* names;
    int16_t nameCount;
    int16_t nameCapacity;
    int16_t freeHead;
    int16_t namesInBlock;
    uint8_t* blockBase;
    int32_t blockSize;
    int32_t blockCursor;
    void* (*alloc)(size_t);
    void (*free)(void*);
    void* (*codeAlloc)(size_t);
    void (*codeFree)(void*, size_t);
    uint32_t codeSize;
    gl3d::PipelineState* pipeline;
    int32_t error;
    uint32_t targetSet;
    int32_t targetWidth;
    int32_t targetHeight;
    void* block;
    void* codeBlock;
    uint8_t matrixMode;
    uint8_t activeTexture;
    uint8_t clientActiveTexture;
    gl3d::TextureSlot* boundTexture[2];
    uint8_t texture2DEnabled[2];
};

namespace gl3d {

// Bytes of one element of a vertex array, by VertexArray::type (GL type - 0x1400).
inline constexpr uint8_t kTypeBytes[9] = {1, 1, 2, 2, 4, 4, 4, 1, 1};

inline void rc_error(RenderContext* ctx, int32_t code) { ctx->error = code; }

// Pipeline helpers shared by the state, texture and matrix units.
void rc_set_slot(PipelineState* p, int slot, uint8_t value);
void rc_refresh_unit(RenderContext* ctx, int unit);
void rc_update_rects(PipelineState* p);
// The viewport transform from the viewport and depth range; updates the rectangles too.
void rc_update_viewport(PipelineState* p);

// Code memory (code_memory.cpp): the default allocator of executable memory, whole pages of
// their own, and the hand-over of a code block to the pipeline's code cache.
void* rc_code_alloc(size_t size);
void rc_code_free(void* p, size_t size);
bool rc_install_code_cache(PipelineState* p, void* codeBlock, uint32_t codeSize, bool ownPages);

// Texture units (texture.cpp).
void tex_reset_object(TextureObject* obj);
void tex_free_levels(RenderContext* ctx, TextureObject* obj);
void tex_validate(PipelineState* p, TextureObject* obj);

// Lighting records (lighting.cpp).
void lighting_set_defaults(PipelineState* p);
void light_set_color(PipelineState* p, int light, int which, const BlockVec4& c);  // 0 ambient, 1 diffuse, 2 specular
void light_set_position(PipelineState* p, int light, const BlockVec4& pos);
void light_set_spot_direction(PipelineState* p, int light, const BlockVec4& dir);
void light_set_spot_cutoff(PipelineState* p, int light, SoftFloat degrees);
void light_set_spot_exponent(PipelineState* p, int light, SoftFloat exponent);
void light_set_attenuation(PipelineState* p, int light, int term, SoftFloat value);
void material_set_color(PipelineState* p, int face, int which, const BlockVec4& c);  // 0 ambient, 1 diffuse, 2 specular, 3 emission
void material_set_shininess(PipelineState* p, int face, SoftFloat value);
void lighting_set_global_ambient(PipelineState* p, const BlockVec4& c);
void material_update(PipelineState* p, MaterialRecord* m);
void light_update_flags(LightRecord* l);

}  // namespace gl3d
