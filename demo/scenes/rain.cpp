// Rain: ripples on water refracting the tall backdrop, a drop flash every half second with
// its ring spreading through the water, and light rays.
#include "demo/scenes/rain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "assets/assets.h"
#include "demo/alloc.h"
#include "demo/effects.h"
#include "demo/picture.h"
#include "demo/random.h"
#include "demo/scenes/scenes.h"
#include "demo/state.h"
#include "demo/timeline.h"

namespace {

// Simulates waves on two height fields in the arena and shifts backdrop pixels by the newer one.
// The set-up has to run first, because it allocates and zeroes the fields and prepares the
// backdrop. Each frame swaps the fields, steps them and refracts, and only then adds the drop, so
// its effect on the water first shows a frame later.
constexpr int32_t kDropHeight = 30000;

int16_t* field(DemoState* state, int32_t offset) {
  return reinterpret_cast<int16_t*>(arena_ptr(state, offset));
}

}  // namespace

void ripple_step(int16_t* newest, const int16_t* previous, int32_t width, int32_t height) {
  for (int32_t y = 1; y < height - 1; ++y) {
    const int16_t* up = previous + (y - 1) * width;
    const int16_t* mid = previous + y * width;
    const int16_t* down = previous + (y + 1) * width;
    int16_t* out = newest + y * width;
    for (int32_t x = 1; x < width - 1; ++x) {
      // Four neighbours of 100 over an old height of 50 give 200 - 50 = 150, which the damping
      // takes to 148.
      int32_t v = ((mid[x - 1] + up[x] + down[x] + mid[x + 1]) >> 1) - out[x];
      v -= v >> 6;
      out[x] = static_cast<int16_t>(std::min<int32_t>(32767, std::max<int32_t>(-32768, v)));
    }
  }
}

void ripple_refract(uint32_t* out, const uint32_t* backdrop, const int16_t* height,
                    int32_t count) {
  for (int32_t n = 0; n < count; ++n) {
    // The shift runs along the pixel index, so it can cross a row end; a height of 512 reads two
    // pixels on, -1 reads one back.
    const int32_t m = std::min(count - 1, std::max(0, n + (height[n] >> 8)));
    out[n] = backdrop[m];
  }
}

void scene9_setup(DemoState* state) {
  const Surface* f = state->m_frame;
  const int32_t w = f->m_width, h = f->m_height;
  Ripple* r = state->m_ripple;
  arena_reset(state);
  const int32_t fieldBytes = w * h * 2;
  r->m_newest = arena_alloc(state, fieldBytes);
  r->m_previous = arena_alloc(state, fieldBytes);
  std::memset(arena_ptr(state, r->m_newest), 0, static_cast<size_t>(fieldBytes));
  std::memset(arena_ptr(state, r->m_previous), 0, static_cast<size_t>(fieldBytes));
  state->m_rippleFrames = 0;

  // Cleared first, so that no old arena contents can show through the picture where it is
  // not fully opaque.
  const int32_t backdropBytes = w * h * 4;
  state->m_rippleBackdrop = arena_alloc(state, backdropBytes);
  uint32_t* backdrop = reinterpret_cast<uint32_t*>(arena_ptr(state, state->m_rippleBackdrop));
  std::memset(backdrop, 0, static_cast<size_t>(backdropBytes));
  picture_draw(backdrop, 0, 0, w, h, picture_from_bytes(asset_backdrop[2].m_data));

  state->m_dropX = 70;
  state->m_dropY = 50;
  state->m_sceneStart = demo_loop_time(state);
}

void scene9_frame(DemoState* state) {
  Surface* f = state->m_frame;
  const int32_t w = f->m_width, h = f->m_height;
  const double t = demo_scene_time(state);
  Ripple* r = state->m_ripple;

  state->m_rippleFrames += 1;
  // The older field becomes the target, as the step needs the heights of two steps ago there.
  std::swap(r->m_newest, r->m_previous);
  int16_t* newest = field(state, r->m_newest);
  ripple_step(newest, field(state, r->m_previous), w, h);
  ripple_refract(f->m_pixels, reinterpret_cast<const uint32_t*>(arena_ptr(state, state->m_rippleBackdrop)),
                 newest, w * h);

  const double ph = std::fmod(t, 0.5);
  // The position is redrawn each frame in this half of the cycle and then holds still while the
  // flash fades, from 255 at ph = 0 to 128 at 0.125.
  if (ph >= 0.25) {
    state->m_dropX = demo_rand() % w;
    state->m_dropY = demo_rand() % h;
  } else {
    picture_draw_faded(f->m_pixels, state->m_dropX - 32, state->m_dropY - 32, w, h,
                       picture_from_bytes(asset_drop_flash.m_data),
                       255 - static_cast<int32_t>(1020.0 * ph));
    const int32_t x = state->m_dropX, y = state->m_dropY;
    if (x >= 0 && x < w && y >= 0 && y < h) {
      int16_t& v = newest[y * w + x];
      // The sum wraps at 16 bits instead of saturating: 10000 + 30000 is stored as -25536.
      v = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(v) + kDropHeight));
    }
  }

  fx_rays(f, 104, 95, 2000, 400);
  title_draw(state);
}
