// Control-flow and data-flow analyses over intermediate code: basic blocks, reaching
// definitions with use-definition and definition-use chains, liveness, dominators, natural
// loops and the per-record register occupancy used by the code generator. Everything is
// allocated from the arena's low end; callers free it by restoring the arena marks.
#pragma once
#include <cstdint>

#include "spancc/arena.h"
#include "spancc/bitset.h"
#include "spancc/ir.h"

namespace spancc {

struct CfgBlock {
  uint16_t first, last;       // record indices
  int16_t succ[2];            // fall-through first, then the branch target; -1 = none
  uint8_t succCount;
  uint16_t predCount;
  uint16_t* preds;            // increasing block numbers
  uint8_t loopDepth;
  uint32_t loopMask;          // bit n: the block belongs to loop n (loops 0-31)
  BitSet rdIn, rdOut, rdNotKilled, rdGen;   // over record indices
  BitSet liveIn, liveOut;                   // over registers
  BitSet dom;                               // over blocks
};

// Builds the blocks of program; returns their number.
int cfg_build(ScratchArena* a, const VxirRecord* program, CfgBlock** blocks);

enum : uint32_t {
  RD_USE_DEF = 1,
  RD_DEF_USE = 2,
  RD_POSITIONS = 4,   // definition-use entries as 3 x record + source position
  RD_NONE = 0xFFFFFFFFu,
};

// Chains. For record i, udIndex[i] is the offset in ud of its first list (one list per
// distinct source, in order: a count, then the defining records), RD_NONE without sources.
// duIndex[i] is the offset in du of the list of uses its definition reaches (a count, then
// record indices or positions), RD_NONE when it defines nothing. With use-definition lists
// alone (RD_USE_DEF), duIndex and du are null.
struct DefChains {
  uint32_t* udIndex;
  uint16_t* ud;
  uint32_t* duIndex;
  uint16_t* du;
};

void reaching_defs(ScratchArena* a, const VxirRecord* program, CfgBlock* blocks, int blockCount,
                   uint32_t options, DefChains* out);
void liveness(ScratchArena* a, const VxirRecord* program, CfgBlock* blocks, int blockCount);
void dominators(ScratchArena* a, CfgBlock* blocks, int blockCount);
// Needs dominators; sets loopDepth and loopMask. Returns the number of loops found.
int natural_loops(ScratchArena* a, CfgBlock* blocks, int blockCount);

// After register allocation (at most 32 registers): per record the registers live after it
// and the free registers at it (1 .. registerCount - 1 not used there), plus both chains when
// they are asked for (otherwise the chains' pointers are null).
struct RegisterOccupancy {
  uint32_t* liveAfter;
  uint32_t* freeRegs;
  DefChains chains;
  CfgBlock* blocks;
  int blockCount;
};
void register_occupancy(ScratchArena* a, const VxirRecord* program, int registerCount,
                        RegisterOccupancy* out, bool chains = true);

// The blocks of a program and, when asked for, its use-definition chains (RD_USE_DEF): what
// the machine-independent passes read. Built at the arena's low end, the blocks first.
struct ProgramFlow {
  CfgBlock* blocks;
  int blockCount;
  bool chained;
  DefChains chains;
};
void program_flow(ScratchArena* a, const VxirRecord* program, bool chains, ProgramFlow* out);
// Adds the chains to a flow built without them (for the same program).
void program_flow_chain(ScratchArena* a, const VxirRecord* program, ProgramFlow* flow);

// The use-definition list of the i-th distinct source of record r (count in [0]).
const uint16_t* rd_use_list(const DefChains* c, const VxirRecord* program, int record, int source);

}  // namespace spancc
