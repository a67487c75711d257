// spancc-keyhash [-v]: compiles the 3,000 random keys of the differential test, drawn from
// the same generator in the same order (three random scenes per key are drawn and thrown
// away, as the test draws them), and prints the FNV-1a hash of every routine's bytes and of
// all of them together. With -v, one line per key: index, length, hash.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>

#include "tests/spancc_back/back_support.h"

using namespace spancc;

namespace {

const uint64_t kFnvOffset = 14695981039346656037ull, kFnvPrime = 1099511628211ull;

uint64_t fnv1a(uint64_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * kFnvPrime;
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = argc > 1 && strcmp(argv[1], "-v") == 0;
  std::mt19937 rng(12345);
  uint64_t all = kFnvOffset, bytes = 0;
  int compiled = 0;
  for (int k = 0; k < 3000; k++) {
    SpanKey key;
    span_random_key(rng, &key);
    CompiledKey c = span_compile_key(key);
    for (int s = 0; s < 3; s++) {
      SpanScene scene;
      span_random_scene(rng, key, &scene);
    }
    uint64_t h = fnv1a(kFnvOffset, c.code.data(), c.code.size());
    uint32_t len = (uint32_t)c.code.size();
    all = fnv1a(all, (const uint8_t*)&len, sizeof len);
    all = fnv1a(all, c.code.data(), c.code.size());
    bytes += len;
    compiled += c.length != 0;
    if (verbose) printf("%4d %5u %016llx\n", k, len, (unsigned long long)h);
  }
  printf("keys 3000 compiled %d bytes %llu hash %016llx\n", compiled, (unsigned long long)bytes,
         (unsigned long long)all);
  return 0;
}
