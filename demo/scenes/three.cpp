// STAND-IN: replaced by the real scene.
#include "demo/scenes/placeholder.h"
#include "demo/scenes/scenes.h"
#include "demo/state.h"

void scene4_setup(DemoState* state) { placeholder_setup(state, 4); }
void scene4_frame(DemoState* state) { placeholder_frame(state, 4, true); }
void scene5_setup(DemoState* state) { placeholder_setup(state, 5); }
void scene5_frame(DemoState* state) { placeholder_frame(state, 5, true); }
