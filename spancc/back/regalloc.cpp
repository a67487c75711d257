// Register allocation by iterated graph colouring (Chaitin with Briggs's optimistic
// colouring, aggressive coalescing, loop-weighted costs, frame-word hints and spill code).
#include <algorithm>
#include <cstring>

#include "spancc/back/compiler.h"

namespace spancc {

namespace {

const uint32_t kNeverSpill = 0x7FFFFFFF;
const int kMaxColourIterations = 24;

// Lower-triangular interference matrix.
struct Graph {
  uint32_t* bits;
  int n;
  static uint32_t index(int i, int j) {
    if (i < j) {
      int t = i;
      i = j;
      j = t;
    }
    return (uint32_t)i * (uint32_t)(i - 1) / 2 + (uint32_t)j;
  }
  bool test(int i, int j) const {
    if (i == j) return false;
    uint32_t k = index(i, j);
    return (bits[k >> 5] >> (k & 31)) & 1;
  }
  void set(int i, int j) {
    if (i == j) return;
    uint32_t k = index(i, j);
    bits[k >> 5] |= 1u << (k & 31);
  }
};

Graph build_graph(ScratchArena* a, const VxirRecord* p, int n, int K) {
  Graph g;
  g.n = n;
  uint32_t pairs = (uint32_t)n * (uint32_t)(n - 1) / 2 + 1;
  uint32_t words = (pairs + 31) / 32;
  g.bits = (uint32_t*)arena_alloc_low(a, 4 * words);
  memset(g.bits, 0, 4 * words);
  for (int i = 0; i < K && i < n; i++)
    for (int j = 0; j < i; j++) g.set(i, j);
  for (int i = K; i < n; i++) g.set(i, 0);
  ArenaScope keep(a);
  CfgBlock* b;
  int nb = cfg_build(a, p, &b);
  liveness(a, p, b, nb);
  BitSet live = bitset_alloc(arena_low_side(a), n);
  const uint32_t liveWords = bitset_words((uint32_t)n);
  // Edges from d to every register live there. Row d of the matrix holds the pairs (d, r) for
  // r < d as consecutive bits, so the live registers below d are ORed into it a word at a
  // time; each live register r above d has its pair in row r.
  auto interfere = [&](int d) {
    const uint32_t row = Graph::index(d, 0);
    const uint32_t below = (uint32_t)d;
    for (uint32_t w = 0; w < liveWords; w++) {
      uint32_t v = live[1 + w];
      if (!v) continue;
      const uint32_t lo = 32 * w;
      if (lo < below) {
        uint32_t part = below - lo >= 32 ? v : v & ((1u << (below - lo)) - 1);
        if (part) {
          const uint32_t at = row + lo, shift = at & 31;
          g.bits[at >> 5] |= part << shift;
          if (shift && (part >> (32 - shift))) g.bits[(at >> 5) + 1] |= part >> (32 - shift);
        }
        if (below - lo >= 32) continue;
        v &= ~((1u << (below - lo)) - 1);
      }
      v &= ~(lo <= below && below < lo + 32 ? 1u << (below - lo) : 0u);   // no pair (d, d)
      for (; v; v &= v - 1) g.set((int)(lo + (uint32_t)__builtin_ctz(v)), d);
    }
  };
  for (int j = 0; j < nb; j++) {
    bitset_copy(live, b[j].liveOut);
    for (int i = b[j].last; i >= b[j].first; i--) {
      int d = vxir_dest(p[i]);
      if (d >= 0) {
        if (vxir_op(p[i]) == VXIR_MOV && !vxir_is_imm(p[i])) bitset_clear(live, vxir_b(p[i]));
        interfere(d);
        bitset_clear(live, d);
      }
      int s[3];
      int ns = vxir_sources(p[i], s);
      for (int q = 0; q < ns; q++) bitset_set(live, s[q]);
    }
  }
  return g;
}

// Merges non-interfering register moves between virtual registers. Returns whether any did.
// Merging s into d renames s to d in every record; the renames are kept in a table (room for
// it lies where the graph's analyses were) and applied to the program once at the end.
bool coalesce(ScratchArena* a, VxirRecord* p, Graph& g, int K) {
  ArenaScope keep(a);
  bool any = false;
  int nrec = program_records(p);
  uint16_t* name = (uint16_t*)arena_alloc_low16(a, 2u * g.n);
  for (int x = 0; x < g.n; x++) name[x] = (uint16_t)x;
  auto current = [&](int x) {
    if (x >= g.n) return x;
    int r = x;
    while (name[r] != r) r = name[r];
    while (name[x] != r) {
      int nx = name[x];
      name[x] = (uint16_t)r;
      x = nx;
    }
    return r;
  };
  for (int i = 0; i < nrec; i++) {
    if (vxir_op(p[i]) != VXIR_MOV || vxir_is_imm(p[i])) continue;
    int d = current((int)vxir_a(p[i])), s = current((int)vxir_b(p[i]));
    if (d == s || d < K || s < K || d >= g.n || s >= g.n || g.test(d, s)) continue;
    name[s] = (uint16_t)d;
    for (int x = 0; x < g.n; x++)
      if (g.test(s, x)) g.set(d, x);
    any = true;
  }
  if (!any) return false;
  for (int k = 0; k < nrec; k++) {
    int src[3];
    int ns = vxir_sources(p[k], src);
    for (int q = 0; q < ns; q++) {
      int r = current(src[q]);
      if (r != src[q]) vxir_set_source(&p[k], q, (unsigned)r);
    }
    int dst = vxir_dest(p[k]);
    if (dst >= 0) {
      int r = current(dst);
      if (r != dst) vxir_set_dest(&p[k], (unsigned)r);
    }
  }
  return true;
}

struct Node {
  uint32_t cost;
  uint8_t colour;   // 63: none
  uint8_t spilled;
};
static_assert(sizeof(Node) == 8, "the room bound of the allocator counts 8 bytes per node");

// Loop-weighted spill costs.
void spill_costs(ScratchArena* a, const VxirRecord* p, int n, int K, uint32_t areaSize, Node* nodes) {
  ArenaScope keep(a);
  CfgBlock* b;
  int nb = cfg_build(a, p, &b);
  liveness(a, p, b, nb);
  dominators(a, b, nb);
  natural_loops(a, b, nb);
  ArenaSide low = arena_low_side(a);
  BitSet live = bitset_alloc(low, n), counted = bitset_alloc(low, n), pending = bitset_alloc(low, n);
  uint32_t* useW = (uint32_t*)arena_alloc_low(a, 4u * n);
  uint32_t* defW = (uint32_t*)arena_alloc_low(a, 4u * n);
  uint8_t* shortLived = (uint8_t*)arena_alloc_low(a, n);
  memset(useW, 0, 4u * n);
  memset(defW, 0, 4u * n);
  memset(shortLived, 0, n);
  auto add = [](uint32_t& x, uint32_t v) { x = x + v < x ? 0xFFFFFFFFu : x + v; };
  for (int j = 0; j < nb; j++) {
    uint32_t w = 1;
    for (int k = 0; k < b[j].loopDepth && k < 8; k++) w *= 8;
    bitset_copy(live, b[j].liveOut);
    bitset_copy(counted, live);
    bitset_clear_all(pending);
    for (int i = b[j].last; i >= b[j].first; i--) {
      VxirRecord r = p[i];
      int d = vxir_dest(r);
      if (d >= 0) {
        bool ld = is_frame_access(r, VXIR_LD);
        if (!(ld && vxir_imm(r) < areaSize)) add(defW[d], w);
        if (ld && vxir_imm(r) >= areaSize) add(defW[d], 10 * w);
        if (bitset_test(pending, d)) {
          bitset_clear(pending, d);
          if (!bitset_test(counted, d)) shortLived[d] = 1;
        }
        bitset_clear(live, d);
      }
      int s[3];
      int ns = vxir_sources(r, s);
      bool ends = false;
      for (int q = 0; q < ns; q++) ends |= !bitset_test(live, s[q]);
      if (ends) {
        for (int x = bitset_first_set(pending); x >= 0; x = bitset_next_set(pending, x)) add(useW[x], w);
        bitset_union(counted, pending);
        bitset_clear_all(pending);
      }
      for (int q = 0; q < ns; q++) {
        bitset_set(live, s[q]);
        bitset_set(pending, s[q]);
      }
      if (is_frame_access(r, VXIR_SD)) add(useW[vxir_a(r)], 10 * w);
    }
    for (int x = bitset_first_set(pending); x >= 0; x = bitset_next_set(pending, x)) add(useW[x], w);
  }
  for (int i = 0; i < n; i++) {
    uint64_t c = 2ull * ((uint64_t)useW[i] + defW[i]);
    nodes[i].cost = i < K || shortLived[i] ? kNeverSpill : (uint32_t)(c >= kNeverSpill ? kNeverSpill - 1 : c);
    nodes[i].colour = 63;
    nodes[i].spilled = 0;
  }
  nodes[0].cost = kNeverSpill;
}

// Simplify and select; returns whether every node found a colour. colourReg receives the
// physical register of each colour.
bool colour_graph(ScratchArena* a, const VxirRecord* p, const Graph& g, int K, Node* nodes,
                  int* colourReg) {
  ArenaScope keep(a);
  const int n = g.n;
  // Frame-word hints: the frame word each node was last loaded from; the nodes loaded from a
  // word are found through the loads themselves.
  int32_t* hint = (int32_t*)arena_alloc_low(a, 4u * n);
  for (int i = 0; i < n; i++) hint[i] = -1;
  int nrec = program_records(p);
  for (int i = 0; i < nrec; i++)
    if (is_frame_access(p[i], VXIR_LD)) hint[vxir_a(p[i])] = (int32_t)vxir_imm(p[i]);

  int32_t* degree = (int32_t*)arena_alloc_low(a, 4u * n);
  uint8_t* where = (uint8_t*)arena_alloc_low(a, n);   // 0 none, 1 low, 2 high, 3 removed
  uint16_t* stack = (uint16_t*)arena_alloc_low16(a, 2u * n + 2);
  uint8_t* popped = (uint8_t*)arena_alloc_low(a, n);
  int top = 0;
  // Row i of the matrix holds the pairs (i, j), j < i, as consecutive bits.
  auto for_row = [&](int i, auto&& f) {
    uint32_t k0 = Graph::index(i, 0), k1 = k0 + (uint32_t)i;
    for (uint32_t k = k0; k < k1;) {
      uint32_t w = g.bits[k >> 5] >> (k & 31);
      uint32_t span = 32 - (k & 31);
      if (span > k1 - k) span = k1 - k;
      if (span < 32) w &= (1u << span) - 1;
      while (w) {
        int b = __builtin_ctz(w);
        f((int)(k + (uint32_t)b - k0));
        w &= w - 1;
      }
      k += span;
    }
  };
  for (int i = 0; i < n; i++) degree[i] = 0;
  uint32_t entries = 0;
  for (int i = 0; i < n; i++)
    for_row(i, [&](int j) {
      degree[i]++;
      degree[j]++;
      entries += 2;
    });
  // Neighbour lists when the arena holds them; otherwise the matrix is searched.
  uint32_t* first = nullptr;
  uint16_t* adj = nullptr;
  if (a->low <= a->high && (uint64_t)(a->high - a->low) >= 8ull * (n + 1) + 2ull * entries + 16) {
    first = (uint32_t*)arena_alloc_low(a, 4u * (n + 1));
    uint32_t* fill = (uint32_t*)arena_alloc_low(a, 4u * (n + 1));
    adj = (uint16_t*)arena_alloc_low16(a, 2u * entries + 2);
    first[0] = 0;
    for (int i = 0; i < n; i++) first[i + 1] = first[i] + (uint32_t)degree[i];
    for (int i = 0; i <= n; i++) fill[i] = first[i];
    for (int i = 0; i < n; i++)
      for_row(i, [&](int j) {
        adj[fill[i]++] = (uint16_t)j;
        adj[fill[j]++] = (uint16_t)i;
      });
  }
  // The frame loads ordered by word, so that the nodes loaded from one word are found without
  // a walk over the program; when the arena cannot hold them, the program is walked.
  struct FrameLoad {
    int32_t word;
    uint32_t node;
  };
  FrameLoad* loads = nullptr;
  int nloads = 0;
  for (int i = 0; i < nrec; i++) nloads += is_frame_access(p[i], VXIR_LD);
  if (a->low <= a->high && (uint64_t)(a->high - a->low) >= 8ull * nloads + 16) {
    loads = (FrameLoad*)arena_alloc_low(a, 8u * nloads);
    int k = 0;
    for (int i = 0; i < nrec; i++)
      if (is_frame_access(p[i], VXIR_LD)) loads[k++] = {(int32_t)vxir_imm(p[i]), vxir_a(p[i])};
    std::sort(loads, loads + nloads, [](const FrameLoad& x, const FrameLoad& y) { return x.word < y.word; });
  }
  // Calls f(node) for the destination of every load of the frame word w.
  auto for_loads_of = [&](int32_t w, auto&& f) {
    if (loads) {
      const FrameLoad* at = std::lower_bound(loads, loads + nloads, w,
                                             [](const FrameLoad& x, int32_t v) { return x.word < v; });
      for (; at != loads + nloads && at->word == w; at++) f((int)at->node);
      return;
    }
    for (int i = 0; i < nrec; i++)
      if (is_frame_access(p[i], VXIR_LD) && (int32_t)vxir_imm(p[i]) == w) f((int)vxir_a(p[i]));
  };
  auto for_neighbours = [&](int e, auto&& f) {
    if (adj) {
      for (uint32_t k = first[e]; k < first[e + 1]; k++) f((int)adj[k]);
    } else {
      for (int x = 0; x < n; x++)
        if (g.test(e, x)) f(x);
    }
  };
  for (int i = 0; i < n; i++) where[i] = nodes[i].cost == kNeverSpill ? 0 : degree[i] < K ? 1 : 2;
  // No node below lowFrom is in the low set: the lowest one is searched from there.
  int lowFrom = 0;
  for (;;) {
    for (;;) {
      int e = -1;
      for (int i = lowFrom; i < n; i++)
        if (where[i] == 1) {
          e = i;
          break;
        }
      if (e < 0) break;
      lowFrom = e;
      where[e] = 3;
      stack[top++] = (uint16_t)e;
      for_neighbours(e, [&](int x) {
        if (where[x] == 3) return;
        if (degree[x] == K && nodes[x].cost != kNeverSpill && where[x] == 2) {
          where[x] = 1;
          if (x < lowFrom) lowFrom = x;
        }
        degree[x]--;
      });
    }
    int best = -1;
    for (int x = 0; x < n; x++) {
      if (where[x] != 2) continue;
      if (best < 0) {
        best = x;
        continue;
      }
      if (degree[x] > 0 && x >= K &&
          (uint64_t)nodes[x].cost * (uint64_t)degree[best] <= (uint64_t)degree[x] * nodes[best].cost)
        best = x;
    }
    if (best < 0) break;
    where[best] = 1;
    if (best < lowFrom) lowFrom = best;
  }
  for (int i = 0; i < n; i++)
    if (nodes[i].cost == kNeverSpill) stack[top++] = (uint16_t)i;

  std::fill_n(popped, n, 0);
  for (int c = 0; c < K; c++) colourReg[c] = -1;
  bool ok = true;
  while (top > 0) {
    int c = stack[--top];
    uint32_t forbidden = 0;
    for_neighbours(c, [&](int x) {
      if (popped[x] && nodes[x].colour != 63) forbidden |= 1u << nodes[x].colour;
    });
    popped[c] = 1;
    int pick = -1;
    if (hint[c] >= 0) {
      // Every node defined by a load of c's word counts once, whichever word it was last
      // loaded from (the degrees are no longer needed: they mark the nodes counted for c).
      // The counts do not depend on the order in which the loads are visited.
      int count[32] = {};
      for_loads_of(hint[c], [&](int x) {
        if (x == c || !popped[x] || nodes[x].colour == 63 || degree[x] == -1 - c) return;
        degree[x] = -1 - c;
        count[nodes[x].colour]++;
      });
      int bestCount = 0;
      for (int col = 0; col < K; col++) {
        if (forbidden >> col & 1) continue;
        if (pick < 0 || count[col] > bestCount) {
          pick = col;
          bestCount = count[col];
        }
      }
    } else {
      for (int col = 0; col < K; col++)
        if (!(forbidden >> col & 1)) {
          pick = col;
          break;
        }
    }
    if (pick < 0) {
      nodes[c].spilled = 1;
      ok = false;
      continue;
    }
    nodes[c].colour = (uint8_t)pick;
    if (c < K) colourReg[pick] = c;
  }
  return ok;
}

// Copy removal by recolouring, once every node has a colour. The target computes d = b op c
// in two-address form (d = b, then d op= c), so a record whose first source dies there saves
// that copy when d and b share a register; a commuting operation can use c's register
// instead, and a register copy disappears when both sides share one. For each such pair in
// turn, one side takes the other's colour when none of its neighbours carries it, or when
// the one or two neighbours that do can move to a colour free for them (the reload webs of
// spilled values, all of the lowest colours, are the usual obstacles). The blocks are visited
// from the deepest loop out, so that the pixel loop's pairs are served first. Every step keeps
// the colouring valid, so no node can end up without a colour.
void recolour_pairs(ScratchArena* a, const VxirRecord* p, const Graph& g, int K, Node* nodes,
                    const int* colourReg, uint32_t byteRegisters) {
  ArenaScope keep(a);
  const int n = g.n;
  CfgBlock* b;
  int nb = cfg_build(a, p, &b);
  liveness(a, p, b, nb);
  dominators(a, b, nb);
  natural_loops(a, b, nb);
  BitSet live = bitset_alloc(arena_low_side(a), n);
  // Nodes that share their colour with a partner keep it: moving them would undo a join.
  BitSet joined = bitset_alloc(arena_low_side(a), n);
  bitset_clear_all(joined);
  // The neighbours of x that carry colour col, up to max + 1 of them; returns their count.
  auto holders = [&](int x, int col, int* out, int max) {
    int count = 0;
    for (int z = 0; z < n && count <= max; z++)
      if (z != x && nodes[z].colour == col && g.test(x, z)) {
        if (count < max) out[count] = z;
        count++;
      }
    return count;
  };
  // Moves each of the count nodes z[] off colour col, to the lowest other colour none of its
  // neighbours carries; false when one finds none (the colouring stays valid: the nodes
  // before it may have moved alone).
  auto step_aside = [&](const int* z, int count, int col) {
    for (int q = 0; q < count; q++) {
      int other = -1;
      for (int c = 0; c < K && other < 0; c++) {
        int none[1];
        if (c != col && c != nodes[z[q]].colour && holders(z[q], c, none, 0) == 0) other = c;
      }
      if (other < 0) return false;
      nodes[z[q]].colour = (uint8_t)other;
    }
    return true;
  };
  // Gives x colour col: directly when no neighbour of x carries it, or when at most two do
  // and each of them can move to another colour that none of its own neighbours carries.
  auto take = [&](int x, int col) {
    if (x < K || bitset_test(joined, x)) return false;
    int z[2];
    int count = holders(x, col, z, 2);
    if (count > 2) return false;
    for (int q = 0; q < count; q++)
      if (z[q] < K || bitset_test(joined, z[q])) return false;
    if (!step_aside(z, count, col)) return false;
    nodes[x].colour = (uint8_t)col;
    return true;
  };
  // In the first round only the pairs that already share a colour are marked, so that no
  // move undoes them; the second round joins the others.
  bool marking = true;
  auto join = [&](int x, int y) {
    if (x == y || x == 0 || y == 0 || x >= n || y >= n) return;
    int cx = nodes[x].colour, cy = nodes[y].colour;
    if (cx == cy || (!marking && (take(x, cy) || take(y, cx)))) {
      bitset_set(joined, x);
      bitset_set(joined, y);
    }
  };
  int deepest = 0;
  for (int j = 0; j < nb; j++)
    if (b[j].loopDepth > deepest) deepest = b[j].loopDepth;
  for (int round = 0; round < 2; round++, marking = false)
  for (int depth = deepest; depth >= 0; depth--)
    for (int j = 0; j < nb; j++) {
      if (b[j].loopDepth != depth) continue;
      bitset_copy(live, b[j].liveOut);
      for (int i = b[j].last; i >= b[j].first; i--) {
        VxirRecord r = p[i];
        unsigned f = vxir_flags[vxir_op(r)];
        int d = vxir_dest(r);
        // live holds what is live after record i.
        if (d >= 0 && !(f & (VXIR_F_MEMORY | VXIR_F_CONTROL)) && (f & VXIR_F_OPERANDS) >= 2) {
          const bool threeAddress = (f & VXIR_F_OPERANDS) == 3;
          if (threeAddress || !vxir_is_imm(r)) {
            int src = (int)vxir_b(r);
            if (!bitset_test(live, src)) join(d, src);
            if (threeAddress && (f & VXIR_F_COMMUTES) && !vxir_is_imm(r)) {
              int c = (int)vxir_c(r);
              if (!bitset_test(live, c) && nodes[d].colour != nodes[src].colour) join(d, c);
            }
          }
        }
        if (d >= 0) bitset_clear(live, d);
        int s[3];
        int ns = vxir_sources(r, s);
        for (int q = 0; q < ns; q++) bitset_set(live, s[q]);
      }
    }
  // Byte sources. and d, s, #0xFF with d and s in different registers reads the low byte of
  // s, and lsr t, s, #8 followed by and d, t, #0xFF with t and d in one register reads bits
  // 8-15 of s: the target does either in one instruction when s lies in a register with byte
  // forms, and a byte store needs its value in one. Such a source moves to the colour of such
  // a register where it can, together with the partners it shares its colour with (the
  // sides of the records whose destination and first or commuting source were joined), and
  // keeps it from then on. At most two neighbours of the group, neither of them joined, may
  // step aside as in take().
  uint32_t byteColours = 0;
  for (int c = 0; c < K; c++)
    if (colourReg[c] >= 0 && (byteRegisters >> colourReg[c] & 1)) byteColours |= 1u << c;
  const int nrec = program_records(p);
  const int kGroup = 16;
  // The joined nodes that share x's colour through joined records; returns their count
  // (x first), or 0 when there are more than kGroup of them.
  auto group_of = [&](int x, int* out) {
    int count = 1;
    out[0] = x;
    const int col = nodes[x].colour;
    auto member = [&](int y) {
      for (int q = 0; q < count; q++)
        if (out[q] == y) return true;
      return false;
    };
    for (bool grew = true; grew;) {
      grew = false;
      for (int i = 0; i < nrec; i++) {
        VxirRecord r = p[i];
        unsigned f = vxir_flags[vxir_op(r)];
        int d = vxir_dest(r);
        if (d < K || d >= n || (f & (VXIR_F_MEMORY | VXIR_F_CONTROL)) || (f & VXIR_F_OPERANDS) < 2) continue;
        int side[2] = {(int)vxir_b(r), -1};
        if ((f & VXIR_F_OPERANDS) == 3 && (f & VXIR_F_COMMUTES) && !vxir_is_imm(r)) side[1] = (int)vxir_c(r);
        if ((f & VXIR_F_OPERANDS) == 2 && vxir_is_imm(r)) continue;
        for (int y : side) {
          if (y < K || y >= n || nodes[y].colour != col || nodes[d].colour != col) continue;
          if (!bitset_test(joined, y) || !bitset_test(joined, d)) continue;
          const bool hd = member(d), hy = member(y);
          if (hd == hy) continue;
          if (count == kGroup) return 0;
          out[count++] = hd ? y : d;
          grew = true;
        }
      }
    }
    return count;
  };
  auto move_group = [&](const int* group, int count, int col) {
    auto inside = [&](int z) {
      for (int q = 0; q < count; q++)
        if (group[q] == z) return true;
      return false;
    };
    int z[2];
    int nz = 0;
    for (int q = 0; q < count; q++)
      for (int y = 0; y < n; y++) {
        if (nodes[y].colour != col || inside(y) || !g.test(group[q], y)) continue;
        if (y < K || bitset_test(joined, y)) return false;
        if ((nz > 0 && z[0] == y) || (nz > 1 && z[1] == y)) continue;
        if (nz == 2) return false;
        z[nz++] = y;
      }
    if (!step_aside(z, nz, col)) return false;
    for (int q = 0; q < count; q++) nodes[group[q]].colour = (uint8_t)col;
    return true;
  };
  auto want_byte = [&](int x) {
    if (x < K || x >= n) return;
    if (!(byteColours >> nodes[x].colour & 1)) {
      int group[kGroup];
      int count = group_of(x, group);
      bool moved = false;
      for (int c = 0; c < K && count && !moved; c++)
        if (byteColours >> c & 1) moved = move_group(group, count, c);
      if (!moved) return;
    }
    bitset_set(joined, x);
  };
  auto is_imm_op = [&](VxirRecord r, unsigned op, uint32_t v) {
    return vxir_op(r) == op && vxir_is_imm(r) && vxir_imm(r) == v;
  };
  auto colour_of = [&](unsigned x) { return x < (unsigned)n ? (int)nodes[x].colour : -1 - (int)x; };
  if (byteColours)
    for (int depth = deepest; depth >= 0; depth--)
      for (int j = 0; j < nb; j++) {
        if (b[j].loopDepth != depth) continue;
        for (int i = b[j].first; i <= b[j].last; i++) {
          VxirRecord r = p[i];
          if (vxir_op(r) == VXIR_SB) {
            want_byte((int)vxir_a(r));
          } else if (is_imm_op(r, VXIR_AND, 0xFF)) {
            if (colour_of(vxir_a(r)) != colour_of(vxir_b(r))) want_byte((int)vxir_b(r));
          } else if (is_imm_op(r, VXIR_LSR, 8) && i < b[j].last) {
            VxirRecord next = p[i + 1];
            if (is_imm_op(next, VXIR_AND, 0xFF) && vxir_b(next) == vxir_a(r) &&
                colour_of(vxir_a(next)) == colour_of(vxir_a(r)))
              want_byte((int)vxir_b(r));
          }
        }
      }
  // Reloads of one frame word. Within a block, a load of a word that an earlier load of the
  // same word (with no store to it in between) left in a register becomes redundant when
  // both loads share a colour that no record between them writes: the frame cleanup then
  // drops the second load. The earlier load keeps its colour when it shares it with a
  // partner; the later one may move even then, as a dropped load is worth more than a copy.
  struct Last {
    uint32_t offset;
    int node, at;
  };
  Last last[32];
  auto written_between = [&](int from, int to, int col) {
    for (int k = from + 1; k < to; k++) {
      int w = vxir_dest(p[k]);
      if (w >= 0 && w < n && nodes[w].colour == col) return true;
    }
    return false;
  };
  auto share = [&](const Last& e, int r2, int at) {
    const int r1 = e.node;
    if (r1 == r2 || r1 < K || r2 < K || g.test(r1, r2)) return;
    int none[1];
    for (int col = -1; col < K; col++) {
      // The earlier load's colour first, then the lowest that fits.
      int c = col < 0 ? nodes[r1].colour : col;
      if (col >= 0 && col == nodes[r1].colour) continue;
      const bool move1 = nodes[r1].colour != c, move2 = nodes[r2].colour != c;
      if (move1 && bitset_test(joined, r1)) continue;
      if (written_between(e.at, at, c)) continue;
      if (move1 && holders(r1, c, none, 0)) continue;
      if (move2 && holders(r2, c, none, 0)) continue;
      nodes[r1].colour = (uint8_t)c;
      nodes[r2].colour = (uint8_t)c;
      bitset_set(joined, r1);
      bitset_set(joined, r2);
      return;
    }
  };
  for (int depth = deepest; depth >= 0; depth--)
    for (int j = 0; j < nb; j++) {
      if (b[j].loopDepth != depth) continue;
      int count = 0;
      for (int i = b[j].first; i <= b[j].last; i++) {
        VxirRecord r = p[i];
        const bool ld = is_frame_access(r, VXIR_LD), sd = is_frame_access(r, VXIR_SD);
        if (!ld && !sd) continue;
        const uint32_t off = vxir_imm(r);
        int k = 0;
        while (k < count && last[k].offset != off) k++;
        if (sd) {
          if (k < count) last[k] = last[--count];
          continue;
        }
        const int node = (int)vxir_a(r);
        if (k < count) share(last[k], node, i);
        else if (count < 32) k = count++;
        else continue;
        last[k] = {off, node, i};
      }
    }
}

struct SpillRequest {
  uint16_t pos;
  uint8_t store;   // 0 reload before, 1 store after
  uint16_t reg;
};

// Inserts spill code for the spilled nodes; writes the new program at the arena's low end.
// Rematerialisation. A spilled register d whose one definition is a shift or a mask of
// another register s by an immediate (lsr, asr, lsl or and d, s, #i), or the colour channel
// of s (chan d, s), is computed again right
// before each of its uses instead of being stored and reloaded, when that is exact and pays:
// every use lies in the definition's block (d is not live out of it), no record from the
// definition up to the last use writes s, so that s holds at each use the value it had at the
// definition, and s is live after the last use, so that reading s there lengthens no live
// range (when s is spilled itself, its reload serves the recomputation). At most two records
// may read d, so that the recomputations cost no more instructions than the store and the
// reloads they replace. s must not be such a register itself. Returns, per register, the
// index of the definition to repeat, or kNoRemat; null when the arena lacks the room.
const uint32_t kNoRemat = 0xFFFFFFFFu;

uint32_t* find_remat(ScratchArena* a, const VxirRecord* in, int nrec, const CfgBlock* b, int nb, int n,
                     int K, const Node* nodes) {
  const uint64_t need = 4ull * n + 2ull * n + 16;
  if (a->low > a->high || (uint64_t)(a->high - a->low) < need) return nullptr;
  uint32_t* def = (uint32_t*)arena_alloc_low(a, 4u * n);
  uint16_t* uses = (uint16_t*)arena_alloc_low16(a, 2u * n);
  for (int x = 0; x < n; x++) {
    def[x] = kNoRemat;
    uses[x] = 0;
  }
  const uint32_t kMany = 0xFFFFFFFEu, kAccepted = 0x80000000u;
  for (int i = 0; i < nrec; i++) {
    int d = vxir_dest(in[i]);
    if (d >= 0 && d < n) def[d] = def[d] == kNoRemat ? (uint32_t)i : kMany;
    int src[3];
    int ns = vxir_sources(in[i], src);
    for (int q = 0; q < ns; q++) {
      bool again = false;
      for (int e = 0; e < q; e++) again |= src[e] == src[q];
      if (!again && src[q] < n && uses[src[q]] < 0xFFFF) uses[src[q]]++;
    }
  }
  auto reads = [&](VxirRecord r, int x) {
    int src[3];
    int ns = vxir_sources(r, src);
    for (int q = 0; q < ns; q++)
      if (src[q] == x) return true;
    return false;
  };
  for (int j = 0; j < nb; j++)
    for (int i = b[j].first; i <= b[j].last; i++) {
      VxirRecord r = in[i];
      const int d = vxir_dest(r);
      if (d < K || d >= n || def[d] != (uint32_t)i || !nodes[d].spilled) continue;
      def[d] = kNoRemat;
      const unsigned op = vxir_op(r);
      const bool shiftOrMask = vxir_is_imm(r) && (op == VXIR_LSR || op == VXIR_ASR || op == VXIR_LSL || op == VXIR_AND);
      if (!shiftOrMask && !(op == VXIR_CHAN && !vxir_is_imm(r))) continue;
      const int s = (int)vxir_b(r);
      if (s < K || s >= n || s == d || uses[d] == 0 || uses[d] > 2 || bitset_test(b[j].liveOut, d)) continue;
      int seen = 0, last = -1;
      bool written = false;
      for (int k = i + 1; k <= b[j].last && seen < uses[d]; k++) {
        if (reads(in[k], d)) {
          seen++;
          last = k;
        }
        if (seen < uses[d] && vxir_dest(in[k]) == s) written = true;
      }
      if (seen != uses[d] || written) continue;
      // s live after the last use: read before it is written again, or live out of the block.
      bool live = bitset_test(b[j].liveOut, s);
      for (int k = last + 1; k <= b[j].last; k++) {
        if (reads(in[k], s)) {
          live = true;
          break;
        }
        if (vxir_dest(in[k]) == s) {
          live = false;
          break;
        }
      }
      if (vxir_dest(in[last]) == s) live = false;
      if (live) def[d] = (uint32_t)i | kAccepted;
    }
  for (int x = 0; x < n; x++)
    def[x] = def[x] < kMany && (def[x] & kAccepted) ? def[x] & ~kAccepted : kNoRemat;
  // A source that is recomputed itself would need its own source at the use.
  for (int x = 0; x < n; x++)
    if (def[x] != kNoRemat && def[vxir_b(in[def[x]])] != kNoRemat) def[x] = kNoRemat;
  return def;
}

VxirRecord* insert_spill_code(ScratchArena* a, const VxirRecord* in, int n, Node* nodes,
                              uint32_t* slotOf, uint32_t* slotCounter, int K) {
  int nrec = program_records(in);
  // Analyses and requests at the low end, then the requests move to the high end and the new
  // program is written at the low end.
  ArenaMarks outer = arena_save(a);
  CfgBlock* b;
  ArenaMarks m = arena_save(a);
  int nb = cfg_build(a, in, &b);
  liveness(a, in, b, nb);
  BitSet live = bitset_alloc(arena_low_side(a), n);
  BitSet spilledLive = bitset_alloc(arena_low_side(a), n);
  int32_t* nearest = (int32_t*)arena_alloc_low(a, 4u * n);
  uint32_t* remat = find_remat(a, in, nrec, b, nb, n, K, nodes);
  uint32_t rematUses = 0;
  if (remat)
    for (int x = 0; x < n; x++)
      if (remat[x] != kNoRemat) nodes[x].spilled = 0;
  for (int i = 0; i < n; i++)
    if (nodes[i].spilled && slotOf[i] == 0xFFFFFFFFu) {
      slotOf[i] = *slotCounter;
      *slotCounter += 4;
    }
  // The sources of record i, with the source of each recomputed register it reads.
  auto sources_of = [&](int i, int* s) {
    int ns = vxir_sources(in[i], s);
    if (!remat) return ns;
    const int direct = ns;
    for (int q = 0; q < direct; q++)
      if (s[q] < n && remat[s[q]] != kNoRemat) s[ns++] = (int)vxir_b(in[remat[s[q]]]);
    return ns;
  };
  // The requests of block j, in backward order: a store after each definition of a spilled
  // register, a reload before the nearest use of each spilled register live at the end of a
  // stretch of code.
  auto walk = [&](int j, auto&& request) {
    bitset_copy(live, b[j].liveOut);
    bitset_clear_all(spilledLive);
    for (int i = b[j].last; i >= b[j].first; i--) {
      int d = vxir_dest(in[i]);
      if (d >= 0) {
        if (nodes[d].spilled) {
          request(i, 1, d);
          bitset_clear(spilledLive, d);
        }
        bitset_clear(live, d);
      }
      int s[6];
      int ns = sources_of(i, s);
      bool ends = false;
      for (int q = 0; q < ns; q++) ends |= !bitset_test(live, s[q]);
      if (ends) {
        for (int x = bitset_first_set(spilledLive); x >= 0; x = bitset_next_set(spilledLive, x))
          request(nearest[x], 0, x);
        bitset_clear_all(spilledLive);
      }
      for (int q = 0; q < ns; q++) {
        bitset_set(live, s[q]);
        if (nodes[s[q]].spilled) {
          bitset_set(spilledLive, s[q]);
          nearest[s[q]] = i;
        }
      }
    }
    for (int x = bitset_first_set(spilledLive); x >= 0; x = bitset_next_set(spilledLive, x))
      request(nearest[x], 0, x);
  };
  // Count first, so that the room of the requests and of the new program is known exactly.
  uint32_t total = 0;
  for (int j = 0; j < nb; j++) walk(j, [&](int, int, int) { total++; });
  // The recomputations, one per distinct recomputed register a record reads.
  auto for_remat_reads = [&](int i, auto&& f) {
    if (!remat) return;
    int s[3];
    int ns = vxir_sources(in[i], s);
    for (int q = 0; q < ns; q++) {
      bool again = false;
      for (int e = 0; e < q; e++) again |= s[e] == s[q];
      if (!again && s[q] < n && remat[s[q]] != kNoRemat) f(s[q]);
    }
  };
  for (int i = 0; i < nrec; i++) for_remat_reads(i, [&](int) { rematUses++; });
  total += rematUses;
  const uint64_t reqBytes = sizeof(SpillRequest) * ((uint64_t)total + 8) + 8;
  const uint64_t highBytes = reqBytes + 2 * (4ull * (nb + 1) + 8) + (remat ? 4ull * n + 8 : 0);
  const uint64_t lowBytes = reqBytes + 4ull * (nb + 1) + 8;
  if (a->low > a->high || (uint64_t)(a->high - a->low) < lowBytes + highBytes ||
      (uint64_t)(a->high - m.low) < highBytes + 8ull * (nrec + total) + 8) {
    arena_restore(a, outer);
    return nullptr;
  }
  SpillRequest* req = (SpillRequest*)arena_alloc_low(a, sizeof(SpillRequest) * (total + 8));
  // Requests of all blocks, in block order, each block's sorted by position.
  int nreq = 0;
  int32_t* blockReqStart = (int32_t*)arena_alloc_low(a, 4u * (nb + 1));
  for (int j = 0; j < nb; j++) {
    blockReqStart[j] = nreq;
    int first = nreq;
    walk(j, [&](int pos, int store, int reg) { req[nreq++] = {(uint16_t)pos, (uint8_t)store, (uint16_t)reg}; });
    // Stable insertion sort by position, then drop exact duplicates.
    for (int k = first + 1; k < nreq; k++) {
      SpillRequest t = req[k];
      int at = k;
      while (at > first && req[at - 1].pos > t.pos) {
        req[at] = req[at - 1];
        at--;
      }
      req[at] = t;
    }
    int w = first;
    for (int k = first; k < nreq; k++) {
      bool dup = false;
      for (int q = first; q < w && !dup; q++)
        dup = req[q].pos == req[k].pos && req[q].store == req[k].store && req[q].reg == req[k].reg;
      if (!dup) req[w++] = req[k];
    }
    nreq = w;
  }
  blockReqStart[nb] = nreq;
  // Move the requests and block bounds to the high end, free the rest, then write.
  SpillRequest* hreq = (SpillRequest*)arena_alloc_high(a, sizeof(SpillRequest) * (nreq + 1));
  memcpy(hreq, req, sizeof(SpillRequest) * nreq);
  int32_t* hstart = (int32_t*)arena_alloc_high(a, 4u * (nb + 1));
  memcpy(hstart, blockReqStart, 4u * (nb + 1));
  uint16_t* bfirst = (uint16_t*)arena_alloc_high(a, 4u * (nb + 1));
  for (int j = 0; j < nb; j++) {
    bfirst[2 * j] = b[j].first;
    bfirst[2 * j + 1] = b[j].last;
  }
  if (remat) {
    uint32_t* h = (uint32_t*)arena_alloc_high(a, 4u * n);
    memcpy(h, remat, 4u * n);
    remat = h;
  }
  a->low = m.low;
  RecordWriter put(a);
  for (int j = 0; j < nb; j++) {
    int k = hstart[j], kend = hstart[j + 1];
    for (int i = bfirst[2 * j]; i <= bfirst[2 * j + 1]; i++) {
      for (int q = k; q < kend; q++)
        if (hreq[q].pos == i && !hreq[q].store)
          put(vxir_make_imm(VXIR_LD, hreq[q].reg, 0, slotOf[hreq[q].reg]));
      for_remat_reads(i, [&](int x) { put(in[remat[x]]); });
      const int d = vxir_dest(in[i]);
      if (!(remat && d >= 0 && d < n && remat[d] == (uint32_t)i)) put(in[i]);
      for (int q = k; q < kend; q++)
        if (hreq[q].pos == i && hreq[q].store)
          put(vxir_make_imm(VXIR_SD, hreq[q].reg, 0, slotOf[hreq[q].reg]));
    }
  }
  a->high = outer.high;
  return put.records;
}

// ---- the colour group ------------------------------------------------------------------

// Whether r reads register x.
bool reads_reg(VxirRecord r, int x) {
  int s[3];
  const int ns = vxir_sources(r, s);
  for (int q = 0; q < ns; q++)
    if (s[q] == x) return true;
  return false;
}

// The colour group of the loop [h, e] (its label and its back branch): the registers v that
// the loop reads only as the channel of a chanp (chanp a, b, v with a and b not v) and in one
// step add v, v, s (or add v, s, v) that is their only definition there, s being defined once
// in the program, outside the loop, by a load of a parameter word that nothing stores. lanes
// receives the registers and words the step words' offsets; returns their number, 0 when a
// channel of the loop's chanp records is not such a register.
int loop_colour_lanes(const VxirRecord* p, int nrec, int h, int e, int K, uint32_t areaSize, int* lanes,
                      uint32_t* words) {
  int n = 0;
  for (int i = h; i <= e && n < 4; i++) {
    const VxirRecord c = p[i];
    if (vxir_op(c) != VXIR_CHANP || vxir_is_imm(c)) continue;
    const int v = (int)vxir_c(c);
    if (v < K) return 0;
    bool known = false;
    for (int k = 0; k < n; k++) known |= lanes[k] == v;
    if (known) continue;
    int step = -1;
    bool ok = true;
    for (int k = h; k <= e && ok; k++) {
      const VxirRecord r = p[k];
      const unsigned op = vxir_op(r);
      const bool chanp = op == VXIR_CHANP && !vxir_is_imm(r) && (int)vxir_c(r) == v && (int)vxir_a(r) != v &&
                         (int)vxir_b(r) != v;
      const bool add = op == VXIR_ADD && !vxir_is_imm(r) && (int)vxir_a(r) == v &&
                       ((int)vxir_b(r) == v) != ((int)vxir_c(r) == v);
      if (add && step < 0) step = k;
      else if (chanp) continue;
      else ok = !reads_reg(r, v) && vxir_dest(r) != v;
    }
    // A chain takes its channels from the group as a whole or not at all.
    if (!ok || step < 0) return 0;
    const int s = (int)((int)vxir_b(p[step]) == v ? vxir_c(p[step]) : vxir_b(p[step]));
    if (s < K) return 0;
    int def = -1, defs = 0;
    for (int k = 0; k < nrec; k++)
      if (vxir_dest(p[k]) == s) {
        def = k;
        defs++;
      }
    if (defs != 1 || (def >= h && def <= e) || !is_frame_access(p[def], VXIR_LD) || vxir_imm(p[def]) >= areaSize)
      return 0;
    const uint32_t w = vxir_imm(p[def]);
    bool stored = false;
    for (int k = 0; k < nrec; k++) {
      const VxirRecord r = p[k];
      // A store or fill through the frame base may write the word unless its offset shows
      // otherwise.
      stored |= vxir_writes_memory(vxir_op(r)) && vxir_b(r) == 0 && (!vxir_is_imm(r) || (vxir_imm(r) & ~3u) == w);
    }
    if (stored) return 0;
    lanes[n] = v;
    words[n++] = w;
  }
  return n;
}

// Finds the colour group of the program's first loop that has two or more lanes whose step
// words are distinct and lie in one 16-byte stretch, and moves its registers to the group's
// frame words: a load before each record that reads one, a store after each that writes one.
// The program at the arena's low end from base is rewritten there. Returns false when the
// arena lacks the room.
bool place_colour_group(ScratchArena* a, VxirRecord*& p, uint32_t base, int K, uint32_t areaSize) {
  const int nrec = program_records(p);
  int lanes[4] = {}, lane[4] = {}, n = 0;
  for (int e = 0; e < nrec && n < 2; e++) {
    if (!vxir_is_branch(vxir_op(p[e]))) continue;
    int h = -1;
    for (int k = 0; k < e && h < 0; k++)
      if (vxir_op(p[k]) == VXIR_LABEL && vxir_imm(p[k]) == vxir_a(p[e])) h = k;
    if (h < 0) continue;
    uint32_t words[4];
    int found[4];
    const int m = loop_colour_lanes(p, nrec, h, e, K, areaSize, found, words);
    // The lanes whose step words lie within 16 bytes of the lowest.
    uint32_t low = 0xFFFFFFFFu;
    for (int k = 0; k < m; k++) low = words[k] < low ? words[k] : low;
    n = 0;
    for (int k = 0; k < m; k++) {
      lanes[n] = found[k];
      lane[n++] = (int)((words[k] - low) / 4);
      if (words[k] - low >= 16 || (words[k] - low) % 4) n = -1;
      for (int q = 0; q < k && n > 0; q++)
        if (words[q] == words[k]) n = -1;
      if (n < 0) break;
    }
    if (n < 2) n = 0;
  }
  if (n < 2) return true;
  // A record gains a load for each lane it reads (up to three) and a store when it writes
  // one: count them, so that the program written from base cannot reach the copy it is
  // read from.
  uint32_t written = (uint32_t)nrec;
  for (int i = 0; i < nrec; i++)
    for (int k = 0; k < n; k++)
      written += (reads_reg(p[i], lanes[k]) ? 1u : 0u) + (vxir_dest(p[i]) == lanes[k] ? 1u : 0u);
  ArenaMarks m = arena_save(a);
  VxirRecord* high = program_to_high(a, p);
  if (a->high < base || a->high - base < 8u * (written + 1)) {
    arena_restore(a, m);
    return false;
  }
  a->low = base;
  RecordWriter put(a);
  auto slot = [&](int k) { return areaSize + SPAN_COLOUR_GROUP_MARK + 4u * (uint32_t)lane[k]; };
  for (int i = 0; i < nrec; i++) {
    const VxirRecord r = high[i];
    for (int k = 0; k < n; k++)
      if (reads_reg(r, lanes[k])) put(vxir_make_imm(VXIR_LD, (unsigned)lanes[k], 0, slot(k)));
    put(r);
    for (int k = 0; k < n; k++)
      if (vxir_dest(r) == lanes[k]) put(vxir_make_imm(VXIR_SD, (unsigned)lanes[k], 0, slot(k)));
  }
  a->high = m.high;
  p = put.records;
  return true;
}

}  // namespace

VxirRecord* regalloc_colour(ScratchArena* a, const VxirRecord* program, uint32_t areaSize, int K,
                            uint32_t byteRegisters) {
  // The working program sits at the low end; every iteration rebuilds it there.
  uint32_t base = a->low;
  int nrec = program_records(program);
  if (a->low > a->high || a->high - a->low < 8u * nrec + 8) return nullptr;
  VxirRecord* p = (VxirRecord*)arena_alloc_low(a, 8u * nrec);
  memmove(p, program, 8u * nrec);
  if (!place_colour_group(a, p, base, K, areaSize)) return nullptr;
  uint32_t slotCounter = areaSize;
  for (int iter = 0; iter < kMaxColourIterations; iter++) {
    // 1. Coalescing loop. When it ends because nothing merged, the program is the one just
    // renamed and the graph is its graph: renaming an already renamed program yields it
    // unchanged, so step 2 keeps both instead of computing them again.
    int n = 0;
    ArenaMarks m;
    Graph g;
    bool kept = false;
    for (;;) {
      if (!span_room_fits(a, p, ROOM_WEBS)) return nullptr;
      int before = program_records(p);
      n = pass_web_rename(a, p, K);
      if (!span_room_fits(a, p, ROOM_GRAPH)) return nullptr;
      m = arena_save(a);
      g = build_graph(a, p, n, K);
      bool merged = coalesce(a, p, g, K);
      if (!merged) {
        kept = true;
        break;
      }
      arena_restore(a, m);
      if (vxir_compact(p) >= before) break;
    }
    // 2. The graph again, costs and hints.
    if (kept) {
      if (!span_room_fits_from(a, m.low, p, ROOM_COLOUR)) return nullptr;
    } else {
      if (!span_room_fits(a, p, ROOM_WEBS)) return nullptr;
      n = pass_web_rename(a, p, K);
      if (!span_room_fits(a, p, ROOM_COLOUR)) return nullptr;
      m = arena_save(a);
      g = build_graph(a, p, n, K);
    }
    Node* nodes = (Node*)arena_alloc_low(a, sizeof(Node) * n);
    spill_costs(a, p, n, K, areaSize, nodes);
    int colourReg[32];
    bool ok = colour_graph(a, p, g, K, nodes, colourReg);
    if (ok) {
      recolour_pairs(a, p, g, K, nodes, colourReg, byteRegisters);
      for (int c = 0; c < K; c++)
        if (colourReg[c] < 0) return nullptr;
      int count = program_records(p);
      for (int i = 0; i < count; i++) {
        int s[3];
        int ns = vxir_sources(p[i], s);
        for (int q = 0; q < ns; q++)
          if (s[q] >= K) vxir_set_source(&p[i], q, (unsigned)colourReg[nodes[s[q]].colour]);
        int d = vxir_dest(p[i]);
        if (d >= K) vxir_set_dest(&p[i], (unsigned)colourReg[nodes[d].colour]);
      }
      arena_restore(a, m);
      a->low = base + 8u * count;
      if (base != (uint32_t)((uint8_t*)p - a->base)) return nullptr;
      return p;
    }
    for (int i = 0; i < K; i++)
      if (nodes[i].spilled) return nullptr;   // a fixed register cannot be spilled
    // 4. Spill code: the program moves to the high end and comes back rebuilt; it holds at
    // most four spill records per record.
    if (!span_room_fits_from(a, base, p, ROOM_SPILL)) return nullptr;
    uint32_t* slotOf = (uint32_t*)arena_alloc_low(a, 4u * n);
    for (int i = 0; i < n; i++) slotOf[i] = 0xFFFFFFFFu;
    ArenaMarks beforeHigh = arena_save(a);
    VxirRecord* high = program_to_high(a, p);
    Node* hn = (Node*)arena_alloc_high(a, sizeof(Node) * n);
    memcpy(hn, nodes, sizeof(Node) * n);
    uint32_t* hs = (uint32_t*)arena_alloc_high(a, 4u * n);
    memcpy(hs, slotOf, 4u * n);
    a->low = base;
    VxirRecord* out = insert_spill_code(a, high, n, hn, hs, &slotCounter, K);
    a->high = beforeHigh.high;
    if (!out) return nullptr;
    p = out;
    if ((uint8_t*)p != a->base + base) return nullptr;
  }
  return nullptr;
}

}  // namespace spancc
