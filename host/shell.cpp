#include "host/shell.h"

#include <cstring>

const char kWindowTitle[] = "a vexa-tundrel-basalt production 'SOLENVAR'";

namespace {

constexpr unsigned int kEscape = 27;

}  // namespace

void host_init(HostState* host) {
  std::memset(host->m_keys, 0, sizeof(host->m_keys));
  host->m_zoom = kInitialZoom;
  host->m_windowWidth = kReferenceSize;
  host->m_windowHeight = kReferenceSize;
}

HostKeyAction host_key_down(HostState* host, unsigned int key) {
  host->m_keys[key & 0xFF] = 1;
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
  if (host_is_modifier_key(key)) return HostKeyAction::kNone;
  host->m_keys[key & 0xFF] = 1;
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

FrameControls host_frame_controls(const HostState* host) {
  FrameControls controls;
  controls.m_keys[0] = host->m_keys['q'];
  controls.m_keys[1] = host->m_keys[' '];
  controls.m_keys[2] = host->m_keys['w'];
  controls.m_keys[3] = 0;
  controls.m_keys[4] = host->m_keys[kGlutKeyLeft];
  controls.m_keys[5] = host->m_keys[kGlutKeyRight];
  controls.m_keys[6] = host->m_keys[kGlutKeyUp];
  controls.m_keys[7] = host->m_keys[kGlutKeyDown];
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
  if (argc >= 2) args.m_gameMode = argv[1];
  return args;
}

QuadGeometry host_quad(int32_t textureWidth, int32_t textureHeight, int32_t width,
                       int32_t height, float zoom, float reference) {
  QuadGeometry quad;
  quad.m_x1 = static_cast<float>(textureWidth) * zoom / reference;
  quad.m_y1 = static_cast<float>(textureHeight) * zoom / reference;
  quad.m_x2 = static_cast<float>(textureWidth - width) * zoom / reference;
  quad.m_y2 = static_cast<float>(textureHeight - height) * zoom / reference;
  return quad;
}

void host_quad_vertices(const QuadGeometry& q, QuadVertex out[4]) {
  out[0] = {0.0f, 0.0f, q.m_x2 - q.m_x1, q.m_y1 - q.m_y2};
  out[1] = {1.0f, 0.0f, q.m_x2 + q.m_x1, q.m_y1 - q.m_y2};
  out[2] = {1.0f, 1.0f, q.m_x2 + q.m_x1, -q.m_y1 - q.m_y2};
  out[3] = {0.0f, 1.0f, q.m_x2 - q.m_x1, -q.m_y1 - q.m_y2};
}

void host_projection_scale(const HostState* host, float* sx, float* sy) {
  *sx = kReferenceSize / host->m_windowWidth;
  *sy = kReferenceSize / host->m_windowHeight;
}
