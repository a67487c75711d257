// Start-up, shutdown and the frame step of the demo engine.
#include "demo/demo.h"

#include <cstring>

#include "demo/alloc.h"
#include "demo/frame.h"
#include "demo/overlays.h"
#include "demo/picture.h"
#include "demo/random.h"
#include "demo/scenes/scenes.h"
#include "demo/state.h"
#include "demo/surface.h"
#include "demo/text.h"
#include "demo/timeline.h"

namespace {

constexpr int32_t kArenaStartSize = 0x47800;

// Start-up has no way to carry on without its records.
void* alloc_zeroed(size_t size, const char* label) {
  void* p = tracked_alloc(size, label);
  if (!p) fatal_out_of_memory();
  std::memset(p, 0, size);
  return p;
}

void bitplanes_init(BitPlanes* b, int32_t width, int32_t height) {
  b->m_width = width;
  b->m_height = height;
  b->m_cols = (width + 32) >> 3;
  b->m_bands = (height + 80) >> 4;
  b->m_stride = (width + 32) >> 3;
  b->m_lines = ((height + 80) >> 4) << 4;
}

// Every scene draws its first frame once before anything is shown.
void warm_up(DemoState* s) {
  static const EventHandler kPass[] = {
      scene1_setup, scene1_frame, scene2_setup,  scene2_frame,  scene3_setup,  scene3_frame,
      scene4_setup, scene4_frame, scene5_setup,  scene5_frame,  scene6_setup,  scene6_frame,
      scene7_setup, scene7_frame, scene8_setup,  scene8_frame,  scene9_setup,  scene9_frame,
      scene10_setup, scene10_frame, scene11_setup, greetings_frame,
  };
  for (EventHandler h : kPass) h(s);
}

}  // namespace

double demo_loop_time(const DemoState* state) {
  return state->m_clock->m_now - state->m_clock->m_loopStart;
}

double demo_time(const DemoState* state) { return demo_loop_time(state) + state->m_skip; }

double demo_scene_time(const DemoState* state) {
  return demo_loop_time(state) - state->m_sceneStart;
}

DemoState* demo_create(int32_t width, int32_t height, bool showOverlay) {
  DemoState* s = static_cast<DemoState*>(alloc_zeroed(sizeof(DemoState), "demo:452"));
  s->m_clock = static_cast<FrameClock*>(alloc_zeroed(sizeof(FrameClock), "demo:459"));
  s->m_skip = 0.0;
  s->m_quitLatch = false;
  s->m_overlayLatch = false;
  s->m_showOverlay = showOverlay;

  // The 3D context, the meshes, the textures and the vector context join here as their
  // engines arrive; their fields stay null until then.

  s->m_bitplane = static_cast<BitPlanes*>(alloc_zeroed(sizeof(BitPlanes), "demo:697"));
  bitplanes_init(s->m_bitplane, width, height);
  s->m_timeline = static_cast<Timeline*>(alloc_zeroed(sizeof(Timeline), "demo:700"));
  timeline_init(s->m_timeline);
  s->m_ripple = static_cast<Ripple*>(alloc_zeroed(sizeof(Ripple), "demo:702"));
  s->m_ripple->m_width = width;
  s->m_ripple->m_height = height;

  arena_init(s, kArenaStartSize);

  s->m_frame = static_cast<Surface*>(alloc_zeroed(sizeof(Surface), "demo:708"));
  surface_init(s->m_frame, width, height);

  warm_up(s);
  return s;
}

void demo_destroy(DemoState* s) {
  if (s) {
    tracked_free(s->m_clock);
    static const int kMeshOrder[8] = {0, 1, 3, 4, 5, 6, 7, 2};
    for (int m : kMeshOrder) tracked_free(s->m_mesh[m]);
    if (s->m_frame) {
      surface_release(s->m_frame);
      tracked_free(s->m_frame);
    }
    tracked_free(s->m_ripple);
    tracked_free(s->m_bitplane);
    tracked_free(s->m_timeline);
    arena_free(s);
    tracked_free(s);
  }
  tracked_report();
}

void glitch_draw(DemoState* s, const RlePicture* picture, double now) {
  Surface* f = s->m_frame;
  const double e = demo_loop_time(s);
  LagRng rng;
  lagrng_seed(&rng, static_cast<uint32_t>(static_cast<int32_t>(now)));
  const uint32_t r = lagrng_next(&rng);
  const int32_t v = static_cast<int32_t>(r % static_cast<uint32_t>(f->m_width / 3)) - 256;
  const int32_t sign = (v & 1) ? -1 : 1;
  if (v != s->m_glitchShift) s->m_glitchSince = e;
  s->m_glitchShift = v;
  const int32_t y = -(demo_rand() % 850);
  const double drift = 10.0 * (e - s->m_glitchSince);
  const int32_t d = static_cast<int32_t>(drift * drift);
  picture_draw(f->m_pixels, d * sign + v, y, f->m_width, f->m_height, picture);
}

Surface* demo_frame(DemoState* s, const FrameControls* controls, double now, bool* restart) {
  FrameClock* clock = s->m_clock;
  clock->m_prev = clock->m_now;
  clock->m_now = now;

  timeline_step(s->m_timeline, s, restart);

  if (s->m_glitchOn) glitch_draw(s, glitch_picture(), now);

  const uint8_t* keys = controls->m_keys;
  if (keys[2]) {
    if (!s->m_overlayLatch) {
      s->m_overlayLatch = true;
      s->m_showOverlay = !s->m_showOverlay;
    }
  } else {
    s->m_overlayLatch = false;
  }

  if (keys[6]) s->m_skip += 0.3;

  if (keys[0]) {
    if (!s->m_quitLatch) {
      s->m_quitLatch = true;
      return nullptr;
    }
  } else {
    s->m_quitLatch = false;
  }

  if (s->m_showOverlay) {
    overlay_text(s->m_frame, 2, 0, "FPS:%.2f", 1.0 / (clock->m_now - clock->m_prev));
    overlay_text(s->m_frame, 2, 10, "%d / %d", static_cast<int>(s->m_arenaUsed),
                 static_cast<int>(s->m_arenaSize));
  }
  return s->m_frame;
}
