// The row renderer as it stood before the column-cell renderer: every edge tested against
// every column it reaches with 32 compare-and-set steps. Kept here, in the tests only, as the
// definition the library's renderer must reproduce span for span.
#pragma once
#include <cstdint>
#include <cstring>

#include "vg/raster.h"

namespace vg {
namespace ref {

constexpr int kBatch = 16;

inline int min_i(int a, int b) { return a < b ? a : b; }
inline int max_i(int a, int b) { return a > b ? a : b; }
inline int16_t clamp16(int64_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// Collects bit 0 of each byte into a nibble.
inline uint32_t byte_bits_to_nibble(uint32_t w) {
  w &= 0x01010101u;
  return (w | (w >> 7) | (w >> 14) | (w >> 21)) & 15u;
}

inline void sort_active(VgEdge** a, int n) {
  // Insertion sort: the order changes little from one row to the next.
  for (int i = 1; i < n; ++i) {
    VgEdge* e = a[i];
    int j = i - 1;
    while (j >= 0 && a[j]->row_min_x > e->row_min_x) {
      a[j + 1] = a[j];
      --j;
    }
    a[j + 1] = e;
  }
}

struct SpanBatch {
  VgRasterState* state;
  VgSpan spans[kBatch];
  int count = 0;
  void add(int row, int x, int length, int coverage) {
    VgSpan& s = spans[count++];
    s.row = static_cast<int16_t>(row);
    s.x = static_cast<int16_t>(x);
    s.length = static_cast<int16_t>(length);
    s.coverage = static_cast<uint8_t>(coverage);
    if (count == kBatch) flush();
  }
  void flush() {
    if (count) state->span_fn(state, state->span_user, spans, count);
    count = 0;
  }
};

inline void render_row(VgRasterState* st, int row, int n) {
  VgEdge** act = st->active;
  const bool aa = st->antialias != 0;
  uint32_t committed[4] = {0x80808080u, 0x80808080u, 0x80808080u, 0x80808080u};
  uint32_t sample[4] = {0x80808080u, 0x80808080u, 0x80808080u, 0x80808080u};
  uint32_t clip_committed = 0, clip_sample = 0;
  int run_cov = 0, run_start = 0;
  SpanBatch batch;
  batch.state = st;
  int retired = 0;
  int j = act[0]->row_min_x;
  if (j < st->clip_min_x) {
    // Columns left of the clip produce no coverage: instead of walking them, count every
    // crossing that lies there into the committed counters and start at the clip's left edge.
    if (st->clip_min_x >= st->clip_max_x) return;
    j = st->clip_min_x;
    for (int k = 0; k < n && act[k]->row_min_x < j; ++k) {
      const VgEdge* e = act[k];
      if (!aa) {
        if ((e->row_x >> 16) >= j) continue;
        if (e->winding == 0) {
          clip_committed ^= 1u;
        } else {
          committed[0] = (committed[0] & 0xFFFFFF00u) | ((committed[0] + static_cast<uint32_t>(e->winding)) & 0xFFu);
        }
        continue;
      }
      const int lo = (e->y_top >> 4) == row ? (e->y_top & 15) : 0;
      const int hi = (e->y_bottom >> 4) == row ? (e->y_bottom & 15) : 16;
      uint32_t o = 0;
      for (int k2 = lo; k2 < hi; ++k2) {
        const int32_t xk = static_cast<int32_t>(static_cast<uint32_t>(e->row_x) +
                                                static_cast<uint32_t>(k2) * static_cast<uint32_t>(e->dx));
        o |= static_cast<uint32_t>((xk >> 16) < j) << k2;
      }
      if (e->winding == 0) {
        clip_committed ^= o;
      } else if (e->winding > 0) {
        for (int m = 0; m < 4; ++m) committed[m] += nibble_spread[(o >> (4 * m)) & 15];
      } else {
        for (int m = 0; m < 4; ++m) committed[m] -= nibble_spread[(o >> (4 * m)) & 15];
      }
    }
  }

  for (;;) {
    if (aa) {
      std::memcpy(sample, committed, sizeof(sample));
      clip_sample = clip_committed;
    }
    for (int k = retired; k < n && act[k]->row_min_x <= j; ++k) {
      VgEdge* e = act[k];
      if (e->row_max_x < j) {
        act[k] = act[retired];
        act[retired++] = e;
        continue;
      }
      if (!aa) {
        // One sample: the edge counts in the column its crossing lies in.
        if ((e->row_x >> 16) != j) continue;
        if (e->winding == 0) {
          clip_committed ^= 1u;
        } else {
          committed[0] = (committed[0] & 0xFFFFFF00u) | ((committed[0] + static_cast<uint32_t>(e->winding)) & 0xFFu);
        }
        continue;
      }
      int lo = (e->y_top >> 4) == row ? (e->y_top & 15) : 0;
      int hi = (e->y_bottom >> 4) == row ? (e->y_bottom & 15) : 16;
      if (lo >= hi) continue;
      uint32_t d = ((1u << hi) - 1u) & ~((1u << lo) - 1u);
      uint32_t xr = static_cast<uint32_t>(e->row_x) - static_cast<uint32_t>(j) * 65536u;
      uint32_t dx = static_cast<uint32_t>(e->dx);
      uint32_t o = 0, s = 0;
      for (int k2 = 0; k2 < 16; ++k2) {
        uint32_t xk = xr + static_cast<uint32_t>(k2) * dx;
        o |= static_cast<uint32_t>(xk < 65536u) << k2;
        s |= static_cast<uint32_t>(xk < static_cast<uint32_t>(aa_sample_x[k2])) << k2;
      }
      o &= d;
      s &= d;
      if (e->winding == 0) {
        clip_committed ^= o;
        clip_sample ^= s;
      } else if (e->winding > 0) {
        for (int m = 0; m < 4; ++m) {
          committed[m] += nibble_spread[(o >> (4 * m)) & 15];
          sample[m] += nibble_spread[(s >> (4 * m)) & 15];
        }
      } else {
        for (int m = 0; m < 4; ++m) {
          committed[m] -= nibble_spread[(o >> (4 * m)) & 15];
          sample[m] -= nibble_spread[(s >> (4 * m)) & 15];
        }
      }
    }

    if (j >= st->clip_min_x) {
      int cov;
      if (!aa) {
        int w = static_cast<int>(committed[0] & 0xFFu) - 128;
        bool inside = st->even_odd ? (w & 1) != 0 : w != 0;
        cov = (inside && (clip_committed & 1u)) ? 255 : 0;
      } else {
        uint32_t inside = 0;
        for (int m = 0; m < 4; ++m) {
          uint32_t b = sample[m] ^ 0x80808080u;
          if (!st->even_odd) {
            b |= b >> 4;
            b |= b >> 2;
            b |= b >> 1;
          }
          inside |= byte_bits_to_nibble(b) << (4 * m);
        }
        inside &= clip_sample;
        int count = popcount8[inside & 255u] + popcount8[inside >> 8];
        cov = (count * 255) >> 4;
      }
      if (cov != run_cov) {
        if (run_cov != 0) batch.add(row, run_start, j - run_start, run_cov);
        run_start = j;
        run_cov = cov;
      }
    }

    if (retired == n) break;
    int next = act[retired]->row_min_x;
    j = max_i(j + 1, next);
    if (j >= st->clip_max_x) break;
  }
  if (run_cov != 0) batch.add(row, run_start, st->clip_max_x - run_start, run_cov);
  batch.flush();
}


inline void raster_render_reference(VgRasterState* st) {
  st->edge_capacity = 0;
  if (st->min_row >= st->clip_max_y || st->max_row <= st->clip_min_y || st->min_x >= st->clip_max_x ||
      st->max_x <= st->clip_min_x || st->min_row >= st->max_row || !st->span_fn) {
    st->edge_count = 0;
    return;
  }
  for (int r = st->min_row; r < st->max_row; ++r) st->buckets[r] = nullptr;
  for (int k = st->edge_count - 1; k >= 0; --k) {
    VgEdge* e = st->edges + k;
    if (e->first_row >= st->max_row) continue;
    int b = max_i(e->first_row, st->min_row);
    e->next = st->buckets[b];
    st->buckets[b] = e;
  }
  const bool aa = st->antialias != 0;
  int n = 0;
  for (int row = st->min_row; row < st->max_row; ++row) {
    for (VgEdge* e = st->buckets[row]; e; e = e->next) st->active[n++] = e;
    int kept = 0;
    for (int k = 0; k < n; ++k) {
      VgEdge* e = st->active[k];
      if (e->y_bottom <= 16 * row) continue;
      // x at the reference sub-scanline, modulo 2^32: the crossing tests of the row renderer
      // work modulo 2^32 as well, and every crossing the edge has lies on it, inside the
      // 16.16 range, so it comes out exact.
      uint32_t x = static_cast<uint32_t>(e->x) +
                   static_cast<uint32_t>(row - (e->y_top >> 4)) * 16u * static_cast<uint32_t>(e->dx);
      e->row_x = static_cast<int32_t>(x);
      // The row's extent in 64 bits. The reference sub-scanline of an antialiased edge's first
      // row may lie above its top, outside the 16.16 range; its x is taken back from the top.
      int64_t x64 = static_cast<int32_t>(x), span = 0;
      if (aa) {
        const int64_t lead = row == (e->y_top >> 4) ? (e->y_top & 15) : 0;
        x64 = static_cast<int32_t>(x + static_cast<uint32_t>(lead) * static_cast<uint32_t>(e->dx)) - lead * e->dx;
        span = 16 * static_cast<int64_t>(e->dx);
      }
      e->row_min_x = clamp16((x64 + (span < 0 ? span : 0)) >> 16);
      e->row_max_x = clamp16(max_i(clamp16((x64 + (span > 0 ? span : 0)) >> 16), st->clip_min_x));
      st->active[kept++] = e;
    }
    n = kept;
    if (n == 0) continue;
    sort_active(st->active, n);
    render_row(st, row, n);
  }
  st->edge_count = 0;
}

}  // namespace ref
}  // namespace vg
