// Test support: an interpreter of span-compiler intermediate code. It runs a program against
// real memory (the program is 32-bit, so addresses are real pointers) and reports every access
// outside the regions it was given as a failure instead of performing it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "spancc/ir.h"

namespace spancc {

struct IrMemRegion {
  const void* start;
  uint32_t size;
  bool writable;
};

struct IrRunResult {
  bool ok = false;
  std::string error;      // first failure, empty when ok
  uint64_t steps = 0;     // records executed
  uint32_t loads = 0, stores = 0;
};

struct IrRunOptions {
  uint32_t r0 = 0;                 // value of register 0 (the frame base)
  uint64_t maxSteps = 50000000;    // guards against programs that do not end
  const uint32_t* presetRegs = nullptr;   // optional initial values of registers 0..presetCount-1
  uint32_t presetCount = 0;
};

IrRunResult ir_run(const VxirRecord* program, const std::vector<IrMemRegion>& regions,
                   const IrRunOptions& options);

}  // namespace spancc
