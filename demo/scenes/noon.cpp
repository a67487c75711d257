// STAND-IN: replaced by the real scene.
#include "demo/scenes/placeholder.h"
#include "demo/scenes/scenes.h"
#include "demo/state.h"

void scene10_setup(DemoState* state) { placeholder_setup(state, 10); }
void scene10_frame(DemoState* state) { placeholder_frame(state, 10, true); }
