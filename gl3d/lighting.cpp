// Light and material records: the internal setters that context creation uses for the
// lighting defaults, and the summary flags the lighting loop reads.
#include <cstring>

#include "gl3d/context.h"

namespace gl3d {

namespace {

// A SoftFloat is m / 2^29 * 2^(e - 127): 599690565 / 2^29 is 1.11701, and times 2^-6 that is
// 0.0174533.
constexpr SoftFloat kDegToRad = {121, 599690565};  // pi / 180

// Negating as unsigned keeps INT32_MIN defined and yields 2^31.
inline uint32_t uabs32(int32_t v) { return v < 0 ? 0u - (uint32_t)v : (uint32_t)v; }

bool any_rgb(const int32_t* c) { return c[0] != 0 || c[1] != 0 || c[2] != 0; }

void mark_light(PipelineState* p, int light) { p->lightDirtyMask |= (uint8_t)(1u << light); }

BlockVec4 block_from_floats(float a, float b, float c, float d) {
    float v[4] = {a, b, c, d};
    uint32_t bits[4];
    std::memcpy(bits, v, sizeof(bits));
    return bv_from_ieee(bits, 4, 4);
}

}  // namespace

// Rebuilds the flags from scratch, so it must follow any change to the fields it reads; the
// setters arrange that through mark_light.
void light_update_flags(LightRecord* l) {
    uint32_t f = kTermEmission;
    if (any_rgb(l->ambient)) f |= kTermAmbient;
    if (any_rgb(l->diffuse)) f |= kTermDiffuse;
    if (any_rgb(l->specular)) f |= kTermSpecular;
    // Exactly 180 degrees means no cone at all, which is why the cutoff is kept in degrees beside
    // its cosine.
    if (!sf_equal(l->spotCutoff, sf_from_int(180))) f |= kTermSpot;
    bool trivial = (l->attenuation[0].m == 0 || sf_equal(l->attenuation[0], kSfOne)) &&
                   l->attenuation[1].m == 0 && l->attenuation[2].m == 0;
    // A directional light has no distance to attenuate by. All-zero coefficients also count as
    // trivial, which keeps light_vertex from taking the reciprocal of zero.
    if (l->positionW != 0 && !trivial) f |= kTermAttenuation;
    l->flags = f;
}

void material_update(PipelineState* p, MaterialRecord* m) {
    uint32_t f = kTermSpot | kTermAttenuation;
    if (any_rgb(m->emission)) f |= kTermEmission;
    if (any_rgb(m->ambient)) f |= kTermAmbient;
    if (any_rgb(m->diffuse)) f |= kTermDiffuse;
    if (any_rgb(m->specular)) f |= kTermSpecular;
    m->flags = f;
    int32_t a = m->diffuse[3];
    // Q8.24 to a byte by dropping 16 bits, so 0.5 (0x800000) becomes 128. Values of 1.0 and above
    // are clamped first, since 1.0 itself would shift to 256.
    m->alphaByte = (uint8_t)(a < 0 ? 0 : (a >= kC24One ? 255 : (uint32_t)a >> 16));
    int32_t prod[3];
    c24_mul3(prod, m->ambient, p->globalAmbient);
    c24_add3_sat(m->sceneColor, m->emission, prod);
}

void light_set_color(PipelineState* p, int light, int which, const BlockVec4& c) {
    LightRecord& l = p->light[light];
    int32_t* dst = which == 0 ? l.ambient : which == 1 ? l.diffuse : l.specular;
    bv_to_fixed(c, 24, 4, dst);
    mark_light(p, light);
}

// No matrix is applied: pos has to be in eye space already, as light_vertex subtracts the
// eye-space vertex from it.
void light_set_position(PipelineState* p, int light, const BlockVec4& pos) {
    LightRecord& l = p->light[light];
    uint32_t orv = uabs32(pos.m[0]) | uabs32(pos.m[1]) | uabs32(pos.m[2]);
    if (orv == 0) {
        l.positionE = 0;
        l.position[0] = l.position[1] = l.position[2] = 0;
    } else {
        // With exponent 129 and a largest mantissa of 2^27, clz32 gives 4 and k is 2, so the
        // mantissa becomes 2^29 and the exponent 127: the same 1.0 with full precision.
        int k = clz32(orv) - 2;  // bring the largest magnitude to bit 29
        int32_t e = pos.e - k;
        for (int i = 0; i < 3; i++)
            l.position[i] = k >= 0 ? (int32_t)((uint32_t)pos.m[i] << k) : (pos.m[i] >> -k);
        l.positionE = e;
        // An exponent of zero or below is out of range, so the position is flushed to zero.
        if (e <= 0) {
            l.positionE = 0;
            l.position[0] = l.position[1] = l.position[2] = 0;
        }
    }
    // w gets its own exponent, because x, y and z have just been rescaled without it.
    SoftFloat w = sf_normalize(pos.e, pos.m[3]);
    l.positionWE = w.e;
    l.positionW = w.m;
    if (l.positionW == 0) v3_normalize(l.position, l.position);
    mark_light(p, light);
}

// Stored without normalizing; light_vertex uses the dot product with it as a cosine, so dir must
// have unit length.
void light_set_spot_direction(PipelineState* p, int light, const BlockVec4& dir) {
    bv_to_fixed(dir, 29, 3, p->light[light].spotDirection);
    mark_light(p, light);
}

void light_set_spot_cutoff(PipelineState* p, int light, SoftFloat degrees) {
    LightRecord& l = p->light[light];
    l.spotCutoff = degrees;
    // The angle is converted to Q3.29 radians, which hold values below 4, so 180 degrees (3.1416)
    // still fits.
    l.spotCosine = q_cos(sf_to_fixed(sf_mul(degrees, kDegToRad), 29));
    mark_light(p, light);
}

void light_set_spot_exponent(PipelineState* p, int light, SoftFloat exponent) {
    p->light[light].spotExponent = sf_to_fixed(exponent, 24);
    mark_light(p, light);
}

// term is the power of the distance: 0 constant, 1 linear, 2 quadratic.
void light_set_attenuation(PipelineState* p, int light, int term, SoftFloat value) {
    p->light[light].attenuation[term] = value;
    mark_light(p, light);
}

// Only marks the record; flags, alphaByte and sceneColor stay old until lighting_prepare runs
// material_update. A which above 2 selects emission.
void material_set_color(PipelineState* p, int face, int which, const BlockVec4& c) {
    MaterialRecord& m = p->material[face];
    int32_t* dst = which == 0 ? m.ambient : which == 1 ? m.diffuse : which == 2 ? m.specular : m.emission;
    bv_to_fixed(c, 24, 4, dst);
    m.flags |= kTermChanged;
}

void material_set_shininess(PipelineState* p, int face, SoftFloat value) {
    p->material[face].shininess = sf_to_fixed(value, 24);
    p->material[face].flags |= kTermChanged;
}

void lighting_set_global_ambient(PipelineState* p, const BlockVec4& c) {
    bv_to_fixed(c, 24, 4, p->globalAmbient);
    // sceneColor contains the global ambient product, and an unchanged material would not be
    // refreshed at the next draw, so both faces are recomputed here.
    for (int f = 0; f < 2; f++) {
        MaterialRecord& m = p->material[f];
        int32_t prod[3];
        c24_mul3(prod, m.ambient, p->globalAmbient);
        c24_add3_sat(m.sceneColor, m.emission, prod);
    }
}

void lighting_set_defaults(PipelineState* p) {
    p->currentNormal[0] = 0;
    p->currentNormal[1] = 0;
    p->currentNormal[2] = kQOne;
    const BlockVec4 ambient = block_from_floats(0.2f, 0.2f, 0.2f, 1.0f);
    const BlockVec4 diffuse = block_from_floats(0.8f, 0.8f, 0.8f, 1.0f);
    const BlockVec4 black = block_from_floats(0.0f, 0.0f, 0.0f, 1.0f);
    const BlockVec4 white = block_from_floats(1.0f, 1.0f, 1.0f, 1.0f);
    for (int f = 0; f < 2; f++) {
        material_set_color(p, f, 0, ambient);
        material_set_color(p, f, 1, diffuse);
        material_set_color(p, f, 2, black);
        material_set_color(p, f, 3, black);
        material_set_shininess(p, f, kSfZero);
    }
    lighting_set_global_ambient(p, ambient);
    for (int i = 0; i < kLightCount; i++) {
        for (int c = 0; c < 3; c++) light_set_color(p, i, c, black);
        // w = 0 makes this a directional light shining from +z.
        light_set_position(p, i, block_from_floats(0.0f, 0.0f, 1.0f, 0.0f));
        light_set_spot_direction(p, i, block_from_floats(0.0f, 0.0f, -1.0f, 0.0f));
        light_set_spot_cutoff(p, i, sf_from_int(180));
        light_set_attenuation(p, i, 0, kSfOne);
        light_set_attenuation(p, i, 1, kSfZero);
        light_set_attenuation(p, i, 2, kSfZero);
    }
    // Light 0 alone gets white diffuse and specular; this must follow the loop, which sets its
    // colours to black.
    light_set_color(p, 0, 1, white);
    light_set_color(p, 0, 2, white);
    // The colour-material list: diffuse and specular of both faces.
    p->colorMaterialTargets[0] = p->material[0].diffuse;
    // These pointers lead into this same PipelineState, so a bytewise copy of it would still write
    // to the original's materials.
    p->colorMaterialTargets[1] = p->material[0].specular;
    p->colorMaterialTargets[2] = p->material[1].diffuse;
    p->colorMaterialTargets[3] = p->material[1].specular;
    p->colorMaterialCount = 4;
    p->colorMaterialFaces = 3;
}

}  // namespace gl3d
