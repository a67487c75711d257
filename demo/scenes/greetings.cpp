// STAND-IN: replaced by the real scene.
#include "demo/scenes/placeholder.h"
#include "demo/scenes/scenes.h"
#include "demo/state.h"

void scene11_setup(DemoState* state) { placeholder_setup(state, 11); }
void greetings_frame(DemoState* state) { placeholder_frame(state, 11, false); }
void ending_setup(DemoState* state) { placeholder_setup(state, 12); }
