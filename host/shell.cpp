/*
 * Turns key events, window sizes, arguments and a clock setting into plain values, with no GL
 * calls of its own. Key handlers fill two tables in the HostState, one for keys now down and one
 * for presses since the last frame; host_frame_controls merges them into control bytes and empties
 * the second. Zoom and window size feed the quad and projection arithmetic. host_init must run
 * before the other calls that take a HostState.
 */
#include "host/shell.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char kWindowTitle[] = "a vexa-tundrel-basalt production 'SOLENVAR'";
const char kStepClockVariable[] = "SOLENVAR_STEP_CLOCK";

const char kHostUsage[] =
    "usage: solenvar [GAME-MODE] [-fps]\n"
    "\n"
    "Plays the SOLENVAR demo full screen with its music, over and over, until it is quit.\n"
    "\n"
    "  GAME-MODE   a GLUT game-mode string as the first argument: WIDTHxHEIGHT[:BITS][@HZ],\n"
    "              e.g. 1280x1024, 1024x768:32@60, or :BITS or @HZ alone. The screen is\n"
    "              switched to that mode; where it cannot be, or when the first argument\n"
    "              is not such a string (as \"-fps\"), the demo plays in a full-screen window.\n"
    "  -fps        show the frame-rate read-out from the start: frames per second, and\n"
    "              below it the scratch memory the frame used / the scratch size, in bytes\n"
    "  -h, --help  show this text and exit\n"
    "GLUT's own options, such as -display NAME, are taken first.\n"
    "\n"
    "keys:\n"
    "  ESC, Alt+F4, q   quit\n"
    "  w                show or hide the frame-rate read-out\n"
    "  + / -            zoom in / out: each pixel 1, 2, 4 (at the start), 8 or 16 times\n"
    "  Up (or e)        fast-forward while held: 0.3 s of the demo more per frame\n"
    "\n"
    "The music is the file Solenvar.mp3 in the current directory (scripts/play runs the\n"
    "demo in build/, where the build makes it). Without it, or without a sound device,\n"
    "the demo plays silently.\n"
    "\n"
    "for testing:\n"
    "  SOLENVAR_STEP_CLOCK=RATE        step the demo's clock instead of reading the time:\n"
    "                                  frame k is shown at k / RATE seconds, so the window\n"
    "                                  shows exactly the frames solenvar-capture --rate RATE\n"
    "                                  writes, however fast the machine is\n"
    "  SOLENVAR_STEP_CLOCK=RATE:TIME   the same, and stop at the first frame at or after\n"
    "                                  TIME seconds (the capture tool's frame for TIME): that\n"
    "                                  frame stays; zoom, ESC, Alt+F4 and q still work\n"
    "  The music, when there is some, still plays in real time.\n";

namespace {

constexpr unsigned int kEscape = 27;

// The key-table slot of each FrameControls byte (-1: always 0), and whether the frame
// step acts on the press itself (so a press released before the frame still counts).
struct ControlByte {
  int slot;
  bool press;
};
// Slots index the key tables directly, without the & 0xFF the key handlers apply, so each must
// already be a masked value.
const ControlByte kControlBytes[8] = {
    {'q', true},          {' ', false},       {'w', true},          {-1, false},
    {kGlutKeyLeft, false}, {kGlutKeyRight, false}, {kGlutKeyUp, false}, {kGlutKeyDown, false},
};

// Reads an unsigned decimal of 1 to 5 digits at *p, above 0; advances *p past it.
bool read_count(const char** p) {
  const char* s = *p;
  int digits = 0;
  unsigned value = 0;
  while (*s >= '0' && *s <= '9') {
    // The cap keeps value at 99999 or less, so the sum cannot overflow; leading zeros count as
    // digits too.
    if (++digits > 5) return false;
    value = value * 10 + static_cast<unsigned>(*s - '0');
    ++s;
  }
  if (digits == 0 || value == 0) return false;
  *p = s;
  return true;
}

// A whole string as a finite number, or false.
bool read_number(const char* text, double* out) {
  // On an empty string strtod stops at the terminator, so the end check below would accept it as
  // 0.
  if (*text == 0) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  // strtod reads "inf" and "nan" without setting errno, hence the separate finite test.
  if (*end != 0 || errno != 0 || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

}  // namespace

void host_init(HostState* host) {
  std::memset(host->m_keys, 0, sizeof(host->m_keys));
  std::memset(host->m_pressed, 0, sizeof(host->m_pressed));
  host->m_zoom = kInitialZoom;
  host->m_windowWidth = kReferenceSize;
  host->m_windowHeight = kReferenceSize;
}

HostKeyAction host_key_down(HostState* host, unsigned int key) {
  host->m_keys[key & 0xFF] = 1;
  // Key release leaves this mark alone, so a tap shorter than a frame survives until
  // host_frame_controls reads it.
  host->m_pressed[key & 0xFF] = 1;
  switch (key) {
    case kEscape:
      return HostKeyAction::kQuit;
    case '+':
      if (host->m_zoom < kMaxZoom) host->m_zoom *= 2.0f;
      break;
    case '-':
      if (host->m_zoom > kMinZoom) host->m_zoom *= 0.5f;
      break;
    default:
      break;
  }
  return HostKeyAction::kNone;
}

void host_key_up(HostState* host, unsigned int key) { host->m_keys[key & 0xFF] = 0; }

HostKeyAction host_special_down(HostState* host, int key, int modifiers) {
  if (key == kGlutKeyF4 && modifiers == kGlutActiveAlt) return HostKeyAction::kQuit;
  // Special keys share slots with characters: GLUT's Up is 101, the code of 'e'. Modifiers stay
  // out because freeglut's right Shift is 113, which would read as 'q'.
  if (host_is_modifier_key(key)) return HostKeyAction::kNone;
  host->m_keys[key & 0xFF] = 1;
  host->m_pressed[key & 0xFF] = 1;
  return HostKeyAction::kNone;
}

void host_special_up(HostState* host, int key) {
  if (host_is_modifier_key(key)) return;
  host->m_keys[key & 0xFF] = 0;
}

void host_reshape(HostState* host, int width, int height) {
  host->m_windowWidth = static_cast<float>(width);
  host->m_windowHeight = static_cast<float>(height);
}

// Call once per frame, since reading uses up the presses. If 'w' goes down and up between frames,
// m_keys holds 0 but m_pressed holds 1, so byte 2 is still 1 for one frame.
FrameControls host_frame_controls(HostState* host) {
  FrameControls controls;
  for (int b = 0; b < 8; ++b) {
    const ControlByte& c = kControlBytes[b];
    uint8_t down = 0;
    if (c.slot >= 0) down = host->m_keys[c.slot] | (c.press ? host->m_pressed[c.slot] : 0);
    controls.m_keys[b] = down;
  }
  std::memset(host->m_pressed, 0, sizeof(host->m_pressed));
  return controls;
}

HostArgs host_parse_args(int argc, char** argv) {
  HostArgs args{false, nullptr};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-fps") == 0) {
      args.m_showOverlay = true;
      break;
    }
  }
  // Stored unchecked, even when it is "-fps"; the caller tests it with host_is_game_mode_string.
  // It points into argv.
  if (argc >= 2) args.m_gameMode = argv[1];
  return args;
}

bool host_wants_help(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) return true;
  }
  return false;
}

bool host_is_game_mode_string(const char* text) {
  if (text == nullptr || *text == 0) return false;
  const char* p = text;
  if (*p >= '0' && *p <= '9') {
    // A size needs both halves, so "1024x" fails. The later parts are optional but ordered:
    // "1024x768:32@60" passes, while "@60:32" stops at the colon and fails.
    if (!read_count(&p) || *p++ != 'x' || !read_count(&p)) return false;
  }
  if (*p == ':') {
    ++p;
    if (!read_count(&p)) return false;
  }
  if (*p == '@') {
    ++p;
    if (!read_count(&p)) return false;
  }
  return *p == 0;
}

// The x1 and y1 values are half the textured quad's size; x2 and y2 shift it so the frame, not the
// texture, is centred. With texture width 256, frame width 160, zoom 4 and reference 1024, x1 is 1
// and x2 is 0.375: the quad spans -0.625 to 1.375 and the frame's part ends at 0.625.
QuadGeometry host_quad(int32_t textureWidth, int32_t textureHeight, int32_t width,
                       int32_t height, float zoom, float reference) {
  QuadGeometry quad;
  quad.m_x1 = static_cast<float>(textureWidth) * zoom / reference;
  quad.m_y1 = static_cast<float>(textureHeight) * zoom / reference;
  quad.m_x2 = static_cast<float>(textureWidth - width) * zoom / reference;
  quad.m_y2 = static_cast<float>(textureHeight - height) * zoom / reference;
  return quad;
}

// Corners run around the edge, as a triangle fan needs, with texture row 0 at the top.
void host_quad_vertices(const QuadGeometry& q, QuadVertex out[4]) {
  out[0] = {0.0f, 0.0f, q.m_x2 - q.m_x1, q.m_y1 - q.m_y2};
  out[1] = {1.0f, 0.0f, q.m_x2 + q.m_x1, q.m_y1 - q.m_y2};
  out[2] = {1.0f, 1.0f, q.m_x2 + q.m_x1, -q.m_y1 - q.m_y2};
  out[3] = {0.0f, 1.0f, q.m_x2 - q.m_x1, -q.m_y1 - q.m_y2};
}

// Cancels the window size so zoom keeps its pixel scale: a window twice the reference width gives
// sx 0.5.
void host_projection_scale(const HostState* host, float* sx, float* sy) {
  *sx = kReferenceSize / host->m_windowWidth;
  *sy = kReferenceSize / host->m_windowHeight;
}

// Unset or empty text succeeds with stepping off; on failure the clock keeps that state and error
// holds the reason.
bool host_parse_step_clock(const char* text, StepClock* out, char* error, size_t errorSize) {
  *out = StepClock{false, 0.0, false, 0, 0};
  if (text == nullptr || *text == 0) return true;
  // RATE, then either the end or ":" and TIME.
  char* end = nullptr;
  errno = 0;
  const double rate = std::strtod(text, &end);
  const bool rateRead = end != text && errno == 0 && std::isfinite(rate);
  if (!rateRead || (*end != 0 && *end != ':') || rate <= 0 || rate > 10000) {
    std::snprintf(error, errorSize,
                  "'%.80s' is not RATE or RATE:TIME (RATE: frames per second, above 0 and at "
                  "most 10000)", text);
    return false;
  }
  const bool stops = *end == ':';
  double time = 0;
  if (stops && (!read_number(end + 1, &time) || time < 0 || time > 1e6)) {
    std::snprintf(error, errorSize,
                  "'%.80s' is not RATE or RATE:TIME (TIME: seconds from the start, 0 to 1000000)",
                  text);
    return false;
  }
  out->m_stepped = true;
  out->m_rate = rate;
  // "25:1.5" gives 37.5, so frame 38. The small subtraction absorbs rounding: 0.07 * 100 comes out
  // just above 7 and must still give frame 7. The largest product, 1e10, needs the 64-bit type.
  out->m_stops = stops;
  // The capture tool's rule for the frame of a TIME: the first one at or after it.
  if (stops) out->m_stopFrame = static_cast<int64_t>(std::ceil(time * rate - 1e-9));
  return true;
}

// m_frame is the next frame to hand out, so the stop frame itself is still drawn, even frame 0.
bool host_clock_stopped(const StepClock* clock) {
  return clock->m_stepped && clock->m_stops && clock->m_frame > clock->m_stopFrame;
}

// Dividing a count, rather than adding steps, keeps rounding errors from building up. Call only
// when m_stepped is set; otherwise the rate is 0.
double host_clock_next(StepClock* clock) {
  // The same expression as the capture tool's, so both feed the frame step the same times.
  return static_cast<double>(clock->m_frame++) / clock->m_rate;
}
