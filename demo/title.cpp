// The title picture over the frame, faded in.
#include "demo/picture.h"
#include "demo/state.h"
#include "demo/timeline.h"

void title_draw(DemoState* state) {
  if (!state->m_title) return;
  // The level grows by 250 a second: 0 at 2 s, 125 at 2.5 s, and from 3.024 s the title is drawn
  // without fading.
  const int32_t a = static_cast<int32_t>((demo_scene_time(state) - 2.0) * 250.0);
  if (a < 0) return;
  Surface* f = state->m_frame;
  if (a < 256)
    picture_draw_faded(f->m_pixels, 0, 0, f->m_width, f->m_height, state->m_title, a);
  else
    picture_draw(f->m_pixels, 0, 0, f->m_width, f->m_height, state->m_title);
}
