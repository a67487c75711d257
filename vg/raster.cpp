// Scanline fill: edge table, row buckets, active edges and the 16-sample row renderer.
//
// Number formats. Edge endpoints arrive in 24.8 device units and are kept with y in 28.4
// (16 sub-scanlines a row) and x in 16.16 with a 16.16 step per sub-scanline.
//
// Packed counters. A row is swept column by column. Its winding numbers are held as bytes:
// four words of four byte counters each, byte b of word m for sub-scanline 4m + b, every
// byte biased by 128 (0x80808080 is winding 0 everywhere), so that one addition changes four
// sub-scanlines at once. An edge's crossings in a column form a 16-bit mask; nibble_spread
// turns each 4-bit piece of it into the word that adds one to the selected bytes. Two sets
// are kept: "committed" for crossings left of the column (they carry on to the columns to the
// right) and "sample" for crossings left of each sub-scanline's sample point (aa_sample_x), the
// coverage of this column only. Clip edges toggle bits of 16-bit clip masks instead. A sample
// is inside when its byte differs from 128 (non-zero rule) or has bit 0 set (even-odd); the
// coverage is popcount8 of the inside mask, scaled to 0..255. Runs of equal coverage are
// merged and leave in batches of kBatch spans. Without antialiasing one counter byte and
// one clip bit serve the whole pixel.
//
// Three row renderers compute that. render_row_general walks the columns and tests every
// edge against every column it reaches; it is the definition, and it renders the rare rows
// whose x values leave the range the others need. render_row_cells gives the same spans for
// antialiased rows with far less work: each crossing is added once, to the column where it
// first counts (see below). render_row_single does the same for rows without antialiasing,
// where each edge has a single crossing.
#include "vg/raster.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

namespace vg {

const uint32_t nibble_spread[16] = {
    0x00000000, 0x00000001, 0x00000100, 0x00000101, 0x00010000, 0x00010001, 0x00010100, 0x00010101,
    0x01000000, 0x01000001, 0x01000100, 0x01000101, 0x01010000, 0x01010001, 0x01010100, 0x01010101,
};

const uint8_t popcount8[256] = {
#define P2(n) n, n + 1, n + 1, n + 2
#define P4(n) P2(n), P2(n + 1), P2(n + 1), P2(n + 2)
#define P6(n) P4(n), P4(n + 1), P4(n + 1), P4(n + 2)
    P6(0), P6(1), P6(1), P6(2)
#undef P6
#undef P4
#undef P2
};

// Horizontal sample offsets of sub-scanlines 0..15, in 1/65536 pixel.
const int32_t aa_sample_x[16] = {0x7800, 0x3800, 0xA800, 0xF800, 0x5800, 0xE800, 0xB800, 0x1800,
                                 0x8800, 0x4800, 0xD800, 0x0800, 0x2800, 0x9800, 0xC800, 0x6800};

namespace {

constexpr int kBatch = 16;

inline int min_i(int a, int b) { return a < b ? a : b; }
inline int max_i(int a, int b) { return a > b ? a : b; }
inline int16_t clamp16(int64_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// Collects bit 0 of each byte into a nibble.
inline uint32_t byte_bits_to_nibble(uint32_t w) {
  w &= 0x01010101u;
  return (w | (w >> 7) | (w >> 14) | (w >> 21)) & 15u;
}

void sort_active(VgEdge** a, int n) {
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

// The spans of one row, kept so that a row with the same edges can repeat them (see
// raster_render); ok is cleared when the row had more than fit.
struct RowRecord {
  static constexpr int kCapacity = 64;
  VgSpan spans[kCapacity];
  int count = 0;
  bool ok = false;
};

struct SpanBatch {
  VgRasterState* state;
  RowRecord* record = nullptr;  // when set, every span is also kept there
  VgSpan spans[kBatch];
  int count = 0;
  void add(int row, int x, int length, int coverage) {
    VgSpan& s = spans[count++];
    s.row = static_cast<int16_t>(row);
    s.x = static_cast<int16_t>(x);
    s.length = static_cast<int16_t>(length);
    s.coverage = static_cast<uint8_t>(coverage);
    if (record) {
      if (record->count < RowRecord::kCapacity)
        record->spans[record->count++] = s;
      else
        record->ok = false;
    }
    if (count == kBatch) flush();
  }
  void flush() {
    if (count) state->span_fn(state, state->span_user, spans, count);
    count = 0;
  }
};

// The definition of a row: every edge is tested against every column it reaches.
void render_row_general(VgRasterState* st, int row, int n, RowRecord* record) {
  VgEdge** act = st->active;
  const bool aa = st->antialias != 0;
  uint32_t committed[4] = {0x80808080u, 0x80808080u, 0x80808080u, 0x80808080u};
  uint32_t sample[4] = {0x80808080u, 0x80808080u, 0x80808080u, 0x80808080u};
  uint32_t clip_committed = 0, clip_sample = 0;
  int run_cov = 0, run_start = 0;
  SpanBatch batch;
  batch.state = st;
  batch.record = record;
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

// A row without antialiasing whose x values are exact (see raster_render): the same spans as
// render_row_general, visiting only the columns an edge's crossing lies in. There each edge
// has one crossing, in column row_min_x (the edges come sorted by it), and counts from there
// on; crossings left of the clip count from its left side. The columns between crossings
// keep the coverage of the one before them, and the general walk's extra visits to such
// columns (to retire edges) change nothing.
void render_row_single(VgRasterState* st, int row, int n, RowRecord* record) {
  VgEdge* const* act = st->active;
  const int left = st->clip_min_x, right = st->clip_max_x;
  const bool even_odd = st->even_odd != 0;
  uint32_t winding = 0x80u, clip = 0;  // one biased byte counter and one clip bit
  auto apply = [&](const VgEdge* e) {
    if (e->winding == 0)
      clip ^= 1u;
    else
      winding = (winding + static_cast<uint32_t>(e->winding)) & 0xFFu;
  };
  int run_cov = 0, run_start = 0;
  SpanBatch batch;
  batch.state = st;
  batch.record = record;
  int k = 0;
  int j = act[0]->row_min_x;
  if (j < left) {
    if (left >= right) return;
    j = left;
    for (; k < n && act[k]->row_min_x < left; ++k) apply(act[k]);
  }
  for (;;) {
    for (; k < n && act[k]->row_min_x == j; ++k) apply(act[k]);
    if (j >= left) {
      const int w = static_cast<int>(winding) - 128;
      const bool inside = even_odd ? (w & 1) != 0 : w != 0;
      const int cov = (inside && clip) ? 255 : 0;
      if (cov != run_cov) {
        if (run_cov != 0) batch.add(row, run_start, j - run_start, run_cov);
        run_start = j;
        run_cov = cov;
      }
    }
    if (k == n) break;
    j = act[k]->row_min_x;
    if (j >= right) break;
  }
  if (run_cov != 0) batch.add(row, run_start, right - run_start, run_cov);
  batch.flush();
}

// ---- Antialiased rows by column cells ----
//
// The sample counters of column j hold, for each sub-scanline k, the crossings left of the
// sample point (j + aa_sample_x[k], k): those in columns left of j, and those in column j left
// of the sample. A crossing at x therefore first counts in column
//   cs = floor((x - aa_sample_x[k]) / 65536) + 1,
// and in every column to its right. So a row is a sum of changes: each edge adds the
// crossings of its sub-scanlines to the cell of the column where they first count, and one
// sweep over the touched cells, left to right, adds each cell to the running counters and
// takes the coverage there. Columns no crossing reaches keep the coverage of the column
// before them and are not visited. The counters are the same packed biased bytes, added as
// 32-bit words, so they also wrap and carry the same way.
//
// This holds when the x of every sub-scanline is the true crossing, that is when the row's x
// values are exact in 32 bits; raster_render checks that and sends other rows to
// render_row_general.

constexpr int kCellWindow = 256;  // columns per pass over the edges; wider rows take several

struct RowCells {
  __m128i delta[kCellWindow];        // change of the 16 biased byte counters, as 4 word sums
  uint16_t clip[kCellWindow];        // clip parity toggles
  uint32_t touched[kCellWindow / 32];  // cells in use; a cell is written when first touched
};

// 16 bytes, byte k = bit k of the mask: nibble_spread of each nibble, four at once.
inline __m128i spread_mask(uint32_t m) {
  const __m128i bits = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
  __m128i v = _mm_cvtsi32_si128(static_cast<int>(m));
  v = _mm_unpacklo_epi8(v, v);
  v = _mm_unpacklo_epi16(v, v);
  v = _mm_unpacklo_epi32(v, v);
  v = _mm_cmpeq_epi8(_mm_and_si128(v, bits), bits);
  return _mm_and_si128(v, _mm_set1_epi8(1));
}

// Mask of the sub-scanlines whose crossing first counts at or left of column c (cs <= c);
// q holds cs - 1 for sub-scanlines 0..7 and 8..15.
inline uint32_t counted_by(__m128i c, __m128i q_lo, __m128i q_hi) {
  return static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpgt_epi16(c, q_lo), _mm_cmpgt_epi16(c, q_hi))));
}

alignas(16) constexpr int32_t kSampleX[16] = {0x7800, 0x3800, 0xA800, 0xF800, 0x5800, 0xE800, 0xB800, 0x1800,
                                          0x8800, 0x4800, 0xD800, 0x0800, 0x2800, 0x9800, 0xC800, 0x6800};

// Sub-scanlines whose sample lies right of a vertical edge at fraction f of its column:
// entry (f + 2048) >> 12 has bit k set when aa_sample_x[k] > f. The samples sit at odd
// multiples of 1/32 pixel, n/16 + 1/32 with n = 0..15, so aa_sample_x[k] > f exactly when
// n >= (f + 2048) >> 12, and 17 entries cover every fraction.
struct SampleRightTable {
  uint16_t mask[17];
  constexpr SampleRightTable() : mask() {
    for (int t = 0; t <= 16; ++t)
      for (int k = 0; k < 16; ++k)
        if (kSampleX[k] >> 12 >= t) mask[t] = static_cast<uint16_t>(mask[t] | (1u << k));
  }
};
constexpr SampleRightTable kSampleRight;

// Adds the crossings in mask m to cell i (a column in [base, end)), clearing the cell when it
// is touched for the first time in this row.
inline void add_to_touched_cell(RowCells& cells, uint32_t m, int i, int winding) {
  uint32_t& word = cells.touched[i >> 5];
  const uint32_t bit = 1u << (i & 31);
  if (!(word & bit)) {
    word |= bit;
    cells.delta[i] = _mm_setzero_si128();
    cells.clip[i] = 0;
  }
  if (winding == 0)
    cells.clip[i] = static_cast<uint16_t>(cells.clip[i] ^ m);
  else if (winding > 0)
    cells.delta[i] = _mm_add_epi32(cells.delta[i], spread_mask(m));
  else
    cells.delta[i] = _mm_sub_epi32(cells.delta[i], spread_mask(m));
}

// Adds the crossings in mask m to the cell of the column where they first count (col, or
// the clip's left side when col lies left of it), when that column is in [base, end).
inline void add_to_cell(RowCells& cells, uint32_t m, int col, int winding, int left, int base, int end) {
  if (!m) return;
  col = max_i(col, left);
  if (col < base || col >= end) return;
  add_to_touched_cell(cells, m, col - base, winding);
}

// Sub-scanlines of this row an edge crosses: bits lo to hi - 1, where it starts or ends in
// the row; 0 when it crosses none.
inline uint32_t crossed_sub_scanlines(const VgEdge* e, int row) {
  const int lo = (e->y_top >> 4) == row ? (e->y_top & 15) : 0;
  const int hi = (e->y_bottom >> 4) == row ? (e->y_bottom & 15) : 16;
  return lo >= hi ? 0u : ((1u << hi) - 1u) & ~((1u << lo) - 1u);
}

// The crossings (mask rem) of a vertical edge at x (16.16), the same on every sub-scanline,
// in column c = x >> 16: a sample right of the crossing counts it in column c, the others
// from column c + 1 on. Those that would count at clip_max or beyond lie outside [base, end),
// as end <= clip_max.
inline void add_vertical_crossings(RowCells& cells, int32_t x, uint32_t rem, int winding, int left, int base,
                                   int end) {
  const int c = x >> 16;
  const uint32_t here = kSampleRight.mask[((x & 0xFFFF) + 2048) >> 12] & rem;
  add_to_cell(cells, here, c, winding, left, base, end);
  add_to_cell(cells, rem & ~here, c + 1, winding, left, base, end);
}

// Adds the crossings of edge e on this row to the cells of columns [base, end). Crossings
// that count left of the clip's left side (left) count from that side on; those that count
// at or right of clip_max do not matter.
inline void add_crossings(RowCells& cells, const VgEdge* e, int row, int left, int clip_max, int base, int end) {
  const int first = max_i(e->row_min_x, left), last = min_i(e->row_max_x + 1, clip_max - 1);
  if (first >= end || last < base) return;
  uint32_t rem = crossed_sub_scanlines(e, row);
  if (!rem) return;
  const int winding = e->winding;
  if (e->dx == 0) {
    add_vertical_crossings(cells, e->row_x, rem, winding, left, base, end);
    return;
  }
  const __m128i* sx = reinterpret_cast<const __m128i*>(kSampleX);
  const uint32_t dx = static_cast<uint32_t>(e->dx);
  const __m128i x0 = _mm_add_epi32(_mm_set1_epi32(e->row_x), _mm_setr_epi32(0, static_cast<int>(dx),
                                                                            static_cast<int>(2 * dx),
                                                                            static_cast<int>(3 * dx)));
  const __m128i step = _mm_set1_epi32(static_cast<int>(4 * dx));
  const __m128i x1 = _mm_add_epi32(x0, step), x2 = _mm_add_epi32(x1, step), x3 = _mm_add_epi32(x2, step);
  const __m128i q_lo = _mm_packs_epi32(_mm_srai_epi32(_mm_sub_epi32(x0, sx[0]), 16),
                                       _mm_srai_epi32(_mm_sub_epi32(x1, sx[1]), 16));
  const __m128i q_hi = _mm_packs_epi32(_mm_srai_epi32(_mm_sub_epi32(x2, sx[2]), 16),
                                       _mm_srai_epi32(_mm_sub_epi32(x3, sx[3]), 16));
  int c = max_i(first, base);
  __m128i cv = _mm_set1_epi16(static_cast<int16_t>(c));
  const __m128i one = _mm_set1_epi16(1);
  // Crossings counted left of this pass belong to earlier passes.
  if (c > first) rem &= ~counted_by(_mm_sub_epi16(cv, one), q_lo, q_hi);
  const int stop = min_i(last, end - 1);
  for (; rem && c <= stop; ++c, cv = _mm_add_epi16(cv, one)) {
    const uint32_t m = counted_by(cv, q_lo, q_hi) & rem;
    if (!m) continue;
    rem &= ~m;
    add_to_touched_cell(cells, m, c - base, winding);
  }
}

// Sweeps the cells of a row whose crossings are in them: the cells of its first pass
// [clip_min_x, clip_min_x + kCellWindow) are filled by the caller, those of further passes here.
// Crossings count from column row_left (or the clip's left side) up to column row_right;
// passes wholly outside hold none and are skipped.
// With clip_column, the clip edge along the clip's left side is not in the cells: it sets every
// clip bit at column clip_min_x, where the sweep starts, so the sweep starts with them set.
void render_row_cells(VgRasterState* st, int row, int n, int row_left, int row_right, bool clip_column,
                      RowCells& cells, RowRecord* record) {
  VgEdge** act = st->active;
  const int left = st->clip_min_x, clip_max = st->clip_max_x;
  const bool even_odd = st->even_odd != 0;
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  __m128i acc = bias;
  uint32_t clip_acc = clip_column ? 0xFFFFu : 0u;
  int run_cov = 0, run_start = 0;
  SpanBatch batch;
  batch.state = st;
  batch.record = record;

  const int skip = row_left > left ? (row_left - left) / kCellWindow * kCellWindow : 0;
  for (int base = left + skip; base < clip_max && base <= row_right; base += kCellWindow) {
    const int end = min_i(base + kCellWindow, clip_max);  // columns [base, end) in this pass
    if (base != left)
      for (int k = 0; k < n; ++k) add_crossings(cells, act[k], row, left, clip_max, base, end);

    // Crossings count at columns up to row_right, or at the clip's left side: no cell past
    // the last of those is touched.
    const int words = ((min_i(max_i(row_right, left), end - 1) - base) >> 5) + 1;
    for (int w = 0; w < words; ++w) {
      uint32_t bits = cells.touched[w];
      cells.touched[w] = 0;
      while (bits) {
        const int i = (w << 5) + __builtin_ctz(bits);
        bits &= bits - 1;
        acc = _mm_add_epi32(acc, cells.delta[i]);
        clip_acc ^= cells.clip[i];
        // Inside: a counter other than 128 (non-zero), or with bit 0 set (even-odd).
        const uint32_t inside =
            (even_odd ? static_cast<uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(acc, 7)))
                          : ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(acc, bias)))) &
            clip_acc & 0xFFFFu;
        const int cov = ((popcount8[inside & 255u] + popcount8[inside >> 8]) * 255) >> 4;
        if (cov != run_cov) {
          const int col = base + i;
          if (run_cov != 0) batch.add(row, run_start, col - run_start, run_cov);
          run_start = col;
          run_cov = cov;
        }
      }
    }
  }
  if (run_cov != 0) batch.add(row, run_start, clip_max - run_start, run_cov);
  batch.flush();
}

}  // namespace

void raster_begin_frame(VgRasterState* state, int width, int height) {
  std::memset(state, 0, offsetof(VgRasterState, pa));
  state->width = width;
  state->height = height;
  state->clip_max_x = width;
  state->clip_max_y = height;
  const int32_t w = width * 256, h = height * 256;
  const int32_t xs[4] = {0, w, w, 0}, ys[4] = {0, 0, h, h};
  for (int i = 0; i < 4; ++i) {
    state->clip_x[i] = xs[i];
    state->clip_y[i] = ys[i];
  }
  state->antialias = 1;
}

void raster_set_clip_quad(VgRasterState* state, const int32_t xs[4], const int32_t ys[4]) {
  int32_t min_x = xs[0], max_x = xs[0], min_y = ys[0], max_y = ys[0];
  for (int i = 0; i < 4; ++i) {
    state->clip_x[i] = xs[i];
    state->clip_y[i] = ys[i];
    if (xs[i] < min_x) min_x = xs[i];
    if (xs[i] > max_x) max_x = xs[i];
    if (ys[i] < min_y) min_y = ys[i];
    if (ys[i] > max_y) max_y = ys[i];
  }
  state->clip_min_x = max_i(0, min_i(state->width, min_x >> 8));
  state->clip_min_y = max_i(0, min_i(state->height, min_y >> 8));
  state->clip_max_x = min_i(state->width, static_cast<int32_t>((static_cast<int64_t>(max_x) + 255) >> 8));
  state->clip_max_y = min_i(state->height, static_cast<int32_t>((static_cast<int64_t>(max_y) + 255) >> 8));
}

int raster_prepare(VgRasterState* state, void* memory, int32_t bytes) {
  int32_t cap = (bytes - 4 * state->height - 32) / 36;
  if (bytes < 0 || cap < 7) {
    state->edge_capacity = 0;
    return -1;
  }
  uintptr_t start = (reinterpret_cast<uintptr_t>(memory) + 31) & ~static_cast<uintptr_t>(31);
  state->edges = reinterpret_cast<VgEdge*>(start);
  state->active = reinterpret_cast<VgEdge**>(state->edges + cap);
  state->buckets = state->active + cap;
  state->edge_capacity = cap;
  state->edge_count = 0;
  state->min_x = 0x3FFFFFFF;
  state->min_row = 0x3FFFFFFF;
  state->max_x = static_cast<int>(0xC0000001u);
  state->max_row = static_cast<int>(0xC0000001u);
  for (int i = 0; i < 4; ++i) {
    int n = (i + 1) & 3;
    raster_add_edge(state, state->clip_x[i], state->clip_y[i], state->clip_x[n], state->clip_y[n], 0);
  }
  return 0;
}

int raster_add_edge(VgRasterState* st, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int kind) {
  if (st->edge_count >= st->edge_capacity) return -1;
  y0 >>= 4;
  y1 >>= 4;
  if (y0 == y1) return 0;
  VgEdge* e = st->edges + st->edge_count;
  int32_t xt, yt, xb, yb;
  if (y1 < y0) {
    xt = x1, yt = y1, xb = x0, yb = y0;
    e->winding = static_cast<int16_t>(kind);
  } else {
    xt = x0, yt = y0, xb = x1, yb = y1;
    e->winding = static_cast<int16_t>(-kind);
  }
  if (yt >= st->clip_max_y * 16 || yb <= st->clip_min_y * 16 || st->clip_min_y == st->clip_max_y) return 0;

  const int32_t left = st->clip_min_x * 256;
  int32_t dx;
  if (max_i(xt, xb) <= left) {
    xt = xb = left;
    dx = 0;
  } else {
    uint64_t mag = xb >= xt ? static_cast<uint64_t>(static_cast<int64_t>(xb) - xt)
                            : static_cast<uint64_t>(static_cast<int64_t>(xt) - xb);
    // An edge more than 32768 pixels wide within one sub-scanline steps further than an
    // int32 holds; it crosses only that sub-scanline, where the step does not matter.
    // Most edges are less than 65536 pixels wide, where a 32-bit division gives the quotient.
    const uint32_t height = static_cast<uint32_t>(yb - yt);
    uint64_t q = mag < (1u << 24) ? static_cast<uint32_t>(mag << 8) / height : (mag * 256u) / height;
    if (q > 0x7FFFFFFFu) q = 0x7FFFFFFFu;
    dx = xb < xt ? -static_cast<int32_t>(q) : static_cast<int32_t>(q);
  }
  if (yb > st->clip_max_y * 16) {
    int32_t nb = st->clip_max_y * 16;
    xb = static_cast<int32_t>(xb - ((static_cast<int64_t>(dx) * (yb - nb)) >> 8));
    yb = nb;
  }
  if (yt < st->clip_min_y * 16) {
    int32_t nt = st->clip_min_y * 16;
    xt = static_cast<int32_t>(xt + ((static_cast<int64_t>(dx) * (nt - yt)) >> 8));
    yt = nt;
  }
  if (st->antialias) {
    e->x = static_cast<int32_t>(static_cast<uint32_t>(xt) * 256u - static_cast<uint32_t>(dx) * static_cast<uint32_t>(yt & 15));
  } else {
    e->x = static_cast<int32_t>(static_cast<uint32_t>(xt) * 256u +
                                static_cast<uint32_t>(dx) * static_cast<uint32_t>(15 - (yt & 15)));
    yb &= ~15;
  }
  e->dx = dx;
  if (kind == 1) {
    st->min_x = min_i(st->min_x, min_i(xt >> 8, xb >> 8));
    st->max_x = max_i(st->max_x, max_i(static_cast<int32_t>((static_cast<int64_t>(xt) + 255) >> 8),
                                       static_cast<int32_t>((static_cast<int64_t>(xb) + 255) >> 8)));
  }
  if (min_i(xt, xb) >= st->clip_max_x * 256) return 0;
  e->y_top = static_cast<int16_t>(yt);
  e->y_bottom = static_cast<int16_t>(yb);
  int first = max_i(st->clip_min_y, yt >> 4);
  int last = min_i(st->clip_max_y, (yb + 15) >> 4);
  e->first_row = static_cast<int16_t>(first);
  if (kind == 1) {
    st->min_row = min_i(st->min_row, first);
    st->max_row = max_i(st->max_row, last);
  }
  st->edge_count++;
  return 0;
}

namespace {

// The clip edge along the clip's left side, when it is the only clip edge stored, is vertical
// at column clip_min_x exactly and spans every clip row: the clip is then an upright
// rectangle whose left side lies on a pixel boundary (the surface, say), and the edge sets
// every clip bit at clip_min_x. Otherwise nullptr. Clip edges are the first ones stored.
VgEdge* left_clip_column(VgRasterState* st) {
  VgEdge* found = nullptr;
  for (int k = 0; k < st->edge_count && k < 4; ++k) {
    VgEdge* e = st->edges + k;
    if (e->winding != 0) continue;
    if (found || e->dx != 0 || e->x != st->clip_min_x * 65536 || e->y_top > st->clip_min_y * 16 ||
        e->y_bottom < st->clip_max_y * 16)
      return nullptr;
    found = e;
  }
  return found;
}

// Are all n edges vertical, crossing every sub-scanline of the row?
bool all_cross_whole_row(VgEdge* const* active, int n, int row) {
  for (int k = 0; k < n; ++k) {
    const VgEdge* e = active[k];
    if (e->dx != 0 || e->y_top > 16 * row || e->y_bottom < 16 * row + 16) return false;
  }
  return true;
}

// The range of 16.16 x values at a row's reference sub-scanline in which the row's crossings
// come out exact in 32 bits (for a sloped edge with a bounded step, see place_sloped_edge).
constexpr int32_t kSafe = 1 << 30;

// The row fields of an edge that is not vertical. Returns whether the row's sub-scanline x
// values are exact in 32 bits, which the cell renderer needs; other rows keep the column
// renderer, which works modulo 2^32.
bool place_sloped_edge(VgEdge* e, int row, bool aa, int clip_left) {
  const int32_t dx = e->dx;
  // x at the reference sub-scanline, modulo 2^32: the crossing tests of the row renderer
  // work modulo 2^32 as well, and every crossing the edge has lies on it, inside the 16.16
  // range, so it comes out exact.
  uint32_t x = static_cast<uint32_t>(e->x) +
               static_cast<uint32_t>(row - (e->y_top >> 4)) * 16u * static_cast<uint32_t>(dx);
  e->row_x = static_cast<int32_t>(x);
  // The row's extent. The reference sub-scanline of an antialiased edge's first row may lie
  // above its top, outside the 16.16 range; its x is taken back from the top.
  const int32_t lead = aa && row == (e->y_top >> 4) ? (e->y_top & 15) : 0;
  const int32_t x_lead = static_cast<int32_t>(x + static_cast<uint32_t>(lead) * static_cast<uint32_t>(dx));
  // Where the x of the reference sub-scanline is within +-2^30 and the step within +-2^25,
  // the row's 17 sub-scanline x values are exact in 32 bits: |x| < 2^30 + 15 * 2^25 and
  // |x + 16 dx| < 2^30 + 31 * 2^25.
  if (x_lead > -kSafe && x_lead < kSafe && dx > -(1 << 25) && dx < (1 << 25)) {
    const int32_t a = x_lead - lead * dx, b = aa ? a + 16 * dx : a;
    e->row_min_x = static_cast<int16_t>(min_i(a, b) >> 16);
    e->row_max_x = static_cast<int16_t>(max_i(max_i(a, b) >> 16, clip_left));
    return true;
  }
  const int64_t x64 = static_cast<int64_t>(x_lead) - static_cast<int64_t>(lead) * dx;
  const int64_t span = aa ? 16 * static_cast<int64_t>(dx) : 0;
  e->row_min_x = clamp16((x64 + (span < 0 ? span : 0)) >> 16);
  e->row_max_x = clamp16(max_i(clamp16((x64 + (span > 0 ? span : 0)) >> 16), clip_left));
  return false;
}

}  // namespace

void raster_render(VgRasterState* st) {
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
  RowCells cells;
  std::memset(cells.touched, 0, sizeof(cells.touched));
  const int clip_left = st->clip_min_x, clip_max = st->clip_max_x;
  const int first_end = min_i(clip_left + kCellWindow, clip_max);
  VgEdge* const clip_column = aa ? left_clip_column(st) : nullptr;
  if (clip_column) {
    // A vertical edge: its row fields are the same on every row.
    clip_column->row_x = clip_column->x;
    clip_column->row_min_x = clip_column->row_max_x = static_cast<int16_t>(clip_left);
  }
  // A row whose edges are all vertical and cross all its sub-scanlines has the spans of the
  // row above when that row had the same edges, crossing all of its own: every crossing lies
  // at the same x, so every sample sees the same winding. Such rows keep their spans in
  // `previous`, and the next row repeats them when no edge has entered or left.
  RowRecord previous;
  int n = 0;
  for (int row = st->min_row; row < st->max_row; ++row) {
    VgEdge* const entering = st->buckets[row];
    for (VgEdge* e = entering; e; e = e->next) st->active[n++] = e;
    if (previous.ok && !entering && n > 0 && all_cross_whole_row(st->active, n, row)) {
      SpanBatch batch;
      batch.state = st;
      for (int k = 0; k < previous.count; ++k) {
        const VgSpan& p = previous.spans[k];
        batch.add(row, p.x, p.length, p.coverage);
      }
      batch.flush();
      continue;
    }
    int kept = 0, row_left = 0x7FFF, row_right = -0x8000;
    if (clip_column) row_left = clip_left, row_right = clip_left + 1;
    bool cells_ok = aa, exact = true, whole = true;
    for (int k = 0; k < n; ++k) {
      VgEdge* e = st->active[k];
      if (e->y_bottom <= 16 * row) continue;
      if (e == clip_column) {
        st->active[kept++] = e;
        continue;
      }
      // A vertical edge: the same x on every sub-scanline, exact, in one column.
      const bool vertical = e->dx == 0 && e->x > -kSafe && e->x < kSafe;
      if (vertical) {
        whole = whole && e->y_top <= 16 * row && e->y_bottom >= 16 * row + 16;
        e->row_x = e->x;
        const int c = e->x >> 16;
        e->row_min_x = static_cast<int16_t>(c);
        e->row_max_x = static_cast<int16_t>(max_i(c, clip_left));
      } else {
        whole = false;
        if (!place_sloped_edge(e, row, aa, clip_left)) cells_ok = exact = false;
      }
      st->active[kept++] = e;
      row_left = min_i(row_left, e->row_min_x);
      row_right = max_i(row_right, e->row_max_x + 1);
      if (!cells_ok) continue;
      if (!vertical) {
        add_crossings(cells, e, row, clip_left, clip_max, clip_left, first_end);
      } else if (const uint32_t rem = crossed_sub_scanlines(e, row)) {
        add_vertical_crossings(cells, e->x, rem, e->winding, clip_left, clip_left, first_end);
      }
    }
    n = kept;
    previous.ok = whole && n > 0;
    previous.count = 0;
    if (n == 0) continue;
    RowRecord* const record = previous.ok ? &previous : nullptr;
    // The column renderer needs its edges in order of row_min_x; the cells do not. A row
    // whose leftmost edge starts right of the clip draws no spans with the cells, where the
    // column renderer may, so it is left to the latter.
    if (cells_ok && max_i(row_left, clip_left) < clip_max) {
      render_row_cells(st, row, n, row_left, row_right, clip_column != nullptr, cells, record);
    } else {
      if (aa) std::memset(cells.touched, 0, sizeof(cells.touched));  // only antialiased rows fill cells
      sort_active(st->active, n);
      if (!aa && exact)
        render_row_single(st, row, n, record);
      else
        render_row_general(st, row, n, record);
    }
  }
  st->edge_count = 0;
}

}  // namespace vg
