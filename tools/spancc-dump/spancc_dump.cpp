// spancc-dump: prints the template's program for a key, the program after the passes and
// after allocation, and the final code disassembled with its size.
//
//   spancc-dump [hex KEYBYTES] [switch...]
// The key starts as a 32-bit colour buffer (red at 16, green 8, blue 0, alpha 24); hex bytes
// replace it from byte 0; switches set single bytes: depth=N (depth test, function N, 16-bit
// buffer, writes on), alpha=N, blend=S,D, fog, grey-fog, texture0 and texture1 (an RGBA8
// texture modulating, nearest), linear0, linear1, byte=I,V.
//
// With --count it prints instead what the routine executes per pixel: it runs, single-stepped,
// on 2 spans of 32 and of 96 pixels of a bench scene (every pixel passing a less depth test,
// a 64 x 64 texture per active unit, about one texel per pixel), and the difference of the
// two runs divided by the 128 extra pixels is the cost of one pixel in the pixel loop; the
// rest of the 32-pixel run divided by its 2 spans is the cost per span, prologue included.
#include <capstone/capstone.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "spancc/back/compiler.h"
#include "spancc/span_frame.h"
#include "spancc/span_key.h"
#include "spancc/span_template.h"
#include "tests/spancc_back/back_support.h"
#include "tools/bench-spancc/bench_scene.h"
#include "tools/spancc-dump/step_count.h"

using namespace spancc;

namespace {

void dump_program(const char* title, const VxirRecord* p) {
  int n = vxir_scan(p).records;
  std::vector<char> buf(64 * n + 64);
  vxir_dump(p, buf.data(), (int)buf.size());
  printf("==== %s (%d records)\n", title, n);
  fputs(buf.data(), stdout);
  fputs("\n", stdout);
}

void stage(void*, const char* name, const VxirRecord* p) {
  std::string s = name;
  if (s == "template" || s == "passes" || s == "allocated" || s == "final") dump_program(name, p);
}

void texture(SpanKey* k, int u) {
  uint8_t* t = k->b + span_key_unit(u, 0);
  const uint8_t layout[10] = {16, 8, 0, 24, 8, 8, 8, 8, 15, 4};
  memcpy(t, layout, 10);
  t[SKU_BASE_FORMAT] = 5;
  t[SKU_ACTIVE] = 1;
}

const char kUsage[] =
    "usage: spancc-dump [hex KEYBYTES] [depth=N] [alpha=N] [blend=S,D] [fog] [grey-fog]\n"
    "                   [texture0] [texture1] [linear0] [linear1] [byte=I,V] [--count]\n"
    "\n"
    "Prints, for one pipeline state, the span template's program, the program after the\n"
    "optimisation passes and after register allocation, and the generated x86 code\n"
    "disassembled. The key starts as a 32-bit colour buffer with colour writes on; hex\n"
    "bytes replace it from byte 0, and each switch sets its bytes:\n"
    "  depth=N      depth test with function N (0-7), 16-bit buffer, writes on\n"
    "  alpha=N      alpha test with function N (0-6)\n"
    "  blend=S,D    blending with source and destination factors S and D (0-14)\n"
    "  fog, grey-fog            fog in colour or grey\n"
    "  texture0, texture1       an RGBA8 texture on unit 0 or 1, modulating, nearest\n"
    "  linear0, linear1         the same texture, linear filtering\n"
    "  byte=I,V     key byte I set to V\n"
    "  --count      instead of the listing, run the routine single-stepped on 2 spans of 32\n"
    "               and of 96 pixels (every pixel drawn when the depth test is less) and\n"
    "               print the instructions and the frame accesses (header words, SpanParams\n"
    "               words, spill slots) per pixel of the pixel loop and per span\n"
    "  -h, --help   show this text\n";

// The routine's counts on `rows` spans of `width` pixels.
std::string count_run(SpanFunction f, const std::vector<uint8_t>& code, const SpanKey& key, uint32_t width,
                      uint32_t rows, StepCounts* c) {
  BenchScene w(key, width, rows, 6);
  std::vector<uint8_t> frame(SPAN_LIST_FRAME_OFFSET);
  memcpy(frame.data() + SPAN_FRAME_HEADER_SIZE, w.s.params, sizeof w.s.params);
  return span_step_count(f, (const void*)f, (uint32_t)code.size(), frame.data(), c);
}

int print_counts(const SpanKey& key) {
  CompiledKey c = span_compile_key(key);
  ExecBlock exec;
  SpanFunction f = c.length ? exec.load(c.code) : nullptr;
  if (!f) {
    printf("==== no routine: the key cannot be compiled safely\n");
    return 1;
  }
  // Single-stepping costs a signal per instruction: short spans, the difference is exact.
  const uint32_t w1 = 32, w2 = 96, rows = 2;
  StepCounts a, b;
  std::string why = count_run(f, c.code, key, w1, rows, &a);
  if (why.empty()) why = count_run(f, c.code, key, w2, rows, &b);
  if (!why.empty()) {
    fprintf(stderr, "spancc-dump: %s\n", why.c_str());
    return 1;
  }
  const double extra = (double)(w2 - w1) * rows;
  auto line = [&](const char* what, double n, double fr, double h, double p, double s, double o) {
    printf("%-10s %7.1f instructions, %6.1f frame accesses (header %.1f, SpanParams words %.1f, spill slots %.1f),"
           " %.1f other memory accesses\n", what, n, fr, h, p, s, o);
  };
  auto d = [&](uint64_t x2, uint64_t x1) { return ((double)x2 - (double)x1) / extra; };
  auto span = [&](uint64_t x2, uint64_t x1) { return ((double)x1 - d(x2, x1) * w1 * rows) / rows; };
  printf("==== counts (code %u bytes; %u spans of %u and of %u pixels, single-stepped)\n", c.length, rows, w1, w2);
  line("per pixel", d(b.instructions, a.instructions), d(b.frameAccesses, a.frameAccesses), d(b.header, a.header),
       d(b.params, a.params), d(b.spillSlots, a.spillSlots), d(b.otherMemory, a.otherMemory));
  line("per span", span(b.instructions, a.instructions), span(b.frameAccesses, a.frameAccesses),
       span(b.header, a.header), span(b.params, a.params), span(b.spillSlots, a.spillSlots),
       span(b.otherMemory, a.otherMemory));
  return 0;
}

int usage() {
  fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  SpanKey key{};
  bool count = false;
  const uint8_t fmt[10] = {16, 8, 0, 24, 8, 8, 8, 8, 15, 4};
  memcpy(key.b, fmt, 10);
  key.b[SK_ONE] = 1;
  key.b[SK_WRITE_MASK] = 15;
  key.b[SK_COLOR_WRITE] = 1;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    int x = 0, y = 0;
    if (a == "-h" || a == "--help") {
      fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--count") {
      count = true;
    } else if (a == "hex" && i + 1 < argc) {
      std::string h = argv[++i];
      if (h.size() % 2 || h.size() > 2 * SPAN_KEY_BYTES) return usage();
      for (size_t j = 0; j < h.size(); j += 2) {
        char* end = nullptr;
        std::string byte = h.substr(j, 2);
        long v = strtol(byte.c_str(), &end, 16);
        if (*end) return usage();
        key.b[j / 2] = (uint8_t)v;
      }
    } else if (sscanf(a.c_str(), "depth=%d", &x) == 1 && x >= 0 && x < 8) {
      key.b[SK_DEPTH_BYTES] = 2;
      key.b[SK_DEPTH_TEST] = 1;
      key.b[SK_DEPTH_FUNC] = (uint8_t)x;
      key.b[SK_DEPTH_WRITE] = 1;
    } else if (sscanf(a.c_str(), "alpha=%d", &x) == 1 && x >= 0 && x < 7) {
      key.b[SK_ALPHA_TEST] = 1;
      key.b[SK_ALPHA_FUNC] = (uint8_t)x;
    } else if (sscanf(a.c_str(), "blend=%d,%d", &x, &y) == 2 && x >= 0 && x < 15 && y >= 0 && y < 15) {
      key.b[SK_BLEND] = 1;
      key.b[SK_BLEND_SRC] = (uint8_t)x;
      key.b[SK_BLEND_DST] = (uint8_t)y;
    } else if (a == "fog") {
      key.b[SK_FOG] = 1;
    } else if (a == "grey-fog") {
      key.b[SK_FOG] = key.b[SK_FOG_GREY] = 1;
    } else if (a == "texture0" || a == "texture1") {
      texture(&key, a[7] - '0');
    } else if (a == "linear0" || a == "linear1") {
      int u = a[6] - '0';
      texture(&key, u);
      key.b[span_key_unit(u, SKU_MAG_LINEAR)] = key.b[span_key_unit(u, SKU_MIN_LINEAR)] = 1;
    } else if (sscanf(a.c_str(), "byte=%d,%d", &x, &y) == 2 && x >= 0 && x < (int)SPAN_KEY_BYTES && y >= 0 && y < 256) {
      key.b[x] = (uint8_t)y;
    } else {
      fprintf(stderr, "spancc-dump: cannot read '%s'\n\n", a.c_str());
      return usage();
    }
  }
  printf("key:");
  for (uint32_t i = 0; i < SPAN_KEY_BYTES; i++) printf(" %02x", key.b[i]);
  printf("\n");
  const uint32_t size = 81920;
  std::vector<uint32_t> arena(size / 4);
  VxirRecord* program = (VxirRecord*)arena.data();
  span_template_run(span_template_image, &key, program);
  if (count) return print_counts(key);
  SpanCompileTrace trace{stage, nullptr};
  void* code = nullptr;
  uint32_t len = span_compile_ir(arena.data(), size, program, &span_target_x86, SPAN_PASS_ALL, nullptr,
                                 span_template_home_mask(span_template_image), SPAN_PARAMS_WORDS, &code, &trace);
  if (!len) {
    printf("==== no routine: the key cannot be compiled safely\n");
    return 1;
  }
  printf("==== code (%u bytes)\n", len);
  csh cs;
  if (cs_open(CS_ARCH_X86, CS_MODE_32, &cs) != CS_ERR_OK) return 1;
  cs_insn* insn = nullptr;
  size_t n = cs_disasm(cs, (const uint8_t*)code, len, 0, 0, &insn);
  for (size_t i = 0; i < n; i++) {
    printf("%5u: ", (unsigned)insn[i].address);
    for (int b = 0; b < insn[i].size; b++) printf("%02x", insn[i].bytes[b]);
    printf("%*s %s %s\n", 2 * (12 - insn[i].size) > 0 ? 2 * (12 - insn[i].size) : 1, "", insn[i].mnemonic, insn[i].op_str);
  }
  cs_free(insn, n);
  cs_close(&cs);
  return 0;
}
