// The row renderer against the reference row renderer (raster_reference.h): thousands of
// random fills, both fill rules, with and without antialiasing, random clip quadrilaterals,
// slivers, far-outside geometry, wide surfaces and deep overlaps. The spans handed to the
// span painter must be the same: rows, x, lengths, coverages, order and batch sizes.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/vg/raster_reference.h"
#include "vg/raster.h"

namespace vg {
namespace {

// One test case, built once and rendered by both renderers. The clip corners are read only when
// clip is set.
struct Fill {
  int width = 0, height = 0;
  bool antialias = true, even_odd = false, clip = false;
  int32_t clip_x[4] = {}, clip_y[4] = {};       // 24.8
  std::vector<std::array<int32_t, 4>> edges;  // x0, y0, x1, y1 in 24.8
};

// Default-constructed empty and filled through capture. batches keeps the count of each callback,
// so equal spans split into different batches still count as a difference.
struct Output {
  std::vector<std::array<int, 4>> spans;  // row, x, length, coverage
  std::vector<int> batches;
  static void capture(VgRasterState*, void* user, const VgSpan* s, int n) {
    Output* out = static_cast<Output*>(user);
    out->batches.push_back(n);
    for (int i = 0; i < n; ++i) out->spans.push_back({s[i].row, s[i].x, s[i].length, s[i].coverage});
  }
};

// Each call starts from a zeroed state of its own, so one renderer cannot influence the other. The
// order is frame, flags and clip, then memory, then edges, then the render call.
Output render(const Fill& f, bool reference) {
  VgRasterState st;
  std::memset(&st, 0, sizeof(st));
  raster_begin_frame(&st, f.width, f.height);
  st.antialias = f.antialias;
  st.even_odd = f.even_odd;
  if (f.clip) raster_set_clip_quad(&st, f.clip_x, f.clip_y);
  // The size follows edges and rows: 3 edges and 10 rows give 36 * 11 + 40 + 64 = 500 bytes. mem
  // is local to this function, so it outlives the render call.
  std::vector<uint8_t> mem(36 * (f.edges.size() + 8) + 4 * f.height + 64);
  EXPECT_EQ(raster_prepare(&st, mem.data(), static_cast<int32_t>(mem.size())), 0);
  Output out;
  st.span_fn = Output::capture;
  st.span_user = &out;
  // EXPECT rather than ASSERT, because ASSERT needs a function returning void.
  for (const auto& e : f.edges) EXPECT_EQ(raster_add_edge(&st, e[0], e[1], e[2], e[3], 1), 0);
  if (reference)
    ref::raster_render_reference(&st);
  else
    raster_render(&st);
  return out;
}

enum Kind { kPolygon, kSliver, kFarOutside, kBoxes, kShallow, kStar, kDeepOverlap, kUprightClip, kComb, kKinds };
const char* const kKindNames[kKinds] = {"polygon",      "sliver",       "far outside", "boxes", "shallow",
                                        "star",         "deep overlap", "upright clip", "comb"};

Fill random_fill(std::mt19937& rng, Kind kind) {
  auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  const int widths[] = {1, 3, 17, 40, 208, 300, 700};
  Fill f;
  f.width = widths[pick(7)];
  f.height = 1 + pick(60);
  f.antialias = pick(4) != 0;
  f.even_odd = pick(2) != 0;
  const double w = f.width, h = f.height;
  if (kind == kUprightClip) {
    // An upright clip rectangle, mostly on pixel boundaries (whose left side the renderer
    // need not rasterise), now and then off them, past the surface's sides or empty.
    f.clip = true;
    const double q = pick(4) == 0 ? 1.0 / 256 : 1.0;
    auto snap = [&](double v) { return std::floor(v / q) * q; };
    const double x0 = snap(uni(-0.3, 0.9) * w), y0 = snap(uni(-0.3, 0.9) * h);
    const double x1 = x0 + snap(uni(0, 1.3) * w), y1 = y0 + snap(uni(0, 1.3) * h);
    const double xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
    for (int i = 0; i < 4; ++i) {
      f.clip_x[i] = static_cast<int32_t>(std::lround(xs[i] * 256));
      f.clip_y[i] = static_cast<int32_t>(std::lround(ys[i] * 256));
    }
  } else if (pick(3) == 0) {
    f.clip = true;
    // Mostly convex quadrilaterals around the surface; now and then any four points.
    const bool any = pick(4) == 0;
    const double cx = uni(-0.2, 1.2) * w, cy = uni(-0.2, 1.2) * h, rx = uni(0, 0.8) * w, ry = uni(0, 0.8) * h;
    const double a0 = uni(0, 6.283);
    for (int i = 0; i < 4; ++i) {
      const double a = a0 + i * 1.5708;
      const double x = any ? uni(-0.5, 1.5) * w : cx + rx * std::cos(a);
      const double y = any ? uni(-0.5, 1.5) * h : cy + ry * std::sin(a);
      f.clip_x[i] = static_cast<int32_t>(std::lround(x * 256));
      f.clip_y[i] = static_cast<int32_t>(std::lround(y * 256));
    }
  }
  // Device coordinates from the path come from 16.16 shifted right by 8; the far-outside
  // fills also use the whole 24.8 range, where x in 16.16 no longer holds the crossings.
  const double lim = kind == kFarOutside && pick(2) ? 2.1e9 : 8388000.0;
  auto to24 = [lim](double v) {
    v *= 256;
    return static_cast<int32_t>(std::lround(v < -lim ? -lim : (v > lim ? lim : v)));
  };
  auto polygon = [&](const std::vector<std::pair<double, double>>& p) {
    for (size_t i = 0; i < p.size(); ++i) {
      const auto& a = p[i];
      const auto& b = p[(i + 1) % p.size()];
      f.edges.push_back({to24(a.first), to24(a.second), to24(b.first), to24(b.second)});
    }
  };
  switch (kind) {
    case kPolygon:
      for (int k = 1 + pick(3); k > 0; --k) {
        std::vector<std::pair<double, double>> p;
        for (int n = 3 + pick(10); n > 0; --n) p.push_back({uni(-0.3, 1.3) * w, uni(-0.3, 1.3) * h});
        polygon(p);
      }
      break;
    case kSliver:
      for (int k = 1 + pick(4); k > 0; --k) {
        const double x0 = uni(-0.5, 1.5) * w, y0 = uni(-0.5, 1.5) * h, x1 = uni(-0.5, 1.5) * w, y1 = uni(-0.5, 1.5) * h;
        const double t = uni(0, 1), off = uni(-0.3, 0.3);
        polygon({{x0, y0}, {x1, y1}, {x0 + t * (x1 - x0) + off, y0 + t * (y1 - y0) - off}});
      }
      break;
    case kFarOutside:
      for (int k = 1 + pick(3); k > 0; --k) {
        std::vector<std::pair<double, double>> p;
        for (int n = 3 + pick(4); n > 0; --n) {
          const double s = pick(2) ? 9e6 : (pick(2) ? 40000.0 : 600.0);
          p.push_back({pick(3) ? uni(-s, s) : uni(0, w), pick(3) ? uni(-s, s) : uni(0, h)});
        }
        polygon(p);
      }
      break;
    case kUprightClip: {
      // A slanted polygon over the clip's sides, then boxes.
      std::vector<std::pair<double, double>> p;
      for (int n = 3 + pick(6); n > 0; --n) p.push_back({uni(-0.3, 1.3) * w, uni(-0.3, 1.3) * h});
      polygon(p);
    }
      [[fallthrough]];
    case kBoxes:
      for (int k = 1 + pick(12); k > 0; --k) {
        const double x0 = uni(-2, w + 2), y0 = uni(-2, h + 2);
        const double x1 = x0 + uni(0.05, 12), y1 = y0 + uni(0.05, 12);
        const double q = pick(2) ? 1.0 / 16 : 1.0 / 256;  // on the sample grid now and then
        auto snap = [&](double v) { return std::floor(v / q) * q; };
        polygon({{snap(x0), snap(y0)}, {snap(x1), snap(y0)}, {snap(x1), snap(y1)}, {snap(x0), snap(y1)}});
      }
      break;
    case kComb: {
      // Upright bars side by side over many rows, some overlapping, now and then with a
      // slanted tooth: rows of vertical edges only, with up to a few hundred spans.
      const int bars = 1 + pick(120), slanted = pick(4) ? -1 : pick(bars);
      const double y0 = uni(-2, h), y1 = y0 + uni(0.5, h + 2);
      for (int k = 0; k < bars; ++k) {
        const double x0 = uni(-2, w + 2), x1 = x0 + uni(0.02, 3);
        const double q = pick(3) ? 1.0 / 256 : 1.0;
        auto snap = [&](double v) { return std::floor(v / q) * q; };
        const double top = pick(4) ? y0 : y0 + uni(0, 4), bottom = pick(4) ? y1 : y1 - uni(0, 4);
        const double slant = k == slanted ? uni(-2, 2) : 0;
        polygon({{snap(x0), top}, {snap(x1), top}, {snap(x1) + slant, bottom}, {snap(x0) + slant, bottom}});
      }
      break;
    }
    case kShallow:
      for (int k = 1 + pick(3); k > 0; --k) {
        const double y = uni(-1, h + 1), dy = uni(-2, 2);
        polygon({{uni(-0.5, 0.3) * w, y}, {uni(0.7, 1.5) * w, y + dy}, {uni(0, 1) * w, y + dy + uni(0.1, 3)}});
      }
      break;
    case kStar: {
      const int points = 5 + 2 * pick(8), step = 2 + pick(points / 2 - 1);
      const double cx = uni(0, w), cy = uni(0, h), r = uni(1, 1.2 * (w > h ? w : h));
      std::vector<std::pair<double, double>> p;
      for (int i = 0; i < points; ++i) {
        const double a = 6.283185307179586 * step * i / points;
        p.push_back({cx + r * std::sin(a), cy - r * std::cos(a)});
      }
      polygon(p);
      break;
    }
    case kDeepOverlap: {
      // More than 127 windings at one sample: the byte counters wrap and carry.
      const double x0 = uni(0, w), y0 = uni(0, h);
      const std::vector<std::pair<double, double>> tri = {
          {x0, y0}, {x0 + uni(1, 20), y0 + uni(0, 3)}, {x0 + uni(-3, 3), y0 + uni(1, 10)}};
      for (int k = 100 + pick(200); k > 0; --k) polygon(tri);
      break;
    }
    default:
      break;
  }
  return f;
}

std::string describe(const Fill& f) {
  char buf[160];
  std::snprintf(buf, sizeof(buf), "%dx%d antialias %d even-odd %d clip %d, %zu edges", f.width, f.height, f.antialias,
                f.even_odd, f.clip, f.edges.size());
  return buf;
}

TEST(VgRasterEquivalence, RandomFillsGiveTheReferenceSpans) {
  const uint32_t seeds[] = {1, 2, 3, 0x5eed, 0xC0FFEE, 20261218};
  int compared = 0, nonempty = 0;
  for (uint32_t seed : seeds) {
    std::mt19937 rng(seed);
    for (int i = 0; i < 700; ++i) {
      // Cycling through the 7 kinds gives each one 100 fills per seed.
      const Kind kind = static_cast<Kind>(i % kKinds);
      const Fill f = random_fill(rng, kind);
      const Output want = render(f, true), got = render(f, false);
      ++compared;
      // Counted on the reference output, so the final check measures the generator and not the
      // renderer under test.
      nonempty += !want.spans.empty();
      if (want.spans != got.spans || want.batches != got.batches) {
        // k ends at the first differing span, or at the shorter length if one list is a prefix of
        // the other; show then prints (none) for the list that ran out. If only the batches
        // differ, both sides print (none).
        size_t k = 0;
        while (k < want.spans.size() && k < got.spans.size() && want.spans[k] == got.spans[k]) ++k;
        auto show = [&](const Output& o) {
          if (k >= o.spans.size()) return std::string("(none)");
          const auto& s = o.spans[k];
          return "row " + std::to_string(s[0]) + " x " + std::to_string(s[1]) + " length " + std::to_string(s[2]) +
                 " coverage " + std::to_string(s[3]);
        };
        ADD_FAILURE() << "seed " << seed << " fill " << i << " (" << kKindNames[kind] << ", " << describe(f)
                      << "): span " << k << " is " << show(got) << ", reference " << show(want) << "; "
                      << got.spans.size() << " spans against " << want.spans.size() << ", "
                      << got.batches.size() << " batches against " << want.batches.size();
        // Stops at the first mismatch, so one defect gives one report; the seed and fill number in
        // it identify the case.
        return;
      }
    }
  }
  // The generator must reach the renderer: most fills draw something.
  EXPECT_GT(nonempty, compared / 2);
}

}  // namespace
}  // namespace vg
