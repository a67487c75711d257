// STAND-IN: replaced by the real scene.
#include "demo/scenes/placeholder.h"
#include "demo/scenes/scenes.h"
#include "demo/state.h"

void scene2_setup(DemoState* state) { placeholder_setup(state, 2); }
void scene2_frame(DemoState* state) { placeholder_frame(state, 2, true); }
