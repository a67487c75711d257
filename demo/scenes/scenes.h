// The scenes' timeline handlers: a set-up run once when a scene starts and a frame handler
// run every frame while it is current.
#pragma once

struct DemoState;

void scene1_setup(DemoState* state);
void scene1_frame(DemoState* state);
void scene2_setup(DemoState* state);
void scene2_frame(DemoState* state);
void scene3_setup(DemoState* state);
void scene3_frame(DemoState* state);
void scene4_setup(DemoState* state);
void scene4_frame(DemoState* state);
void scene5_setup(DemoState* state);
void scene5_frame(DemoState* state);
void scene6_setup(DemoState* state);
void scene6_frame(DemoState* state);
void scene7_setup(DemoState* state);
void scene7_frame(DemoState* state);
void scene8_setup(DemoState* state);
void scene8_frame(DemoState* state);
void scene9_setup(DemoState* state);
void scene9_frame(DemoState* state);
void scene10_setup(DemoState* state);
void scene10_frame(DemoState* state);
void scene11_setup(DemoState* state);
void greetings_frame(DemoState* state);
void ending_setup(DemoState* state);
