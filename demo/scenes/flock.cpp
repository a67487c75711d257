// STAND-IN: replaced by the real scene.
#include "demo/scenes/placeholder.h"
#include "demo/scenes/scenes.h"
#include "demo/state.h"

void scene6_setup(DemoState* state) { placeholder_setup(state, 6); }
void scene6_frame(DemoState* state) { placeholder_frame(state, 6, true); }
