// The demo engine's decoders on corrupt data: run-length pictures and embedded images.
//
// Pictures: picture_valid must accept exactly the pictures whose every row ends with its
// end-of-row header inside the bytes and whose every run lies within the picture's width
// with its data inside the bytes (checked here by a parse of our own); a picture it accepts
// is drawn, plain and faded, at any position into a target with guard words around it, and
// must give the pixels of the drawing rules, computed here independently.
//
// Images: the surface decoder ends the process with a message box on corrupt data by
// design. This program links its own platform_fatal, which notes the caption and jumps
// back here instead of ending the process; the decoder's code is the product's. A stream
// must be refused with the corrupt-data box exactly when zlib refuses it; otherwise the
// pixels are the expansions of the inflated words. Sizes no block can hold end with the
// out-of-memory box before anything is allocated, and tracked_alloc refuses a size whose
// header would wrap.
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

#include "demo/alloc.h"
#include "demo/picture.h"
#include "demo/surface.h"
#include "fuzz/fuzz_input.h"

// ---- the fatal exit, caught ------------------------------------------------------------------

namespace {
jmp_buf g_fatalJump;
const char* g_fatalCaption = nullptr;
bool g_fatalArmed = false;
}  // namespace

[[noreturn]] void platform_fatal(const char* caption, const char* text) {
  if (!g_fatalArmed) fuzz_fail("fatal error outside a decoder call: %s: %s", caption, text);
  g_fatalCaption = caption;
  g_fatalArmed = false;
  longjmp(g_fatalJump, 1);
}

namespace {

// Runs f; returns the caption of the fatal box it ended with, or null when it returned.
template <class F>
const char* catching_fatal(F&& f) {
  g_fatalCaption = nullptr;
  g_fatalArmed = true;
  if (setjmp(g_fatalJump) == 0) f();
  g_fatalArmed = false;
  return g_fatalCaption;
}

const char kCorrupt[] = "Corrupt application error";
const char kNoMemory[] = "Out of memory error";

// ---- pictures ---------------------------------------------------------------------------------

uint32_t rd16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t rd32(const std::vector<uint8_t>& b, size_t at) { return rd16(b, at) | (rd16(b, at + 2) << 16); }

struct Run {
  bool alpha;
  uint32_t x, count;
  size_t data;
};
struct Parsed {
  bool ok = false;
  std::vector<std::vector<Run>> rows;
};

// The layout's rules, parsed with every read checked against the stored bytes.
Parsed parse(const std::vector<uint8_t>& b) {
  Parsed p;
  if (b.size() < 1028) return p;
  const uint32_t width = rd16(b, 0), rows = rd16(b, 2);
  size_t at = 1028;
  for (uint32_t i = 0; i < rows; i++) {
    p.rows.emplace_back();
    for (;;) {
      if (at + 4 > b.size()) return p;
      uint32_t control = rd16(b, at), count = rd16(b, at + 2);
      at += 4;
      if (control & 0x8000) break;
      Run r{(control & 0x4000) != 0, control & 0x3FFF, count, at};
      if (r.x + count > width) return p;
      size_t bytes = r.alpha ? 2 * count + 2 * (count & 1) : count + (count & 3);
      if (at + bytes > b.size()) return p;
      at += bytes;
      p.rows.back().push_back(r);
    }
  }
  p.ok = true;
  return p;
}

uint32_t mix(uint32_t t, uint32_t c, uint32_t w) {
  uint32_t out = t & 0xFF000000u;
  for (int s = 0; s < 24; s += 8) {
    uint32_t tb = (t >> s) & 0xFF, cb = (c >> s) & 0xFF;
    out |= ((tb * (255 - w) + cb * w) >> 8) << s;
  }
  return out;
}

// The drawing rules, pixel by pixel (opacity < 0: drawn as stored).
void reference_draw(std::vector<uint32_t>& px, int x, int y, int tw, int th, const std::vector<uint8_t>& b,
                    const Parsed& p, int opacity) {
  if (x >= tw || y >= th) return;
  for (size_t i = 0; i < p.rows.size(); i++) {
    const int64_t ty = (int64_t)y + (int64_t)i;
    if (ty >= th) break;
    if (ty < 0) continue;
    for (const Run& r : p.rows[i]) {
      for (uint32_t k = 0; k < r.count; k++) {
        const int64_t tx = (int64_t)x + r.x + k;
        if (tx < 0 || tx >= tw) continue;
        uint32_t& t = px[(size_t)ty * tw + (size_t)tx];
        if (r.alpha) {
          uint32_t c = rd32(b, 4 + 4 * b[r.data + 2 * k]);
          uint32_t a = b[r.data + 2 * k + 1];
          if (opacity >= 0) a = (a * (uint32_t)opacity) >> 8;
          t = mix(t, c, a);
        } else {
          uint32_t c = rd32(b, 4 + 4 * b[r.data + k]);
          t = opacity >= 0 ? mix(t, c, (uint32_t)opacity) : c;
        }
      }
    }
  }
}

const int kGuard = 32;
const uint32_t kGuardWord = 0xDEC0DED5u;

void fuzz_picture(FuzzInput& in) {
  const int tw = 1 + (int)in.below(40), th = 1 + (int)in.below(40);
  const int x = (int)(int16_t)in.u16() % 64, y = (int)(int16_t)in.u16() % 64;
  const int opacity = (int)in.below(300) - 20;
  const uint32_t paletteSeed = in.u32();
  // Header from the input, a palette of our own (the input rarely carries 1 KB of it), then
  // the rows from the input.
  std::vector<uint8_t> bytes(4);
  in.bytes(bytes.data(), 4);
  uint32_t s = paletteSeed;
  for (int i = 0; i < 1024; i++) bytes.push_back((uint8_t)((s = s * 1103515245u + 12345u) >> 16));
  while (!in.empty()) bytes.push_back(in.u8());
  if (fuzz_trace()) std::fprintf(stderr, "picture of %zu bytes at (%d, %d) into %d x %d\n", bytes.size(), x, y, tw, th);

  // An exact-size block, so that a read past the stored bytes is a read past the block.
  std::vector<uint8_t> exact(bytes);
  const bool valid = picture_valid(exact.data(), exact.size());
  const Parsed p = parse(bytes);
  if (valid != p.ok)
    fuzz_fail("picture_valid says %s for a picture whose layout %s", valid ? "valid" : "invalid",
              p.ok ? "holds" : "breaks the rules");
  if (!valid) return;

  for (int pass = 0; pass < 2; pass++) {
    std::vector<uint32_t> mem((size_t)tw * th + 2 * kGuard, kGuardWord);
    uint32_t* target = mem.data() + kGuard;
    uint32_t fill = paletteSeed ^ 0x5A5A5A5Au;
    for (int i = 0; i < tw * th; i++) target[i] = fill = fill * 69069u + 1;
    std::vector<uint32_t> want(target, target + (size_t)tw * th);
    const RlePicture* pic = picture_from_bytes(exact.data());
    if (pass == 0) {
      picture_draw(target, x, y, tw, th, pic);
      reference_draw(want, x, y, tw, th, bytes, p, -1);
    } else {
      picture_draw_faded(target, x, y, tw, th, pic, opacity);
      reference_draw(want, x, y, tw, th, bytes, p, opacity < 0 ? 0 : opacity > 255 ? 255 : opacity);
    }
    for (int i = 0; i < kGuard; i++)
      if (mem[i] != kGuardWord || mem[mem.size() - 1 - i] != kGuardWord)
        fuzz_fail("picture_draw%s wrote outside the %d x %d target", pass ? "_faded" : "", tw, th);
    for (int i = 0; i < tw * th; i++)
      if (target[i] != want[i])
        fuzz_fail("picture_draw%s at (%d, %d): pixel (%d, %d) is %08X, the rules give %08X", pass ? "_faded" : "", x,
                  y, i % tw, i / tw, target[i], want[i]);
  }
}

// ---- embedded images ------------------------------------------------------------------------

uint32_t widen(int format, uint16_t p) {
  if (format == kImageRgb565) {
    uint32_t r = (((p >> 11) & 31) * 33) >> 2, g = (((p >> 5) & 63) * 65) >> 4, b = ((p & 31) * 33) >> 2;
    return r << 16 | g << 8 | b;
  }
  uint32_t a = (p >> 12) * 17, r = ((p >> 8) & 15) * 17, g = ((p >> 4) & 15) * 17, b = (p & 15) * 17;
  return a << 24 | r << 16 | g << 8 | b;
}

void fuzz_image(FuzzInput& in) {
  uint8_t mode = in.u8();
  const int format = (int)in.below(3);  // 2: left unexpanded
  int32_t w = 1 + (int32_t)in.below(24), h = 1 + (int32_t)in.below(24);
  const int32_t before = tracked_live_blocks();

  if (mode >= 248) {
    // Sizes that no block can hold: refused before allocating.
    static const int32_t kSizes[][2] = {{32768, 32768}, {-1, 4}, {4, -7}, {65536, 65536}, {46341, 46341},
                                        {(int32_t)0x80000000u, 1}, {23171, 23171}};
    const int32_t* sz = kSizes[mode % 7];
    Surface s;
    const char* box = catching_fatal([&] { surface_init(&s, sz[0], sz[1]); });
    if (!box || strcmp(box, kNoMemory) != 0)
      fuzz_fail("surface_init(%d, %d) %s instead of the out-of-memory box", sz[0], sz[1], box ? box : "returned");
    if (tracked_live_blocks() != before) fuzz_fail("surface_init(%d, %d) allocated before refusing", sz[0], sz[1]);
    static const size_t kHuge[] = {(size_t)-1, (size_t)-28, (size_t)-27, (size_t)-2};
    for (size_t n : kHuge)
      if (void* p = tracked_alloc(n, "fuzz")) {
        tracked_free(p);
        if (n > (size_t)0x7FFFFFFF) fuzz_fail("tracked_alloc(%zu) returned a block", n);
      }
    return;
  }

  std::vector<uint8_t> payload;
  while (!in.empty()) payload.push_back(in.u8());
  std::vector<uint8_t> stream;
  if (mode < 100) {
    stream = payload;  // raw bytes: nearly always corrupt
  } else {
    // A real stream of the payload, then perhaps damaged: a byte changed or the end cut.
    uLongf n = compressBound((uLong)payload.size());
    stream.resize(n);
    if (compress2(stream.data(), &n, payload.data(), (uLong)payload.size(), 9) != Z_OK) fuzz_fail("compress2");
    stream.resize(n);
    if (mode >= 180 && !stream.empty()) {
      size_t at = payload.empty() ? 0 : payload[0] % stream.size();
      if (mode < 220) stream[at] ^= (uint8_t)(1 + (mode & 0x7F));
      else stream.resize(at);
    }
  }
  std::vector<uint8_t> exact(stream);  // exact-size block for the decoder

  // What zlib says of the stream with the decoder's capacity.
  const int32_t n = w * h;
  std::vector<uint8_t> ref((size_t)n * 4, 0);
  uLongf cap = (uLongf)n * 4;
  const int rc = uncompress(ref.data(), &cap, exact.data(), (uLong)exact.size());

  Surface s;
  const char* box = catching_fatal([&] {
    surface_init(&s, w, h);
    surface_decode(&s, exact.empty() ? nullptr : exact.data(), exact.size(), format, w, h);
  });
  if (fuzz_trace()) std::fprintf(stderr, "image %d x %d format %d, stream %zu bytes: zlib %d, decoder %s\n", w, h,
                                 format, exact.size(), rc, box ? box : "ok");
  const char* want = rc == Z_OK ? nullptr : rc == Z_MEM_ERROR ? kNoMemory : kCorrupt;
  if ((want == nullptr) != (box == nullptr) || (want && strcmp(want, box) != 0))
    fuzz_fail("surface_decode of a %zu-byte stream (zlib %d) ended with %s, the rules say %s", exact.size(), rc,
              box ? box : "no box", want ? want : "no box");
  if (!want) {
    for (int32_t i = 0; i < n; i++) {
      uint16_t word = (uint16_t)(ref[2 * i] | ref[2 * i + 1] << 8);
      uint32_t expect;
      if (format == 2) memcpy(&expect, ref.data() + 4 * i, 4);
      else expect = widen(format, word);
      if (s.m_pixels[i] != expect)
        fuzz_fail("image %d x %d format %d: pixel %d is %08X, the rules give %08X", w, h, format, i, s.m_pixels[i],
                  expect);
    }
  }
  surface_release(&s);
  if (tracked_live_blocks() != before) fuzz_fail("the surface's block was not released");
}

}  // namespace

// A refused malloc returns null, as the C library's does, instead of ending the run.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  if (in.u8() & 1) fuzz_image(in);
  else fuzz_picture(in);
  return 0;
}
