#include "host/shell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(NextPow2, PowersStayAndOthersRoundUp) {
  struct Case {
    uint32_t v, want;
  } cases[] = {
      {1, 1},           {2, 2},           {3, 4},          {5, 8},
      {176, 256},       {208, 256},       {255, 256},      {256, 256},
      {257, 512},       {832, 1024},      {1024, 1024},    {0x10001, 0x20000},
      {0x7FFFFFFF, 0x80000000u},          {0x80000000u, 0x80000000u},
      {0x80000001u, 0}, {0, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(next_pow2(c.v), c.want) << "v=" << c.v;
}

TEST(NextPow2, FixedSizes) {
  EXPECT_EQ(kTextureWidth, 256);
  EXPECT_EQ(kTextureHeight, 256);
  EXPECT_EQ(kWindowWidth, 832);
  EXPECT_EQ(kWindowHeight, 704);
  EXPECT_EQ(kReferenceSize, 1024.0f);
  EXPECT_EQ(kInitialZoom, 4.0f);
}

TEST(HostKeys, InitialState) {
  HostState host;
  for (auto& k : host.m_keys) k = 7;
  host_init(&host);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(host.m_keys[i], 0) << i;
  EXPECT_EQ(host.m_zoom, 4.0f);
  EXPECT_EQ(host.m_windowWidth, 1024.0f);
  EXPECT_EQ(host.m_windowHeight, 1024.0f);
}

TEST(HostKeys, EscapeQuitsOtherCharactersOnlyMark) {
  HostState host;
  host_init(&host);
  EXPECT_EQ(host_key_down(&host, 27), HostKeyAction::kQuit);
  EXPECT_EQ(host_key_down(&host, 'q'), HostKeyAction::kNone);  // q quits through the frame step
  EXPECT_EQ(host.m_keys['q'], 1);
  host_key_up(&host, 'q');
  EXPECT_EQ(host.m_keys['q'], 0);
  // Only the low 8 bits choose the slot.
  host_key_down(&host, 0x100 + 'w');
  EXPECT_EQ(host.m_keys['w'], 1);
}

TEST(HostKeys, ZoomStepsAndLimits) {
  HostState host;
  host_init(&host);
  const float up[] = {8, 16, 16, 16};
  for (float want : up) {
    host_key_down(&host, '+');
    host_key_up(&host, '+');
    EXPECT_EQ(host.m_zoom, want);
  }
  const float down[] = {8, 4, 2, 1, 1};
  for (float want : down) {
    host_key_down(&host, '-');
    EXPECT_EQ(host.m_zoom, want);
  }
}

TEST(HostKeys, AltF4QuitsOnlyWithAltAlone) {
  struct Case {
    int key, modifiers;
    HostKeyAction want;
  } cases[] = {
      {4, 4, HostKeyAction::kQuit},      // Alt+F4
      {4, 0, HostKeyAction::kNone},      // F4 alone
      {4, 4 | 2, HostKeyAction::kNone},  // Ctrl+Alt+F4
      {4, 4 | 1, HostKeyAction::kNone},  // Shift+Alt+F4
      {5, 4, HostKeyAction::kNone},      // Alt+F5
  };
  for (const Case& c : cases) {
    HostState host;
    host_init(&host);
    EXPECT_EQ(host_special_down(&host, c.key, c.modifiers), c.want)
        << "key " << c.key << " modifiers " << c.modifiers;
    // A key that does not quit is marked in the table.
    EXPECT_EQ(host.m_keys[c.key], c.want == HostKeyAction::kQuit ? 0 : 1);
  }
}

TEST(HostKeys, ArrowsShareSlotsWithLetters) {
  // Left, Up, Right, Down land where "d", "e", "f", "g" do: both feed the same bytes.
  struct Case {
    int special;
    unsigned char letter;
    int byte;
  } cases[] = {{100, 'd', 4}, {101, 'e', 6}, {102, 'f', 5}, {103, 'g', 7}};
  for (const Case& c : cases) {
    HostState host;
    host_init(&host);
    host_special_down(&host, c.special, 0);
    EXPECT_EQ(host_frame_controls(&host).m_keys[c.byte], 1) << c.special;
    host_special_up(&host, c.special);
    EXPECT_EQ(host_frame_controls(&host).m_keys[c.byte], 0) << c.special;
    host_key_down(&host, c.letter);
    EXPECT_EQ(host_frame_controls(&host).m_keys[c.byte], 1) << c.letter;
    host_key_up(&host, c.letter);
    EXPECT_EQ(host_frame_controls(&host).m_keys[c.byte], 0) << c.letter;
  }
}

TEST(HostKeys, FrameControlsBytes) {
  struct Case {
    unsigned char key;
    int byte;  // -1: no byte
  } cases[] = {{'q', 0}, {' ', 1}, {'w', 2}, {'a', -1}, {'Q', -1}, {'W', -1}};
  for (const Case& c : cases) {
    HostState host;
    host_init(&host);
    host_key_down(&host, c.key);
    const FrameControls controls = host_frame_controls(&host);
    for (int b = 0; b < 8; ++b) {
      EXPECT_EQ(controls.m_keys[b], b == c.byte ? 1 : 0) << "key " << c.key << " byte " << b;
    }
  }
  // Byte 3 stays 0 whatever is held.
  HostState host;
  host_init(&host);
  for (auto& k : host.m_keys) k = 1;
  const FrameControls all = host_frame_controls(&host);
  const uint8_t want[8] = {1, 1, 1, 0, 1, 1, 1, 1};
  for (int b = 0; b < 8; ++b) EXPECT_EQ(all.m_keys[b], want[b]) << b;
}

// The table is read once per frame. A press that is released before the next frame must
// still reach that frame for the keys the frame step acts on when they go down ("q" quits,
// "w" toggles the read-out); held keys read as they are now.
TEST(HostKeys, PressReleasedBetweenFramesStillCountsOnce) {
  enum Event { kDown, kUp, kFrame };
  struct Case {
    const char* what;
    int key;  // a character, or 1000 + a special key
    std::vector<Event> events;
    int byte;
    std::vector<int> frames;  // the byte at each kFrame
  } cases[] = {
      {"q tapped between frames", 'q', {kDown, kUp, kFrame, kFrame}, 0, {1, 0}},
      {"w tapped between frames", 'w', {kDown, kUp, kFrame, kFrame}, 2, {1, 0}},
      {"w tapped twice, frames apart", 'w', {kDown, kUp, kFrame, kDown, kUp, kFrame, kFrame}, 2, {1, 1, 0}},
      {"q held over frames", 'q', {kDown, kFrame, kFrame, kUp, kFrame}, 0, {1, 1, 0}},
      {"q released across a frame", 'q', {kDown, kFrame, kUp, kFrame}, 0, {1, 0}},
      {"Up tapped between frames", 1000 + kGlutKeyUp, {kDown, kUp, kFrame}, 6, {0}},
      {"Up held", 1000 + kGlutKeyUp, {kDown, kFrame, kFrame, kUp, kFrame}, 6, {1, 1, 0}},
      {"e tapped between frames", 'e', {kDown, kUp, kFrame}, 6, {0}},
      {"space tapped between frames", ' ', {kDown, kUp, kFrame}, 1, {0}},
  };
  for (const Case& c : cases) {
    HostState host;
    host_init(&host);
    std::vector<int> got;
    for (Event e : c.events) {
      if (e == kFrame) {
        got.push_back(host_frame_controls(&host).m_keys[c.byte]);
      } else if (c.key >= 1000) {
        if (e == kDown) host_special_down(&host, c.key - 1000, 0);
        if (e == kUp) host_special_up(&host, c.key - 1000);
      } else {
        if (e == kDown) host_key_down(&host, static_cast<unsigned>(c.key));
        if (e == kUp) host_key_up(&host, static_cast<unsigned>(c.key));
      }
    }
    EXPECT_EQ(got, c.frames) << c.what;
  }
}

TEST(HostKeys, ModifierKeysAreIgnored) {
  // freeglut's Shift, Ctrl, Alt and Super reports (112-119) would otherwise press "p" to "w";
  // right Shift (113) would quit through "q", right Super (119) would toggle the read-out.
  for (int key = 112; key <= 119; ++key) {
    HostState host;
    host_init(&host);
    EXPECT_EQ(host_special_down(&host, key, 0), HostKeyAction::kNone);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(host.m_keys[i], 0) << "key " << key;
    // Releasing one does not release the letter held in the same slot.
    host_key_down(&host, static_cast<unsigned char>(key));
    host_special_up(&host, key);
    EXPECT_EQ(host.m_keys[key], 1) << key;
  }
  // The keys around the range still mark their slots.
  for (int key : {111, 120}) {
    HostState host;
    host_init(&host);
    host_special_down(&host, key, 0);
    EXPECT_EQ(host.m_keys[key], 1) << key;
  }
}

TEST(HostArgs, OverlayFlagAndGameMode) {
  struct Case {
    std::vector<const char*> argv;
    bool overlay;
    const char* gameMode;
  } cases[] = {
      {{"solenvar"}, false, nullptr},
      {{"solenvar", "-fps"}, true, "-fps"},  // a lone -fps is also the game-mode string
      {{"solenvar", "1280x1024:32", "-fps"}, true, "1280x1024:32"},
      {{"solenvar", "1024x768", "x", "-fps", "-fps"}, true, "1024x768"},
      {{"solenvar", "-FPS"}, false, "-FPS"},
      {{"solenvar", "-fpsx", "fps"}, false, "-fpsx"},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    for (const char* a : c.argv) argv.push_back(const_cast<char*>(a));
    const HostArgs args = host_parse_args(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(args.m_showOverlay, c.overlay) << c.argv.size();
    if (c.gameMode == nullptr) {
      EXPECT_EQ(args.m_gameMode, nullptr);
    } else {
      ASSERT_NE(args.m_gameMode, nullptr);
      EXPECT_STREQ(args.m_gameMode, c.gameMode);
    }
  }
}

TEST(HostArgs, GameModeStrings) {
  struct Case {
    const char* text;
    bool mode;
  } cases[] = {
      {"1280x1024", true},        {"1024x768:32", true},  {"1024x768@60", true},
      {"1024x768:32@60", true},   {":16", true},          {"@75", true},
      {":32@60", true},           {"640x480:16@60", true},
      {"-fps", false},            {"--help", false},      {"", false},
      {"fps", false},             {"1280", false},        {"1280x", false},
      {"x1024", false},           {"1280x1024:", false},  {"1280x1024@", false},
      {"1280x1024@60:32", false}, {"1280x1024 ", false},  {"1280X1024", false},
      {"0x0", false},             {"1280x1024:0", false}, {"999999x1", false},
      {"1280x1024junk", false},   {"-1280x1024", false},  {"1280x-1024", false},
  };
  for (const Case& c : cases) EXPECT_EQ(host_is_game_mode_string(c.text), c.mode) << '"' << c.text << '"';
  EXPECT_FALSE(host_is_game_mode_string(nullptr));
}

TEST(HostArgs, HelpAnywhereAmongTheArguments) {
  struct Case {
    std::vector<const char*> argv;
    bool help;
  } cases[] = {
      {{"solenvar"}, false},
      {{"solenvar", "--help"}, true},
      {{"solenvar", "-h"}, true},
      {{"solenvar", "-fps", "-h"}, true},
      {{"solenvar", "1024x768", "--help"}, true},
      {{"solenvar", "-fps"}, false},
      {{"solenvar", "-help"}, false},
      {{"solenvar", "--helpme"}, false},
      {{"solenvar", "h"}, false},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    for (const char* a : c.argv) argv.push_back(const_cast<char*>(a));
    EXPECT_EQ(host_wants_help(static_cast<int>(argv.size()), argv.data()), c.help)
        << argv.back();
  }
}

// Window pixel rectangle covered by the used framebuffer corner, by pushing the quad's
// corners through the same transform the display callback sets up: a scale by
// (R / width, R / height), then a 90-degree perspective, so x_ndc = x * sx at depth -1.
struct PixelRect {
  double left, top, right, bottom;
};

PixelRect used_rect(const HostState& host, int32_t w, int32_t h) {
  const QuadGeometry q = host_quad(kTextureWidth, kTextureHeight, w, h, host.m_zoom, kReferenceSize);
  QuadVertex v[4];
  host_quad_vertices(q, v);
  float sx, sy;
  host_projection_scale(&host, &sx, &sy);
  // The used corner ends at s = w / T_w and t = h / T_h along the quad's edges.
  const double s = static_cast<double>(w) / kTextureWidth;
  const double t = static_cast<double>(h) / kTextureHeight;
  const double x0 = v[0].m_x, x1 = v[0].m_x + (v[1].m_x - v[0].m_x) * s;
  const double y0 = v[0].m_y, y1 = v[0].m_y + (v[3].m_y - v[0].m_y) * t;
  auto px = [&](double x) { return (x * sx + 1.0) * 0.5 * host.m_windowWidth; };
  auto py = [&](double y) { return (1.0 - y * sy) * 0.5 * host.m_windowHeight; };
  return {px(x0), py(y0), px(x1), py(y1)};
}

TEST(HostQuad, CornerOrderAndValues) {
  const QuadGeometry q = host_quad(256, 256, 208, 176, 4.0f, 1024.0f);
  EXPECT_FLOAT_EQ(q.m_x1, 1.0f);
  EXPECT_FLOAT_EQ(q.m_y1, 1.0f);
  EXPECT_FLOAT_EQ(q.m_x2, 0.1875f);
  EXPECT_FLOAT_EQ(q.m_y2, 0.3125f);
  QuadVertex v[4];
  host_quad_vertices(q, v);
  const QuadVertex want[4] = {{0, 0, -0.8125f, 0.6875f},
                              {1, 0, 1.1875f, 0.6875f},
                              {1, 1, 1.1875f, -1.3125f},
                              {0, 1, -0.8125f, -1.3125f}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(v[i].m_s, want[i].m_s) << i;
    EXPECT_EQ(v[i].m_t, want[i].m_t) << i;
    EXPECT_FLOAT_EQ(v[i].m_x, want[i].m_x) << i;
    EXPECT_FLOAT_EQ(v[i].m_y, want[i].m_y) << i;
  }
}

TEST(HostQuad, PictureCentredWithSquarePixels) {
  struct Case {
    int windowW, windowH;
    float zoom;
  } cases[] = {
      {832, 704, 4},   // fills the initial window exactly
      {1280, 1024, 4}, {1280, 1024, 2}, {1280, 1024, 16}, {1280, 1024, 1},
      {1920, 600, 2},  // far from 4:3: pixels stay square
      {300, 900, 8},
  };
  for (const Case& c : cases) {
    HostState host;
    host_init(&host);
    host.m_zoom = c.zoom;
    host_reshape(&host, c.windowW, c.windowH);
    const PixelRect r = used_rect(host, kFrameWidth, kFrameHeight);
    const double wantW = kFrameWidth * c.zoom, wantH = kFrameHeight * c.zoom;
    EXPECT_NEAR(r.right - r.left, wantW, 1e-3) << c.windowW << "x" << c.windowH << " z" << c.zoom;
    EXPECT_NEAR(r.bottom - r.top, wantH, 1e-3) << c.windowW << "x" << c.windowH << " z" << c.zoom;
    EXPECT_NEAR(r.left, (c.windowW - wantW) / 2, 1e-3);
    EXPECT_NEAR(r.top, (c.windowH - wantH) / 2, 1e-3);  // row 0 at the top
  }
}

}  // namespace
