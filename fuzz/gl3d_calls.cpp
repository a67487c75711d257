// Random call sequences through the 3D library's public interface.
//
// Two contexts are driven side by side: the subject receives every call, the shadow only
// the calls that the state rules accept (and calls whose effect the rules leave open, which
// both receive). A call the rules refuse must record the rule's error and change nothing, so
// every later clear and draw must leave the two contexts' buffers byte for byte alike, and
// the matrices read back must be equal. Around the attached colour, depth and stencil
// buffers lie guard rows and guard bytes at the end of each row: a call may change only the
// bytes of the rows and columns of the current render target. The subject's allocator can
// be told to fail, at creation or inside any call; a failed allocation must record
// GL_OUT_OF_MEMORY and keep the state, and destroying a context must return every block.
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "gl3d/gl3d.h"

namespace {

// ---- allocators with canaries ------------------------------------------------------------

struct Heap {
  // Blocks handed out by heap_alloc and not yet returned. It has to be 0 again after
  // rcDestroyContext, and also after a creation that failed.
  int live = 0;
  // With 0 the very next allocation fails, with 2 two succeed and the third fails. The failing one
  // leaves the count at -1, so one arming causes one failure.
  int failIn = -1;   // the allocation that reaches 0 fails (-1: none)
  // Stays readable after call() returns, because only the start of the next call() clears it.
  // do_gen relies on that to learn whether its own call ran out of memory.
  int failed = 0;    // failed allocations since the last reset
  // 0 or 1, since code_alloc treats a second request as an error. Address and size are kept
  // because code_free demands exactly the same pair back.
  int codeLive = 0;
  void* codeBlock = nullptr;
  size_t codeBytes = 0;
  bool codeFail = false;
};
// Index 0 serves the subject and 1 the shadow. They are kept apart so that a failure armed for the
// subject can't hit the shadow, and a leak can be put down to one context.
Heap g_heap[2];

const uint32_t kMagic = 0x5AFE0C0Du;
// The head holds 8 bytes of size and mark plus 8 guard bytes. As it is 16 bytes long, the pointer
// handed out keeps whatever alignment up to 16 bytes malloc gave.
const size_t kHead = 16, kTail = 16;

// Lays a block out as size, mark, guard, data, guard. For n = 100 the words take bytes 0-7, the
// front guard 8-15, the data 16-115 and the rear guard 116-131; the caller gets the address of
// byte 16.
void* heap_alloc(Heap& h, size_t n) {
  // The post-decrement takes place only while the count is not negative, so an unarmed heap stays
  // at -1 and never counts further down.
  if (h.failIn >= 0 && h.failIn-- == 0) {
    h.failed++;
    return nullptr;
  }
  uint8_t* b = (uint8_t*)std::malloc(n + kHead + kTail);
  if (!b) return nullptr;
  uint32_t words[2] = {(uint32_t)n, kMagic};
  memcpy(b, words, 8);
  memset(b + 8, 0xFD, kHead - 8);
  memset(b + kHead, 0xCD, n);  // the same "undefined" contents in both contexts
  memset(b + kHead + n, 0xFD, kTail);
  h.live++;
  return b + kHead;
}

// Undoes heap_alloc and checks the block on the way. The mark is tested before the stored size is
// used, because the size decides where the rear guard is looked for.
void heap_free(Heap& h, void* p) {
  if (!p) fuzz_fail("free(null) from the 3D library");
  uint8_t* b = (uint8_t*)p - kHead;
  uint32_t words[2];
  memcpy(words, b, 8);
  if (words[1] != kMagic) fuzz_fail("free of a block this allocator did not hand out (or its header overwritten)");
  for (size_t i = 8; i < kHead; i++)
    if (b[i] != 0xFD) fuzz_fail("bytes before an allocated block overwritten");
  for (size_t i = 0; i < kTail; i++)
    if (b[kHead + words[0] + i] != 0xFD) fuzz_fail("bytes after an allocated block of %u overwritten", words[0]);
  // The mark is wiped before the memory goes back, so that a stale header no longer passes for a
  // live block.
  words[1] = 0;
  memcpy(b, words, 8);
  h.live--;
  std::free(b);
}

// Code memory comes from mmap because the pages must be both writable and executable, which malloc
// does not promise. A refusal through codeFail comes first and changes no counter.
void* code_alloc(Heap& h, size_t n) {
  if (h.codeFail) return nullptr;
  if (h.codeLive) fuzz_fail("a second code block requested");
  void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  h.codeLive = 1;
  h.codeBlock = p;
  h.codeBytes = n;
  return p;
}

// munmap takes the length from its caller, so a wrong size would unmap too little or too much.
// Hence address and size are both compared with what code_alloc recorded.
void code_free(Heap& h, void* p, size_t n) {
  if (!h.codeLive || p != h.codeBlock || n != h.codeBytes)
    fuzz_fail("code block freed with another address or size (%zu, allocated %zu)", n, h.codeBytes);
  munmap(p, n);
  h.codeLive = 0;
}

// The context parameters take plain function pointers without a user argument, so each heap needs
// its own set of wrappers to tell the two contexts apart.
void* alloc0(size_t n) { return heap_alloc(g_heap[0], n); }
void* alloc1(size_t n) { return heap_alloc(g_heap[1], n); }
void free0(void* p) { heap_free(g_heap[0], p); }
void free1(void* p) { heap_free(g_heap[1], p); }
void* code_alloc0(size_t n) { return code_alloc(g_heap[0], n); }
void* code_alloc1(size_t n) { return code_alloc(g_heap[1], n); }
void code_free0(void* p, size_t n) { code_free(g_heap[0], p, n); }
void code_free1(void* p, size_t n) { code_free(g_heap[1], p, n); }

// ---- guarded render buffers --------------------------------------------------------------

const int kMaxW = 24, kMaxH = 16;
// 24 pixels of at most 4 bytes are 96 bytes, which leaves 16 guard bytes: kRow is 112. An
// attachment shifted by up to 3 bytes still ends inside its row.
const int kRow = kMaxW * 4 + 16;           // bytes per row of the allocation
const int kGuardRows = 2;
// (16 + 2 * 2) * 112 = 2240 bytes, the same for every buffer kind and whatever the current target
// size is.
const int kBufBytes = (kMaxH + 2 * kGuardRows) * kRow;

struct Buffer {
  // Full size from the start and never resized, so the addresses given to rcAttachBuffer stay
  // valid for the whole run.
  std::vector<uint8_t> mem = std::vector<uint8_t>(kBufBytes);
  bool attached = false;
  // check_guards computes from these which bytes a call may change, so they must describe the
  // attachment the library last accepted, not the last one tried.
  int offset = 0, stride = 0, bytes = 0;  // of the accepted attachment
  // First byte after the leading guard rows, byte 2 * 112 = 224 of the allocation.
  uint8_t* row0() { return mem.data() + kGuardRows * kRow; }
};

const int kBufferKinds = 3;  // colour, depth, stencil

// ---- shared client memory ------------------------------------------------------------------

const int kVertices = 16;
const int kMaxStride = 64;
// Room for the furthest fetch an accepted array can cause: offset 15, vertex 15 at stride 64 and
// four 4-byte components end at 15 + 960 + 16 = 991, below the 1104 bytes here.
alignas(16) uint8_t g_vertexMem[kVertices * kMaxStride + 80];
// The three index tables hold the same values in different widths, so the index type of a draw
// does not change which vertices it names.
uint8_t g_index8[64];
uint16_t g_index16[64];
uint32_t g_index32[64];
// Enough for a 256 x 256 level with four 4-byte components per texel, plus 16 spare bytes for the
// start offset of 0 to 15 that do_teximage adds.
std::vector<uint8_t> g_texels(256 * 256 * 16 + 16);

uint32_t g_rng;
// Linear congruential generator modulo 2^32. The low 8 bits are dropped because the low bits of
// such a generator repeat after short periods; 24 bits remain.
uint32_t next_random() {
  g_rng = g_rng * 1664525u + 1013904223u;
  return g_rng >> 8;
}

// ---- the rules -------------------------------------------------------------------------------

enum : uint8_t { E_NONE = 1, E_ENUM = 2, E_VALUE = 4, E_OP = 8, E_OOM = 16 };

// Expects exactly one bit. A set such as E_NONE | E_ENUM matches no case and would read as
// GL_NO_ERROR, so call() tests the members of a set one at a time.
GLenum gl_error_of(uint8_t e) {
  switch (e) {
    case E_ENUM: return GL_INVALID_ENUM;
    case E_VALUE: return GL_INVALID_VALUE;
    case E_OP: return GL_INVALID_OPERATION;
    case E_OOM: return GL_OUT_OF_MEMORY;
  }
  return GL_NO_ERROR;
}

bool one_of(GLenum v, std::initializer_list<GLenum> set) {
  for (GLenum s : set)
    if (s == v) return true;
  return false;
}

// Serves both as the source of values for pick() and as the rule in cap_ok(), so an entry added
// here is generated and from then on expected to be accepted.
const GLenum kCaps[] = {GL_CULL_FACE, GL_LIGHTING, GL_COLOR_MATERIAL, GL_FOG, GL_DEPTH_TEST, GL_STENCIL_TEST,
                        GL_NORMALIZE, GL_ALPHA_TEST, GL_DITHER, GL_BLEND, GL_COLOR_LOGIC_OP, GL_SCISSOR_TEST,
                        GL_TEXTURE_2D, GL_POLYGON_OFFSET_POINT, GL_POLYGON_OFFSET_LINE, GL_POLYGON_OFFSET_FILL,
                        GL_LIGHT0, GL_LIGHT1, 0x4002, 0x4003, 0x4004, 0x4005, 0x4006, GL_LIGHT7};
bool cap_ok(GLenum c) {
  for (GLenum k : kCaps)
    if (k == c) return true;
  return false;
}
const GLenum kArrays[] = {GL_VERTEX_ARRAY, GL_NORMAL_ARRAY, GL_COLOR_ARRAY, GL_INDEX_ARRAY,
                          GL_TEXTURE_COORD_ARRAY, GL_EDGE_FLAG_ARRAY};
// Holds every factor that is valid in at least one position. Some are valid only as source or only
// as destination, which do_simple sorts out.
const GLenum kBlend[] = {GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA,
                         GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_DST_COLOR,
                         GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA_SATURATE, GL_CONSTANT_COLOR,
                         GL_ONE_MINUS_CONSTANT_COLOR, GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA};
// Tells only whether a value is a blend factor at all; the limits on its position are left to the
// caller.
bool blend_code(GLenum f) {
  return f == GL_ZERO || f == GL_ONE || (f >= 0x0300 && f <= 0x0308) || (f >= 0x8001 && f <= 0x8004);
}
const GLenum kTypes[] = {GL_BYTE, GL_UNSIGNED_BYTE, GL_SHORT, GL_UNSIGNED_SHORT, GL_INT, GL_UNSIGNED_INT, GL_FLOAT};
// Callers index this table with % 12, so that number has to follow when entries are added or
// removed.
const GLenum kPacked[] = {GL_UNSIGNED_BYTE_3_3_2, GL_UNSIGNED_SHORT_4_4_4_4, GL_UNSIGNED_SHORT_5_5_5_1,
                          GL_UNSIGNED_INT_8_8_8_8, GL_UNSIGNED_INT_10_10_10_2, GL_UNSIGNED_BYTE_2_3_3_REV,
                          GL_UNSIGNED_SHORT_5_6_5, GL_UNSIGNED_SHORT_5_6_5_REV, GL_UNSIGNED_SHORT_4_4_4_4_REV,
                          GL_UNSIGNED_SHORT_1_5_5_5_REV, GL_UNSIGNED_INT_8_8_8_8_REV,
                          GL_UNSIGNED_INT_2_10_10_10_REV};
// Bytes per pixel of a packed type (0: not packed) and its component count.
int packed_bytes(GLenum t) {
  switch (t) {
    case GL_UNSIGNED_BYTE_3_3_2: case GL_UNSIGNED_BYTE_2_3_3_REV: return 1;
    case GL_UNSIGNED_SHORT_5_6_5: case GL_UNSIGNED_SHORT_5_6_5_REV: case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_4_4_4_4_REV: case GL_UNSIGNED_SHORT_5_5_5_1: case GL_UNSIGNED_SHORT_1_5_5_5_REV:
      return 2;
    case GL_UNSIGNED_INT_8_8_8_8: case GL_UNSIGNED_INT_8_8_8_8_REV: case GL_UNSIGNED_INT_10_10_10_2:
    case GL_UNSIGNED_INT_2_10_10_10_REV:
      return 4;
  }
  return 0;
}
// The packed types with three channels. do_attach refuses them with BGR or BGRA, and do_teximage
// accepts them with GL_RGB alone.
bool packed_three(GLenum t) {
  return one_of(t, {GL_UNSIGNED_BYTE_3_3_2, GL_UNSIGNED_BYTE_2_3_3_REV, GL_UNSIGNED_SHORT_5_6_5,
                GL_UNSIGNED_SHORT_5_6_5_REV});
}
const GLenum kFormats[] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA, GL_RGB, GL_RGBA, GL_LUMINANCE,
                           GL_LUMINANCE_ALPHA, GL_BGR, GL_BGRA};
// 38 entries, a count do_teximage repeats when it draws one, so the two must change together.
const GLenum kInternal[] = {GL_ALPHA, GL_RGB, GL_RGBA, GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_R3_G3_B2,
                            GL_ALPHA4, GL_ALPHA8, GL_ALPHA12, GL_ALPHA16, GL_LUMINANCE4, GL_LUMINANCE8,
                            GL_LUMINANCE12, GL_LUMINANCE16, GL_LUMINANCE4_ALPHA4, GL_LUMINANCE6_ALPHA2,
                            GL_LUMINANCE8_ALPHA8, GL_LUMINANCE12_ALPHA4, GL_LUMINANCE12_ALPHA12,
                            GL_LUMINANCE16_ALPHA16, GL_INTENSITY, GL_INTENSITY4, GL_INTENSITY8,
                            GL_INTENSITY12, GL_INTENSITY16, GL_RGB4, GL_RGB5, GL_RGB8, GL_RGB10, GL_RGB12,
                            GL_RGB16, GL_RGBA2, GL_RGBA4, GL_RGB5_A1, GL_RGBA8, GL_RGB10_A2, GL_RGBA12,
                            GL_RGBA16};
// Only the symbolic names in the table pass. A bare component count such as 3 is not in it and is
// expected to be refused.
bool internal_ok(GLint f) {
  for (GLenum k : kInternal)
    if ((GLint)k == f) return true;
  return false;
}
// Picks from the accepted values most of the time, otherwise a value near them or anything.
template <size_t N>
GLenum pick(FuzzInput& in, const GLenum (&valid)[N]) {
  // Out of 256 byte values 216 give a listed entry, 20 an entry plus or minus 1, 10 any 16-bit
  // value and 10 any 32-bit value. A neighbour can be valid as well, GL_CW + 1 being GL_CCW, so
  // callers must judge the result by the rules and not by the way it was drawn.
  uint8_t b = in.u8();
  if (b < 216) return valid[b % N];
  if (b < 236) return valid[in.u8() % N] + (in.u8() & 1 ? 1 : -1);
  if (b < 246) return in.u16();
  return in.u32();
}

// ---- the two contexts -----------------------------------------------------------------------

struct Side {
  RenderContext* rc = nullptr;
  Buffer buf[kBufferKinds];
  // The error this context should report at the next glGetError. It is a prediction kept by
  // note(), not something read from the library.
  uint8_t pending = E_NONE;
  std::vector<GLuint> names;  // parallel in both sides: entry i is the same texture
};

struct Run {
  Side side[2];
  // Kept apart from the size because 0 x 0 is an accepted target: tw = th = 0 alone does not tell
  // whether rcReleaseTarget will be accepted.
  bool targetSet = false;
  int tw = 0, th = 0;
  // The selected matrix mode as its distance from GL_MODELVIEW, 0 to 3. do_query compares it with
  // what the library reads back.
  int matrixStack = 0;
  int calls = 0;
  // The subject's buffers as they were just before the current call, guards included; check_guards
  // measures changes against them.
  std::vector<uint8_t> snapshot[kBufferKinds];
  std::string name;
};

// Copies outside the rows and columns that the current target may change must not move.
void check_guards(Run& r) {
  // Only the subject is examined here. Stray writes of the shadow show up in check_same_buffers,
  // which compares whole allocations.
  Side& a = r.side[0];
  for (int k = 0; k < kBufferKinds; k++) {
    // Works on a copy of the buffer after the call: the rectangle that may change is overwritten
    // with its old contents, and what is left must then equal the snapshot exactly. Without an
    // attachment or with an empty target nothing is put back, so any changed byte counts.
    std::vector<uint8_t> outside = a.buf[k].mem;
    const Buffer& b = a.buf[k];
    if (b.attached && r.tw > 0 && r.th > 0) {
      for (int y = 0; y < r.th; y++) {
        // The attachment's own stride is used, not kRow, because do_attach may pack rows tightly.
        // With offset 0, stride 112 and 10 pixels of 4 bytes, row 2 starts at 224 + 224 = 448 and
        // 40 bytes are put back.
        size_t at = (size_t)(kGuardRows * kRow + b.offset + y * b.stride);
        memcpy(outside.data() + at, r.snapshot[k].data() + at, (size_t)(r.tw * b.bytes));
      }
    }
    if (outside != r.snapshot[k]) {
      // The search needs no bound: both vectors have the same length and are known to differ
      // somewhere.
      size_t i = 0;
      while (outside[i] == r.snapshot[k][i]) i++;
      // Rows are reported relative to the first picture row, so -2 and -1 are the guard rows in
      // front and 16 and 17 those behind.
      fuzz_fail("%s (call %d) wrote outside the render target: buffer %d byte %d of row %d", r.name.c_str(),
                r.calls, k, (int)(i % kRow), (int)(i / kRow) - kGuardRows);
    }
  }
}

// Runs after each call that both contexts received. Pixels altered inside the target by a refused
// call are not noticed at that call, but at the next shared one.
void check_same_buffers(Run& r) {
  for (int k = 0; k < kBufferKinds; k++) {
    if (r.side[0].buf[k].mem != r.side[1].buf[k].mem) {
      size_t i = 0;
      while (r.side[0].buf[k].mem[i] == r.side[1].buf[k].mem[i]) i++;
      fuzz_fail("%s (call %d): buffer %d differs from the context that saw only accepted calls, at row %d byte %d"
                " (a refused call changed the state?)",
                r.name.c_str(), r.calls, k, (int)(i / kRow) - kGuardRows, (int)(i % kRow));
    }
  }
}

// Models how errors replace each other: the latest one wins, except for draws. With E_VALUE
// pending, a refused glHint turns it into E_ENUM, while a refused glDrawElements leaves E_VALUE.
void note(Side& s, uint8_t e, bool draw) {
  if (e == E_NONE) return;
  if (draw && s.pending != E_NONE) return;  // glDrawElements keeps a pending error
  s.pending = e;
}

// Reads the error and compares it with the prediction. Reading also clears it, so a second read
// must give GL_NO_ERROR and the prediction starts afresh.
void check_error(Run& r, int which) {
  Side& s = r.side[which];
  GLenum got = glGetError(s.rc);
  if (got != gl_error_of(s.pending))
    fuzz_fail("%s (call %d): glGetError of the %s is 0x%04X, the rules say 0x%04X", r.name.c_str(), r.calls,
              which ? "shadow" : "subject", got, gl_error_of(s.pending));
  if (glGetError(s.rc) != GL_NO_ERROR) fuzz_fail("glGetError did not clear the error");
  s.pending = E_NONE;
}

// Runs one call. `expect` is the set of errors the rules allow (E_NONE among them when the
// call may be accepted); `both` sends it to the shadow too, which is right when the call is
// accepted or when the rules let a failing call change state. An allocation made to fail
// inside the call must end in GL_OUT_OF_MEMORY with the state kept, and the shadow then
// does not see the call.
// Returns the error the call recorded, as far as it is known (the rule's when exact).
template <class F>
uint8_t call(Run& r, const std::string& name, uint8_t expect, bool both, bool draw, bool failAlloc, F&& f) {
  r.calls++;
  r.name = name;
  if (fuzz_trace()) std::fprintf(stderr, "  %s  [expect %02X%s%s]\n", name.c_str(), expect, both ? " both" : "",
                                 failAlloc ? " failing alloc" : "");
  // Has to come before the call, and is done for refused calls too, since those must keep to the
  // render target as well.
  for (int k = 0; k < kBufferKinds; k++) r.snapshot[k] = r.side[0].buf[k].mem;
  g_heap[0].failed = 0;
  // Arms the first allocation inside the call; later ones in the same call succeed. A call that
  // allocates nothing is not affected.
  g_heap[0].failIn = failAlloc ? 0 : -1;
  f(r.side[0], 0);
  // A call that made no allocation leaves the count armed. Disarming at once keeps the failure
  // from striking a later operation outside call(), such as rcDestroyContext.
  g_heap[0].failIn = -1;
  check_guards(r);
  if (fuzz_trace() && draw) {
    int changed = 0;
    for (int k = 0; k < kBufferKinds; k++)
      for (size_t i = 0; i < r.snapshot[k].size(); i++) changed += r.snapshot[k][i] != r.side[0].buf[k].mem[i];
    std::fprintf(stderr, "    %d bytes of the buffers changed\n", changed);
  }
  // Tests whether an allocation really failed, not whether one was meant to. A call refused for
  // its arguments asks for no memory and keeps the error its caller predicted.
  const bool failed = g_heap[0].failed > 0;
  if (failed) {
    // Arguments are checked before anything is allocated, and the failed allocation is the error.
    expect = E_OOM;
    // The subject must have kept its old state, so the shadow skips the call; any state left
    // behind then shows as a difference between the two later.
    both = false;
  }
  // True when a single bit is set: for E_VALUE 4 & 3 is 0, for E_NONE | E_ENUM 3 & 2 is not.
  const bool exact = (expect & (expect - 1)) == 0;
  if (exact) {
    // An exact prediction is only noted. The library's error stays unread until check_error, so
    // sequences of errors are tested and not just single ones.
    note(r.side[0], expect, draw);
  } else {
    uint8_t seen = 0;
    // Several outcomes allowed: read the error at once.
    GLenum got = glGetError(r.side[0].rc);
    bool ok = false;
    // Finds the allowed outcome that matches the code read. It becomes the return value, from
    // which do_attach learns whether the attachment took place.
    for (uint8_t e = 1; e <= E_OOM; e <<= 1)
      if ((expect & e) && got == gl_error_of(e)) ok = true, seen = e;
    if (!ok && !(draw && r.side[0].pending != E_NONE && got == gl_error_of(r.side[0].pending)))
      fuzz_fail("%s (call %d): glGetError 0x%04X is none of the errors the rules allow (%02X)", name.c_str(),
                r.calls, got, expect);
    r.side[0].pending = E_NONE;
    if (both) {
      for (int k = 0; k < kBufferKinds; k++) r.snapshot[k] = r.side[1].buf[k].mem;
      f(r.side[1], 1);
      // Where the rules leave the outcome open, the two contexts still have to decide alike,
      // otherwise their states would part and later comparisons would mean nothing.
      GLenum other = glGetError(r.side[1].rc);
      if (other != got && r.side[1].pending == E_NONE)
        fuzz_fail("%s: the two contexts report 0x%04X and 0x%04X", name.c_str(), got, other);
      r.side[1].pending = E_NONE;
      check_same_buffers(r);
    }
    return seen;
  }
  if (both) {
    f(r.side[1], 1);
    note(r.side[1], expect, draw);
    check_same_buffers(r);
  }
  // After a failed allocation this is E_OOM, not the prediction passed in, because the variable
  // was replaced above.
  return expect;
}

// Text beyond 255 characters is cut off and the result stays terminated; it is used for call names
// only.
std::string fmt(const char* f, ...) {
  char b[256];
  va_list ap;
  va_start(ap, f);
  vsnprintf(b, sizeof b, f, ap);
  va_end(ap);
  return b;
}

// ---- calls --------------------------------------------------------------------------------

void do_target(Run& r, FuzzInput& in) {
  // Of 256 values 180 pick a size within the buffers, 20 an extreme size and 56 release the
  // target.
  uint8_t c = in.u8();
  if (c < 200) {
    int32_t w = c < 180 ? (int32_t)in.below(kMaxW + 1) : (int32_t)in.i32();
    int32_t h = c < 180 ? (int32_t)in.below(kMaxH + 1) : (int32_t)in.i32();
    // A size up to 2048 is legal for the library but would let it draw past buffers made for 24 x
    // 16. Such a size is turned into the smallest refused width: 255 x 5 becomes 2049 x 5 and must
    // give GL_INVALID_VALUE. Negative values are huge as unsigned and are left as they are.
    if ((uint32_t)w <= 2048 && (uint32_t)h <= 2048 && (w > kMaxW || h > kMaxH)) w = 2049;  // only what the buffers hold
    bool ok = (uint32_t)w <= 2048 && (uint32_t)h <= 2048;
    call(r, fmt("rcSetTargetSize(%d, %d)", w, h), ok ? E_NONE : E_VALUE, ok, false, false,
         [&](Side& s, int) { rcSetTargetSize(s.rc, w, h); });
    // The model follows accepted calls only, since a refused size must leave the old target in
    // force.
    if (ok) {
      r.targetSet = true;
      r.tw = w;
      r.th = h;
    }
  } else {
    bool ok = r.targetSet;
    call(r, "rcReleaseTarget()", ok ? E_NONE : E_OP, ok, false, false, [&](Side& s, int) { rcReleaseTarget(s.rc); });
    if (ok) {
      r.targetSet = false;
      // With an empty rectangle check_guards allows no change at all, so a clear or draw without a
      // target must not touch the buffers.
      r.tw = r.th = 0;
    }
  }
}

void do_attach(Run& r, FuzzInput& in) {
  static const GLbitfield kBits[] = {GL_COLOR_BUFFER_BIT, GL_DEPTH_BUFFER_BIT, GL_STENCIL_BUFFER_BIT};
  uint8_t b = in.u8();
  // 240 of 256 values choose one of the three real buffers, 10 a single arbitrary bit and the rest
  // any mask, which may name several buffers at once.
  GLbitfield bit = b < 240 ? kBits[b % 3] : (b < 250 ? (GLbitfield)(1u << (in.u8() % 32)) : in.u32());
  GLenum type, format = 0;
  uint8_t t = in.u8();
  if (bit == GL_DEPTH_BUFFER_BIT) {
    static const GLenum kDepth[] = {GL_UNSIGNED_BYTE, GL_UNSIGNED_SHORT, GL_UNSIGNED_INT};
    type = t < 230 ? kDepth[t % 3] : pick(in, kTypes);
  } else if (bit == GL_STENCIL_BUFFER_BIT) {
    type = t < 230 ? GL_UNSIGNED_BYTE : pick(in, kTypes);
  } else {
    static const GLenum kColor[] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA, GL_RGB, GL_RGBA, GL_BGR, GL_BGRA};
    // Plain bytes and packed types are drawn independently of the format, so mismatched pairs
    // occur often and exercise the refusals.
    type = t < 60 ? GL_UNSIGNED_BYTE : (t < 240 ? kPacked[t % 12] : pick(in, kTypes));
    format = pick(in, kColor);
  }
  // One attachment in ten starts 1 to 3 bytes off, which breaks the alignment of 4-byte elements
  // and, for 1 and 3, of 2-byte ones.
  const int misalign = in.chance(10) ? 1 + (int)in.below(3) : 0;
  // Element size and the rule's error.
  int bytes = 0;
  // From here the expected outcome is worked out from the arguments alone, without asking the
  // library.
  uint8_t e = E_NONE;
  if (bit == GL_DEPTH_BUFFER_BIT) {
    // Also yields 0 for a type that is no depth format, which is then the error case. A shift of 2
    // is fine for 16-bit depth and refused for 32-bit depth.
    bytes = type == GL_UNSIGNED_BYTE ? 1 : type == GL_UNSIGNED_SHORT ? 2 : type == GL_UNSIGNED_INT ? 4 : 0;
    if (!bytes) e = E_ENUM;
    else if (misalign % bytes) e = E_VALUE;
  } else if (bit == GL_STENCIL_BUFFER_BIT) {
    bytes = 1;
    if (type != GL_UNSIGNED_BYTE) e = E_ENUM;
  } else if (bit == GL_COLOR_BUFFER_BIT) {
    if (type == GL_UNSIGNED_BYTE) {
      // Plain bytes hold one channel, so only the formats from GL_RED to GL_ALPHA fit; their codes
      // are consecutive.
      bytes = 1;
      if (format < GL_RED || format > GL_ALPHA) e = E_ENUM;
    } else {
      bytes = packed_bytes(type);
      bool bgr = format == GL_BGR || format == GL_BGRA;
      // A packed type needs a format of several channels, and the reversed orders need a fourth
      // channel in the type: 8_8_8_8_REV with GL_BGRA passes, 5_6_5 with GL_BGR does not.
      bool combo = bytes && one_of(format, {GL_RGB, GL_RGBA, GL_BGR, GL_BGRA}) &&
                   !(bgr && (packed_three(type)));
      if (!combo) e = E_ENUM;
      if (combo && misalign % bytes) e = E_VALUE;
      // Both wrong: the rules do not order the two checks.
      if (!combo && bytes && misalign % bytes) e = E_ENUM | E_VALUE;
      // A three-channel type with an alpha format: the rules do not say.
      if (combo && format == GL_RGBA && packed_three(type)) e = misalign % bytes ? (E_ENUM | E_VALUE) : (E_NONE | E_ENUM);
    }
  } else {
    e = E_ENUM;
  }
  // Row distance: the allocation's rows, or rows packed tightly for the current width.
  int stride = kRow;
  // Tight rows leave no guard bytes between them: 10 pixels of 2 bytes give a stride of 20, and a
  // write past the end of one row lands in the next.
  if (bytes && in.chance(30)) stride = (r.tw > 0 ? r.tw : kMaxW) * bytes;
  if (bytes && stride * kMaxH + misalign > kMaxH * kRow) stride = kRow;
  // Any other mask ends up as kind 2. That only provides a valid address for the call, as such a
  // mask is refused and never recorded.
  const int kind = bit == GL_COLOR_BUFFER_BIT ? 0 : bit == GL_DEPTH_BUFFER_BIT ? 1 : 2;
  uint8_t got = call(r, fmt("rcAttachBuffer(0x%X, 0x%X, 0x%X, +%d, %d)", bit, type, format, misalign, stride), e,
                     (e & E_NONE) != 0, false, false, [&](Side& s, int) {
                       rcAttachBuffer(s.rc, bit, type, format, s.buf[kind].row0() + misalign, stride);
                     });
  // Decided by the returned outcome and not by e, because e may allow both acceptance and refusal.
  // After a refusal the previous attachment stays in the model.
  if (got == E_NONE) {
    for (Side& s : r.side) {
      s.buf[kind].attached = true;
      s.buf[kind].offset = misalign;
      s.buf[kind].stride = stride;
      s.buf[kind].bytes = bytes;
    }
  }
}

void do_enable(Run& r, FuzzInput& in) {
  bool on = in.u8() & 1;
  if (in.u8() < 200) {
    GLenum cap = pick(in, kCaps);
    bool ok = cap_ok(cap);
    call(r, fmt("gl%s(0x%X)", on ? "Enable" : "Disable", cap), ok ? E_NONE : E_ENUM, ok, false, false,
         [&](Side& s, int) { on ? glEnable(s.rc, cap) : glDisable(s.rc, cap); });
  } else {
    GLenum a = pick(in, kArrays);
    // The six array names have consecutive codes, so a range test covers them.
    bool ok = a >= GL_VERTEX_ARRAY && a <= GL_EDGE_FLAG_ARRAY;
    call(r, fmt("gl%sClientState(0x%X)", on ? "Enable" : "Disable", a), ok ? E_NONE : E_ENUM, ok, false, false,
         [&](Side& s, int) { on ? glEnableClientState(s.rc, a) : glDisableClientState(s.rc, a); });
  }
}

void do_simple(Run& r, FuzzInput& in) {
  switch (in.u8() % 8) {
    case 0: {
      static const GLenum kModes[] = {GL_DONT_CARE, GL_FASTEST, GL_NICEST};
      static const GLenum kTargets[] = {GL_PERSPECTIVE_CORRECTION_HINT};
      GLenum t = pick(in, kTargets), m = pick(in, kModes);
      // Both arguments must be valid for acceptance. Either one wrong gives the same error, so the
      // order of the checks can't be seen here.
      bool ok = t == GL_PERSPECTIVE_CORRECTION_HINT && m >= GL_DONT_CARE && m <= GL_NICEST;
      call(r, fmt("glHint(0x%X, 0x%X)", t, m), ok ? E_NONE : E_ENUM, ok, false, false,
           [&](Side& s, int) { glHint(s.rc, t, m); });
      break;
    }
    case 1: {
      static const GLenum kModes[] = {GL_FLAT, GL_SMOOTH};
      GLenum m = pick(in, kModes);
      bool ok = m == GL_FLAT || m == GL_SMOOTH;
      call(r, fmt("glShadeModel(0x%X)", m), ok ? E_NONE : E_ENUM, ok, false, false,
           [&](Side& s, int) { glShadeModel(s.rc, m); });
      break;
    }
    case 2: {
      static const GLenum kModes[] = {GL_CW, GL_CCW};
      GLenum m = pick(in, kModes);
      bool ok = m == GL_CW || m == GL_CCW;
      call(r, fmt("glFrontFace(0x%X)", m), ok ? E_NONE : E_ENUM, ok, false, false,
           [&](Side& s, int) { glFrontFace(s.rc, m); });
      break;
    }
    case 3: {
      static const GLenum kModes[] = {GL_FRONT, GL_BACK, GL_FRONT_AND_BACK};
      GLenum m = pick(in, kModes);
      bool ok = one_of(m, {GL_FRONT, GL_BACK, GL_FRONT_AND_BACK});
      call(r, fmt("glCullFace(0x%X)", m), ok ? E_NONE : E_ENUM, ok, false, false,
           [&](Side& s, int) { glCullFace(s.rc, m); });
      break;
    }
    case 4: {
      static const GLenum kFuncs[] = {GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
      GLenum f = pick(in, kFuncs);
      // The eight comparison functions have consecutive codes from GL_NEVER to GL_ALWAYS.
      bool ok = f >= GL_NEVER && f <= GL_ALWAYS;
      call(r, fmt("glDepthFunc(0x%X)", f), ok ? E_NONE : E_ENUM, ok, false, false,
           [&](Side& s, int) { glDepthFunc(s.rc, f); });
      break;
    }
    case 5: {
      // Besides 0 and 1 any byte is tried; no value of the mask is an error.
      GLboolean m = in.u8() < 200 ? (GLboolean)(in.u8() & 1) : in.u8();
      call(r, fmt("glDepthMask(%d)", m), E_NONE, true, false, false, [&](Side& s, int) { glDepthMask(s.rc, m); });
      break;
    }
    case 6: {
      GLenum sf = pick(in, kBlend), df = pick(in, kBlend);
      // Being a blend factor is not enough: the source may not be built from the source colour,
      // nor the destination from the destination colour or the saturate factor.
      bool ok = blend_code(sf) && blend_code(df) && sf != GL_SRC_COLOR && sf != GL_ONE_MINUS_SRC_COLOR &&
                df != GL_DST_COLOR && df != GL_ONE_MINUS_DST_COLOR && df != GL_SRC_ALPHA_SATURATE;
      call(r, fmt("glBlendFunc(0x%X, 0x%X)", sf, df), ok ? E_NONE : E_ENUM, ok, false, false,
           [&](Side& s, int) { glBlendFunc(s.rc, sf, df); });
      break;
    }
    case 7: {
      // The origin runs from -4 to 19 and the width from 0 to 27, so many viewports reach beyond
      // the target. Drawing through them must still be confined to it, which check_guards
      // verifies.
      GLint x = in.u8() < 200 ? (GLint)in.below(kMaxW) - 4 : in.i32();
      GLint y = in.u8() < 200 ? (GLint)in.below(kMaxH) - 4 : in.i32();
      GLsizei w = in.u8() < 200 ? (GLsizei)in.below(kMaxW + 4) : in.i32();
      GLsizei h = in.u8() < 200 ? (GLsizei)in.below(kMaxH + 4) : in.i32();
      // Only a negative size is refused; extreme positions and huge sizes are expected to be
      // accepted.
      bool ok = w >= 0 && h >= 0;
      call(r, fmt("glViewport(%d, %d, %d, %d)", x, y, w, h), ok ? E_NONE : E_VALUE, ok, false, false,
           [&](Side& s, int) { glViewport(s.rc, x, y, w, h); });
      break;
    }
  }
}

void do_clear(Run& r, FuzzInput& in) {
  GLbitfield m = 0;
  uint8_t b = in.u8();
  if (b & 1) m |= GL_COLOR_BUFFER_BIT;
  if (b & 2) m |= GL_DEPTH_BUFFER_BIT;
  if (b & 4) m |= GL_STENCIL_BUFFER_BIT;
  // The extra bit may be one of the three valid ones, so acceptance is judged from the finished
  // mask and not from having come this way.
  if (b >= 240) m |= 1u << (in.u8() % 32);
  bool ok = (m & ~(GLbitfield)(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT)) == 0;
  call(r, fmt("glClear(0x%X)", m), ok ? E_NONE : E_VALUE, ok, false, false, [&](Side& s, int) { glClear(s.rc, m); });
}

void do_fog(Run& r, FuzzInput& in) {
  static const GLenum kNames[] = {GL_FOG_DENSITY, GL_FOG_START, GL_FOG_END, GL_FOG_MODE, GL_FOG_COLOR};
  GLenum pn = pick(in, kNames);
  // 0 is glFogf, 1 glFogi and 2 glFogfv.
  uint8_t form = in.u8() % 3;
  float v[4];
  int32_t iv = 0;
  if (pn == GL_FOG_MODE && in.chance(70)) {
    static const GLenum kModes[] = {GL_EXP, GL_EXP2, GL_LINEAR};
    GLenum m = pick(in, kModes);
    // The mode is stored as float and as integer, so all three forms of the call see the same
    // value.
    v[0] = (float)m;
    iv = (int32_t)m;
  } else {
    v[0] = in.f32();
    iv = in.i32();
  }
  for (int i = 1; i < 4; i++) v[i] = in.f32();
  // The colour is left out because it needs four values; only the vector form takes it.
  const bool known = one_of(pn, {GL_FOG_DENSITY, GL_FOG_START, GL_FOG_END, GL_FOG_MODE});
  uint8_t e;
  if (form == 1) {  // glFogi
    if (!known) e = E_ENUM;
    else if (pn == GL_FOG_DENSITY) e = iv < 0 ? E_VALUE : E_NONE;
    else if (pn == GL_FOG_MODE) e = one_of(iv, {GL_EXP, GL_EXP2, GL_LINEAR}) ? E_NONE : E_ENUM;
    else e = E_NONE;
    call(r, fmt("glFogi(0x%X, %d)", pn, iv), e, e == E_NONE, false, false, [&](Side& s, int) { glFogi(s.rc, pn, iv); });
    return;
  }
  uint32_t word;
  // A density is judged by its sign bit, not by comparing with 0: -0.0 is expected to be refused
  // although it is not less than 0, and so is a NaN whose sign bit is set.
  memcpy(&word, &v[0], 4);
  // The first matching rule decides. The three mode numbers in this chain are GL_EXP, GL_EXP2 and
  // GL_LINEAR as floats, so a mode must match exactly.
  if (!known && !(form == 2 && pn == GL_FOG_COLOR)) e = E_ENUM;
  else if (pn == GL_FOG_DENSITY) e = (word >> 31) ? E_VALUE : E_NONE;
  else if (pn == GL_FOG_MODE) e = (v[0] == 2048.0f || v[0] == 2049.0f || v[0] == 9729.0f) ? E_NONE : E_ENUM;
  else e = E_NONE;
  if (form == 0) {
    call(r, fmt("glFogf(0x%X, %g)", pn, v[0]), e, e == E_NONE, false, false, [&](Side& s, int) { glFogf(s.rc, pn, v[0]); });
  } else {
    bool null = in.chance(5);
    // This replaces the result worked out above, so even an unknown name is no error when the
    // pointer is null.
    if (null) e = E_NONE;  // a null parameter pointer does nothing
    call(r, fmt("glFogfv(0x%X, {%g %g %g %g}%s)", pn, v[0], v[1], v[2], v[3], null ? " null" : ""), e, e == E_NONE,
         false, false, [&](Side& s, int) { glFogfv(s.rc, pn, null ? nullptr : v); });
  }
}

void do_pointer(Run& r, FuzzInput& in) {
  uint8_t which = in.u8() % 3;  // vertex, colour, texture coordinates
  // GL_FLOAT is listed three times to make it the most frequent type.
  static const GLenum kVertexTypes[] = {GL_BYTE, GL_SHORT, GL_INT, GL_FLOAT, GL_FLOAT, GL_FLOAT};
  GLenum type = which == 1 ? pick(in, kTypes) : pick(in, kVertexTypes);
  GLint size = in.u8() < 230 ? 1 + (GLint)in.below(4) : in.i32();
  GLsizei stride;
  uint8_t sb = in.u8();
  if (sb < 100) stride = 0;
  else if (sb < 240) stride = (GLsizei)in.below(kMaxStride + 1);
  else stride = -(GLsizei)(1 + in.below(100));
  // One pointer in five may start at any byte from 0 to 15, the others at 0, 4, 8 or 12.
  int offset = in.chance(20) ? (int)in.below(16) : 4 * (int)in.below(4);
  // Setting a null array is expected to succeed like any other pointer.
  const void* ptr = in.chance(3) ? nullptr : g_vertexMem + offset;
  uint8_t e = E_NONE;
  // A position needs at least two coordinates, while colours and texture coordinates may have one.
  GLint lo = which == 0 ? 2 : 1;
  bool typeOk = which == 1 ? (type >= GL_BYTE && type <= GL_FLOAT)
                           : one_of(type, {GL_BYTE, GL_SHORT, GL_INT, GL_FLOAT});
  // The order matters when several arguments are wrong: size 5 with an unknown type is
  // GL_INVALID_VALUE, because the size is looked at before the type.
  if (size < lo || size > 4) e = E_VALUE;
  else if (!typeOk) e = E_ENUM;
  else if (stride < 0) e = E_VALUE;
  static const char* kNames[] = {"glVertexPointer", "glColorPointer", "glTexCoordPointer"};
  call(r, fmt("%s(%d, 0x%X, %d, +%d%s)", kNames[which], size, type, stride, offset, ptr ? "" : " null"), e,
       e == E_NONE, false, false, [&](Side& s, int) {
         if (which == 0) glVertexPointer(s.rc, size, type, stride, ptr);
         else if (which == 1) glColorPointer(s.rc, size, type, stride, ptr);
         else glTexCoordPointer(s.rc, size, type, stride, ptr);
       });
}

void do_query(Run& r, FuzzInput& in) {
  static const GLenum kNames[] = {GL_MATRIX_MODE, GL_MODELVIEW_MATRIX, GL_PROJECTION_MATRIX, GL_TEXTURE_MATRIX};
  GLenum pn = pick(in, kNames);
  bool ok = one_of(pn, {GL_MATRIX_MODE, GL_MODELVIEW_MATRIX, GL_PROJECTION_MATRIX, GL_TEXTURE_MATRIX});
  float got[2][17];
  // The fill pattern makes unwritten entries equal on both sides, so whole arrays can be compared,
  // and it shows afterwards whether the library wrote more values than it should.
  memset(got, 0x77, sizeof got);
  call(r, fmt("glGetFloatv(0x%X)", pn), ok ? E_NONE : E_ENUM, ok, false, false,
       [&](Side& s, int w) { glGetFloatv(s.rc, pn, got[w]); });
  if (!ok) return;
  const int n = pn == GL_MATRIX_MODE ? 1 : 16;
  // Compares bits and not float values, so that a NaN in a matrix equals the same NaN and 0.0
  // differs from -0.0.
  if (memcmp(got[0], got[1], sizeof got[0]) != 0)
    fuzz_fail("glGetFloatv(0x%X) differs from the context that saw only accepted calls", pn);
  for (int i = n; i < 17; i++) {
    uint32_t w;
    memcpy(&w, &got[0][i], 4);
    if (w != 0x77777777u) fuzz_fail("glGetFloatv(0x%X) wrote past its %d values", pn, n);
  }
  if (pn == GL_MATRIX_MODE) {
    // Modes 2 and 3 both read back as 5890, the code of GL_TEXTURE.
    float want = r.matrixStack == 0 ? 5888.0f : r.matrixStack == 1 ? 5889.0f : 5890.0f;
    if (got[0][0] != want) fuzz_fail("GL_MATRIX_MODE reads %g, the mode set was %g", got[0][0], want);
  }
}

void do_matrix(Run& r, FuzzInput& in) {
  // 0 sets the mode, 1 loads the identity, 2 loads a matrix, 3 multiplies, 4 translates and 5
  // scales. The results are not checked here but by do_query and by what later draws produce.
  uint8_t op = in.u8() % 6;
  if (op == 0) {
    static const GLenum kModes[] = {GL_MODELVIEW, GL_PROJECTION, GL_TEXTURE, 0x1703};
    GLenum m = pick(in, kModes);
    bool ok = m >= GL_MODELVIEW && m <= 0x1703;
    call(r, fmt("glMatrixMode(0x%X)", m), ok ? E_NONE : E_ENUM, ok, false, false,
         [&](Side& s, int) { glMatrixMode(s.rc, m); });
    if (ok) r.matrixStack = (int)(m - GL_MODELVIEW);
    return;
  }
  if (op == 1) {
    call(r, "glLoadIdentity()", E_NONE, true, false, false, [&](Side& s, int) { glLoadIdentity(s.rc); });
    return;
  }
  if (op <= 3) {
    float m[16];
    uint8_t style = in.u8() % 4;
    // Multiples of 5 are the diagonal entries 0, 5, 10 and 15 of a 4 x 4 matrix.
    for (int i = 0; i < 16; i++) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    if (style == 0) {
      for (float& v : m) v = in.f32();
    } else {
      // A near-identity matrix with a few entries from the input.
      int n = 1 + (int)in.below(4);
      for (int i = 0; i < n; i++) m[in.below(16)] = in.f32();
    }
    // A null matrix is expected to raise no error. The shadow gets the same null, so the matrices
    // must still agree afterwards.
    bool null = in.chance(3);
    call(r, fmt("gl%sMatrixf(%g %g %g %g ...%s)", op == 2 ? "Load" : "Mult", m[0], m[5], m[10], m[12],
                null ? " null" : ""),
         E_NONE, true, false, false, [&](Side& s, int) {
           op == 2 ? glLoadMatrixf(s.rc, null ? nullptr : m) : glMultMatrixf(s.rc, null ? nullptr : m);
         });
    return;
  }
  float x = in.f32(), y = in.f32(), z = in.f32();
  call(r, fmt("gl%sf(%g, %g, %g)", op == 4 ? "Translate" : "Scale", x, y, z), E_NONE, true, false, false,
       [&](Side& s, int) { op == 4 ? glTranslatef(s.rc, x, y, z) : glScalef(s.rc, x, y, z); });
}

void do_gen(Run& r, FuzzInput& in, bool failAlloc) {
  // The remainder keeps unusual counts between -69 and 69, so they fit the 70 entries of each
  // output array; zero and negative counts are expected to pass without an error.
  GLsizei n = in.u8() < 230 ? 1 + (GLsizei)in.below(8) : in.i32() % 70;
  const bool null = in.chance(3);
  // Once a request would take the list past 200 names, it is cut to a single one, which keeps the
  // searches through the list short.
  if (r.side[0].names.size() + (n > 0 ? n : 0) > 200) n = 1;
  GLuint out[2][70];
  // Marks entries the library has not written, so the failure branch below can tell untouched ones
  // from names left behind.
  memset(out, 0xEE, sizeof out);
  call(r, fmt("glGenTextures(%d%s)", n, null ? ", null" : ""), E_NONE, true, false, failAlloc,
       [&](Side& s, int w) { glGenTextures(s.rc, n, null ? nullptr : out[w]); });
  if (null || n <= 0) return;
  if (g_heap[0].failed) {
    // The names it had generated are deleted again and zeroed; the rest were never written.
    for (int i = 0; i < n; i++)
      if (out[0][i] != 0 && out[0][i] != 0xEEEEEEEEu)
        fuzz_fail("glGenTextures failed for want of memory but left name %u in the array", out[0][i]);
    return;
  }
  // The two contexts may number their textures differently, so each list is checked for itself.
  // Adding the names in the same order keeps entry i the same texture on both sides.
  for (int w = 0; w < 2; w++) {
    for (int i = 0; i < n; i++) {
      GLuint name = out[w][i];
      if (name == 0) fuzz_fail("glGenTextures returned name 0");
      for (GLuint old : r.side[w].names)
        if (old == name) fuzz_fail("glGenTextures returned name %u, which is in use", name);
      r.side[w].names.push_back(name);
    }
  }
}

// An index into the names in use, or -1 for name 0 and -2 for a name never generated.
int pick_name(Run& r, FuzzInput& in) {
  uint8_t b = in.u8();
  size_t n = r.side[0].names.size();
  // While no texture exists, values below 200 fall through and select name 0.
  if (b < 200 && n) return (int)(in.below((uint32_t)n));
  return b < 240 ? -1 : -2;
}
// Translates a shared index into the name this context uses. That is why calls receive an index
// and look up the name for each side.
GLuint name_of(Run& r, int w, int i) { return i >= 0 ? r.side[w].names[i] : i == -1 ? 0 : 999; }

void do_delete(Run& r, FuzzInput& in) {
  int n = (int)in.below(4);
  std::vector<int> picked;
  for (int i = 0; i < n; i++) {
    int k = pick_name(r, in);
    bool dup = false;
    // A live texture is named at most once per call, whereas 0 and the unknown name may be
    // repeated.
    for (int p : picked) dup |= p == k && k >= 0;
    if (!dup) picked.push_back(k);
  }
  bool null = in.chance(3);
  // The names are looked up before the call and before any list entry is erased, because erasing
  // shifts the indices in picked.
  GLuint names[2][4];
  for (int w = 0; w < 2; w++)
    for (size_t i = 0; i < picked.size(); i++) names[w][i] = name_of(r, w, picked[i]);
  call(r, fmt("glDeleteTextures(%zu%s)", picked.size(), null ? ", null" : ""), E_NONE, true, false, false,
       [&](Side& s, int w) { glDeleteTextures(s.rc, (GLsizei)picked.size(), null ? nullptr : names[w]); });
  if (null) return;
  for (int w = 0; w < 2; w++) {
    for (size_t i = 0; i < picked.size(); i++) {
      // Searches by name since earlier erasures may have moved the entry. Both sides drop the same
      // textures, so the lists stay parallel.
      for (size_t k = 0; k < r.side[w].names.size(); k++)
        if (r.side[w].names[k] == names[w][i] && names[w][i] != 0 && names[w][i] != 999) {
          r.side[w].names.erase(r.side[w].names.begin() + k);
          break;
        }
    }
  }
}

void do_bind(Run& r, FuzzInput& in) {
  static const GLenum kTargets[] = {GL_TEXTURE_2D};
  GLenum t = pick(in, kTargets);
  int k = pick_name(r, in);
  bool ok = t == GL_TEXTURE_2D;
  call(r, fmt("glBindTexture(0x%X, #%d)", t, k), ok ? E_NONE : E_ENUM, ok, false, false,
       [&](Side& s, int w) { glBindTexture(s.rc, t, name_of(r, w, k)); });
}

void do_teximage(Run& r, FuzzInput& in, bool failAlloc) {
  static const GLenum kTargets[] = {GL_TEXTURE_2D};
  GLenum target = pick(in, kTargets);
  // Mostly levels 0 to 3, otherwise -2 to 9, which crosses both ends of the accepted range 0 to 8.
  GLint level = in.u8() < 200 ? (GLint)in.below(4) : (GLint)in.below(12) - 2;
  GLint internal = in.u8() < 240 ? (GLint)kInternal[in.below(38)] : (GLint)in.u16();
  int lw = (int)in.below(4), lh = (int)in.below(4);
  // Now and then the widest row the level allows: level 3 gives lw = 5, a width of 32 = 256 >> 3.
  // The height is drawn freely up to 256 and may be too large for the level.
  if (in.chance(4)) lw = level <= 8 ? 8 - level : 0, lh = (int)in.below(9);
  GLsizei w = 1 << lw, h = 1 << lh;
  if (in.chance(8)) w = in.i32();
  if (in.chance(8)) h = in.i32();
  GLint border = in.chance(5) ? in.i32() : 0;
  GLenum format, type;
  uint8_t tb = in.u8();
  if (tb < 140) {
    type = kTypes[tb % 7];
    format = pick(in, kFormats);
  } else if (tb < 240) {
    type = kPacked[tb % 12];
    static const GLenum kPackedFormats[] = {GL_RGB, GL_RGBA, GL_BGRA, GL_BGR};
    format = pick(in, kPackedFormats);
  } else {
    // 0x1407 is the code right after GL_FLOAT, just outside the range of plain types tested below.
    type = in.u8() & 1 ? in.u16() : 0x1407;
    format = pick(in, kFormats);
  }
  const bool pixels = !in.chance(10);
  const int offset = (int)in.below(16);

  uint8_t e = E_NONE;
  // Stays true when the arguments get as far as allocating the level. From there on even a failing
  // call may change the texture, so the shadow must receive it too.
  bool both = true;
  // Zero and negative sizes are excluded first, as 0 would pass the bit test.
  auto pow2 = [](GLsizei v) { return v > 0 && (v & (v - 1)) == 0; };
  // The order of this chain decides the error when several arguments are wrong: a bad border
  // together with an unknown internal format gives GL_INVALID_VALUE. Width 6 at level 0 is within
  // 1 to 256 but fails as no power of two.
  if (target != GL_TEXTURE_2D) e = E_ENUM, both = false;
  else if (border != 0) e = E_VALUE, both = false;
  else if (level < 0 || level > 8) e = E_VALUE, both = false;
  else if (w < 1 || w > (256 >> level) || h < 1 || h > (256 >> level)) e = E_VALUE, both = false;
  else if (!pow2(w) || !pow2(h)) e = E_VALUE, both = false;
  else if (!internal_ok(internal)) e = E_ENUM, both = false;
  else if (pixels) {
    // Conversion errors come after the level is allocated: both contexts see them.
    bool plain = type >= GL_BYTE && type <= GL_FLOAT;
    // A type that is neither plain nor packed is an unknown name, while a known packed type with
    // the wrong format is a bad combination: 5_6_5 with GL_RGBA gives GL_INVALID_OPERATION.
    if (!plain && !packed_bytes(type)) e = E_ENUM;
    else if (!plain && packed_three(type) && format != GL_RGB) e = E_OP;
    else if (!plain && !packed_three(type) && format != GL_RGBA && format != GL_BGRA) e = E_OP;
  }
  // An allocation failure is requested only for arguments that reach the allocation.
  call(r, fmt("glTexImage2D(0x%X, %d, 0x%X, %d, %d, %d, 0x%X, 0x%X%s)", target, level, internal, w, h, border,
              format, type, pixels ? "" : ", null"),
       e, both, false, failAlloc && both, [&](Side& s, int) {
         glTexImage2D(s.rc, target, level, internal, w, h, border, format, type,
                      pixels ? g_texels.data() + offset : nullptr);
       });
}

void do_texparam(Run& r, FuzzInput& in) {
  if (in.u8() & 1) {
    static const GLenum kTargets[] = {GL_TEXTURE_2D};
    static const GLenum kNames[] = {GL_TEXTURE_MAG_FILTER, GL_TEXTURE_MIN_FILTER, GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T};
    static const GLenum kValues[] = {GL_NEAREST, GL_LINEAR, GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST,
                                     GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_LINEAR, GL_REPEAT, GL_CLAMP};
    GLenum t = pick(in, kTargets), pn = pick(in, kNames);
    GLint v = (GLint)pick(in, kValues);
    // Filters that blend between two mipmap levels are expected to be refused, and the
    // magnification filter takes no mipmap mode at all.
    bool ok = t == GL_TEXTURE_2D &&
              ((pn == GL_TEXTURE_MAG_FILTER && one_of((GLenum)v, {GL_NEAREST, GL_LINEAR})) ||
               (pn == GL_TEXTURE_MIN_FILTER &&
                one_of((GLenum)v, {GL_NEAREST, GL_LINEAR, GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST})) ||
               ((pn == GL_TEXTURE_WRAP_S || pn == GL_TEXTURE_WRAP_T) && one_of((GLenum)v, {GL_REPEAT, GL_CLAMP})));
    call(r, fmt("glTexParameteri(0x%X, 0x%X, 0x%X)", t, pn, v), ok ? E_NONE : E_ENUM, ok, false, false,
         [&](Side& s, int) { glTexParameteri(s.rc, t, pn, v); });
  } else {
    static const GLenum kTargets[] = {GL_TEXTURE_ENV};
    // The mode is listed twice to favour it. The colour is there as a name glTexEnvi must refuse.
    static const GLenum kNames[] = {GL_TEXTURE_ENV_MODE, GL_TEXTURE_ENV_MODE, GL_TEXTURE_ENV_COLOR};
    static const GLenum kModes[] = {GL_MODULATE, GL_DECAL, GL_BLEND, GL_REPLACE, GL_ADD};
    GLenum t = pick(in, kTargets), pn = pick(in, kNames);
    GLint v = (GLint)pick(in, kModes);
    bool ok = t == GL_TEXTURE_ENV && pn == GL_TEXTURE_ENV_MODE &&
              one_of((GLenum)v, {GL_MODULATE, GL_DECAL, GL_BLEND, GL_REPLACE, GL_ADD});
    call(r, fmt("glTexEnvi(0x%X, 0x%X, 0x%X)", t, pn, v), ok ? E_NONE : E_ENUM, ok, false, false,
         [&](Side& s, int) { glTexEnvi(s.rc, t, pn, v); });
  }
}

void do_draw(Run& r, FuzzInput& in) {
  GLenum mode = in.u8() < 240 ? (GLenum)in.below(7) : in.u32();
  GLsizei count = in.u8() < 240 ? (GLsizei)in.below(65) : in.i32();
  static const GLenum kIndexTypes[] = {GL_UNSIGNED_BYTE, GL_UNSIGNED_SHORT, GL_UNSIGNED_INT};
  GLenum type = pick(in, kIndexTypes);
  const int first = (int)in.below(8);
  // Keeps the draw inside the 64 indices: first 5 with count 64 becomes 59. A negative count stays
  // as it is to provoke its error.
  if (count > 64 - first) count = count < 0 ? count : 64 - first;
  uint8_t e = E_NONE;
  if (mode > 6) e = E_ENUM;
  else if (count < 0) e = E_VALUE;
  else if (!one_of(type, {GL_UNSIGNED_BYTE, GL_UNSIGNED_SHORT, GL_UNSIGNED_INT})) e = E_ENUM;
  // An unknown type gets the 32-bit table, which is only a valid address, since the draw is
  // refused.
  const void* idx = type == GL_UNSIGNED_BYTE ? (const void*)(g_index8 + first)
                    : type == GL_UNSIGNED_SHORT ? (const void*)(g_index16 + first)
                                                : (const void*)(g_index32 + first);
  // A draw without a target or attachment is also expected to raise no error; check_guards then
  // makes sure that nothing was written.
  call(r, fmt("glDrawElements(%u, %d, 0x%X, +%d)", mode, count, type, first), e, e == E_NONE, true, false,
       [&](Side& s, int) { glDrawElements(s.rc, mode, count, type, idx); });
}

void do_data(FuzzInput& in) {
  // Overwrites client memory: vertex values, indices or texels.
  uint8_t what = in.u8() % 4;
  // Both contexts read the same client memory, so one edit reaches both and is no call of its own.
  if (what == 0) {
    size_t at = 4 * in.below(sizeof g_vertexMem / 4);
    float f = in.f32();
    memcpy(g_vertexMem + at, &f, 4);
  } else if (what == 1) {
    // Any byte position is allowed here, so the write can straddle two floats; the last start,
    // 1099, still ends inside the 1104 bytes.
    size_t at = in.below(sizeof g_vertexMem - 4);
    uint32_t v = (uint32_t)in.i32();
    memcpy(g_vertexMem + at, &v, 4);
  } else if (what == 2) {
    int i = (int)in.below(64);
    // Indices must stay below kVertices, or the vertex fetch would leave g_vertexMem. All three
    // tables get the value, so they keep agreeing.
    uint8_t v = (uint8_t)in.below(kVertices);
    g_index8[i] = v;
    g_index16[i] = v;
    g_index32[i] = v;
  } else {
    // Only the first 4096 bytes are edited. The usual textures of up to 8 x 8 texels read from
    // there, so an edit has a fair chance of being seen.
    size_t at = in.below(4096);
    g_texels[at] = in.u8();
  }
}

// The usual start: a target, a 32-bit colour buffer and a 16-bit depth buffer, the viewport
// over the target and a vertex array of four floats per vertex.
void do_setup(Run& r, FuzzInput& in) {
  // Both sizes are at least 1, unlike in do_target, so there is something to draw on.
  const int w = 1 + (int)in.below(kMaxW), h = 1 + (int)in.below(kMaxH);
  call(r, fmt("rcSetTargetSize(%d, %d)", w, h), E_NONE, true, false, false,
       [&](Side& s, int) { rcSetTargetSize(s.rc, w, h); });
  r.targetSet = true;
  r.tw = w;
  r.th = h;
  call(r, "rcAttachBuffer(colour 8888_REV BGRA)", E_NONE, true, false, false, [&](Side& s, int) {
    rcAttachBuffer(s.rc, GL_COLOR_BUFFER_BIT, GL_UNSIGNED_INT_8_8_8_8_REV, GL_BGRA, s.buf[0].row0(), kRow);
  });
  call(r, "rcAttachBuffer(depth 16)", E_NONE, true, false, false, [&](Side& s, int) {
    rcAttachBuffer(s.rc, GL_DEPTH_BUFFER_BIT, GL_UNSIGNED_SHORT, 0, s.buf[1].row0(), kRow);
  });
  // The same bookkeeping as in do_attach: without it check_guards would take the first clear for a
  // write outside the target.
  for (Side& s : r.side) {
    for (int k = 0; k < 2; k++) {
      s.buf[k].attached = true;
      s.buf[k].offset = 0;
      s.buf[k].stride = kRow;
      s.buf[k].bytes = k ? 2 : 4;
    }
  }
  call(r, fmt("glViewport(0, 0, %d, %d)", w, h), E_NONE, true, false, false,
       [&](Side& s, int) { glViewport(s.rc, 0, 0, w, h); });
  call(r, "glEnableClientState(GL_VERTEX_ARRAY)", E_NONE, true, false, false,
       [&](Side& s, int) { glEnableClientState(s.rc, GL_VERTEX_ARRAY); });
  call(r, "glVertexPointer(4, GL_FLOAT, 16)", E_NONE, true, false, false,
       [&](Side& s, int) { glVertexPointer(s.rc, 4, GL_FLOAT, 16, g_vertexMem); });
}

}  // namespace

// Runs one input: resets the shared memory, creates both contexts, plays the calls and then checks
// errors and leaks. The bytes are consumed in a fixed order, so adding or moving a read changes
// what stored inputs mean.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_signals_on_own_stack();
  FuzzInput in(data, size);
  // The process runs many inputs, and one may have ended early, so counts and armed failures must
  // not carry over.
  for (Heap& h : g_heap) h = Heap{};

  // Client memory: a deterministic base that the input then edits.
  g_rng = in.u32();
  for (int i = 0; i < (int)(sizeof g_vertexMem / 4); i++) {
    // Coordinates run from -1.2 to 1.199 in steps of 0.001. With w = 1 some lie just outside the
    // clip range of -1 to 1, so triangles get clipped even under identity matrices.
    float f = (float)((int)(next_random() % 2400) - 1200) / 1000.0f;
    if (i % 4 == 3) f = 1.0f;
    memcpy(g_vertexMem + 4 * i, &f, 4);
  }
  for (int i = 0; i < 64; i++) g_index8[i] = g_index16[i] = g_index32[i] = (uint8_t)(next_random() % kVertices);
  static bool texelsReady = false;
  // The base pattern is about a megabyte, so it is generated once per process and not for each
  // input.
  if (!texelsReady) {
    uint32_t s = 12345;
    for (uint8_t& b : g_texels) b = (uint8_t)((s = s * 1103515245u + 12345u) >> 16);
    texelsReady = true;
  }

  // Creation parameters and the subject's creation failures.
  uint8_t pb = in.u8();
  static const int32_t kCodeSizes[] = {0, -4, 512, 1024, 2048, 6144, 16384, 3000};
  int32_t codeSize = kCodeSizes[in.u8() % 8];
  RenderContextParams params[2];
  for (int w = 0; w < 2; w++) {
    // Both contexts get the same code size and differ only in their allocators, so differences in
    // the output can't come from the parameters.
    params[w] = RenderContextParams{w ? alloc1 : alloc0, w ? free1 : free0, w ? code_alloc1 : code_alloc0,
                                    w ? code_free1 : code_free0, codeSize};
    if (pb & 1) params[w].codeAlloc = nullptr;  // the default code memory
  }
  Run r;
  // One value in 16 fails the first heap allocation of the creation and another the code block.
  const uint8_t failAt = in.u8() % 16;
  if (failAt == 1) g_heap[0].failIn = 0;
  // Without the custom code allocator nothing could act on the flag, so that case counts as a
  // normal creation.
  if (failAt == 2 && params[0].codeAlloc) g_heap[0].codeFail = true;
  r.side[0].rc = rcCreateContext(&params[0]);
  g_heap[0].failIn = -1;
  // Creation must fail exactly when a failure was arranged, which also means that each of the code
  // sizes above, 0 and -4 included, has to work.
  if ((failAt == 1 || (failAt == 2 && params[0].codeAlloc)) != (r.side[0].rc == nullptr))
    fuzz_fail("rcCreateContext %s although %s", r.side[0].rc ? "succeeded" : "failed",
              r.side[0].rc ? "an allocation failed" : "every allocation succeeded");
  // A failed creation must have returned what it had allocated. The shadow does not exist yet, so
  // the run can end here.
  if (!r.side[0].rc) {
    if (g_heap[0].live || g_heap[0].codeLive) fuzz_fail("a failed rcCreateContext kept %d blocks", g_heap[0].live);
    return 0;
  }
  r.side[1].rc = rcCreateContext(&params[1]);
  if (!r.side[1].rc) fuzz_fail("rcCreateContext failed with a working allocator");
  // Both sides start from the same bytes, or the first comparison would fail. This has to precede
  // do_setup, whose calls already compare.
  const uint8_t fill = in.u8();
  for (Side& s : r.side)
    for (Buffer& b : s.buf) memset(b.mem.data(), fill, b.mem.size());

  // A working set-up first when the input asks for one, then the calls.
  if (pb & 2) do_setup(r, in);
  int steps = 0;
  // The limit of 400 steps bounds the time a long input can take; an input normally ends the loop
  // by running out of bytes.
  while (!in.empty() && steps++ < 400) {
    uint8_t op = in.u8();
    // The extra byte is read only when the top bit of op is set. The flag has an effect for do_gen
    // and do_teximage only.
    bool failAlloc = (op & 0x80) && in.chance(50);
    // Enabling and drawing own two of the 19 numbers each and so come up about twice as often as
    // the others.
    switch (op % 19) {
      case 0: do_target(r, in); break;
      case 1: do_attach(r, in); break;
      case 2: case 3: do_enable(r, in); break;
      case 4: do_simple(r, in); break;
      case 5: do_clear(r, in); break;
      case 6: do_fog(r, in); break;
      case 7: do_pointer(r, in); break;
      case 8: do_query(r, in); break;
      case 9: do_matrix(r, in); break;
      case 10: do_gen(r, in, failAlloc); break;
      case 11: do_delete(r, in); break;
      case 12: do_bind(r, in); break;
      case 13: do_teximage(r, in, failAlloc); break;
      case 14: do_texparam(r, in); break;
      case 15: case 16: do_draw(r, in); break;
      case 17: do_data(in); break;
      // Errors are read only when this step comes up, so several refused calls can follow each
      // other and test which error is kept.
      case 18: check_error(r, 0); check_error(r, 1); break;
    }
  }
  // Must come before the contexts are destroyed: it catches a wrong error that no step of the
  // input read.
  check_error(r, 0);
  check_error(r, 1);
  for (int w = 0; w < 2; w++) {
    // Textures the input never deleted are still alive here, and destroying the context has to
    // release them as well.
    rcDestroyContext(r.side[w].rc);
    if (g_heap[w].live) fuzz_fail("rcDestroyContext left %d blocks allocated", g_heap[w].live);
    if (g_heap[w].codeLive) fuzz_fail("rcDestroyContext kept the code block");
  }
  return 0;
}
