// Start-up, shutdown and the frame step of the demo engine.
#include "demo/demo.h"

#include <cstring>

#include "assets/assets.h"
#include "demo/alloc.h"
#include "demo/animate.h"
#include "demo/frame.h"
#include "demo/overlays.h"
#include "demo/picture.h"
#include "demo/random.h"
#include "demo/scenes/scenes.h"
#include "demo/state.h"
#include "demo/surface.h"
#include "demo/text.h"
#include "demo/timeline.h"
#include "gl3d/gl3d.h"
#include "vg/vg.h"

namespace {

// Initial size handed to arena_init; the debug overlay prints m_arenaUsed against m_arenaSize.
constexpr int32_t kArenaStartSize = 0x47800;
constexpr int32_t kCodeSize = 0x4000;        // executable memory of the 3D context
constexpr uint32_t kPathBufferSize = 0x4000;  // initial path buffer of the vector context

// Meshes are created, and released, in this order; each record carries its own label.
constexpr int kMeshOrder[kAssetMeshCount] = {0, 1, 3, 4, 5, 6, 7, 2};
// Indexed by mesh number, not by position in kMeshOrder: mesh 2 is created last but still carries
// "demo:593".
const char* const kMeshLabel[kAssetMeshCount] = {
    "demo:488", "demo:500", "demo:593", "demo:513", "demo:529", "demo:547", "demo:562", "demo:577",
};

// Start-up has no way to carry on without its records.
void* alloc_zeroed(size_t size, const char* label) {
  void* p = tracked_alloc(size, label);
  // fatal_out_of_memory must not return here, as the memset below would write through null.
  if (!p) fatal_out_of_memory();
  std::memset(p, 0, size);
  return p;
}

// Both dimensions are padded before they are divided: m_cols and m_stride are eighths of width +
// 32, m_bands sixteenths of height + 80, and m_lines is m_bands times 16. For 640 x 480 that gives
// 84 columns, 35 bands and 560 lines.
void bitplanes_init(BitPlanes* b, int32_t width, int32_t height) {
  b->m_width = width;
  b->m_height = height;
  b->m_cols = (width + 32) >> 3;
  b->m_bands = (height + 80) >> 4;
  b->m_stride = (width + 32) >> 3;
  b->m_lines = ((height + 80) >> 4) << 4;
}

// Stores pointers into the asset's arrays rather than copies, so the asset must outlive the mesh
// and freeing the mesh means freeing just this block. Fields not set here keep the zero fill;
// m_seq = 0 thereby selects the single sequence that m_seqCount announces.
MeshAnim* mesh_create(const AssetMesh& a, const char* label) {
  MeshAnim* m = static_cast<MeshAnim*>(alloc_zeroed(kMeshAnimBlock, label));
  m->m_seqCount = 1;
  m->m_frames = a.m_frames;
  m->m_vertices = a.m_vertices;
  m->m_triangles = a.m_triangles;
  // The asset's frame ranges are read in place, so their layout must match MeshSequence: two int32
  // values, start and exclusive end.
  m->m_sequences = reinterpret_cast<const MeshSequence*>(a.m_sequences);
  m->m_indices = a.m_indices;
  m->m_uv = a.m_uv;
  m->m_posLen = a.m_posLen;
  m->m_posData = a.m_posData;
  m->m_nrmLen = a.m_nrmLen;
  m->m_nrmData = a.m_nrmData;
  m->m_colLen = a.m_colLen;
  m->m_colData = a.m_colData;
  m->m_lit = a.m_lit;
  m->m_blendPos = a.m_blendPos;
  m->m_glints = a.m_glints;
  return m;
}

// The picture blitter trusts each picture's counts: every embedded picture is checked
// against its stored size once, before anything draws it.
void check_pictures() {
  const AssetPicture* single[] = {&asset_glitch, &asset_frame_overlay, &asset_inset, &asset_drop_flash};
  auto check = [](const AssetPicture& p) {
    if (!picture_valid(p.m_data, static_cast<size_t>(p.m_size))) fatal_corrupt_data();
  };
  for (const AssetPicture& p : asset_backdrop) check(p);
  for (const AssetPicture& p : asset_caption) check(p);
  for (const AssetPicture& p : asset_title) check(p);
  for (const AssetPicture* p : single) check(*p);
}

// Decodes each embedded image into a temporary surface and uploads it as a 16-bit texture.
void textures_create(DemoState* s) {
  RenderContext* gl = s->m_gl;
  for (int i = 0; i < kAssetTextureCount; ++i) {
    const AssetImage& a = asset_texture[i];
    Surface image;
    surface_init_image(&image, a.m_data, static_cast<size_t>(a.m_length), a.m_format, a.m_width,
                       a.m_height);
    glGenTextures(gl, 1, &s->m_texture[i]);
    if (glGetError(gl) == GL_OUT_OF_MEMORY) fatal_out_of_memory();
    glBindTexture(gl, GL_TEXTURE_2D, s->m_texture[i]);
    glTexImage2D(gl, GL_TEXTURE_2D, 0, GL_RGBA4, a.m_width, a.m_height, 0, GL_BGRA,
                 GL_UNSIGNED_BYTE, image.m_pixels);
    // The texture holds its own copy after glTexImage2D, so the pixels can go; at most one decoded
    // image is alive at a time.
    surface_release(&image);
  }
}

// The vector engine's memory is tracked like the demo's own.
void* vg_alloc(size_t bytes) { return tracked_alloc(bytes, "SVG Alloc"); }
void vg_release(void* p) { tracked_free(p); }
// A full path buffer is doubled and the operation retries; other errors are ignored.
int vg_error(VgContext* ctx, int code) {
  // The first time the buffer fills, its capacity goes from kPathBufferSize, 16384, to 32768. The
  // result of the growth is passed back as the handler's answer.
  if (code == VG_ERR_OUT_OF_MEMORY) return vg_grow_path_buffer(ctx, 2 * vg_path_buffer_capacity(ctx));
  return 0;
}

// Every scene draws its first frame once before anything is shown.
void warm_up(DemoState* s) {
  // Pairs run in order, each set-up before the frame that depends on it. The eleventh set-up is
  // paired with greetings_frame.
  static const EventHandler kPass[] = {
      scene1_setup, scene1_frame, scene2_setup,  scene2_frame,  scene3_setup,  scene3_frame,
      scene4_setup, scene4_frame, scene5_setup,  scene5_frame,  scene6_setup,  scene6_frame,
      scene7_setup, scene7_frame, scene8_setup,  scene8_frame,  scene9_setup,  scene9_frame,
      scene10_setup, scene10_frame, scene11_setup, greetings_frame,
  };
  for (EventHandler h : kPass) h(s);
}

}  // namespace

// Three time bases share one clock. With m_now = 12, m_loopStart = 2, m_skip = 3 and m_sceneStart
// = 4, the loop time is 10, demo_time 13 and the scene time 6; skipped time counts in demo_time
// but not in the other two.
double demo_loop_time(const DemoState* state) {
  return state->m_clock->m_now - state->m_clock->m_loopStart;
}

double demo_time(const DemoState* state) { return demo_loop_time(state) + state->m_skip; }

double demo_scene_time(const DemoState* state) {
  return demo_loop_time(state) - state->m_sceneStart;
}

// Needs a live 3D context, so it has to run before rcDestroyContext. A slot still holding 0 from
// the state's zero fill was never given a texture and is passed over.
int demo_delete_textures(DemoState* s) {
  int deleted = 0;
  for (const uint32_t& name : s->m_texture)
    if (name != 0) {
      glDeleteTextures(s->m_gl, 1, &name);
      ++deleted;
    }
  return deleted;
}

// The order matters: pictures are checked before anything can draw them, the 3D context exists
// before textures are uploaded, and warm_up comes last because the scenes it runs use the meshes,
// textures, vector context, arena and framebuffer made above it. The caller owns the result and
// releases it with demo_destroy.
DemoState* demo_create(int32_t width, int32_t height, bool showOverlay) {
  check_pictures();
  DemoState* s = static_cast<DemoState*>(alloc_zeroed(sizeof(DemoState), "demo:452"));
  s->m_clock = static_cast<FrameClock*>(alloc_zeroed(sizeof(FrameClock), "demo:459"));
  s->m_skip = 0.0;
  s->m_quitLatch = false;
  s->m_overlayLatch = false;
  s->m_showOverlay = showOverlay;

  RenderContextParams params = {};
  params.codeSize = kCodeSize;
  s->m_gl = rcCreateContext(&params);
  if (!s->m_gl) fatal_out_of_memory();
  glHint(s->m_gl, GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  glTexParameteri(s->m_gl, GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(s->m_gl, GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);

  for (int m : kMeshOrder) s->m_mesh[m] = mesh_create(asset_mesh[m], kMeshLabel[m]);
  textures_create(s);

  s->m_vg = vg_create(vg_error, vg_alloc, vg_release, kPathBufferSize);
  if (!s->m_vg) fatal_out_of_memory();

  s->m_bitplane = static_cast<BitPlanes*>(alloc_zeroed(sizeof(BitPlanes), "demo:697"));
  bitplanes_init(s->m_bitplane, width, height);
  s->m_timeline = static_cast<Timeline*>(alloc_zeroed(sizeof(Timeline), "demo:700"));
  timeline_init(s->m_timeline);
  s->m_ripple = static_cast<Ripple*>(alloc_zeroed(sizeof(Ripple), "demo:702"));
  s->m_ripple->m_width = width;
  s->m_ripple->m_height = height;

  arena_init(s, kArenaStartSize);

  s->m_frame = static_cast<Surface*>(alloc_zeroed(sizeof(Surface), "demo:708"));
  surface_init(s->m_frame, width, height);

  warm_up(s);
  return s;
}

// Accepts null, in which case just the allocation report runs. Textures go before the 3D context
// that holds them, the arena before the state that records it, and the report comes last so that
// it follows every release, including the vector engine's tracked memory.
void demo_destroy(DemoState* s) {
  if (s) {
    tracked_free(s->m_clock);
    for (int m : kMeshOrder) tracked_free(s->m_mesh[m]);
    demo_delete_textures(s);
    if (s->m_frame) {
      surface_release(s->m_frame);
      tracked_free(s->m_frame);
    }
    vg_destroy(s->m_vg);
    tracked_free(s->m_ripple);
    tracked_free(s->m_bitplane);
    tracked_free(s->m_timeline);
    rcDestroyContext(s->m_gl);
    arena_free(s);
    tracked_free(s);
  }
  tracked_report();
}

void glitch_draw(DemoState* s, const RlePicture* picture, double now) {
  Surface* f = s->m_frame;
  const double e = demo_loop_time(s);
  LagRng rng;
  // Seeding with the whole seconds of `now` yields the same first number, and so the same shift,
  // on each frame within that second.
  lagrng_seed(&rng, static_cast<uint32_t>(static_cast<int32_t>(now)));
  const uint32_t r = lagrng_next(&rng);
  // The framebuffer must be at least 3 pixels wide, or the remainder divides by zero. A width of
  // 1024 gives shifts from -256 to 84.
  const int32_t v = static_cast<int32_t>(r % static_cast<uint32_t>(f->m_width / 3)) - 256;
  const int32_t sign = (v & 1) ? -1 : 1;
  // Restarts the drift when the shift changes. If two successive seconds happen to draw the same
  // shift, the drift carries on from where it was.
  if (v != s->m_glitchShift) s->m_glitchSince = e;
  s->m_glitchShift = v;
  const int32_t y = -(demo_rand() % 850);
  const double drift = 10.0 * (e - s->m_glitchSince);
  // Drift in pixels is 100 times the square of the elapsed seconds: 25 pixels after half a second.
  // Odd shifts move left, even ones right.
  const int32_t d = static_cast<int32_t>(drift * drift);
  picture_draw(f->m_pixels, d * sign + v, y, f->m_width, f->m_height, picture);
}

Surface* demo_frame(DemoState* s, const FrameControls* controls, double now, bool* restart) {
  FrameClock* clock = s->m_clock;
  // The clock moves on before the timeline step, so scenes already see this frame's time, and
  // m_prev keeps the last one for the frame rate.
  clock->m_prev = clock->m_now;
  clock->m_now = now;

  timeline_step(s->m_timeline, s, restart);

  // Drawn after the timeline step so that the glitch lies on top of the scene's picture.
  if (s->m_glitchOn) glitch_draw(s, glitch_picture(), now);

  const uint8_t* keys = controls->m_keys;
  // The latch turns a held key into one toggle; it must be released before it can toggle again.
  if (keys[2]) {
    if (!s->m_overlayLatch) {
      s->m_overlayLatch = true;
      s->m_showOverlay = !s->m_showOverlay;
    }
  } else {
    s->m_overlayLatch = false;
  }

  // No latch here: holding the key adds 0.3 seconds on every frame. The timeline has already
  // stepped, so the new offset first reaches it on the next frame.
  if (keys[6]) s->m_skip += 0.3;

  // Null is returned once per key press; if the host keeps calling with the key held, later frames
  // are returned normally.
  if (keys[0]) {
    if (!s->m_quitLatch) {
      s->m_quitLatch = true;
      return nullptr;
    }
  } else {
    s->m_quitLatch = false;
  }

  if (s->m_showOverlay) {
    overlay_text(s->m_frame, 2, 0, "FPS:%.2f", 1.0 / (clock->m_now - clock->m_prev));
    overlay_text(s->m_frame, 2, 10, "%d / %d", static_cast<int>(s->m_arenaUsed),
                 static_cast<int>(s->m_arenaSize));
  }
  return s->m_frame;
}
