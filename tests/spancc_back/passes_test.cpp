// Machine-independent passes: each one alone and all in the driver's order leave the
// interpreted behaviour unchanged; the listed rewrites happen as described.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "spancc/back/compiler.h"
#include "spancc/span_frame.h"
#include "tests/spancc/support/span_model.h"
#include "tests/spancc_back/back_support.h"

namespace spancc {

namespace {

// Holds one program at the low end of a private arena, so that a pass can rewrite it in place and
// take its scratch space from the same arena. The arena and p both point into mem, so a Work is
// handed on by reference; a copy's p would still point into the first one's buffer.
struct Work {
  std::vector<uint32_t> mem;
  ScratchArena a;
  VxirRecord* p;
  explicit Work(const std::vector<VxirRecord>& prog, uint32_t arenaBytes = 81920) : mem(arenaBytes / 4) {
    arena_init(&a, mem.data(), arenaBytes);
    // The 64 spare records leave room for passes that lengthen the program, as a fill does when it
    // is recognised or lowered.
    p = (VxirRecord*)arena_alloc_low(&a, 8 * (prog.size() + 64));
    memcpy(p, prog.data(), 8 * prog.size());
  }
  // The length is scanned afresh at each call because a pass may have changed it. The end record
  // is included, which is why the expected programs below end in kEop.
  std::vector<VxirRecord> program() const { return std::vector<VxirRecord>(p, p + vxir_scan(p).records); }
};

using Pass = std::function<void(Work&)>;
struct NamedPass {
  const char* name;
  Pass run;
};

// The order matters: the first test runs the table from top to bottom on one program, so each
// entry gets what the entries above it left behind.
const NamedPass kPasses[] = {
    {"unreachable", [](Work& w) { pass_unreachable(&w.a, w.p); }},
    {"constants", [](Work& w) { pass_const_prop(&w.a, w.p); }},
    {"dead code", [](Work& w) { pass_dead_code(&w.a, w.p); }},
    {"copies", [](Work& w) { pass_copy_prop(&w.a, w.p); }},
    {"inversion", [](Work& w) { pass_branch_invert(&w.a, w.p); }},
    {"jumps", [](Work& w) { pass_jump_opt(&w.a, w.p); }},
    {"peephole", [](Work& w) { pass_peephole(&w.a, w.p); }},
    {"webs", [](Work& w) { pass_web_rename(&w.a, w.p, 1); }},
    {"shifts", [](Work& w) { pass_shift_simplify(&w.a, w.p); }},
    {"fills", [](Work& w) {
       // Fill records exist only when the recogniser reports some, and only then is lowering
       // needed. Lowering writes a new program instead of editing in place, so the source is first
       // copied to the high end.
       if (pass_fill_recognise(&w.a, w.p) > 0) {
         VxirRecord* high = program_to_high(&w.a, w.p);
         // Giving up the low side lets the lowered program start at the arena's base, where p
         // already points; program() would otherwise read the old records. The copy at the high
         // end must exist before this.
         w.a.low = 0;
         pass_fill_lower(&w.a, high);
         // Drops the high copy once it has been read, so that the arena's high side is whole
         // again.
         w.a.high = w.a.size;
       }
     }},
};

// Runs both programs on copies of one scene; returns the difference, or "".
std::string compare(const std::vector<VxirRecord>& before, const std::vector<VxirRecord>& after,
                    const SpanKey& key, std::mt19937& rng) {
  SpanScene a;
  span_random_scene(rng, key, &a);
  // Both runs must start from equal contents, so the scene is drawn once and copied. The copy is
  // bound again before use, and each program then changes only its own scene.
  SpanScene b = a;
  b.bind();
  IrRunResult ra = span_run_program(before.data(), &a), rb = span_run_program(after.data(), &b);
  // A failure of the first program is reported first, since it means the input was already bad and
  // the pass is not to blame.
  if (!ra.ok) return "before: " + ra.error;
  if (!rb.ok) return "after: " + rb.error;
  return span_scene_diff(a, b);
}

TEST(SpanBackPasses, EachPassAloneKeepsBehaviour) {
  // A fixed seed makes the key number in a failure message enough to find the case again. The same
  // generator also draws the scenes, so adding a draw anywhere shifts all later cases.
  std::mt19937 rng(77);
  for (int k = 0; k < 150; k++) {
    SpanKey key;
    span_random_key(rng, &key);
    std::vector<VxirRecord> templ = span_generate(key);
    // Apply each pass to a program that earlier passes already shaped, so that every pass
    // meets the forms it would meet in the driver.
    Work shaped(templ);
    for (const NamedPass& np : kPasses) {
      // The snapshot is taken just before the pass, not at the start, so a difference is pinned on
      // this pass alone and not on an earlier one.
      std::vector<VxirRecord> before = shaped.program();
      np.run(shaped);
      std::vector<VxirRecord> after = shaped.program();
      std::string d = compare(before, after, key, rng);
      ASSERT_EQ("", d) << np.name << " on key " << k;
    }
  }
}

TEST(SpanBackPasses, DriverOrderKeepsBehaviour) {
  std::mt19937 rng(78);
  for (int k = 0; k < 300; k++) {
    SpanKey key;
    span_random_key(rng, &key);
    CompiledKey c = span_compile_program(span_generate(key), SPAN_PASS_ALL, nullptr);
    // An empty result must stop the test here, because compare() hands the vector's data straight
    // to the interpreter.
    ASSERT_FALSE(c.passes.empty());
    ASSERT_EQ("", compare(c.templ, c.passes, key, rng)) << "key " << k;
  }
}

TEST(SpanBackPasses, DefaultKeyKeepsOnlyTheColourInterpolants) {
  CompiledKey c = span_compile_program(span_generate(span_color32_key()), SPAN_PASS_ALL, nullptr);
  uint64_t used = 0;
  // Joins the eight bytes into one mask, lowest byte first: bit 9 is bit 1 of used[1]. The cast
  // comes before the shift because shifting an int by 32 or more is undefined.
  for (int i = 0; i < 8; i++) used |= (uint64_t)c.used[i] << (8 * i);
  uint64_t expect = 1ull << 0 | 1ull << 9 | 1ull << 12 | 1ull << 13;
  // Marks places 2 to 5 in three groups of ten bits that start at bits 29, 39 and 49. For k = 2
  // these are bits 31, 41 and 51.
  for (int k = 2; k <= 5; k++) expect |= 1ull << (29 + k) | 1ull << (39 + k) | 1ull << (49 + k);
  EXPECT_EQ(expect, used);
  // Looks at the first group by itself: bits 31 to 34 shifted down by 29 become bits 2 to 5, which
  // is 0x3C.
  EXPECT_EQ(0x3Cu, (uint32_t)(used >> 29) & 0x3FF);
  int stores = 0;
  for (VxirRecord r : c.passes) stores += vxir_op(r) == VXIR_SD4;
  EXPECT_EQ(1, stores);
}

VxirRecord R(unsigned op, unsigned a, unsigned b, unsigned c) { return vxir_make(op, a, b, c); }
VxirRecord I(unsigned op, unsigned a, unsigned b, uint32_t v) { return vxir_make_imm(op, a, b, v); }
const VxirRecord kEop = vxir_make(VXIR_EOP, 0, 0, 0);

// Compares both words of every record, so operand fields a given operation does not use must match
// too.
bool same(const std::vector<VxirRecord>& x, const std::vector<VxirRecord>& y) {
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); i++)
    if (x[i].w0 != y[i].w0 || x[i].w1 != y[i].w1) return false;
  return true;
}

// Each case gives the exact records expected, not just equal behaviour, so a change in a pass's
// choice of registers or record order shows up here.
TEST(SpanBackPasses, ListedRewrites) {
  struct C {
    const char* name;
    std::function<void(Work&)> run;
    std::vector<VxirRecord> in, out;
  };
  // The rewrite needs both passes in this order: constant propagation first puts 0xFFFFFFFF into
  // the and, and only then does the peephole see an and that keeps every bit. The first move
  // stays, since neither pass removes dead code.
  auto constThenPeep = [](Work& w) {
    pass_const_prop(&w.a, w.p);
    pass_peephole(&w.a, w.p);
  };
  // In the fill case r9 counts up to zero. If it starts at -5, then r12 = 5 elements, r10 = 5
  // bytes and the fill starts at r8 - 5, where the loop's first store went. The last move leaves
  // r9 at 0, as the loop did. In the shift case 20 + 12 = 32 moves every bit out, hence the
  // constant zero.
  const C cases[] = {
      {"constant into and, then a move",
       constThenPeep,
       {I(VXIR_MOV, 17, 0, 0xFFFFFFFF), R(VXIR_AND, 2, 16, 17), I(VXIR_SD, 2, 0, 40), kEop},
       {I(VXIR_MOV, 17, 0, 0xFFFFFFFF), R(VXIR_MOV, 2, 16, 0), I(VXIR_SD, 2, 0, 40), kEop}},
      {"branch over a jump",
       [](Work& w) { pass_branch_invert(&w.a, w.p); },
       {R(VXIR_CBEQ, 1, 5, 6), R(VXIR_BRA, 2, 0, 0), I(VXIR_LABEL, 0, 0, 1), I(VXIR_LABEL, 0, 0, 2), kEop},
       {R(VXIR_CBNEQ, 2, 5, 6), I(VXIR_LABEL, 0, 0, 1), I(VXIR_LABEL, 0, 0, 2), kEop}},
      {"jump to the next record and unused labels go",
       [](Work& w) { pass_jump_opt(&w.a, w.p); },
       {R(VXIR_BRA, 3, 0, 0), I(VXIR_LABEL, 0, 0, 3), I(VXIR_SD, 2, 0, 40), kEop},
       {I(VXIR_SD, 2, 0, 40), kEop}},
      {"jump to a jump is retargeted",
       [](Work& w) { pass_jump_opt(&w.a, w.p); },
       {R(VXIR_BRA, 3, 0, 0), I(VXIR_SD, 2, 0, 40), I(VXIR_LABEL, 0, 0, 3), R(VXIR_BRA, 4, 0, 0),
        I(VXIR_SD, 2, 0, 44), I(VXIR_LABEL, 0, 0, 4), kEop},
       {R(VXIR_BRA, 4, 0, 0), I(VXIR_SD, 2, 0, 40), R(VXIR_BRA, 4, 0, 0), I(VXIR_SD, 2, 0, 44),
        I(VXIR_LABEL, 0, 0, 4), kEop}},
      {"dead arithmetic and loads go, stores stay",
       [](Work& w) { pass_dead_code(&w.a, w.p); },
       {I(VXIR_LD, 3, 0, 4), I(VXIR_ADD, 4, 3, 1), I(VXIR_MOV, 5, 0, 9), I(VXIR_SD, 5, 0, 40), kEop},
       {I(VXIR_MOV, 5, 0, 9), I(VXIR_SD, 5, 0, 40), kEop}},
      {"copies propagate within a block",
       [](Work& w) { pass_copy_prop(&w.a, w.p); },
       {I(VXIR_LD, 3, 0, 4), R(VXIR_MOV, 4, 3, 0), R(VXIR_ADD, 5, 4, 4), I(VXIR_SD, 5, 0, 40), kEop},
       {I(VXIR_LD, 3, 0, 4), R(VXIR_MOV, 4, 3, 0), R(VXIR_ADD, 5, 3, 3), I(VXIR_SD, 5, 0, 40), kEop}},
      {"and after a logical shift that keeps every bit",
       [](Work& w) { pass_shift_simplify(&w.a, w.p); },
       {I(VXIR_LD, 3, 0, 4), I(VXIR_LSR, 4, 3, 16), I(VXIR_AND, 5, 4, 0xFFFF), I(VXIR_SD, 5, 0, 40), kEop},
       {I(VXIR_LD, 3, 0, 4), I(VXIR_LSR, 4, 3, 16), R(VXIR_MOV, 5, 4, 0), I(VXIR_SD, 5, 0, 40), kEop}},
      {"two logical shifts combine, too far gives zero",
       [](Work& w) { pass_shift_simplify(&w.a, w.p); },
       {I(VXIR_LD, 3, 0, 4), I(VXIR_LSR, 4, 3, 20), I(VXIR_LSR, 5, 4, 12), I(VXIR_SD, 5, 0, 40), kEop},
       {I(VXIR_LD, 3, 0, 4), I(VXIR_LSR, 4, 3, 20), I(VXIR_MOV, 5, 0, 0), I(VXIR_SD, 5, 0, 40), kEop}},
      {"multiplication by a power of two",
       [](Work& w) { pass_peephole(&w.a, w.p); },
       {I(VXIR_MULU, 5, 4, 8), I(VXIR_SD, 5, 0, 40), kEop},
       {I(VXIR_LSL, 5, 4, 3), I(VXIR_SD, 5, 0, 40), kEop}},
      {"a store loop becomes a fill",
       [](Work& w) { pass_fill_recognise(&w.a, w.p); },
       {I(VXIR_LABEL, 0, 0, 4), R(VXIR_SB, 7, 8, 9), I(VXIR_ADD, 9, 9, 1), I(VXIR_CBNEQ, 4, 9, 0), kEop},
       {I(VXIR_SUBR, 12, 9, 0), I(VXIR_LSL, 10, 12, 0), R(VXIR_SUB, 11, 8, 10), R(VXIR_FILLB, 11, 7, 12),
        I(VXIR_MOV, 9, 0, 0), kEop}},
  };
  for (const C& c : cases) {
    Work w(c.in);
    c.run(w);
    EXPECT_TRUE(same(c.out, w.program())) << c.name << "\n" << span_dump(w.program());
  }
}

TEST(SpanBackPasses, PeepholeRuleTable) {
  // Each rule: the record it matches and what it becomes (d = 5, s = 4).
  const std::vector<std::pair<VxirRecord, VxirRecord>> rules = {
      {I(VXIR_ADD, 5, 4, 0), R(VXIR_MOV, 5, 4, 0)},   {R(VXIR_AND, 5, 4, 4), R(VXIR_MOV, 5, 4, 0)},
      {I(VXIR_AND, 5, 4, ~0u), R(VXIR_MOV, 5, 4, 0)}, {I(VXIR_AND, 5, 4, 0), I(VXIR_MOV, 5, 0, 0)},
      {I(VXIR_ASR, 5, 4, 0), R(VXIR_MOV, 5, 4, 0)},   {I(VXIR_LSL, 5, 4, 0), R(VXIR_MOV, 5, 4, 0)},
      {I(VXIR_LSR, 5, 4, 0), R(VXIR_MOV, 5, 4, 0)},   {R(VXIR_MAXS, 5, 4, 4), R(VXIR_MOV, 5, 4, 0)},
      {R(VXIR_MAXU, 5, 4, 4), R(VXIR_MOV, 5, 4, 0)},  {R(VXIR_MINS, 5, 4, 4), R(VXIR_MOV, 5, 4, 0)},
      {R(VXIR_MINU, 5, 4, 4), R(VXIR_MOV, 5, 4, 0)},  {I(VXIR_MULS, 5, 4, 0), I(VXIR_MOV, 5, 0, 0)},
      {I(VXIR_MULU, 5, 4, 0), I(VXIR_MOV, 5, 0, 0)},  {I(VXIR_MULS, 5, 4, 1), R(VXIR_MOV, 5, 4, 0)},
      {I(VXIR_MULU, 5, 4, 1), R(VXIR_MOV, 5, 4, 0)},  {I(VXIR_MULS, 5, 4, ~0u), I(VXIR_SUBR, 5, 4, 0)},
      {R(VXIR_OR, 5, 4, 4), R(VXIR_MOV, 5, 4, 0)},    {I(VXIR_OR, 5, 4, 0), R(VXIR_MOV, 5, 4, 0)},
      {I(VXIR_OR, 5, 4, ~0u), I(VXIR_MOV, 5, 0, ~0u)}, {I(VXIR_SUB, 5, 4, 0), R(VXIR_MOV, 5, 4, 0)},
      {R(VXIR_SUB, 5, 4, 4), I(VXIR_MOV, 5, 0, 0)},   {R(VXIR_SUBR, 5, 4, 4), I(VXIR_MOV, 5, 0, 0)},
      {I(VXIR_XOR, 5, 4, 0), R(VXIR_MOV, 5, 4, 0)},   {R(VXIR_XOR, 5, 4, 4), I(VXIR_MOV, 5, 0, 0)},
  };
  // Catches a rule dropped from or added to the table by accident; the number must be changed
  // together with the list.
  ASSERT_EQ(24u, rules.size());
  for (size_t i = 0; i < rules.size(); i++) {
    // The store after the rule's record reads r5, so the result is in use, and the comparison also
    // shows that the neighbouring record is left alone.
    Work w({rules[i].first, I(VXIR_SD, 5, 0, 40), kEop});
    pass_peephole(&w.a, w.p);
    EXPECT_TRUE(same({rules[i].second, I(VXIR_SD, 5, 0, 40), kEop}, w.program())) << "rule " << i + 1;
  }
  // Near misses stay: a different immediate, different registers.
  for (VxirRecord r : {I(VXIR_ADD, 5, 4, 1), R(VXIR_AND, 5, 4, 3), I(VXIR_MULS, 5, 4, 6)}) {
    // The three records sit close to real rules: adding 1 instead of 0, an and of two different
    // registers, and a factor of 6, which is neither 0, 1, -1 nor a power of two.
    Work w({r, I(VXIR_SD, 5, 0, 40), kEop});
    pass_peephole(&w.a, w.p);
    EXPECT_TRUE(same({r, I(VXIR_SD, 5, 0, 40), kEop}, w.program()));
  }
}

TEST(SpanBackPasses, FillLoweringStoresExactlyTheElements) {
  // fill(address, value, count) for each element size, alignment and count, interpreted.
  for (unsigned op : {VXIR_FILLB, VXIR_FILLW, VXIR_FILLD}) {
    uint32_t size = op == VXIR_FILLB ? 1 : op == VXIR_FILLW ? 2 : 4;
    // Steps by the element size so that each start is aligned to its element: bytes try offsets 0
    // to 3, halfwords 0 and 2, words only 0.
    for (uint32_t offset = 0; offset < 4; offset += (size == 1 ? 1 : size == 2 ? 2 : 4))
      for (uint32_t count : {0u, 1u, 2u, 3u, 5u, 8u, 9u, 17u, 40u}) {
        std::vector<uint8_t> buf(256, 0x11);
        uint32_t* words = (uint32_t*)buf.data();
        (void)words;
        // Leaves at least 16 untouched bytes in front. The longest fill, 40 words, is 160 bytes
        // and ends at byte 176 of 256, so a store too far on either side lands in the buffer and
        // is seen.
        uint32_t base = (uint32_t)(uintptr_t)buf.data() + 16 + offset;
        std::vector<VxirRecord> prog = {I(VXIR_MOV, 1, 0, base), I(VXIR_MOV, 2, 0, 0xABCDEF12),
                                        I(VXIR_MOV, 3, 0, count), R(op, 1, 2, 3), kEop};
        Work w(prog);
        VxirRecord* high = program_to_high(&w.a, w.p);
        // The lowered program may be longer than the source, so it gets the whole low side. The
        // source is read from its copy at the high end meanwhile.
        w.a.low = 0;
        VxirRecord* low = pass_fill_lower(&w.a, high);
        std::vector<VxirRecord> lowered(low, low + vxir_scan(low).records);
        IrRunOptions opt;
        IrRunResult r = ir_run(lowered.data(), {{buf.data(), 256, true}}, opt);
        ASSERT_TRUE(r.ok) << r.error;
        for (uint32_t i = 0; i < 256; i++) {
          // Below the start this subtraction wraps to a huge value, so the test for inside checks
          // i against the start as well.
          uint32_t rel = i - 16 - offset;
          bool inside = i >= 16 + offset && rel < count * size;
          // Elements lie in memory lowest byte first: a halfword fill repeats 0x12, 0xEF and a
          // word fill 0x12, 0xEF, 0xCD, 0xAB. With count 0 no byte is inside and all must stay
          // 0x11.
          uint8_t expect = inside ? (uint8_t)(0xABCDEF12u >> (8 * (rel % size))) : 0x11;
          ASSERT_EQ(expect, buf[i]) << "size " << size << " offset " << offset << " count " << count << " byte " << i;
        }
      }
  }
}

// Web renaming against webs taken straight from their definition: one node per definition and
// per source position, joined along the definition-use lists by position, numbered in the
// order of first appearance (sources before the destination of each record).
std::vector<VxirRecord> webs_by_definition(std::vector<VxirRecord> p, int fixed) {
  std::vector<uint32_t> mem(81920 / 4);
  ScratchArena a;
  arena_init(&a, mem.data(), 81920);
  CfgBlock* b;
  int n = cfg_build(&a, p.data(), &b);
  DefChains ch;
  // The lists are asked for by source position, not just by record, because two sources of one
  // record can belong to different webs. They are built before any register is renamed.
  reaching_defs(&a, p.data(), b, n, RD_DEF_USE | RD_POSITIONS, &ch);
  const int nrec = (int)p.size();
  // Node i stands for the definition in record i, and node nrec + 3 * i + q for source q of that
  // record, which makes four nodes per record.
  std::vector<int> parent(4 * nrec);
  for (int i = 0; i < 4 * nrec; i++) parent[i] = i;
  // Finds the representative of a node's set and shortens the path on the way, so later lookups
  // are quick.
  std::function<int(int)> find = [&](int x) { return parent[x] == x ? x : parent[x] = find(parent[x]); };
  for (int i = 0; i < nrec; i++) {
    if (ch.duIndex[i] == RD_NONE) continue;
    const uint16_t* list = ch.du + ch.duIndex[i];
    // The first list entry is the count and the uses follow. Two definitions that reach one use
    // both join it and so end up in one web. With 10 records, a definition in record 2 read as
    // source 1 of record 4 joins nodes 2 and 23.
    for (int k = 0; k < list[0]; k++) parent[find(nrec + list[1 + k])] = find(i);
  }
  std::vector<int> number(4 * nrec, -1);
  int next = fixed;
  // A web gets its number the first time any of its nodes is met. A source that no definition
  // reaches is a set of its own and still gets a fresh number.
  auto web = [&](int node) {
    int r = find(node);
    if (number[r] < 0) number[r] = next++;
    return (unsigned)number[r];
  };
  for (int i = 0; i < nrec; i++) {
    int s[3];
    // The old registers are all read out before the first is replaced, so the test against fixed
    // sees the original numbers.
    int ns = vxir_sources(p[i], s);
    for (int q = 0; q < ns; q++)
      if (s[q] >= fixed) vxir_set_source(&p[i], q, web(nrec + 3 * i + q));
    // The destination comes after the sources. Swapping the two would number the webs differently
    // and break the exact comparison with the pass.
    int d = vxir_dest(p[i]);
    if (d >= fixed) vxir_set_dest(&p[i], web(i));
  }
  return p;
}

// Random programs over few registers, so that definitions meet at joins and around loops,
// some registers are read where no definition reaches them, and one record names a register
// twice; registers 1 and 2 stay fixed.
TEST(SpanBackPasses, WebRenamingGivesTheWebsOfTheDefinitionUseLists) {
  std::mt19937 rng(91);
  for (int k = 0; k < 400; k++) {
    std::vector<VxirRecord> p;
    // Programs have 4 to 43 random records over 3 to 8 registers. With so few registers most are
    // redefined often, which is what makes webs meet and split.
    const int length = 4 + (int)(rng() % 40), regs = 3 + (int)(rng() % 6);
    auto reg = [&]() { return 1 + (unsigned)(rng() % regs); };
    for (int i = 0; i < length; i++) {
      const unsigned label = 1 + (unsigned)(rng() % 4);
      switch (rng() % 8) {
        case 0: p.push_back(I(VXIR_MOV, reg(), 0, rng() % 5)); break;
        case 1: p.push_back(I(VXIR_ADD, reg(), reg(), 1)); break;
        case 2: {
          unsigned x = reg();
          // At least half of these records read the same register in both sources, which must then
          // receive the same web number twice.
          p.push_back(R(VXIR_SUB, reg(), x, rng() % 2 ? x : reg()));
          break;
        }
        case 3: p.push_back(R(VXIR_MOV, reg(), reg(), 0)); break;
        case 4: p.push_back(I(VXIR_SD, reg(), 0, 4 * (rng() % 8))); break;
        case 5: p.push_back(I(VXIR_CBNEQ, label, reg(), 0)); break;
        case 6: p.push_back(I(VXIR_LABEL, 0, 0, label)); break;
        default: p.push_back(R(VXIR_ADD, reg(), reg(), reg())); break;
      }
    }
    // Branches name labels 1 to 4 at random, so all four are added at the end to give every branch
    // a target.
    for (unsigned l = 1; l <= 4; l++) p.push_back(I(VXIR_LABEL, 0, 0, l));
    p.push_back(kEop);
    const int fixed = 3;
    Work w(p);
    pass_web_rename(&w.a, w.p, fixed);
    // The programs are only compared, never run, so loops that would not end do no harm here.
    std::vector<VxirRecord> expect = webs_by_definition(p, fixed);
    ASSERT_TRUE(same(expect, w.program())) << "program " << k << "\n" << span_dump(p) << "\nrenamed\n"
                                             << span_dump(w.program()) << "\nexpected\n" << span_dump(expect);
  }
}

// Each of 2100 definitions of r5 reaches only the store after it: 2100 webs, more than the
// register fields can number. The program must keep its registers rather than wrap a web's
// number onto the frame base r0 or another register.
TEST(SpanBackPasses, WebRenamingKeepsAProgramWithMoreWebsThanRegisterNumbers) {
  // The two sizes lie on either side of the limit: the first must be renamed in full, the second
  // must come back as it was.
  for (int defs : {2040, 2100}) {
    std::vector<VxirRecord> p;
    for (int i = 0; i < defs; i++) {
      p.push_back(I(VXIR_MOV, 5, 0, (uint32_t)i));
      p.push_back(I(VXIR_SD, 5, 0, 40));
    }
    p.push_back(kEop);
    // The program alone takes over 32 KB at 2,040 definitions, before blocks and chains, so this
    // test asks for 1 MB in place of the usual 80 KB.
    Work w(p, 1u << 20);
    int count = pass_web_rename(&w.a, w.p, 1);
    std::vector<VxirRecord> out = w.program();
    ASSERT_EQ(out.size(), p.size());
    ASSERT_LE(count, kVxirRegisters);
    std::vector<bool> seen(kVxirRegisters);
    // Walks the program in pairs of a definition and its store, leaving out the end record. Both
    // must name one register, at least 1 and below the returned count.
    for (size_t i = 0; i + 1 < out.size(); i += 2) {
      unsigned r = vxir_a(out[i]);
      ASSERT_EQ(vxir_a(out[i + 1]), r) << "record " << i;
      ASSERT_GE((int)r, 1) << "record " << i;
      ASSERT_LT((int)r, count) << "record " << i;
      // The webs take numbers from 1 up, so with r0 they need defs + 1 registers. Only when that
      // many exist can each web be expected to have its own.
      if (defs + 1 <= kVxirRegisters) {
        ASSERT_FALSE(seen[r]) << "two webs share r" << r;
        seen[r] = true;
      }
    }
    if (defs + 1 > kVxirRegisters) EXPECT_TRUE(same(p, out));
  }
}

TEST(SpanBackPasses, LoopStopsOnAProgramNoPassShortens) {
  // Every record feeds the store, and the registers already stand in the order of their first
  // appearance, so neither removal nor renaming has anything to change. The driver must notice
  // this and return.
  std::vector<VxirRecord> p = {I(VXIR_LD, 1, 0, 4), I(VXIR_ADD, 2, 1, 3), I(VXIR_SD, 2, 0, 40), kEop};
  CompiledKey c = span_compile_program(p, SPAN_PASS_ALL, nullptr);
  EXPECT_TRUE(same(p, c.passes));
}

}  // namespace

}  // namespace spancc
