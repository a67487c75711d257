#include "demo/scenes/placeholder.h"

#include "demo/alloc.h"
#include "demo/picture.h"
#include "demo/state.h"
#include "demo/timeline.h"

namespace {

constexpr uint32_t kColours[12] = {
    0x00D8A040,  // 1 dawn: gold
    0x00A080D0,  // 2 lilac
    0x00C04020,  // 3 ember
    0x0040A0A0,  // 4 three: teal
    0x002060C0,  // 5 drift: blue
    0x00708090,  // 6 flock: blue-grey
    0x0030C060,  // 7 aurora: green
    0x00C0C000,  // 8 lattice: yellow
    0x00204080,  // 9 rain: deep blue
    0x00F0F0E0,  // 10 noon: white
    0x00C02080,  // 11 greetings: magenta
    0x00404040,  // ending set-up: grey (the ending frame clears to black at once)
};

void fill(DemoState* state, int scene) { surface_clear(state->m_frame, kColours[scene - 1]); }

}  // namespace

uint32_t placeholder_colour(int scene) { return scene >= 1 && scene <= 12 ? kColours[scene - 1] : 0; }

void placeholder_setup(DemoState* state, int scene) {
  arena_reset(state);
  state->m_sceneStart = demo_loop_time(state);
  fill(state, scene);
}

void placeholder_frame(DemoState* state, int scene, bool title) {
  fill(state, scene);
  if (scene == 1) {
    const Surface* f = state->m_frame;
    picture_draw(f->m_pixels, 0, 0, f->m_width, f->m_height, state->m_caption);
  }
  if (title) title_draw(state);
}
