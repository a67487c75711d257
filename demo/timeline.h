// The timed script of the demo and its small event handlers.
#pragma once
#include <cstdint>

struct DemoState;

using EventHandler = void (*)(DemoState*);

struct TimelineEvent {
  double m_start;  // seconds of demo time
  EventHandler m_handler;
  const char* m_name;  // handler name, for read-outs and diagnostics
};

constexpr int kTimelineEvents = 80;

// Block "demo:700".
struct Timeline {
  bool m_restartPending;
  int32_t m_next;  // current entry, 0..80
};

// The demo's script, kTimelineEvents entries.
const TimelineEvent* timeline_events();

void timeline_init(Timeline* t);
// Fires every entry whose start has passed, keeps the current one running, wraps after
// the last one. Sets *restart when a pass begins. Always returns true.
bool timeline_step(Timeline* t, DemoState* state, bool* restart);
// The same over any table of `count` entries.
bool timeline_step_table(Timeline* t, DemoState* state, bool* restart,
                         const TimelineEvent* events, int32_t count);

// Small handlers of the script. Caption and title k are 1-based.
void caption_show(DemoState* state, int k);
void caption_clear(DemoState* state);
void title_show(DemoState* state, int k);
void glitch_on(DemoState* state);
void glitch_off(DemoState* state);
void ending_frame(DemoState* state);
void end_marker(DemoState* state);

// Draws the current title, fading it in from 2 s into the scene over 1.024 s (title.cpp).
void title_draw(DemoState* state);
