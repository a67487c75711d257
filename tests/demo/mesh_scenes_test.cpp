// The demo's start-up with its engines, and the 3D scenes drawn with the key-frame meshes:
// lilac, ember, three, drift and noon.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "assets/assets.h"
#include "demo/alloc.h"
#include "demo/animate.h"
#include "demo/demo.h"
#include "demo/frame.h"
#include "demo/scenes/lilac.h"
#include "demo/scenes/scenes.h"
#include "demo/state.h"
#include "gl3d/gl3d.h"
#include "tests/demo/started_demo.h"

namespace {

using Started = StartedDemo;

TEST_F(Started, EngineObjectsTexturesAndMeshes) {
  ASSERT_NE(m_state->m_gl, nullptr);
  ASSERT_NE(m_state->m_vg, nullptr);
  EXPECT_STREQ(tracked_label(m_state->m_vg), "SVG Alloc");
  std::set<uint32_t> names;
  for (uint32_t name : m_state->m_texture) {
    EXPECT_NE(name, 0u);
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 7u) << "seven distinct texture names";

  // Labels in creation order 0, 1, 3, 4, 5, 6, 7, 2, each record filled from its asset.
  const char* labels[8] = {"demo:488", "demo:500", "demo:593", "demo:513",
                           "demo:529", "demo:547", "demo:562", "demo:577"};
  for (int i = 0; i < 8; ++i) {
    const MeshAnim* m = m_state->m_mesh[i];
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(tracked_label(const_cast<MeshAnim*>(m)), labels[i]);
    EXPECT_EQ(m->m_seqCount, 1);
    EXPECT_EQ(m->m_frames, asset_mesh[i].m_frames);
    EXPECT_EQ(m->m_vertices, asset_mesh[i].m_vertices);
    EXPECT_EQ(m->m_triangles, asset_mesh[i].m_triangles);
    EXPECT_EQ(m->m_sequences[0].m_start, 0);
    EXPECT_EQ(m->m_sequences[0].m_end, m->m_frames);
    EXPECT_EQ(m->m_lit, asset_mesh[i].m_lit);
  }
  const int order[8] = {0, 1, 3, 4, 5, 6, 7, 2};
  for (int i = 1; i < 8; ++i)
    EXPECT_EQ(tracked_prev(m_state->m_mesh[order[i]]), m_state->m_mesh[order[i - 1]]);
}

TEST_F(Started, ShutdownDeletesTheSevenTextures) {
  const uint32_t first = m_state->m_texture[0];
  EXPECT_EQ(demo_delete_textures(m_state), 7);
  // Their names are free again: the context hands them out anew.
  GLuint again[7] = {};
  glGenTextures(m_state->m_gl, 7, again);
  std::set<uint32_t> old(m_state->m_texture, m_state->m_texture + 7);
  for (GLuint n : again) EXPECT_EQ(old.count(n), 1u) << n;
  EXPECT_NE(first, 0u);
}

// Arena bytes a scene's meshes take: each inflated stream and its work buffer.
int32_t mesh_bytes(int i) {
  const AssetMesh& a = asset_mesh[i];
  auto r4 = [](int32_t n) { return (n + 3) & ~3; };
  int32_t n = r4(a.m_frames * a.m_vertices * 6) + r4(a.m_vertices * 12);
  if (a.m_nrmData) n += r4(a.m_frames * a.m_vertices * 3) + r4(a.m_vertices * 6);
  if (a.m_colData) n += r4(a.m_frames * a.m_vertices * 3) + r4(a.m_vertices * 3);
  return n;
}

TEST_F(Started, ArenaUseOfEachMeshScene) {
  const int32_t depth = 208 * 176 * 2;
  struct Step {
    void (*setup)(DemoState*);
    int32_t used;
  };
  const Step steps[] = {
      {scene2_setup, mesh_bytes(3) + depth},
      {scene3_setup, mesh_bytes(3) + depth + mesh_bytes(4)},  // keeps the lilac scene's memory
      {scene4_setup, mesh_bytes(5) + mesh_bytes(6) + mesh_bytes(7) + depth},
      {scene5_setup, mesh_bytes(5) + mesh_bytes(6) + mesh_bytes(7) + depth},
      {scene10_setup, mesh_bytes(2) + depth},
  };
  for (const Step& s : steps) {
    s.setup(m_state);
    EXPECT_EQ(m_state->m_arenaUsed, s.used);
  }
  EXPECT_EQ(mesh_bytes(3) + depth, 135712);
  EXPECT_EQ(m_state->m_arenaSize, 0x47800) << "no scene outgrows the start-up arena";
}

TEST_F(Started, EmberDrawsIntoItsDepthBufferAfterTheArenaMoved) {
  // Start the lilac scene from a tiny arena, so that the ember scene's mesh streams grow
  // (and move) the arena after the depth buffer was attached.
  arena_free(m_state);
  arena_init(m_state, 16);
  scene2_setup(m_state);
  const uint8_t* before = m_state->m_arenaBase;
  scene3_setup(m_state);
  ASSERT_NE(m_state->m_arenaBase, before) << "the fixture must move the arena";

  uint16_t* depth = reinterpret_cast<uint16_t*>(arena_ptr(m_state, m_state->m_depthOffset));
  for (int i = 0; i < 208 * 176; ++i) depth[i] = 0x1234;
  scene3_frame(m_state);
  int stale = 0, drawn = 0;
  for (int i = 0; i < 208 * 176; ++i) {
    stale += depth[i] == 0x1234;
    drawn += depth[i] != 0xFFFF;
  }
  EXPECT_EQ(stale, 0) << "the frame cleared the buffer the arena holds now";
  EXPECT_GT(drawn, 100) << "and the mesh wrote its depth there";
}

TEST(Lilac, BackdropPanAndSmearBounds) {
  EXPECT_EQ(lilac_backdrop_x(0.0), 0);
  EXPECT_EQ(lilac_backdrop_x(11.0), -48) << "the right edges meet after 11 s";
  EXPECT_EQ(lilac_backdrop_x(5.5), -24);
  for (double t = 0; t <= 11.5; t += 0.05)
    for (int jitter = 0; jitter < 8; ++jitter) {
      const int32_t k = lilac_smear(t, jitter);
      ASSERT_GE(k, 2) << t;
      ASSERT_LE(k, 63) << t;
    }
  // Strong at the start (5 + jitter - 1, at least 2), off by the end.
  EXPECT_EQ(lilac_smear(0.0, 0), 4);
  EXPECT_EQ(lilac_smear(0.0, 7 + 8), 11) << "only the low three bits of the draw count";
  EXPECT_EQ(lilac_smear(20.0, 0), 63);
}

}  // namespace
