// Compiling one program in ever smaller arenas: every compile must stay inside its arena and
// either refuse the program or give the routine it gives with room to spare.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "tests/spancc_back/back_support.h"

namespace spancc {

struct ArenaSweep {
  uint32_t largest, smallest, step;   // the coarse pass, from largest down to smallest
  uint32_t below, above, fine;        // then around the smallest size that compiled
};

// Sweeps prog compiled with flags against full, its routine in a large arena.
inline void expect_smaller_arenas_refuse_or_match(const std::vector<VxirRecord>& prog, uint32_t flags,
                                                  const CompiledKey& full, const ArenaSweep& s) {
  uint32_t smallest = 0;
  for (uint32_t size = s.largest; size >= s.smallest; size -= s.step) {
    CompiledKey c = span_compile_program(prog, flags, &span_target_x86, size);
    ASSERT_FALSE(c.arenaOverrun) << "arena of " << size << " bytes";
    if (!c.length) continue;
    ASSERT_EQ(full.code, c.code) << "arena of " << size << " bytes";
    smallest = size;
  }
  ASSERT_GT(smallest, 0u);
  for (uint32_t size = smallest - s.below; size < smallest + s.above; size += s.fine) {
    CompiledKey c = span_compile_program(prog, flags, &span_target_x86, size);
    ASSERT_FALSE(c.arenaOverrun) << "arena of " << size << " bytes";
    if (c.length) {
      ASSERT_EQ(full.code, c.code) << "arena of " << size << " bytes";
    }
  }
}

}  // namespace spancc
