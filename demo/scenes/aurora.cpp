// STAND-IN: replaced by the real scene.
#include "demo/scenes/placeholder.h"
#include "demo/scenes/scenes.h"
#include "demo/state.h"

void scene7_setup(DemoState* state) { placeholder_setup(state, 7); }
void scene7_frame(DemoState* state) { placeholder_frame(state, 7, false); }
