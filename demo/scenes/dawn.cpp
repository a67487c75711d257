// Dawn: four glowing sprites rise through light rays over the first backdrop, with the
// captions of the opening switched by the script. The ray threshold falls with time, so the
// rays are absent at first and grow through the scene.
#include <cmath>

#include "assets/assets.h"
#include "demo/effects.h"
#include "demo/picture.h"
#include "demo/scenes/kit.h"
#include "demo/scenes/scenes.h"
#include "demo/state.h"

namespace {

const float kSpriteX[4] = {0.0f, -50.0f, 45.0f, -35.0f};
const float kSpriteZ[4] = {100.0f, 125.0f, 140.0f, 150.0f};

}  // namespace

void scene1_setup(DemoState* state) {
  scene_setup_sprites(state);
  state->m_caption = nullptr;
  state->m_sceneStart = demo_loop_time(state);
}

void scene1_frame(DemoState* state) {
  Surface* f = state->m_frame;
  const double t = demo_scene_time(state);
  picture_draw(f->m_pixels, 0, 0, f->m_width, f->m_height,
               picture_from_bytes(asset_backdrop[0].m_data));

  for (int i = 0; i < 4; ++i) {
    const float x = kSpriteX[i];
    const float y = static_cast<float>((std::sin(2.5 * t + i) + t) * 0.5 - 55.0);
    const float z = static_cast<float>(kSpriteZ[i] - 3.68 * t);
    const float corners[12] = {
        x - 20, y - 40, z,  //
        x + 20, y - 40, z,  //
        x + 20, y + 40, z,  //
        x - 20, y + 40, z,
    };
    scene_sprite(state, corners);
  }

  const int32_t threshold = static_cast<int32_t>(scene_r(25, 1000) - static_cast<int32_t>(15.0 * t));
  fx_rays(f, 104, 95, 2000, threshold);

  if (state->m_caption) picture_draw(f->m_pixels, 0, 0, f->m_width, f->m_height, state->m_caption);
}
