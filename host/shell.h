// The host shell's own logic, kept apart from GLUT and OpenGL so it can be tested alone:
// the fixed sizes, the key-state table, the zoom, the command line, the stepped clock and the
// quad geometry.
#pragma once
#include <cstddef>
#include <cstdint>

#include "demo/demo.h"

// Smallest power of two at or above v (v itself when it is one). 1 for 0; 0 when the
// result would not fit in 32 bits.
constexpr uint32_t next_pow2(uint32_t v) {
  if (v == 0) return 1;
  // Index of the highest set bit, by bisection.
  uint32_t index = 0;
  uint32_t rest = v;
  for (uint32_t step = 16; step != 0; step >>= 1) {
    if (rest >> step) {
      rest >>= step;
      index += step;
    }
  }
  if (v == (1u << index)) return v;
  return index == 31 ? 0 : 1u << (index + 1);
}

constexpr int32_t kFrameWidth = 208;
constexpr int32_t kFrameHeight = 176;
constexpr int32_t kWindowWidth = 4 * kFrameWidth;    // 832
constexpr int32_t kWindowHeight = 4 * kFrameHeight;  // 704
constexpr int32_t kTextureWidth = static_cast<int32_t>(next_pow2(kFrameWidth));    // 256
constexpr int32_t kTextureHeight = static_cast<int32_t>(next_pow2(kFrameHeight));  // 256
// The reference size: one unit at depth 1 covers kReferenceSize / 2 window pixels.
constexpr float kReferenceSize = static_cast<float>(
    next_pow2(kWindowWidth > kWindowHeight ? kWindowWidth : kWindowHeight));  // 1024
constexpr float kInitialZoom = kReferenceSize / kTextureWidth;                // 4
constexpr float kMaxZoom = 16.0f;
constexpr float kMinZoom = 1.0f;

extern const char kWindowTitle[];

// GLUT codes the shell needs (equal to GLUT's own constants).
constexpr int kGlutKeyF4 = 4;
constexpr int kGlutKeyLeft = 100;
constexpr int kGlutKeyUp = 101;
constexpr int kGlutKeyRight = 102;
constexpr int kGlutKeyDown = 103;
constexpr int kGlutActiveAlt = 4;

// freeglut reports the modifier keys themselves (Shift, Ctrl, Alt, Super; codes 112 to 119)
// as special keys. They share the key table with the characters "p" to "w", so right Shift
// would press "q" and quit, and right Super would press "w"; the shell ignores them.
constexpr bool host_is_modifier_key(int key) { return key >= 112 && key <= 119; }

struct HostState {
  uint8_t m_keys[256];     // 1 while down; characters and special keys share the slots
  uint8_t m_pressed[256];  // 1 once pressed, until the next frame has read the table
  float m_zoom;            // 1, 2, 4, 8 or 16
  float m_windowWidth;     // in pixels, written by reshape
  float m_windowHeight;
};

enum class HostKeyAction { kNone, kQuit };

// Zeroes the key table, zoom 4, window size kReferenceSize until the first reshape.
void host_init(HostState* host);

// Character key down: marks the table; ESC quits, "+" and "-" zoom in and out.
HostKeyAction host_key_down(HostState* host, unsigned int key);
void host_key_up(HostState* host, unsigned int key);
// Special key down: Alt+F4 (Alt alone held) quits, modifier keys are ignored, any other key
// marks its slot.
HostKeyAction host_special_down(HostState* host, int key, int modifiers);
void host_special_up(HostState* host, int key);

void host_reshape(HostState* host, int width, int height);

// The eight key bytes for the frame step: "q", space, "w", 0, Left, Right, Up, Down.
// The frame step acts on "q" and "w" on the frame they go down, and the table is read once
// per frame, so a press whose release comes before the next frame still counts as down for
// that one frame; the other bytes show whether the key is held now. Each call is one frame:
// it forgets the presses it has reported.
FrameControls host_frame_controls(HostState* host);

struct HostArgs {
  bool m_showOverlay;      // "-fps" among the arguments
  const char* m_gameMode;  // the first argument, null when there is none
};

// Reads the arguments left after GLUT has taken its own.
HostArgs host_parse_args(int argc, char** argv);

// True when "-h" or "--help" is among the arguments: the program then prints kHostUsage
// and ends, before it opens a display.
bool host_wants_help(int argc, char** argv);
extern const char kHostUsage[];

// True for a string GLUT can read as a game mode: WIDTHxHEIGHT, :BITS and @HZ, in that order,
// each part optional but at least one present, nothing else around them (e.g. "1280x1024",
// "1024x768:32@60", ":16", "@75"). Anything else cannot choose a screen mode, so the
// program goes straight to its full-screen window instead of asking GLUT to try.
bool host_is_game_mode_string(const char* text);

// The clock the frame step is fed. Normally the millisecond clock; the developer setting
// SOLENVAR_STEP_CLOCK=RATE steps it instead, frame k at k / RATE seconds, as the capture
// tool does, so the program shows exactly the frames the tool writes at that rate whatever
// the machine's speed. SOLENVAR_STEP_CLOCK=RATE:TIME also stops the demo at the first frame
// at or after TIME (the tool's frame for that TIME) and keeps showing that frame.
struct StepClock {
  bool m_stepped;       // false: the millisecond clock
  double m_rate;        // frames per second
  bool m_stops;         // a TIME was given
  int64_t m_stopFrame;  // the last frame the frame step draws when m_stops
  int64_t m_frame;      // the number of the next frame
};

extern const char kStepClockVariable[];  // "SOLENVAR_STEP_CLOCK"

// Reads the setting's value; null or empty leaves the millisecond clock. False, with the
// reason in `error` (of `errorSize` bytes), for a value that is not RATE or RATE:TIME with
// RATE above 0 and at most 10000 frames per second and TIME from 0 to 1000000 seconds.
bool host_parse_step_clock(const char* text, StepClock* out, char* error, size_t errorSize);

// True once the stop frame has been drawn: the frame step is not called again and the
// window keeps showing that frame.
bool host_clock_stopped(const StepClock* clock);

// The stepped clock's time for the next frame, k / rate for frame k; moves on by one frame.
double host_clock_next(StepClock* clock);

// Half-extents and offset of the presentation quad, in units at depth 1.
struct QuadGeometry {
  float m_x1, m_y1, m_x2, m_y2;
};

struct QuadVertex {
  float m_s, m_t;  // texture coordinate
  float m_x, m_y;  // position at depth -1
};

// The quad that maps the whole texture so that its used width by height corner is centred
// and each framebuffer pixel covers zoom by zoom window pixels.
QuadGeometry host_quad(int32_t textureWidth, int32_t textureHeight, int32_t width,
                       int32_t height, float zoom, float reference);
// The four corners in triangle-fan order: texture (0,0), (1,0), (1,1), (0,1).
void host_quad_vertices(const QuadGeometry& quad, QuadVertex out[4]);

// Scale applied before the perspective so that one unit at depth 1 is reference / 2 window
// pixels in both directions, whatever the window's shape.
void host_projection_scale(const HostState* host, float* sx, float* sy);
