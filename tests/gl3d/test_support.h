// Shared fixtures of the 3D library tests: a counting allocator that can be told to fail,
// and a context with a small render target.
#pragma once
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "gl3d/context.h"

namespace gl3d {

struct AllocCounter {
    int allocs = 0, frees = 0, codeAllocs = 0, codeFrees = 0;
    size_t lastCodeSize = 0, lastCodeFreeSize = 0;
    int failAfter = -1;  // allocations that still succeed; -1 = never fail
    bool failCode = false;
};
inline AllocCounter g_alloc;

inline void* counting_alloc(size_t n) {
    if (g_alloc.failAfter == 0) return nullptr;
    if (g_alloc.failAfter > 0) g_alloc.failAfter--;
    g_alloc.allocs++;
    return std::malloc(n);
}
inline void counting_free(void* p) {
    if (p) g_alloc.frees++;
    std::free(p);
}
// A creator's code allocator must hand out memory that can run code (the library changes
// the protection only of its own default allocator's pages): whole pages, executable.
inline void* counting_code_alloc(size_t n) {
    if (g_alloc.failCode) return nullptr;
    g_alloc.codeAllocs++;
    g_alloc.lastCodeSize = n;
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}
inline void counting_code_free(void* p, size_t n) {
    g_alloc.codeFrees++;
    g_alloc.lastCodeFreeSize = n;
    if (p) munmap(p, n);
}

inline RenderContextParams counting_params(int32_t codeSize = 0) {
    return RenderContextParams{counting_alloc, counting_free, counting_code_alloc, counting_code_free, codeSize};
}

class Gl3dContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_alloc = AllocCounter{};
        RenderContextParams params = counting_params();
        ctx = rcCreateContext(&params);
        ASSERT_NE(ctx, nullptr);
        p = ctx->pipeline;
        rcSetTargetSize(ctx, 208, 176);
        ASSERT_EQ(glGetError(ctx), 0u);
    }
    void TearDown() override {
        rcDestroyContext(ctx);
        EXPECT_EQ(g_alloc.allocs, g_alloc.frees) << "every allocation is freed";
        EXPECT_EQ(g_alloc.codeAllocs, g_alloc.codeFrees);
    }
    RenderContext* ctx = nullptr;
    PipelineState* p = nullptr;
};

}  // namespace gl3d
