// Executable memory for compiled span routines and its hand-over to the code cache.
#include <sys/mman.h>

#include "gl3d/context.h"
#include "spancc/back/code_cache.h"

using namespace spancc;

namespace gl3d {

// Code memory: whole pages of their own, mapped readable and writable. The code cache owns
// their protection from then on: readable and executable, writable (and not executable) only
// while it writes or moves code, so the block is never writable and executable at once.
void* rc_code_alloc(size_t size) {
    if (size == 0) return nullptr;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}
void rc_code_free(void* p, size_t size) {
    if (p) munmap(p, size);
}

// The span compiler's cache takes the code block over; the first draw looks the routine up
// again. Only the default allocator's pages are the cache's to protect: memory from the
// creator's allocator must already allow execution. Fails when the protection cannot be set.
static_assert(sizeof(CodeCache) <= kCodeCacheRecordBytes, "the cache record fits the pipeline state");
static_assert(sizeof(CodeEntry) == kCodeCacheEntryBytes, "entry records are 56 bytes");

bool rc_install_code_cache(PipelineState* p, void* codeBlock, uint32_t codeSize, bool ownPages) {
    CodeCache* cache = reinterpret_cast<CodeCache*>(p->codeCache);
    cache_init(cache, static_cast<CodeEntry*>(p->codeCacheEntries), kCodeCacheEntries);
    p->spanFunction = nullptr;
    p->keyDirty = 1;
    return cache_install(cache, codeBlock, codeSize, ownPages ? (uint32_t)CODE_CACHE_PROTECT : 0u);
}

}  // namespace gl3d
