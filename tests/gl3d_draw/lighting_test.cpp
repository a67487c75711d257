// Lighting of the colour stage: the values the fixed-function model gives with the default
// lights and materials, one-sided lighting, spot cones, attenuation and colour tracking.
#include <cstring>

#include "tests/gl3d_draw/draw_fixture.h"

namespace gl3d {

namespace {

BlockVec4 block(float x, float y, float z, float w) {
    const float f[4] = {x, y, z, w};
    uint32_t bits[4];
    std::memcpy(bits, f, sizeof(bits));
    return bv_from_ieee(bits, 4, 4);
}

class LightingTest : public DrawTest {
protected:
    void SetUp() override {
        DrawTest::SetUp();
        glEnableClientState(ctx, GL_VERTEX_ARRAY);
        glEnable(ctx, GL_LIGHTING);
    }
    // Lit colour of one vertex at the origin (normal (0, 0, 1)).
    uint32_t lit() {
        const float v[3] = {0, 0, 0};
        glVertexPointer(ctx, 3, GL_FLOAT, 0, v);
        const uint8_t idx = 0;
        glDrawElements(ctx, GL_POINTS, 1, GL_UNSIGNED_BYTE, &idx);
        EXPECT_EQ(glGetError(ctx), 0u);
        TriangleWorkspace* ws = raster_workspace(p);
        for (int s = 0; s < kCacheSlots; s++)
            if (ws->vtx[s].element == 0) return ws->vtx[s].colorFront;
        ADD_FAILURE() << "vertex not found";
        return 0;
    }
};

TEST_F(LightingTest, SceneColourWithoutLights) { EXPECT_EQ(lit(), 0xFF0A0A0Au); }

TEST_F(LightingTest, DefaultLightZeroFacingTheNormal) {
    glEnable(ctx, GL_LIGHT0);
    EXPECT_EQ(lit(), 0xFFD7D7D7u);  // 0.04 + 0.8 = 0.84 -> 215
}

TEST_F(LightingTest, LightsThatContributeNothing) {
    struct Case {
        const char* name;
        void (*setup)(PipelineState* p);
    } cases[] = {
        {"light behind the surface, one-sided",
         [](PipelineState* p) { light_set_position(p, 0, block(0, 0, -1, 0)); }},
        {"spot cone excludes the vertex",
         [](PipelineState* p) {
             light_set_spot_direction(p, 0, block(0, 0, 1, 0));
             light_set_spot_cutoff(p, 0, sf_from_int(30));
             light_set_color(p, 0, 0, block(1, 1, 1, 1));  // not even the ambient term
         }},
        {"attenuation rounds to zero",
         [](PipelineState* p) {
             light_set_position(p, 0, block(0, 0, 10, 1));
             light_set_attenuation(p, 0, 2, sf_from_int(1 << 20));
             light_set_color(p, 0, 0, block(1, 1, 1, 1));
         }},
    };
    glEnable(ctx, GL_LIGHT0);
    for (const Case& c : cases) {
        lighting_set_defaults(p);
        p->lightDirtyMask = 255;
        c.setup(p);
        EXPECT_EQ(lit(), 0xFF0A0A0Au) << c.name;
    }
}

TEST_F(LightingTest, PositionalLightWithAttenuationAndSpot) {
    glEnable(ctx, GL_LIGHT0);
    // Light at distance 2 straight above, attenuation 1 / (1 + 0.5 d) = 0.5: diffuse 0.4.
    light_set_position(p, 0, block(0, 0, 2, 1));
    light_set_attenuation(p, 0, 1, sf_from_float(0.5f));
    uint32_t c = lit();
    EXPECT_NEAR((int)(c & 255), (int)((0.04 + 0.4) * 255), 1);
    // A spot pointing down at the vertex with a wide cone lights it fully again (exponent 0).
    light_set_spot_direction(p, 0, block(0, 0, -1, 0));
    light_set_spot_cutoff(p, 0, sf_from_int(45));
    EXPECT_NEAR((int)(lit() & 255), (int)((0.04 + 0.4) * 255), 1);
}

TEST_F(LightingTest, SpecularWithShininess) {
    glEnable(ctx, GL_LIGHT0);
    BlockVec4 white = block(1, 1, 1, 1);
    material_set_color(p, 0, 2, white);
    // Directional light along +z, viewer along +z: the half vector is the normal, so the
    // specular term is 1 whatever the shininess.
    material_set_shininess(p, 0, sf_from_int(20));
    EXPECT_EQ(lit(), 0xFFFFFFFFu);
    // Light at 60 degrees: diffuse 0.8 * 0.5, half vector at 30 degrees, cos^4 30 = 0.5625.
    light_set_position(p, 0, block(0, 0.8660254f, 0.5f, 0));
    material_set_shininess(p, 0, sf_from_int(4));
    uint32_t c = lit();
    EXPECT_NEAR((int)(c & 255), (int)((0.04 + 0.4 + 0.5625) * 255), 2);
}

TEST_F(LightingTest, TwoSidedLightingLightsTheBackFace) {
    glEnable(ctx, GL_LIGHT0);
    light_set_position(p, 0, block(0, 0, -1, 0));
    rc_set_slot(p, kSlotTwoSided, 1);
    EXPECT_EQ(p->faceMode, 3);
    lit();
    TriangleWorkspace* ws = raster_workspace(p);
    const VertexRecord* v = nullptr;
    for (int s = 0; s < kCacheSlots; s++)
        if (ws->vtx[s].element == 0) v = &ws->vtx[s];
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->colorFront, 0xFF0A0A0Au);
    EXPECT_EQ(v->colorBack, 0xFFD7D7D7u);
}

TEST_F(LightingTest, ColourMaterialTracksTheVertexColour) {
    glEnable(ctx, GL_LIGHT0);
    glEnable(ctx, GL_COLOR_MATERIAL);
    glEnableClientState(ctx, GL_COLOR_ARRAY);
    const uint8_t c[4] = {255, 128, 0, 255};
    glColorPointer(ctx, 4, GL_UNSIGNED_BYTE, 0, c);
    // Diffuse and specular follow the colour: red 0.04 + 1.0 (diffuse) + 1.0 (specular,
    // shininess 0) saturates; green 0.04 + 2 x 0.5; blue keeps the scene colour.
    uint32_t got = lit();
    EXPECT_EQ(got & 255, 255u);
    EXPECT_NEAR((int)((got >> 8) & 255), 255, 1);
    EXPECT_EQ((got >> 16) & 255, 10u);
}

}  // namespace

namespace {

TEST_F(LightingTest, NormalArrayOfEveryType) {
    // Light 0 shines along +z onto the vertex; its normal comes from a normal array (set
    // directly, no operation sets one) and is renormalised whatever its length.
    glEnable(ctx, GL_LIGHT0);
    glEnableClientState(ctx, GL_NORMAL_ARRAY);
    const float fz[3] = {0, 0, 1}, fneg[3] = {0, 0, -1}, flong[3] = {0, 0, 5}, fdiag[3] = {0, 0.001f, 0.001f};
    const float ftiny[3] = {1e-12f, 0, 0}, fside[3] = {1, 0, 0};
    const int16_t sz[3] = {0, 0, 100};
    const int8_t bside[3] = {0, -127, 0};
    const int32_t idiag[3] = {0, 1, 1};
    struct Case {
        const char* name;
        GLenum type;
        const void* data;
        int red;  // 0.04 + 0.8 n.z
    } cases[] = {
        {"float facing the light", GL_FLOAT, fz, 215},
        {"float facing away", GL_FLOAT, fneg, 10},
        {"float, length 5", GL_FLOAT, flong, 215},
        {"float, short diagonal", GL_FLOAT, fdiag, 154},
        {"float, side-on", GL_FLOAT, fside, 10},
        {"float, tiny side-on", GL_FLOAT, ftiny, 10},
        {"short", GL_SHORT, sz, 215},
        {"byte, side-on", GL_BYTE, bside, 10},
        {"int diagonal", GL_INT, idiag, 154},
    };
    for (const Case& c : cases) {
        VertexArray& a = p->arrays[kArrayNormal];
        a.type = (uint8_t)(c.type - GL_BYTE);
        a.size = 3;
        a.stride = c.type == GL_BYTE ? 3 : c.type == GL_SHORT ? 6 : 12;
        a.pointer = c.data;
        EXPECT_NEAR((int)(lit() & 255), c.red, 1) << c.name;
    }
}

}  // namespace

namespace {

TEST_F(LightingTest, SpecularWithAndWithoutTheLocalViewer) {
    // Vertex at (1, 0, -1) in eye space, normal (0, 0, 1), light along +z, no diffuse:
    // red = 0.04 + the specular factor. The infinite viewer's half vector is the normal;
    // the local viewer looks along (-1, 0, 1) / sqrt 2, which tilts the half vector by 22.5
    // degrees (cos 0.9239).
    glEnable(ctx, GL_LIGHT0);
    material_set_color(p, 0, 1, block(0, 0, 0, 1));
    material_set_color(p, 0, 2, block(1, 1, 1, 1));
    struct Case {
        bool local;
        int shininess;
        double specular;
    } cases[] = {
        {false, 1, 1.0}, {false, 8, 1.0}, {true, 0, 1.0}, {true, 1, 0.92388}, {true, 8, 0.53101},
    };
    const float v[3] = {1, 0, -1};
    glVertexPointer(ctx, 3, GL_FLOAT, 0, v);
    for (const Case& c : cases) {
        p->enable[kSlotLocalViewer] = c.local;
        material_set_shininess(p, 0, sf_from_int(c.shininess));
        const uint8_t idx = 0;
        glDrawElements(ctx, GL_POINTS, 1, GL_UNSIGNED_BYTE, &idx);
        const VertexRecord* r = nullptr;
        TriangleWorkspace* ws = raster_workspace(p);
        for (int s = 0; s < kCacheSlots; s++)
            if (ws->vtx[s].element == 0) r = &ws->vtx[s];
        ASSERT_NE(r, nullptr);
        double want = std::min(1.0, 0.04 + c.specular) * 255;
        EXPECT_NEAR((int)(r->colorFront & 255), want, 1.5) << "local " << c.local << " shininess " << c.shininess;
    }
}

}  // namespace

namespace {

TEST_F(LightingTest, SpotConeAndExponent) {
    // Positional light straight above the vertex, its spot axis tilted 30 degrees off the
    // vertex: c = cos 30 = 0.866, the diffuse term 0.8 c^exponent inside the cone.
    glEnable(ctx, GL_LIGHT0);
    struct Case {
        int cutoff;
        float exponent;
        double diffuse;
    } cases[] = {
        {45, 0, 0.8}, {45, 1, 0.8 * 0.866025}, {45, 2, 0.8 * 0.75}, {45, 0.5f, 0.8 * 0.930605}, {29, 0, 0}, {31, 2, 0.6},
    };
    for (const Case& c : cases) {
        light_set_position(p, 0, block(0, 0, 2, 1));
        light_set_spot_direction(p, 0, block(0.5f, 0, -0.8660254f, 0));
        light_set_spot_cutoff(p, 0, sf_from_int(c.cutoff));
        light_set_spot_exponent(p, 0, sf_from_float(c.exponent));
        EXPECT_NEAR((int)(lit() & 255), (0.04 + c.diffuse) * 255, 1.5) << c.cutoff << " " << c.exponent;
    }
}

}  // namespace

}  // namespace gl3d
