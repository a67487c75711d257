// The demo engine's top-level record and the small records it owns.
#pragma once
#include <cstdint>

#include "demo/surface.h"

struct MeshAnim;
struct VgContext;
struct RenderContext;
struct RlePicture;
struct Timeline;

// Host-time clock of the frame step, seconds. Block "demo:459".
struct FrameClock {
  double m_now;        // host time of the current frame
  double m_loopStart;  // host time at which the current pass through the timeline began
  double m_prev;       // host time of the previous frame
};

// Bit-plane feedback effect of the aurora scene. Block "demo:697".
struct BitPlanes {
  int32_t m_planeA, m_planeB;  // arena offsets of the two planes
  int32_t m_width, m_height;
  int32_t m_cols;    // (w + 32) >> 3
  int32_t m_bands;   // (h + 80) >> 4
  int32_t m_stride;  // (w + 32) >> 3 words per plane line
  int32_t m_lines;   // ((h + 80) >> 4) << 4 lines per plane
  int32_t m_phase, m_prevPhase;
  int32_t m_count;
  int32_t m_noise;
  int32_t m_src, m_dst;  // offsets of the plane read and the plane written this frame
};
static_assert(sizeof(BitPlanes) == 56, "bit-plane record size");

// Water ripple of the rain scene. Block "demo:702".
struct Ripple {
  int32_t m_width, m_height;
  int32_t m_newest, m_previous;  // arena offsets of the two 16-bit height fields
};
static_assert(sizeof(Ripple) == 16, "ripple record size");

// Everything the demo engine owns. Block "demo:452", zero-filled at creation.
struct DemoState {
  int32_t m_depthOffset;  // arena offset of the current 3D scene's 16-bit depth buffer
  Surface* m_frame;       // the framebuffer, block "demo:708"
  double m_sceneStart;    // loop time at which the current scene was set up
  MeshAnim* m_mesh[8];
  double m_skip;          // fast-forward seconds added to the demo time
  FrameClock* m_clock;
  bool m_quitLatch, m_overlayLatch, m_showOverlay;
  uint32_t m_texture[7];  // texture names in the 3D context
  float m_objX[3], m_objY[3], m_objZ[3];  // greetings scene objects
  double m_objAngle[3], m_objTime[3];
  Ripple* m_ripple;
  int32_t m_rippleFrames;
  int32_t m_rippleBackdrop;  // arena offset of the rain scene's pre-drawn backdrop
  const RlePicture* m_caption;  // current caption or null
  const RlePicture* m_title;    // current title or null
  uint8_t* m_arenaBase;
  int32_t m_arenaUsed, m_arenaSize, m_arenaPeak;
  BitPlanes* m_bitplane;
  VgContext* m_vg;
  Timeline* m_timeline;
  RenderContext* m_gl;
  int32_t m_dropX, m_dropY;  // current drop of the rain scene
  bool m_glitchOn;
  int32_t m_glitchShift;  // last random base shift of the glitch overlay
  double m_glitchSince;   // loop time at which m_glitchShift last changed
};

// Seconds since the current pass through the timeline began.
double demo_loop_time(const DemoState* state);
// Loop time plus the fast-forward offset: the timeline's clock.
double demo_time(const DemoState* state);
// Loop time since the current scene's set-up.
double demo_scene_time(const DemoState* state);
