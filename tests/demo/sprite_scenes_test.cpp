// The dawn, flock, aurora, lattice and rain scenes inside a whole demo state: what each
// set-up takes from the arena, dawn's rays and caption, and flock's wing beat on loop time.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "assets/encode.h"
#include "demo/animate.h"
#include "demo/demo.h"
#include "demo/picture.h"
#include "demo/scenes/scenes.h"
#include "demo/state.h"
#include "demo/surface.h"
#include "tests/demo/started_demo.h"

namespace {

class SceneState : public StartedDemo {
 protected:
  // Loop time T (the pass began at host time 0).
  void at(double loopTime) { m_state->m_clock->m_now = m_state->m_clock->m_loopStart + loopTime; }
  int alpha_pixels() const {
    const Surface* f = m_state->m_frame;
    int n = 0;
    for (int i = 0; i < f->m_width * f->m_height; ++i) n += (f->m_pixels[i] >> 24) != 0;
    return n;
  }
};

TEST_F(SceneState, EachSetUpTakesWhatItsScenesAllocationsAddUpTo) {
  const int32_t frame = 208 * 176;
  struct Case {
    const char* name;
    void (*setup)(DemoState*);
    void (*draw)(DemoState*);
    double start;
    int32_t bytes;
  };
  const Case cases[] = {
      {"dawn: no arena memory", scene1_setup, scene1_frame, 0.0, 0},
      // Mesh 0: 4 frames x 67 vertices x 6 bytes of positions, 67 x 12 of work buffer.
      {"flock: mesh 0", scene6_setup, scene6_frame, 87.8, 4 * 67 * 6 + 67 * 12},
      {"aurora: two planes", scene7_setup, scene7_frame, 98.78, 2 * 30 * 256 * 2},
      {"lattice: nothing", scene8_setup, scene8_frame, 123.66, 0},
      {"rain: two height fields and the backdrop", scene9_setup, scene9_frame, 145.42,
       2 * frame * 2 + frame * 4},
  };
  for (const Case& c : cases) {
    at(c.start);
    c.setup(m_state);
    EXPECT_EQ(m_state->m_arenaUsed, c.bytes) << c.name;
    for (int k = 1; k <= 3; ++k) {
      at(c.start + k / 30.0);
      c.draw(m_state);
    }
    EXPECT_EQ(m_state->m_arenaUsed, c.bytes) << c.name << ", after three frames";
    EXPECT_LE(m_state->m_arenaUsed, m_state->m_arenaSize) << c.name;
  }
}

TEST_F(SceneState, DawnRaysAreAbsentAtTheStartAndPresentLater) {
  at(0.0);
  scene1_setup(m_state);
  scene1_frame(m_state);
  // The rays leave their height in the alpha bytes; at a threshold near 1000 it is 0.
  EXPECT_EQ(alpha_pixels(), 0);

  at(35.0);
  scene1_frame(m_state);
  EXPECT_GT(alpha_pixels(), 208 * 176 / 10);
}

TEST_F(SceneState, DawnDrawsItsCaptionOverTheRays) {
  // A caption with an opaque 10 x 10 block in the top-left corner.
  uint32_t palette[256] = {};
  palette[1] = 0xFF123456;
  std::vector<assetenc::PicturePixel> pixels(208 * 176, {0, 0});
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) pixels[y * 208 + x] = {1, 255};
  const std::vector<uint8_t> caption = assetenc::encode_picture(208, 176, palette, pixels.data());

  at(0.0);
  scene1_setup(m_state);
  EXPECT_EQ(m_state->m_caption, nullptr);
  at(35.0);
  m_state->m_caption = picture_from_bytes(caption.data());
  scene1_frame(m_state);
  const Surface* f = m_state->m_frame;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(f->m_pixels[y * 208 + x], 0xFF123456u) << x << "," << y;
  EXPECT_NE(f->m_pixels[10], 0xFF123456u);
}

TEST_F(SceneState, FlockWingBeatRunsOnLoopTimeAcrossTheScenesSetUp) {
  MeshAnim* mesh = m_state->m_mesh[0];
  at(87.8);
  scene6_setup(m_state);
  at(90.0);
  scene6_frame(m_state);
  const double time = mesh->m_time;
  const int32_t frameA = mesh->m_frameA;
  const std::vector<uint32_t> first(m_state->m_frame->m_pixels, m_state->m_frame->m_pixels + 208 * 176);

  // The same loop time after a later set-up: the backdrop and inset have moved with the
  // scene time, the wing beat has not.
  at(89.5);
  scene6_setup(m_state);
  at(90.0);
  scene6_frame(m_state);
  EXPECT_EQ(mesh->m_time, time);
  EXPECT_EQ(mesh->m_frameA, frameA);
  const std::vector<uint32_t> second(m_state->m_frame->m_pixels, m_state->m_frame->m_pixels + 208 * 176);
  EXPECT_NE(first, second);

  // One frame on, the wing beat has moved on by a frame's worth of loop time.
  at(90.0 + 1.0 / 30);
  scene6_frame(m_state);
  EXPECT_GT(mesh->m_time, time);
  EXPECT_LT(mesh->m_time, time + 0.02);
}

}  // namespace
