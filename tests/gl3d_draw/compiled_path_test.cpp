// The library's own drawing path with compiled span routines: the code block's protection
// around every write, contexts made one after another, and a state the compiler refuses.
#include <string>
#include <vector>

#include "spancc/back/code_cache.h"
#include "tests/gl3d/page_protection.h"
#include "tests/gl3d_draw/draw_fixture.h"

using namespace spancc;

namespace gl3d {

namespace {

// What the code block's pages allowed each time the cache wrote or moved code.
std::vector<std::string> g_writeProtections;
const CodeCache* g_watched;

void record_write(void*, uint32_t) {
    g_writeProtections.push_back(page_protection(g_watched->codeBase, g_watched->codeSize));
}

class CompiledPathTest : public DrawTest {
protected:
    CodeCache* cache() { return reinterpret_cast<CodeCache*>(p->codeCache); }
    // A quad over the whole target in one colour, as two triangles.
    void draw_quad(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
        static const float v[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
        for (int i = 0; i < 4; i++) {
            quadColor[4 * i] = r;
            quadColor[4 * i + 1] = g;
            quadColor[4 * i + 2] = b;
            quadColor[4 * i + 3] = a;
        }
        glEnableClientState(ctx, GL_VERTEX_ARRAY);
        glEnableClientState(ctx, GL_COLOR_ARRAY);
        glVertexPointer(ctx, 2, GL_FLOAT, 0, v);
        glColorPointer(ctx, 4, GL_UNSIGNED_BYTE, 0, quadColor);
        const uint8_t idx[6] = {0, 1, 2, 2, 1, 3};
        glDrawElements(ctx, GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, idx);
        ASSERT_EQ(glGetError(ctx), 0u);
    }
    uint8_t quadColor[16];
};

TEST_F(CompiledPathTest, CodeBlockIsWritableOnlyWhileCodeIsWrittenAndNeverExecutableThen) {
    g_writeProtections.clear();
    g_watched = cache();
    cache()->flushCode = record_write;
    EXPECT_EQ(page_protection(ctx->codeBlock, ctx->codeSize), "r-x");
    int evictions = counter(40);

    // Several states, so that the 6144-byte block fills, evicts and compacts.
    for (int round = 0; round < 3; round++) {
        for (int mode = 0; mode < 8; mode++) {
            if (mode & 1) glEnable(ctx, GL_BLEND);
            else glDisable(ctx, GL_BLEND);
            glBlendFunc(ctx, (mode & 2) ? GL_SRC_ALPHA : GL_ONE, (mode & 2) ? GL_ONE_MINUS_SRC_ALPHA : GL_ONE);
            if (mode & 4) glEnable(ctx, GL_DEPTH_TEST);
            else glDisable(ctx, GL_DEPTH_TEST);
            glDepthFunc(ctx, round == 1 ? GL_LEQUAL : GL_LESS);
            glShadeModel(ctx, round == 2 ? GL_FLAT : GL_SMOOTH);
            draw_quad(200, 100, 50, 128);
            ASSERT_NE(p->spanFunction, nullptr) << "round " << round << " mode " << mode;
            EXPECT_EQ(page_protection(ctx->codeBlock, ctx->codeSize), "r-x") << "after a draw";
        }
    }
    ASSERT_FALSE(g_writeProtections.empty());
    for (const std::string& prot : g_writeProtections) EXPECT_EQ(prot, "rw-") << "while code is written";
    EXPECT_GT(counter(40), evictions) << "the block filled up and evicted routines";

    // The same state again finds its routine: no code is written, so nothing changes the
    // block's protection.
    size_t writes = g_writeProtections.size();
    draw_quad(10, 20, 30);
    p->keyDirty = 1;  // a lookup, as after any state change that leads back here
    draw_quad(10, 20, 30);
    EXPECT_EQ(g_writeProtections.size(), writes);
    EXPECT_EQ(page_protection(ctx->codeBlock, ctx->codeSize), "r-x");
}

// Contexts made and destroyed one after another (a new one often takes the old one's
// memory) each draw with routines from their own code block.
TEST(CompiledPathContexts, EachNewContextDrawsWithItsOwnRoutines) {
    const uint8_t colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {90, 160, 30}};
    std::vector<uint32_t> color((size_t)kW * kH);
    for (int i = 0; i < 4; i++) {
        RenderContext* ctx = rcCreateContext(nullptr);
        ASSERT_NE(ctx, nullptr);
        std::fill(color.begin(), color.end(), 0u);
        rcSetTargetSize(ctx, kW, kH);
        rcAttachBuffer(ctx, GL_COLOR_BUFFER_BIT, GL_UNSIGNED_INT_8_8_8_8_REV, GL_BGR, color.data(), kW * 4);
        glViewport(ctx, 0, 0, kW, kH);
        if (i & 1) glEnable(ctx, GL_BLEND);  // alternate between two routines
        glBlendFunc(ctx, GL_ONE, GL_ZERO);
        const float v[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
        uint8_t c[12];
        for (int k = 0; k < 4; k++)
            for (int ch = 0; ch < 3; ch++) c[3 * k + ch] = colours[i][ch];
        glEnableClientState(ctx, GL_VERTEX_ARRAY);
        glEnableClientState(ctx, GL_COLOR_ARRAY);
        glVertexPointer(ctx, 2, GL_FLOAT, 0, v);
        glColorPointer(ctx, 3, GL_UNSIGNED_BYTE, 0, c);
        const uint8_t idx[6] = {0, 1, 2, 2, 1, 3};
        glDrawElements(ctx, GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, idx);
        EXPECT_EQ(glGetError(ctx), 0u);
        uint32_t want = (uint32_t)colours[i][0] << 16 | (uint32_t)colours[i][1] << 8 | colours[i][2];
        int wrong = 0;
        for (uint32_t px : color) wrong += (px & 0xFFFFFF) != want;
        EXPECT_EQ(wrong, 0) << "context " << i;
        rcDestroyContext(ctx);
    }
}

// A 10-bit colour buffer is accepted by the attach call but no routine can unpack it: the
// compiler refuses, triangles are skipped and the buffer keeps its contents. A layout the
// routine serves draws again afterwards.
TEST_F(CompiledPathTest, RefusedLayoutSkipsTrianglesAndLeavesTheBuffer) {
    std::vector<uint32_t> wide((size_t)kW * kH, 0x12345678u);
    rcAttachBuffer(ctx, GL_COLOR_BUFFER_BIT, GL_UNSIGNED_INT_10_10_10_2, GL_RGBA, wide.data(), kW * 4);
    ASSERT_EQ(glGetError(ctx), 0u);
    draw_quad(255, 255, 255);
    EXPECT_EQ(p->spanFunction, nullptr);
    int changed = 0;
    for (uint32_t px : wide) changed += px != 0x12345678u;
    EXPECT_EQ(changed, 0);

    rcAttachBuffer(ctx, GL_COLOR_BUFFER_BIT, GL_UNSIGNED_INT_8_8_8_8_REV, GL_BGR, color.data(), kW * 4);
    draw_quad(255, 255, 255);
    EXPECT_NE(p->spanFunction, nullptr);
    EXPECT_EQ(pixel(0, 0), 0xFFFFFFu);
    EXPECT_EQ(pixel(kW - 1, kH - 1), 0xFFFFFFu);
}

}  // namespace

}  // namespace gl3d
