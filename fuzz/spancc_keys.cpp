// Random span keys and spans through the span compiler: the native routine, the interpreter
// running the compiler's final program and the reference model must leave the same
// buffers, and nothing outside the buffers, the frame's writable words and the scratch
// arena may change. The input chooses the key and the scenes (through the random key and
// scene generators of the tests), the passes that run, the form the x86 target gives the
// packed-byte interpolation (joined triples, single, scalar; the last two with a key that has
// such interpolations) and the size of the scratch arena: a smaller arena may refuse a key,
// but what it compiles must be the routine that the full arena gives.
#include <algorithm>
#include <random>
#include <string>

#include "fuzz/fuzz_input.h"
#include "spancc/span_frame.h"
#include "tests/spancc/support/span_model.h"
#include "tests/spancc_back/back_support.h"

using namespace spancc;

namespace {

const uint32_t kFullArena = 81920;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_signals_on_own_stack();
  FuzzInput in(data, size);
  const uint32_t keySeed = in.u32(), sceneSeed = in.u32();
  const uint16_t passBits = in.u16();
  // Mostly every pass; otherwise the subset the input names.
  const uint32_t flags = (passBits & 0x8000) ? (passBits & SPAN_PASS_ALL) : SPAN_PASS_ALL;
  const uint8_t arenaChoice = in.u8();
  const uint32_t arena = arenaChoice < 200 ? kFullArena : (8192 + in.below(kFullArena - 8192)) & ~3u;
  const int scenes = 1 + (int)in.below(4);
  // Mostly the packed interpolation with bilinear triples joined; otherwise one interpolation
  // at a time, or the scalar form (inputs that end before this byte keep the default).
  const uint8_t form = in.u8() % 8;
  struct LerpForm {
    explicit LerpForm(uint8_t f) {
      span_x86_force_scalar_lerp(f == 7);
      span_x86_fuse_bilerps(f < 6);
    }
    ~LerpForm() {
      span_x86_force_scalar_lerp(false);
      span_x86_fuse_bilerps(true);
    }
  } useForm(form);

  // The single and the scalar form differ from the joined one only in keys whose program
  // interpolates packed bytes (bilinear filtering of whole-byte texels, about one random key
  // in four): an input that asks for either draws keys from its seed until one does, at
  // most 16 (the others take the first key).
  std::mt19937 rng(keySeed);
  SpanKey key;
  std::vector<VxirRecord> program;
  int draws = 0, lerps = 0;
  do {
    span_random_key(rng, &key);
    program = span_generate(key);
    draws++;
    lerps = (int)std::count_if(program.begin(), program.end(),
                               [](VxirRecord r) { return vxir_op(r) == VXIR_LERPB; });
  } while (form >= 6 && lerps == 0 && draws < 16);
  if (fuzz_trace())
    std::fprintf(stderr, "key seed %u (key %d), scenes %u, passes 0x%X, arena %u, form %u, %zu records, %d interpolations\n",
                 keySeed, draws, sceneSeed, flags, arena, form, program.size(), lerps);

  CompiledKey c = span_compile_program(program, flags, &span_target_x86, arena);
  if (c.arenaOverrun) fuzz_fail("key seed %u: the compiler wrote outside its %u-byte scratch area", keySeed, arena);
  if (!c.length) {
    // With every pass and the working area's size each valid key compiles.
    if (flags == SPAN_PASS_ALL && arena == kFullArena) fuzz_fail("key seed %u: no routine for a valid key", keySeed);
    return 0;
  }
  if (arena != kFullArena) {
    CompiledKey full = span_compile_program(program, flags, &span_target_x86, kFullArena);
    if (full.code != c.code)
      fuzz_fail("key seed %u, passes 0x%X: a %u-byte arena gives another routine than the full one", keySeed, flags,
                arena);
  }
  ExecBlock exec(1 << 16);
  SpanFunction f = exec.load(c.code);
  if (!f) fuzz_fail("routine of %u bytes not stored", c.length);

  std::mt19937 srng(sceneSeed);
  for (int s = 0; s < scenes; s++) {
    SpanScene model;
    span_random_scene(srng, key, &model);
    SpanScene interp = model, native = model;
    interp.bind();
    native.bind();
    span_model_run(key, model.params);
    IrRunResult r = span_run_final(c.final, &interp);
    if (!r.ok)
      fuzz_fail("key seed %u, scene seed %u, passes 0x%X: interpreter: %s\n%s", keySeed, sceneSeed, flags,
                r.error.c_str(), span_dump(c.final).c_str());
    std::string err = span_run_native(f, &native);
    if (!err.empty()) fuzz_fail("key seed %u, scene seed %u, passes 0x%X: native: %s", keySeed, sceneSeed, flags, err.c_str());
    std::string d1 = span_scene_diff(model, interp), d2 = span_scene_diff(model, native);
    if (!d1.empty() || !d2.empty())
      fuzz_fail("key seed %u, scene seed %u (scene %d), passes 0x%X: model vs interpreter: %s; model vs native: %s",
                keySeed, sceneSeed, s, flags, d1.c_str(), d2.c_str());
  }
  return 0;
}
