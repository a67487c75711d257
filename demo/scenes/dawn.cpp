// STAND-IN: replaced by the real scene.
#include "demo/scenes/placeholder.h"
#include "demo/scenes/scenes.h"
#include "demo/state.h"

void scene1_setup(DemoState* state) {
  placeholder_setup(state, 1);
  state->m_caption = nullptr;
}
void scene1_frame(DemoState* state) { placeholder_frame(state, 1, false); }
