// Lighting evaluation of the colour stage: the per-draw refresh of the enabled-light list
// and the summary flags, and the fixed-function lighting model for one vertex with both
// faces, attenuation, spot cones, specular highlights and colour tracking.
#include <cstdint>
#include <cstring>

#include "gl3d/context.h"
#include "gl3d/matrix.h"
#include "gl3d/raster.h"

namespace gl3d {

namespace {


// Drops the 29 fraction bits that a Q3.29 factor adds, leaving the other operand's scale: 0x10000
// times 2^28 (0.5) gives 0x8000. It saturates, so an oversized product keeps its sign instead of
// wrapping.
inline int32_t sat_shift29(int64_t v) {
    v >>= 29;
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

// Common-scale mantissas of three SoftFloats (for v3_normalize, which takes any scale).
void align3(int32_t* out, const SoftFloat* v) {
    // Zero components are left out of the search, so their exponent cannot push bits out of the
    // others.
    int e = 0;
    for (int i = 0; i < 3; i++)
        if (v[i].m != 0 && v[i].e > e) e = v[i].e;
    for (int i = 0; i < 3; i++) {
        // With exponents 127 and 125 the second mantissa moves right by 2. A 32-bit shift above 31
        // is undefined, so such a component becomes its sign fill, 0 or -1.
        int sh = e - v[i].e;
        out[i] = v[i].m == 0 ? 0 : sh > 31 ? (v[i].m >> 31) : (v[i].m >> sh);
    }
}

// Only the direction of the result counts: the common exponent is dropped, and light_vertex
// normalizes after the matrix. A disabled array or a null pointer selects the current normal.
void vertex_normal(PipelineState* p, VertexRecord* v) {
    const VertexArray& a = p->arrays[kArrayNormal];
    if (p->enable[kSlotNormalArray] && a.pointer) {
        const uint8_t* ptr = static_cast<const uint8_t*>(a.pointer) + (uint32_t)a.stride * (uint32_t)v->element;
        if (a.type == 6) {
            // The three components share the largest one's exponent (not that of an implied
            // w of 1.0, which would flush the components of a short normal to zero).
            SoftFloat c[3];
            for (int i = 0; i < 3; i++) {
                uint32_t bits;
                // Copied bytewise because the caller's pointer and stride need not leave the
                // components aligned.
                std::memcpy(&bits, ptr + 4 * i, 4);
                c[i] = sf_from_ieee(bits);
            }
            align3(v->normal, c);
        } else {
            int32_t iv[3];
            for (int i = 0; i < 3; i++) {
                if (a.type == 0) {
                    iv[i] = reinterpret_cast<const int8_t*>(ptr)[i];
                } else if (a.type == 2) {
                    int16_t s;
                    std::memcpy(&s, ptr + 2 * i, 2);
                    iv[i] = s;
                } else {
                    std::memcpy(&iv[i], ptr + 4 * i, 4);
                }
            }
            // Aligns the integers to one scale; b.e is discarded since the length has no meaning
            // here.
            BlockVec4 b = bv_from_int(iv, 3, 3);
            for (int i = 0; i < 3; i++) v->normal[i] = b.m[i];
        }
    } else {
        for (int i = 0; i < 3; i++) v->normal[i] = p->currentNormal[i];
    }
}

// Vertex colour as four Q8.24 values, for colour tracking.
void vertex_color_c24(PipelineState* p, const VertexRecord* v, int32_t* out) {
    const VertexArray& a = p->arrays[kArrayColor];
    if (p->enable[kSlotColorArray] && a.pointer) {
        const uint8_t* ptr = static_cast<const uint8_t*>(a.pointer) + (uint32_t)a.stride * (uint32_t)v->element;
        color_to_c24(out, ptr, a.type, a.size);
    } else {
        for (int i = 0; i < 4; i++) out[i] = p->currentColorQ[i];
    }
}

}  // namespace

// Has to run after state changes and before light_vertex, which reads the light list, the flags
// and sceneColor without checking whether they are current.
void lighting_prepare(PipelineState* p) {
    if (p->lightsDirty) {
        int n = 0;
        for (int i = 0; i < kLightCount; i++)
            if (p->enable[kSlotLight0 + i]) p->enabledLights[n++] = (uint8_t)i;
        p->enabledLightCount = n;
        p->lightsDirty = 0;
    }
    if (p->lightDirtyMask) {
        // Disabled lights are refreshed too, because the whole mask is cleared below; enabling one
        // later then only rebuilds the list.
        for (int i = 0; i < kLightCount; i++) {
            if (!(p->lightDirtyMask & (1u << i))) continue;
            light_update_flags(&p->light[i]);
            rcCount(kStatLightUpdates, 1);
        }
        p->lightDirtyMask = 0;
    }
    for (int f = 0; f < 2; f++) {
        MaterialRecord& m = p->material[f];
        // material_update rewrites the flags without kTermChanged, so the refresh also clears the
        // request.
        if (!(m.flags & kTermChanged)) continue;
        material_update(p, &m);
        rcCount(kStatMaterialUpdates, 1);
    }
}

void light_vertex(PipelineState* p, VertexRecord* v) {
    // Tracking overwrites the material records themselves, so they keep the last vertex's colour
    // afterwards. The update must precede the light loop, as the new colours can change the flags
    // behind mask and also sceneColor.
    if (p->enable[kSlotColorMaterial]) {
        int32_t c[4];
        vertex_color_c24(p, v, c);
        for (int i = 0; i < p->colorMaterialCount; i++) std::memcpy(p->colorMaterialTargets[i], c, sizeof(c));
        for (int f = 0; f < 2; f++) material_update(p, &p->material[f]);
    }
    vertex_normal(p, v);
    // Computed by the first lit vertex after a modelview change, so draws without lighting do not
    // pay for it.
    if (p->flags & kFlagNormalStale) {
        mat_normal_matrix(&p->normalMatrix, &p->modelView);
        rcCount(kStatNormalMatrixUpdates, 1);
        p->flags &= ~kFlagNormalStale;
    }
    int32_t tn[3], n[3] = {0, 0, kQOne};
    mat_transform_normal(tn, &p->normalMatrix, v->normal);
    v3_normalize(n, tn);

    // Light colours are summed before the material is applied, so each face needs one
    // multiplication per term rather than one per light.
    int64_t acc[2][3][3];  // face, term (ambient, diffuse, specular), channel
    std::memset(acc, 0, sizeof(acc));
    bool haveEye = false;
    BlockVec4 eye{};
    // Transforms the vertex on first use and at most once; directional lights without a local
    // viewer do not need it.
    auto eye_position = [&]() -> const BlockVec4& {
        if (!haveEye) {
            mat_apply_rows(&eye, &p->modelViewRows, v->object);
            haveEye = true;
        }
        return eye;
    };
    uint32_t faceMode = p->faceMode;
    for (int li = 0; li < p->enabledLightCount; li++) {
        const LightRecord& l = p->light[p->enabledLights[li]];
        // A term survives only if both light and material have it. Lights always set the emission
        // bit and materials always set spot and attenuation, so those bits are decided by the
        // other side alone.
        uint32_t mask[2] = {(faceMode & kFaceFront) ? (l.flags & p->material[0].flags) : 0u,
                            (faceMode & kFaceBack) ? (l.flags & p->material[1].flags) : 0u};
        if (!((mask[0] | mask[1]) & kTermColours)) continue;
        // The light's overall strength in Q16, starting at 1.0.
        uint32_t att = 0x10000;
        int32_t L[3];
        if (l.positionW != 0) {
            const BlockVec4& E = eye_position();
            SoftFloat invW = sf_recip(SoftFloat{l.positionWE, l.positionW});
            SoftFloat d3[3];
            for (int i = 0; i < 3; i++) {
                // Position and vertex are both divided by their w before subtracting, so d3 is a
                // true eye-space offset towards the light.
                SoftFloat lp = sf_mul(sf_normalize(l.positionE, l.position[i]), invW);
                SoftFloat ep = E.m[3] == 0 ? bv_component(E, i)
                                           : sf_mul(bv_component(E, i), sf_recip(bv_component(E, 3)));
                d3[i] = sf_sub(lp, ep);
            }
            int32_t common[3];
            align3(common, d3);
            L[0] = L[1] = 0;
            L[2] = kQOne;
            v3_normalize(L, common);
            if ((mask[0] | mask[1]) & kTermAttenuation) {
                SoftFloat dist = kSfZero;
                // The offset dotted with its own unit vector is its length, which saves a square
                // root: (3, 4, 0) with (0.6, 0.8, 0) gives 1.8 + 3.2 = 5.
                for (int i = 0; i < 3; i++) dist = sf_add(dist, sf_mul(d3[i], q_to_sf(L[i])));
                SoftFloat den = sf_add(sf_mul(sf_add(sf_mul(l.attenuation[2], dist), l.attenuation[1]), dist),
                                       l.attenuation[0]);
                // With constant 1, linear 0.5 and distance 2 the denominator is 2 and a is 0x8000.
                // A factor that falls to zero in Q16 drops the light, its ambient term included.
                int32_t a = sf_to_fixed(sf_recip(den), 16);
                if (a <= 0) continue;
                att = (uint32_t)a;
            }
        } else {
            // Already unit length: light_set_position normalizes it when w is zero.
            for (int i = 0; i < 3; i++) L[i] = l.position[i];
        }
        if ((mask[0] | mask[1]) & kTermSpot) {
            // L points to the light and the spot direction away from it, hence the minus sign.
            // With a cutoff of 60 degrees the limit is 0.5: 45 degrees off axis (0.707) is lit,
            // while a vertex exactly on the edge is not.
            int32_t c = -v3_dot(L, l.spotDirection);
            if (l.spotCosine >= c) continue;
            if (l.spotExponent != kC24One) c = q_pow(c, l.spotExponent);
            int64_t a = sat_shift29((int64_t)att * c);
            if (a <= 0) continue;
            att = (uint32_t)a;
        }
        for (int f = 0; f < 2; f++)
            if (mask[f] & kTermAmbient) c24_accumulate3(acc[f][0], l.ambient, att);
        // The sign picks the one face this light reaches with diffuse and specular; the back face
        // uses the magnitude, as if its normal were reversed. Ambient went to both faces above.
        int32_t fd = v3_dot(n, L);
        int face = fd >= 0 ? 0 : 1;
        uint32_t fm = mask[face];
        int32_t af = fd < 0 ? -fd : fd;
        if (fm & kTermDiffuse) {
            int32_t k = sat_shift29((int64_t)af * att);
            if (k > 0) c24_accumulate3(acc[face][1], l.diffuse, (uint32_t)k);
        }
        if (fm & kTermSpecular) {
            int32_t ev[3] = {0, 0, kQOne};
            // Without a local viewer the eye direction is the constant +z axis, which avoids the
            // transform.
            if (p->enable[kSlotLocalViewer]) {
                const BlockVec4& E = eye_position();
                int32_t neg[3] = {-E.m[0], -E.m[1], -E.m[2]};
                v3_normalize(ev, neg);
            }
            int32_t h[3] = {0, 0, kQOne};
            v3_add_normalize(h, L, ev);
            int32_t s = v3_dot(n, h);
            // The highlight needs the half vector on the same side of the surface as the light.
            if ((s >= 0) == (fd >= 0)) {
                const MaterialRecord& m = p->material[face];
                int32_t factor;
                // Any power of zero exponent is 1, so the highlight is just the attenuated light.
                if (m.shininess == 0) {
                    factor = (int32_t)att;
                } else {
                    int32_t as = s < 0 ? -s : s;
                    if (m.shininess != kC24One) as = q_pow(as, m.shininess);
                    factor = sat_shift29((int64_t)as * att);
                }
                if (factor > 0) c24_accumulate3(acc[face][2], l.specular, (uint32_t)factor);
            }
        }
    }
    uint32_t color[2];
    for (int f = 0; f < 2; f++) {
        const MaterialRecord& m = p->material[f];
        int32_t A[4], D[4], S[4], t[4];
        c24_from_accumulators(t, acc[f][0]);
        c24_mul3(A, t, m.ambient);
        c24_from_accumulators(t, acc[f][1]);
        c24_mul3(D, t, m.diffuse);
        c24_from_accumulators(t, acc[f][2]);
        c24_mul3(S, t, m.specular);
        int32_t ad[3], c[4];
        c24_add3_sat(ad, A, D);
        c24_add3_sat(c, m.sceneColor, ad);
        c24_add3_sat(c, c, S);
        // Alpha does not take part in lighting: it comes from the material's diffuse alpha and
        // goes into bits 24 to 31.
        c[3] = 0;
        color[f] = (c24_pack(c) & 0x00FFFFFFu) | (uint32_t)m.alphaByte << 24;
    }
    if (faceMode & kFaceFront) v->colorFront = color[0];
    if (faceMode & kFaceBack) v->colorBack = color[1];
    if (faceMode != kFaceBoth) v->colorBack = v->colorFront;
}

}  // namespace gl3d
