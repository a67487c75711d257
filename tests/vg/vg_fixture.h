// Shared helpers of the vector engine tests: counted allocation callbacks, an error
// callback that records codes and may grow the path buffer, and a small target surface.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "vg/raster.h"
#include "vg/vg.h"

namespace vg {

namespace vgtest {

// The callback takes no user pointer, so its record and its switch are function-local statics
// shared by every context; SetUp resets both before each test.
struct Errors {
  static std::vector<int>& codes() {
    static std::vector<int> c;
    return c;
  }
  static bool& grow() {
    static bool g = true;
    return g;
  }
  static int callback(VgContext* ctx, int code) {
    codes().push_back(code);
    // Doubles the buffer and hands the result of the grow call back to the engine; other codes, or
    // grow() switched off, get 0. The code is recorded in either case.
    if (code == VG_ERR_OUT_OF_MEMORY && grow()) return vg_grow_path_buffer(ctx, ctx->buf_capacity * 2);
    return 0;
  }
};

struct Allocs {
  static int& live() {
    static int n = 0;
    return n;
  }
  static int& fail_after() {  // -1: never fail
    static int n = -1;
    return n;
  }
  static void* alloc(size_t n) {
    // A count of 2 lets two calls through and then refuses each later one, because the counter
    // stays at 0. A refused call leaves live() unchanged.
    if (fail_after() == 0) return nullptr;
    if (fail_after() > 0) --fail_after();
    ++live();
    return std::malloc(n);
  }
  static void release(void* p) {
    if (p) --live();
    std::free(p);
  }
};

// Converts to 16.16 fixed point, dropping what is left below 1/65536: 1.5 becomes 98304.
inline Fixed fx(double v) { return static_cast<Fixed>(v * 65536.0); }

class VgFixture : public ::testing::Test {
 protected:
  static constexpr int W = 32, H = 32;
  VgContext* ctx = nullptr;
  std::vector<uint32_t> pixels = std::vector<uint32_t>(W * H, 0xFF000000u);

  void SetUp() override {
    Errors::codes().clear();
    Errors::grow() = true;
    Allocs::fail_after() = -1;
    // Zeroed before vg_create so that the context's own allocations enter the balance TearDown
    // checks.
    Allocs::live() = 0;
    ctx = vg_create(Errors::callback, Allocs::alloc, Allocs::release, 0x4000);
    ASSERT_NE(ctx, nullptr);
    vg_begin_frame(ctx, pixels.data(), W, H, 1, 1, 1);
  }
  void TearDown() override {
    // TearDown also runs after the assertion in SetUp has failed, hence the null test.
    if (ctx) vg_destroy(ctx);
    EXPECT_EQ(Allocs::live(), 0) << "allocations not released";
  }

  // A closed polygon in user units.
  void polygon(const std::vector<std::pair<double, double>>& pts) {
    vg_move_to(ctx, fx(pts[0].first), fx(pts[0].second), 1);
    for (size_t i = 1; i < pts.size(); ++i) vg_line_to(ctx, fx(pts[i].first), fx(pts[i].second), 1);
    vg_close_path(ctx);
  }
  void rect(double x0, double y0, double x1, double y1) { polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}); }

  // The command stream as (opcode, values...) records.
  std::vector<std::vector<int32_t>> commands() const {
    std::vector<std::vector<int32_t>> out;
    uint32_t pos = 0;
    // Coordinate pairs by opcode, 0 to 7: opcode 3 carries 2 pairs, so its record takes 4 + 16 =
    // 20 bytes.
    static const int points[] = {0, 1, 1, 2, 3, 5, 5, 0};
    while (pos < ctx->cmd_bytes) {
      int32_t op;
      std::memcpy(&op, ctx->buf + pos, 4);
      pos += 4;
      std::vector<int32_t> rec = {op};
      for (int i = 0; i < 2 * points[op]; ++i, pos += 4) {
        int32_t v;
        std::memcpy(&v, ctx->buf + pos, 4);
        rec.push_back(v);
      }
      out.push_back(rec);
    }
    return out;
  }
  uint32_t px(int x, int y) const { return pixels[y * W + x]; }
  int changed() const {
    int n = 0;
    for (uint32_t p : pixels) n += p != 0xFF000000u;
    return n;
  }
};

}  // namespace vgtest

}  // namespace vg
