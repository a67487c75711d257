/*
 * Plays a table of timed handlers against demo time. On each step the entries that have come due
 * fire in table order, and the last of them stays current and fires again on each later step until
 * its successor is due. That is why set-up, caption and title entries are followed by a frame
 * handler: they run once and the frame handler keeps drawing. The position lives in the Timeline,
 * the start of the pass in the state's clock, and what handlers choose (caption, title, glitch) in
 * the DemoState for the drawing code. timeline_init must come before the first step.
 */
#include "demo/timeline.h"

#include "demo/overlays.h"
#include "demo/picture.h"
#include "demo/scenes/scenes.h"
#include "demo/state.h"

namespace {

// A handler receives only the state, so the caption number is built into a function of its own for
// each k.
template <int K>
void show_caption(DemoState* state) {
  caption_show(state, K);
}

template <int K>
void show_title(DemoState* state) {
  title_show(state, K);
}

// The handler's own spelling becomes the entry's name; for captions and titles the two literals
// join, as in "caption_show 3".
#define EVENT(start, handler) {start, handler, #handler}
#define CAPTION(start, k) {start, show_caption<k>, "caption_show " #k}
#define TITLE(start, k) {start, show_title<k>, "title_show " #k}

// Start times in seconds of demo time. A start earlier than its predecessor's (0.0) runs in
// the same frame as the predecessor and then stays current.
const TimelineEvent kEvents[kTimelineEvents] = {
    EVENT(0.0, scene1_setup),      // 0
    EVENT(0.0, caption_clear),
    EVENT(0.0, scene1_frame),
    CAPTION(3.0, 1),
    EVENT(3.0, scene1_frame),
    CAPTION(11.0, 2),              // 5
    EVENT(0.0, scene1_frame),
    CAPTION(13.9, 3),
    EVENT(0.0, scene1_frame),
    CAPTION(16.6, 4),
    EVENT(0.0, scene1_frame),      // 10
    CAPTION(19.4, 5),
    EVENT(0.0, scene1_frame),
    EVENT(21.0, caption_clear),
    EVENT(0.0, scene1_frame),
    CAPTION(26.0, 6),              // 15
    EVENT(0.0, scene1_frame),
    CAPTION(28.4, 7),
    EVENT(0.0, scene1_frame),
    CAPTION(30.0, 8),
    EVENT(0.0, scene1_frame),      // 20
    CAPTION(32.9, 9),
    EVENT(0.0, scene1_frame),
    CAPTION(34.3, 6),
    EVENT(0.0, scene1_frame),
    EVENT(43.9, scene2_setup),     // 25
    EVENT(43.9, scene2_frame),
    TITLE(0.0, 1),
    EVENT(0.0, scene2_frame),
    EVENT(54.8, scene3_setup),
    EVENT(0.0, glitch_on),         // 30
    EVENT(0.0, scene2_frame),
    EVENT(54.25, scene3_frame),
    TITLE(0.0, 2),
    EVENT(0.0, scene3_frame),
    EVENT(65.85, scene4_setup),    // 35
    EVENT(65.85, scene4_frame),
    EVENT(0.0, glitch_on),
    EVENT(0.0, scene4_frame),
    TITLE(0.0, 3),
    EVENT(0.0, scene4_frame),      // 40
    EVENT(76.83, scene5_setup),
    EVENT(0.0, glitch_off),
    EVENT(0.0, scene5_frame),
    EVENT(76.83, scene5_frame),
    TITLE(0.0, 4),                 // 45
    EVENT(0.0, scene5_frame),
    EVENT(87.8, scene6_setup),
    EVENT(87.8, scene6_frame),
    TITLE(0.0, 5),
    EVENT(0.0, scene6_frame),      // 50
    EVENT(98.78, scene7_setup),
    EVENT(98.78, scene7_frame),
    EVENT(117.98, scene7_frame),
    EVENT(0.0, glitch_on),
    EVENT(0.0, scene7_frame),      // 55
    EVENT(123.66, scene8_setup),
    EVENT(0.0, glitch_off),
    EVENT(0.0, scene8_frame),
    EVENT(123.66, scene8_frame),
    TITLE(0.0, 6),                 // 60
    EVENT(0.0, scene8_frame),
    EVENT(145.42, scene9_setup),
    EVENT(145.42, scene9_frame),
    TITLE(0.0, 7),
    EVENT(0.0, scene9_frame),      // 65
    EVENT(156.07, scene10_setup),
    EVENT(156.07, scene10_frame),
    EVENT(165.0, scene10_frame),
    EVENT(0.0, glitch_on),
    EVENT(0.0, scene10_frame),     // 70
    TITLE(0.0, 8),
    EVENT(0.0, scene10_frame),
    EVENT(178.09, scene11_setup),
    EVENT(0.0, glitch_off),
    EVENT(0.0, greetings_frame),   // 75
    EVENT(178.09, greetings_frame),
    EVENT(205.0, ending_setup),
    EVENT(205.0, ending_frame),
    EVENT(208.0, end_marker),
};

#undef EVENT
#undef CAPTION
#undef TITLE

}  // namespace

const TimelineEvent* timeline_events() { return kEvents; }

// The pending restart makes the first step set the clock and report a new pass.
void timeline_init(Timeline* t) {
  t->m_restartPending = true;
  t->m_next = 0;
}

bool timeline_step(Timeline* t, DemoState* state, bool* restart) {
  return timeline_step_table(t, state, restart, kEvents, kTimelineEvents);
}

bool timeline_step_table(Timeline* t, DemoState* state, bool* restart,
                         const TimelineEvent* events, int32_t count) {
  FrameClock* clock = state->m_clock;
  // The previous step ran the last entry and left m_next at count. The fast-forward is dropped
  // too, or the new pass would begin part way in.
  if (t->m_next >= count) {
    t->m_next = 0;
    t->m_restartPending = true;
    state->m_skip = 0.0;
  }
  if (t->m_restartPending) {
    // This has to precede the demo_time call below: with the old start, the whole table would look
    // due at once. Setting m_prev as well makes the first frame's elapsed time zero. *restart is
    // only ever set here, so clearing it is up to the caller.
    clock->m_loopStart = clock->m_now;
    clock->m_prev = clock->m_now;
    t->m_restartPending = false;
    *restart = true;
  }
  const double now = demo_time(state);
  // At 11.0 s entry 4 draws once more, then entry 5 changes the caption and entry 6 (start 0.0)
  // draws again and stays current, since entry 7 waits for 13.9. One step can therefore draw a
  // scene twice.
  while (t->m_next < count && events[t->m_next].m_start <= now) {
    events[t->m_next].m_handler(state);
    // Testing for the last entry first keeps the look-ahead inside the table. The last entry fires
    // once and moves m_next to count.
    if (t->m_next == count - 1 || events[t->m_next + 1].m_start <= now)
      ++t->m_next;
    else
      break;
  }
  return true;
}

void caption_show(DemoState* state, int k) { state->m_caption = caption_picture(k); }
void caption_clear(DemoState* state) { state->m_caption = nullptr; }
void title_show(DemoState* state, int k) { state->m_title = title_picture(k); }
void glitch_on(DemoState* state) { state->m_glitchOn = true; }
void glitch_off(DemoState* state) { state->m_glitchOn = false; }
void ending_frame(DemoState* state) { surface_clear(state->m_frame, 0); }
// Empty on purpose: its start time keeps ending_frame running until 208 s, and passing it makes
// the next step wrap.
void end_marker(DemoState*) {}
