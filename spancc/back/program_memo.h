// What the compile driver keeps between passes while the program stays as it was: the sizes
// that bound every step's scratch room, and the program's blocks and chains. Most passes of
// the last rounds leave the program unchanged, so both serve again; one copy of the program,
// kept by ProgramMemo, tells whether it changed.
#pragma once
#include <cstdint>

#include "spancc/analysis.h"
#include "spancc/arena.h"
#include "spancc/back/compiler.h"
#include "spancc/ir.h"

namespace spancc {

// Sizes of a program that bound what the analyses allocate for it.
struct ProgramShape {
  uint64_t R = 0, G = 0, B = 0, D = 0;   // records, registers, blocks, defining records
  uint64_t udWords = 0;                  // use-definition lists: counts and entries
  uint64_t duWords = 0, duPosWords = 0;  // definition-use lists, by record and by position
  uint64_t fills = 0;
  uint64_t lerps = 0;                    // packed-byte records (their scalar form is longer)
  uint64_t frameWords = 0;               // highest frame word accessed through register 0, plus 1
};

// The program as the driver last looked at it, with its shape. need(p, step) is
// span_room_need(p, step), measured again only when p differs from the program of the last
// look (or when the step needs the chain sizes and the kept shape lacks them). The version
// changes at every look that finds the program changed, and at every look at a program too
// long for the copy, which is never taken for the same one.
class ProgramMemo {
 public:
  uint64_t need(const VxirRecord* p, SpanRoomStep step);
  uint32_t version() const { return version_; }

 private:
  static const int kRecords = 2048;
  VxirRecord copy_[kRecords];
  int records_ = -1;
  bool chains_ = false;
  uint32_t version_ = 0;
  ProgramShape shape_;
};

// The blocks and chains of the program, kept at the low end from the mark `base` between
// passes while the program stays as it was when they were built (the program memo's version
// tells). A pass given them allocates above them just what it would allocate after building
// them itself at base, as long as they are what it would build (the blocks, then the chains):
// its room bound covers both. A pass that reads only the blocks keeps the chains above them
// only when its bound leaves room for them too; otherwise they go.
class FlowMemo {
 public:
  explicit FlowMemo(ScratchArena* a) : a_(a) {}
  uint32_t base() const { return base_; }
  // Forgets what is kept; the low mark goes back to base.
  void reset(uint32_t base);
  // After the low mark was set to `low` from outside: keeps the flow when base is the same.
  void rebase(uint32_t low);
  // The flow of p, which the program memo looked at last, as `version`, for a pass whose room
  // bound is need (checked from base), with the chains when asked for; the low mark is left
  // just above it.
  const ProgramFlow& for_pass(const VxirRecord* p, uint32_t version, bool chains, uint64_t need);

 private:
  enum Level { kNothing, kBlocks, kChains };
  ScratchArena* a_;
  uint32_t base_ = 0, blocksEnd_ = 0, top_ = 0;
  Level level_ = kNothing;
  uint32_t version_ = 0;
  ProgramFlow flow_;
};

}  // namespace spancc
