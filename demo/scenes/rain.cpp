// STAND-IN: replaced by the real scene.
#include "demo/scenes/placeholder.h"
#include "demo/scenes/scenes.h"
#include "demo/state.h"

void scene9_setup(DemoState* state) { placeholder_setup(state, 9); }
void scene9_frame(DemoState* state) { placeholder_frame(state, 9, true); }
