// STAND-IN: replaced by the real scene.
#include "demo/scenes/placeholder.h"
#include "demo/scenes/scenes.h"
#include "demo/state.h"

void scene3_setup(DemoState* state) { placeholder_setup(state, 3); }
void scene3_frame(DemoState* state) { placeholder_frame(state, 3, true); }
