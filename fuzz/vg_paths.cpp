// Random paths and paints through the vector engine into small surfaces.
//
// Checks: the guard bytes before and after the pixel buffer stay as they were; every code
// that reaches the error callback is one of the engine's negative codes, and for each call
// the codes are exactly those the state rules give (a path operation on a closed path, or
// after the path was filled or measured, reports VG_ERR_BAD_STATE; setters report their
// value and enum errors), VG_ERR_OUT_OF_MEMORY aside, which only the buffer growth protocol
// raises; the allocator can fail on demand, and destroying the context returns every block.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "vg/context.h"

using namespace vg;

namespace {

// ---- allocator with canaries and failures on demand ---------------------------------------

int g_live = 0;
// Countdown to one failed allocation, with -1 for none. At 2, two calls succeed while it drops to
// 1 and 0; the third returns null and leaves it at -1, so later calls succeed again.
int g_failIn = -1;
const uint32_t kMagic = 0xFEEDC0DEu;

// A block is an 8-byte header (size, magic), 8 guard bytes, the n bytes handed out and 8 more
// guard bytes, which makes n + 24. The caller's pointer is 16 bytes in, so it keeps malloc's
// alignment up to 16. vg_free depends on this layout.
void* vg_alloc(size_t n) {
  if (g_failIn >= 0 && g_failIn-- == 0) return nullptr;
  uint8_t* b = (uint8_t*)std::malloc(n + 24);
  if (!b) return nullptr;
  uint32_t w[2] = {(uint32_t)n, kMagic};
  memcpy(b, w, 8);
  memset(b + 8, 0xFD, 8);
  // A nonzero fill, so that the engine cannot pass by counting on zeroed memory.
  memset(b + 16, 0xCD, n);
  memset(b + 16 + n, 0xFD, 8);
  g_live++;
  return b + 16;
}

// Steps back to the header, then checks both guards. The magic comes first because the stored size
// is what locates the rear guard. Null is ignored and does not change g_live.
void vg_free(void* p) {
  if (!p) return;
  uint8_t* b = (uint8_t*)p - 16;
  uint32_t w[2];
  memcpy(w, b, 8);
  if (w[1] != kMagic) fuzz_fail("free of a block this allocator did not hand out");
  for (int i = 0; i < 8; i++)
    if (b[8 + i] != 0xFD || b[16 + w[0] + i] != 0xFD) fuzz_fail("bytes around a block of %u overwritten", w[0]);
  w[1] = 0;
  memcpy(b, w, 8);
  g_live--;
  std::free(b);
}

// ---- error callback ---------------------------------------------------------------------

std::vector<int> g_codes;
// Set from the input's first byte. When false, on_error leaves each out-of-memory report
// unanswered.
bool g_grow = true;

// Records the code for call() to judge. On out of memory it may double the path buffer, for
// example from 24 to 48, and then returns the result of that growth; in all other cases it returns
// 0. No growth starts from a capacity of 1 << 22 or more, which bounds the memory one input can
// use.
int on_error(VgContext* ctx, int code) {
  g_codes.push_back(code);
  if (code == VG_ERR_OUT_OF_MEMORY && g_grow) {
    uint32_t cap = vg_path_buffer_capacity(ctx);
    if (cap < (1u << 22)) return vg_grow_path_buffer(ctx, cap * 2);
  }
  return 0;
}

// ---- the target surface with guards -------------------------------------------------------

const int kGuardWords = 16;
const uint32_t kGuard = 0xA5C3E1F7u;

// Pixel buffer laid out as 16 guard words, w * h pixels and 16 guard words in one vector. A stray
// write of up to 16 words past either end therefore lands in memory the program owns, where
// check() can see it.
struct Target {
  std::vector<uint32_t> mem;
  int w = 0, h = 0;
  uint32_t* pixels() { return mem.data() + kGuardWords; }
  // Fills the whole vector with the guard value and then overwrites only the pixels. This can move
  // the storage, so pixel pointers taken earlier must not be used afterwards.
  void make(int width, int height, uint32_t fill) {
    w = width;
    h = height;
    mem.assign((size_t)w * h + 2 * kGuardWords, kGuard);
    for (size_t i = 0; i < (size_t)w * h; i++) pixels()[i] = fill;
  }
  // Tests both ends in one pass. Words after the surface are counted from the end of the buffer,
  // so word 0 "after it" is the very last word, not the one next to the pixels.
  void check(const char* call) const {
    for (int i = 0; i < kGuardWords; i++)
      if (mem[i] != kGuard || mem[mem.size() - 1 - i] != kGuard)
        fuzz_fail("%s wrote outside the %d x %d surface (guard word %d %s)", call, w, h, i,
                  mem[i] != kGuard ? "before it" : "after it");
  }
};

// ---- the path model -------------------------------------------------------------------------

struct Model {
  // Set by an accepted vg_begin_path; cleared by an accepted frame, a fill or a measurement.
  // Clearing it leaves state untouched, so the path rules must test open as well as state.
  bool open = false;   // appends allowed
  // The last accepted path operation. A refused call must leave it as it was.
  int state = VG_PATH_BEGUN;
  // Stays set once a frame was accepted; a later refused frame does not clear it.
  bool target = false;
};

// The context is handed pointers to image and mask, so this record has to outlive it; the entry
// point destroys the context while the record is still in scope.
struct Run {
  VgContext* ctx;
  Target t;
  Model m;
  std::string name;
  uint32_t image[64];
  uint8_t mask[64];
};

// Runs one call and compares the codes it reported with the rule's (0: none). With
// `anyOk` any single code of the engine is accepted.
template <class F>
void call(Run& r, const std::string& name, int expect, F&& f, bool anyOk = false) {
  if (fuzz_trace()) std::fprintf(stderr, "  %s  [expect %d]\n", name.c_str(), expect);
  // Codes left from an earlier call would otherwise be blamed on this one.
  g_codes.clear();
  f();
  r.t.check(name.c_str());
  // Holds the codes that count against the rule. Out of memory is left out because it depends on
  // buffer size and forced failures, not on the arguments. The same code reported twice is still a
  // failure, since exactly one is expected.
  std::vector<int> other;
  for (int c : g_codes) {
    // The codes are negative, so the null-context code is the upper bound and the dash-count code
    // the lower.
    if (c > VG_ERR_NULL_CONTEXT || c < VG_ERR_BAD_DASH_COUNT)
      fuzz_fail("%s reported %d, which is not one of the engine's error codes", name.c_str(), c);
    if (c != VG_ERR_OUT_OF_MEMORY) other.push_back(c);
  }
  if (anyOk && other.size() <= 1) return;
  if (expect == 0 && other.empty()) return;
  if (other.size() == 1 && other[0] == expect) return;
  fuzz_fail("%s reported %s%d; the rules say %d", name.c_str(), other.size() > 1 ? "several codes, first " : "",
            other.empty() ? 0 : other[0], expect);
}

std::string fmt(const char* f, ...) {
  char b[256];
  va_list ap;
  va_start(ap, f);
  vsnprintf(b, sizeof b, f, ap);
  va_end(ap);
  return b;
}

// A coordinate in 16.16: mostly near the surface, sometimes anywhere.
Fixed coord(FuzzInput& in) {
  // Three ranges. Below 200 the whole part is -24 to 71 with a fraction in steps of 1/256, which
  // covers a surface of at most 40 pixels and a margin. Below 240 it is a quarter of a signed
  // 16-bit number, -8192.0 to 8191.75; the product before the division reaches -2^31 at the
  // lowest, which still fits. The rest is any 32-bit value.
  uint8_t b = in.u8();
  if (b < 200) return (Fixed)((int32_t)(in.below(96)) - 24) * FIXED_ONE + (Fixed)(in.u8() << 8);
  if (b < 240) return (Fixed)((int32_t)(int16_t)in.u16()) * FIXED_ONE / 4;
  return (Fixed)in.i32();
}
Fixed unit(FuzzInput& in) {  // 0..1.0 mostly
  uint8_t b = in.u8();
  // The + 1 makes exactly 1.0 reachable.
  if (b < 240) return (Fixed)in.below(FIXED_ONE + 1);
  return (Fixed)in.i32();
}
// Gives the identity, the identity with one to three entries replaced, or six arbitrary values.
// The members are walked as an array from xx, so they must stay consecutive, with the translations
// at indexes 2 and 5.
void matrix(FuzzInput& in, FixedMatrix* m) {
  *m = FixedMatrix{FIXED_ONE, 0, 0, 0, FIXED_ONE, 0};
  uint8_t b = in.u8();
  if (b < 100) return;
  if (b < 200) {
    Fixed* e = &m->xx;
    int n = 1 + (int)in.below(3);
    for (int i = 0; i < n; i++) {
      int k = (int)in.below(6);
      // A signed 16-bit number times 4 is -2.0 to just under 2.0 in 16.16, while translations are
      // drawn as coordinates. The same entry may be picked twice; the last value stays.
      e[k] = (k == 2 || k == 5) ? coord(in) : (Fixed)((int32_t)(int16_t)in.u16() * 4);
    }
    return;
  }
  Fixed* e = &m->xx;
  for (int k = 0; k < 6; k++) e[k] = (Fixed)in.i32();
}
bool flag(int v) { return v == 0 || v == 1; }

void do_frame(Run& r, FuzzInput& in) {
  uint8_t b = in.u8();
  int w = 1 + (int)in.below(40), h = 1 + (int)in.below(40);
  if (b >= 250) w = 32768, h = 1;  // one pixel wider than 16.16 device coordinates reach: refused
  int aa = in.u8() < 240 ? (int)(in.u8() & 1) : in.i32();
  int q = in.u8() < 240 ? (int)(in.u8() & 1) : in.i32();
  int f = in.u8() < 240 ? (int)(in.u8() & 1) : in.i32();
  int ww = w, hh = h;
  // An odd b spoils the width and an even one the height, giving 0, -1 or -2.
  if (b >= 240 && b < 250) (b & 1 ? ww : hh) = -(int)in.below(3);
  // Size errors come before flag errors: a frame with width 0 and a flag of 7 is expected to
  // report VG_ERR_BAD_VALUE.
  int e = 0;
  if (ww <= 0 || hh <= 0 || ww >= 32768) e = VG_ERR_BAD_VALUE;
  else if (!flag(aa) || !flag(q) || !flag(f)) e = VG_ERR_BAD_ENUM;
  // Only an accepted frame gets new storage. After a refused one the previous target stays in use,
  // so its pixels must not be moved.
  if (e == 0) r.t.make(w, h, in.u32());
  call(r, fmt("vg_begin_frame(%d x %d, %d, %d, %d)", ww, hh, aa, q, f), e,
       [&] { vg_begin_frame(r.ctx, r.t.pixels(), ww, hh, aa, q, f); });
  if (e == 0) {
    r.m.open = false;
    r.m.target = true;
  }
}

// What a setter reports depends on its arguments alone, so the expected code is worked out without
// the path model, and the model is not changed.
void do_setter(Run& r, FuzzInput& in) {
  FixedMatrix m;
  switch (in.u8() % 12) {
    case 0: case 1: {
      matrix(in, &m);
      bool null = in.chance(5);
      bool view = in.u8() & 1;
      call(r, fmt("vg_set_%s_matrix(%d %d %d %d %d %d%s)", view ? "view" : "user", m.xx, m.xy, m.tx, m.yx, m.yy,
                  m.ty, null ? " null" : ""),
           null ? VG_ERR_NULL_POINTER : 0, [&] {
             view ? vg_set_view_matrix(r.ctx, null ? nullptr : &m) : vg_set_user_matrix(r.ctx, null ? nullptr : &m);
           });
      break;
    }
    case 2: {
      Fixed x0 = coord(in), y0 = coord(in), x1 = coord(in), y1 = coord(in);
      matrix(in, &m);
      bool null = in.chance(5);
      // A reversed rectangle is reported ahead of a null matrix. Equal edges are accepted.
      int e = (x1 < x0 || y1 < y0) ? VG_ERR_BAD_VALUE : null ? VG_ERR_NULL_POINTER : 0;
      call(r, fmt("vg_set_clip(%d, %d, %d, %d%s)", x0, y0, x1, y1, null ? " null" : ""), e,
           [&] { vg_set_clip(r.ctx, x0, y0, x1, y1, null ? nullptr : &m); });
      break;
    }
    case 3: {
      int rule = in.u8() < 230 ? (int)(in.u8() & 1) : in.i32();
      call(r, fmt("vg_set_fill_rule(%d)", rule), flag(rule) ? 0 : VG_ERR_BAD_ENUM,
           [&] { vg_set_fill_rule(r.ctx, rule); });
      break;
    }
    case 4: {
      Fixed o = in.u8() < 200 ? unit(in) : in.i32();
      call(r, fmt("vg_set_fill_opacity(%d)", o), 0, [&] { vg_set_fill_opacity(r.ctx, o); });
      break;
    }
    case 5: {
      Fixed w = in.i32();
      call(r, fmt("vg_set_line_width(%d)", w), w < 0 ? VG_ERR_BAD_VALUE : 0, [&] { vg_set_line_width(r.ctx, w); });
      break;
    }
    case 6: {
      int v = in.u8() < 200 ? (int)in.below(3) : in.i32();
      bool join = in.u8() & 1;
      call(r, fmt("vg_set_line_%s(%d)", join ? "join" : "cap", v), v < 0 || v > 2 ? VG_ERR_BAD_ENUM : 0,
           [&] { join ? vg_set_line_join(r.ctx, v) : vg_set_line_cap(r.ctx, v); });
      break;
    }
    case 7: {
      // Half of the draws are 0xFFFF, 0x10000 or 0x10001, on both sides of 1.0: the first is
      // refused, the other two are accepted.
      Fixed l = in.u8() < 128 ? (Fixed)(0xFFFF + (int32_t)in.below(3)) : in.i32();
      call(r, fmt("vg_set_miter_limit(%d)", l), l <= 0xFFFF ? VG_ERR_BAD_VALUE : 0,
           [&] { vg_set_miter_limit(r.ctx, l); });
      break;
    }
    case 8: {
      Fixed dash[40];
      // The count lies between -39 and 39, so the 40 entries always cover it.
      int count = in.u8() < 230 ? (int)in.below(20) : in.i32() % 40;
      bool neg = false;
      for (int i = 0; i < 40; i++) {
        dash[i] = in.u8() < 240 ? (Fixed)in.below(8 * FIXED_ONE) : in.i32();
        // Only entries within the count matter; a negative length beyond it must not cause an
        // error.
        if (i < count) neg |= dash[i] < 0;
      }
      bool null = in.chance(5);
      // A negative count is refused even with a null array, while null or a zero count otherwise
      // reports nothing. An odd count is taken twice against the limit of 16: 7 counts as 14 and
      // passes, 9 counts as 18 and is refused.
      int e = 0;
      if (count < 0) e = VG_ERR_BAD_VALUE;
      else if (!null && count > 0 && neg) e = VG_ERR_BAD_VALUE;
      else if (!null && count > 0 && ((count & 1) ? 2 * count : count) > 16) e = VG_ERR_BAD_DASH_COUNT;
      call(r, fmt("vg_set_dash(%d%s)", count, null ? " null" : ""), e,
           [&] { vg_set_dash(r.ctx, null ? nullptr : dash, count); });
      call(r, "vg_set_dash_phase", 0, [&] { vg_set_dash_phase(r.ctx, in.i32()); });
      break;
    }
    case 9: {
      int which = in.u8() < 230 ? (int)(in.u8() & 1) : in.i32();
      call(r, fmt("vg_clear_gradient_stops(%d)", which), flag(which) ? 0 : VG_ERR_BAD_ENUM,
           [&] { vg_clear_gradient_stops(r.ctx, which); });
      break;
    }
    case 10: {
      call(r, "vg_disable_mask()", 0, [&] { vg_disable_mask(r.ctx); });
      break;
    }
    case 11: {
      // The coverage mask, set through the context's fields as a caller does.
      r.ctx->mask = r.mask;
      // Width 1 to 8 and height 0 to 8 stay within the 64 bytes of r.mask; height 0 gives an empty
      // mask.
      r.ctx->mask_width = 1 + (int)in.below(8);
      r.ctx->mask_height = (int)in.below(9);
      if (r.ctx->mask_width * r.ctx->mask_height > 64) r.ctx->mask_height = 64 / r.ctx->mask_width;
      matrix(in, &r.ctx->mask_matrix);
      r.ctx->mask_enabled = 1;
      break;
    }
  }
}

void do_paint(Run& r, FuzzInput& in) {
  int which = in.u8() < 230 ? (int)(in.u8() % 4 == 0) : in.i32();
  Fixed cr = unit(in), cg = unit(in), cb = unit(in);
  VgPaint* p = nullptr;
  call(r, fmt("vg_set_paint_color(%d, %d, %d, %d)", which, cr, cg, cb), flag(which) ? 0 : VG_ERR_BAD_ENUM,
       [&] { p = vg_set_paint_color(r.ctx, which, cr, cg, cb); });
  // A refused selector has to give null as well as the error code.
  if (!flag(which)) {
    if (p) fuzz_fail("vg_set_paint_color returned a paint for selector %d", which);
    return;
  }
  if (!p) fuzz_fail("vg_set_paint_color returned null");
  // Gradient and pattern parameters are written into the paint record by the caller.
  uint8_t type = in.u8() % 4;
  p->type = type;
  if (type == VG_PAINT_COLOR) return;
  if (type == VG_PAINT_PATTERN) {
    p->pattern.image = r.image;
    // At most 8 x 8, the 64 words of r.image.
    p->pattern.image_width = 1 + (int)in.below(8);
    p->pattern.image_height = 1 + (int)in.below(8);
    matrix(in, &p->pattern.matrix);
    p->pattern.premultiplied = in.u8() & 1;
    return;
  }
  // Mostly a valid count, otherwise -2 to 9. A count out of range is not reported here but
  // expected as an error when the path is filled.
  int n = in.u8() < 240 ? (int)in.below(VG_MAX_STOPS + 1) : (int)in.below(12) - 2;
  Fixed at = 0;
  for (int i = 0; i < VG_MAX_STOPS; i++) {
    VgGradientStop& s = p->stops[i];
    if (in.u8() < 240) {
      // Each offset adds a share of what is left up to 1.0, so these offsets never descend. At
      // 0.75 (49152) the step is 0 to 16384, which reaches 65536 at most. The arbitrary offsets in
      // the other branch do not move this running value.
      at = at + (Fixed)in.below((uint32_t)(FIXED_ONE - at) + 1);
      s.offset = at;
    } else {
      s.offset = in.i32();
    }
    s.a = unit(in);
    s.r = unit(in);
    s.g = unit(in);
    s.b = unit(in);
  }
  p->stop_count = n;
  if (type == VG_PAINT_LINEAR) {
    // Braced lists are evaluated left to right, so the same input bytes reach the same fields with
    // every compiler.
    p->linear = VgLinearParams{coord(in), coord(in), coord(in), coord(in), {}, (int)in.below(4)};
    matrix(in, &p->linear.matrix);
  } else {
    p->radial = VgRadialParams{coord(in), coord(in), coord(in), coord(in), coord(in) / 2, {}, (int)in.below(4)};
    matrix(in, &p->radial.matrix);
  }
}

// Works out the expected code from the model before each call and advances the model only if the
// call should succeed. Reordering the two would judge a call by the state it leaves behind.
void do_path(Run& r, FuzzInput& in) {
  Model& m = r.m;
  uint8_t op = in.u8() % 16;
  int absolute = in.u8() & 1;
  switch (op) {
    case 0: {
      Fixed n = in.u8() < 200 ? 0 : in.i32();
      int e = n < 0 ? VG_ERR_BAD_VALUE : 0;
      call(r, fmt("vg_begin_path(%d)", n), e, [&] { vg_begin_path(r.ctx, n); });
      if (!e) {
        m.open = true;
        m.state = VG_PATH_BEGUN;
      }
      break;
    }
    case 1: case 2: {
      Fixed x = coord(in), y = coord(in);
      // A move is refused directly after another move, but accepted on a fresh path and after a
      // line, curve or close.
      bool ok = m.open && m.state != VG_PATH_MOVED;
      call(r, fmt("vg_move_to(%d, %d, %d)", x, y, absolute), ok ? 0 : VG_ERR_BAD_STATE,
           [&] { vg_move_to(r.ctx, x, y, absolute); });
      if (ok) m.state = VG_PATH_MOVED;
      break;
    }
    case 3: case 4: case 5: case 6: {
      int n = 1 + (int)in.below(op == 3 ? 64 : 4);  // a polyline now and then
      for (int i = 0; i < n; i++) {
        Fixed x = coord(in), y = coord(in);
        // Needs a current point. A closed contour still has one, so a line may follow a close
        // without a move.
        bool ok = m.open && m.state != VG_PATH_BEGUN;
        call(r, fmt("vg_line_to(%d, %d, %d)", x, y, absolute), ok ? 0 : VG_ERR_BAD_STATE,
             [&] { vg_line_to(r.ctx, x, y, absolute); });
        if (ok) m.state = VG_PATH_LINE;
      }
      break;
    }
    case 7: case 8: {
      Fixed cx = coord(in), cy = coord(in), x = coord(in), y = coord(in);
      bool ok = m.open && m.state != VG_PATH_BEGUN;
      call(r, fmt("vg_quad_to(%d, %d, %d, %d, %d)", cx, cy, x, y, absolute), ok ? 0 : VG_ERR_BAD_STATE,
           [&] { vg_quad_to(r.ctx, cx, cy, x, y, absolute); });
      if (ok) m.state = VG_PATH_QUAD;
      break;
    }
    case 9: {
      // Closing right after a move is accepted; closing twice in a row is not.
      bool ok = m.open && m.state != VG_PATH_BEGUN && m.state != VG_PATH_CLOSED;
      call(r, "vg_close_path()", ok ? 0 : VG_ERR_BAD_STATE, [&] { vg_close_path(r.ctx); });
      if (ok) m.state = VG_PATH_CLOSED;
      break;
    }
    case 10: {
      // Cubics and arcs, which only the raw append makes.
      int opcode = in.u8() & 1 ? VG_CMD_CUBIC : (in.u8() & 1 ? VG_CMD_ARC : VG_CMD_ARC_REVERSED);
      FixedVec2 pts[5];
      for (FixedVec2& p : pts) p = {coord(in), coord(in)};
      if (opcode != VG_CMD_CUBIC) {
        pts[1] = {(Fixed)in.below(40 * FIXED_ONE), 0};
        pts[2] = {0, (Fixed)in.below(40 * FIXED_ONE)};
        pts[3] = {(Fixed)in.i32(), (Fixed)in.i32()};
        if (in.u8() < 230) pts[3] = {(Fixed)(in.u32() % (7 * FIXED_ONE)) - 3 * FIXED_ONE, (Fixed)(in.u32() % (7 * FIXED_ONE)) - 3 * FIXED_ONE};
        if (in.u8() < 240) pts[1].x /= 1, pts[2].y /= 1;
        else pts[1] = {(Fixed)in.i32(), (Fixed)in.i32()}, pts[2] = {(Fixed)in.i32(), (Fixed)in.i32()};
      }
      int count = opcode == VG_CMD_CUBIC ? 3 : 5;
      // Appending belongs to an open path with a current point, as the other path operations.
      bool ok = m.open && m.state != VG_PATH_BEGUN;
      // On an open path without a current point, any single code or none is accepted. An accepted
      // append leaves m.state alone, so after a move and an arc a second move is still expected to
      // be refused.
      call(r, fmt("vg_append_command(%d)", opcode), ok ? 0 : VG_ERR_BAD_STATE,
           [&] { vg_append_command(r.ctx, opcode, pts, count); }, m.open && m.state == VG_PATH_BEGUN);
      break;
    }
    case 11: case 12: {
      // Read from the context, not the model: call() lets an append pass that reported only out of
      // memory, so the model cannot tell whether a command was stored.
      bool empty = r.ctx->cmd_bytes == 0;
      // m.open is not consulted, so a path that was already filled or measured may be filled
      // again.
      int e = (!m.target || empty) ? VG_ERR_BAD_STATE : 0;
      const VgPaint& p = r.ctx->paint0;
      bool gradient = p.type == VG_PAINT_LINEAR || p.type == VG_PAINT_RADIAL;
      // A bad stop count is reported only if the fill gets as far as the gradient: no earlier path
      // error, opacity not zero and a count other than zero. With opacity 0, a count of -2 reports
      // nothing.
      if (!e && !r.ctx->path_error && p.opacity != 0 && gradient && p.stop_count != 0 &&
          (p.stop_count < 0 || p.stop_count > VG_MAX_STOPS))
        e = VG_ERR_BAD_VALUE;
      call(r, "vg_fill_path()", e, [&] { vg_fill_path(r.ctx); });
      // The fill that fails on its gradient also ends appending; one refused for its state leaves
      // the path open.
      if (!e || e == VG_ERR_BAD_VALUE) m.open = false;
      break;
    }
    case 13: {
      bool empty = r.ctx->cmd_bytes == 0;
      call(r, "vg_path_length()", empty ? VG_ERR_BAD_STATE : 0, [&] { vg_path_length(r.ctx); });
      if (!empty) m.open = false;
      break;
    }
    case 14: {
      Fixed x = 0, y = 0, tx = 0, ty = 0;
      Fixed d = in.u8() < 200 ? (Fixed)in.below(64 * FIXED_ONE) : in.i32();
      bool null = in.chance(5);
      bool empty = r.ctx->cmd_bytes == 0;
      // The null pointer takes precedence over the empty path, and neither error closes the path.
      int e = null ? VG_ERR_NULL_POINTER : empty ? VG_ERR_BAD_STATE : 0;
      call(r, fmt("vg_point_at_length(%d%s)", d, null ? " null" : ""), e,
           [&] { vg_point_at_length(r.ctx, &x, &y, null ? nullptr : &tx, &ty, d); });
      if (!e) m.open = false;
      break;
    }
    case 15: {
      // From the present capacity to 4095 more, so a request for no growth at all is covered too
      // and must report nothing.
      uint32_t size = r.ctx->buf_capacity + (uint32_t)in.below(4096);
      call(r, fmt("vg_grow_path_buffer(%u)", size), 0, [&] { vg_grow_path_buffer(r.ctx, size); });
      break;
    }
  }
}

}  // namespace

// Resets the globals first, because one process runs many inputs in turn. It then creates a
// context, possibly with a forced failure, runs random steps against the model, and destroys the
// context to count the blocks left.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  g_live = 0;
  g_failIn = -1;
  g_codes.clear();
  uint8_t cfg = in.u8();
  g_grow = !(cfg & 1);
  // The first byte holds three choices. For 0x13 the low bit turns growth off, the next three bits
  // give 1 and so a buffer of 256, and the upper four give 1, which makes the second allocation
  // fail.
  static const uint32_t kSizes[] = {16384, 256, 512, 1024, 4096, 64, 24, 1 << 16};
  const uint32_t bufferSize = kSizes[(cfg >> 1) & 7];
  // A failed allocation at creation (context, path buffer or raster state) gives null.
  const int failAt = (cfg >> 4) < 3 ? (cfg >> 4) : -1;
  g_failIn = failAt;
  Run r;
  r.ctx = vg_create(on_error, vg_alloc, vg_free, bufferSize);
  g_failIn = -1;
  if (failAt >= 0) {
    if (r.ctx) fuzz_fail("vg_create succeeded although allocation %d failed", failAt);
    // Blocks obtained before the failing allocation must have been returned.
    if (g_live) fuzz_fail("a failed vg_create kept %d blocks", g_live);
    return 0;
  }
  if (!r.ctx) fuzz_fail("vg_create failed");
  for (uint32_t& p : r.image) p = in.u32();
  for (uint8_t& m : r.mask) m = in.u8();
  // call() checks the guards after every call, and a frame may come late or not at all; without
  // this surface the check would index an empty vector.
  r.t.make(1, 1, 0);

  int steps = 0;
  // The step limit bounds the time a long input can take.
  while (!in.empty() && steps++ < 300) {
    uint8_t op = in.u8();
    // Values 250 to 255 leave remainders 2 to 7, so only paint and path steps run with a failure
    // armed. One allocation fails, after none, one or two successes.
    if (op >= 250) g_failIn = (int)in.below(3);  // the next allocations fail
    switch (op % 8) {
      case 0: do_frame(r, in); break;
      case 1: do_setter(r, in); break;
      case 2: do_paint(r, in); break;
      default: do_path(r, in); break;
    }
    // A countdown the step did not use up must not reach the next step.
    g_failIn = -1;
  }
  call(r, "vg_destroy()", 0, [&] { vg_destroy(r.ctx); });
  if (g_live) fuzz_fail("vg_destroy left %d blocks allocated", g_live);
  return 0;
}
