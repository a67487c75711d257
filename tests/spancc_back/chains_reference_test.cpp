// Reaching definitions and the register scan against plain reference computations on random
// programs with loops: few registers (many definitions each, as after allocation) and many
// (one or two definitions each, as before it), so that every way the analysis finds the
// definitions of a use is compared with the sets written out in full.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "spancc/analysis.h"

namespace spancc {

namespace {

// Blocks each headed by a label, bodies of arithmetic, loads, stores and moves, ending now and
// then in a branch to a random label, which makes loops and joins.
std::vector<VxirRecord> random_program(std::mt19937& rng, int blocks, int registers) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto reg = [&] { return (unsigned)pick(1, registers); };
  static const unsigned kArith[] = {VXIR_ADD, VXIR_SUB, VXIR_AND, VXIR_OR, VXIR_LSL, VXIR_MULS};
  static const unsigned kBranch[] = {VXIR_CBEQ, VXIR_CBNEQ, VXIR_CBLTS, VXIR_CBGEU};
  std::vector<VxirRecord> p;
  for (int j = 0; j < blocks; j++) {
    if (j > 0 || pick(0, 1)) p.push_back(vxir_make_imm(VXIR_LABEL, 0, 0, (uint32_t)j));
    int len = pick(0, 8);
    for (int k = 0; k < len; k++) {
      switch (pick(0, 5)) {
        case 0: p.push_back(vxir_make_imm(VXIR_MOV, reg(), 0, (uint32_t)pick(0, 99))); break;
        case 1: p.push_back(vxir_make(VXIR_MOV, reg(), reg(), 0)); break;
        case 2: p.push_back(vxir_make_imm(VXIR_LD, reg(), reg(), 4)); break;
        case 3: p.push_back(vxir_make(VXIR_SD, reg(), reg(), reg())); break;
        case 4: p.push_back(vxir_make_imm(kArith[pick(0, 5)], reg(), reg(), (uint32_t)pick(0, 9))); break;
        default: {
          unsigned b = reg();   // a source named twice now and then
          p.push_back(vxir_make(kArith[pick(0, 5)], reg(), b, pick(0, 3) ? reg() : b));
        }
      }
    }
    int end = pick(0, 3);
    unsigned target = (unsigned)pick(0, blocks - 1);
    if (end == 0) p.push_back(vxir_make_imm(VXIR_BRA, target, 0, 0));
    else if (end == 1) p.push_back(vxir_make(kBranch[pick(0, 3)], target, reg(), reg()));
  }
  p.push_back(vxir_make(VXIR_EOP, 0, 0, 0));
  return p;
}

// The chains as sets written out: per record and distinct source, the reaching definitions;
// per definition, its uses (record indices, or 3 x record + source position).
struct Chains {
  std::vector<std::vector<std::vector<int>>> ud;
  std::vector<std::vector<int>> du, duPositions;
};

// Reaching definitions by the block equations with plain sets: kill every definition of a
// register the block defines, generate every definition in the block, iterate to the fixed
// point, then walk each block from its in-set.
Chains reference_chains(const std::vector<VxirRecord>& p, const CfgBlock* b, int n) {
  const int nrec = (int)p.size();
  std::vector<std::set<int>> in(n), out(n);
  std::vector<std::set<int>> gen(n);
  std::vector<std::set<int>> killedRegs(n);
  for (int j = 0; j < n; j++)
    for (int i = b[j].first; i <= b[j].last; i++)
      if (vxir_dest(p[i]) >= 0) {
        gen[j].insert(i);
        killedRegs[j].insert(vxir_dest(p[i]));
      }
  for (bool changed = true; changed;) {
    changed = false;
    for (int j = 0; j < n; j++) {
      std::set<int> x;
      for (int k = 0; k < b[j].predCount; k++) x.insert(out[b[j].preds[k]].begin(), out[b[j].preds[k]].end());
      in[j] = x;
      std::set<int> o = gen[j];
      for (int d : x)
        if (!killedRegs[j].count(vxir_dest(p[d]))) o.insert(d);
      if (o != out[j]) {
        out[j] = o;
        changed = true;
      }
    }
  }
  Chains c;
  c.ud.resize(nrec);
  c.du.resize(nrec);
  c.duPositions.resize(nrec);
  for (int j = 0; j < n; j++) {
    std::set<int> current = in[j];
    for (int i = b[j].first; i <= b[j].last; i++) {
      int src[3], all[3];
      int ns = vxir_distinct_sources(p[i], src);
      int na = vxir_sources(p[i], all);
      for (int s = 0; s < ns; s++) {
        std::vector<int> defs;
        for (int d : current)
          if (vxir_dest(p[d]) == src[s]) defs.push_back(d);
        c.ud[i].push_back(defs);
        for (int d : defs) {
          c.du[d].push_back(i);
          for (int q = 0; q < na; q++)
            if (all[q] == src[s]) c.duPositions[d].push_back(3 * i + q);
        }
      }
      int d = vxir_dest(p[i]);
      if (d >= 0) {
        for (auto it = current.begin(); it != current.end();)
          it = vxir_dest(p[*it]) == d ? current.erase(it) : std::next(it);
        current.insert(i);
      }
    }
  }
  return c;
}

std::vector<int> du_list(const DefChains& c, int i) {
  if (c.duIndex[i] == RD_NONE) return {};
  const uint16_t* l = c.du + c.duIndex[i];
  return std::vector<int>(l + 1, l + 1 + l[0]);
}

TEST(ReachingDefinitions, ChainsMatchTheBlockEquationsWrittenOutInFull) {
  std::mt19937 rng(20261218);
  std::vector<uint32_t> mem(1 << 18);
  struct Shape {
    int blocks, registers;
  };
  // Few registers: every register has many definitions; many: one or two each.
  const Shape shapes[] = {{4, 2}, {12, 3}, {30, 5}, {40, 8}, {12, 60}, {40, 200}};
  for (const Shape& shape : shapes)
    for (int round = 0; round < 40; round++) {
      std::vector<VxirRecord> p = random_program(rng, shape.blocks, shape.registers);
      ScratchArena a;
      arena_init(&a, mem.data(), (uint32_t)(4 * mem.size()));
      CfgBlock* b;
      int n = cfg_build(&a, p.data(), &b);
      Chains want = reference_chains(p, b, n);
      DefChains ud, du, pos;
      reaching_defs(&a, p.data(), b, n, RD_USE_DEF, &ud);
      reaching_defs(&a, p.data(), b, n, RD_DEF_USE, &du);
      reaching_defs(&a, p.data(), b, n, RD_DEF_USE | RD_POSITIONS, &pos);
      SCOPED_TRACE(testing::Message() << shape.blocks << " blocks, " << shape.registers
                                      << " registers, round " << round);
      for (int i = 0; i < (int)p.size(); i++) {
        for (int s = 0; s < (int)want.ud[i].size(); s++) {
          const uint16_t* l = rd_use_list(&ud, p.data(), i, s);
          ASSERT_NE(l, nullptr) << "record " << i;
          EXPECT_EQ(std::vector<int>(l + 1, l + 1 + l[0]), want.ud[i][s]) << "record " << i << " source " << s;
        }
        EXPECT_EQ(du_list(du, i), want.du[i]) << "record " << i;
        EXPECT_EQ(du_list(pos, i), want.duPositions[i]) << "record " << i;
      }
    }
}

// The register count is one more than the highest register any record names as destination
// or source, whatever the operation and form; fields that hold no register do not count.
TEST(RegisterScan, CountsExactlyTheFieldsThatNameRegisters) {
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; round++) {
    std::vector<VxirRecord> p;
    int len = std::uniform_int_distribution<int>(0, 6)(rng);
    for (int k = 0; k < len; k++) {
      unsigned op = std::uniform_int_distribution<unsigned>(0, VXIR_LABEL)(rng);
      if (op == VXIR_EOP) op = VXIR_NOP;
      unsigned a = rng() & 0x7FF, b = rng() & 0x7FF;
      p.push_back(rng() & 1 ? vxir_make_imm(op, a, b, rng()) : vxir_make(op, a, b, rng() & 0x7FF));
    }
    p.push_back(vxir_make(VXIR_EOP, 0, 0, 0));
    int want = 0;
    for (const VxirRecord& r : p) {
      want = std::max(want, vxir_dest(r) + 1);
      int src[3];
      int ns = vxir_sources(r, src);
      for (int q = 0; q < ns; q++) want = std::max(want, src[q] + 1);
    }
    VxirScan scan = vxir_scan(p.data());
    ASSERT_EQ(scan.registers, want) << "round " << round;
    ASSERT_EQ(scan.records, (int)p.size());
  }
}

}  // namespace

}  // namespace spancc
