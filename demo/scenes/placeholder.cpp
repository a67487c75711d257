// STAND-IN until the real scenes land. Each scene's set-up records the scene start (the
// title fade depends on it) and fills the framebuffer with the scene's own colour; each
// frame handler fills with the same colour and then draws what the real scene would put on
// top: the caption in scene 1, the fading title in the scenes that show one.
#include "demo/scenes/placeholder.h"

#include "demo/alloc.h"
#include "demo/picture.h"
#include "demo/scenes/scenes.h"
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

void setup(DemoState* state, int scene) {
  arena_reset(state);
  state->m_sceneStart = demo_loop_time(state);
  fill(state, scene);
}

void frame(DemoState* state, int scene, bool title) {
  fill(state, scene);
  if (title) title_draw(state);
}

}  // namespace

uint32_t placeholder_colour(int scene) { return scene >= 1 && scene <= 12 ? kColours[scene - 1] : 0; }

void scene1_setup(DemoState* state) {
  setup(state, 1);
  state->m_caption = nullptr;
}
void scene1_frame(DemoState* state) {
  fill(state, 1);
  const Surface* f = state->m_frame;
  picture_draw(f->m_pixels, 0, 0, f->m_width, f->m_height, state->m_caption);
}
void scene2_setup(DemoState* state) { setup(state, 2); }
void scene2_frame(DemoState* state) { frame(state, 2, true); }
void scene3_setup(DemoState* state) { setup(state, 3); }
void scene3_frame(DemoState* state) { frame(state, 3, true); }
void scene4_setup(DemoState* state) { setup(state, 4); }
void scene4_frame(DemoState* state) { frame(state, 4, true); }
void scene5_setup(DemoState* state) { setup(state, 5); }
void scene5_frame(DemoState* state) { frame(state, 5, true); }
void scene6_setup(DemoState* state) { setup(state, 6); }
void scene6_frame(DemoState* state) { frame(state, 6, true); }
void scene7_setup(DemoState* state) { setup(state, 7); }
void scene7_frame(DemoState* state) { frame(state, 7, false); }
void scene8_setup(DemoState* state) { setup(state, 8); }
void scene8_frame(DemoState* state) { frame(state, 8, true); }
void scene9_setup(DemoState* state) { setup(state, 9); }
void scene9_frame(DemoState* state) { frame(state, 9, true); }
void scene10_setup(DemoState* state) { setup(state, 10); }
void scene10_frame(DemoState* state) { frame(state, 10, true); }
void scene11_setup(DemoState* state) { setup(state, 11); }
void greetings_frame(DemoState* state) { frame(state, 11, false); }
void ending_setup(DemoState* state) { setup(state, 12); }
