// STAND-IN: replaced by the real scene.
#include "demo/scenes/placeholder.h"
#include "demo/scenes/scenes.h"
#include "demo/state.h"

void scene8_setup(DemoState* state) { placeholder_setup(state, 8); }
void scene8_frame(DemoState* state) { placeholder_frame(state, 8, true); }
