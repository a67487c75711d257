// The demo engine's entry points for the host.
#pragma once
#include <cstdint>

struct DemoState;
struct Surface;

// Eight key-state bytes built by the host every frame (1 = key down).
struct FrameControls {
  uint8_t m_keys[8];  // 0 "q", 1 space, 2 "w", 3 always 0, 4 Left, 5 Right, 6 Up, 7 Down
};

DemoState* demo_create(int32_t width, int32_t height, bool showOverlay);
void demo_destroy(DemoState* state);
// One frame at host time `now` (seconds). Returns the framebuffer, or null when the user
// asked to quit. *restart is set when the timeline (re)starts (the host then restarts music).
Surface* demo_frame(DemoState* state, const FrameControls* controls, double now, bool* restart);
