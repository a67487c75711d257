// Program entry: the GLUT window (or game-mode screen), the key callbacks, the music calls
// and the per-frame presentation of the demo's framebuffer as one textured quad.
#include <GL/freeglut.h>
#include <GL/glu.h>

#include <cstdio>
#include <cstdlib>

#include "demo/demo.h"
#include "demo/surface.h"
#include "platform/platform.h"
#include "host/shell.h"

#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif

namespace {

HostState g_host;
DemoState* g_demo = nullptr;
DemoState* g_exitDemo = nullptr;  // the exit handler's own copy
FSOUND_STREAM* g_music = nullptr;
StepClock g_clock;  // the millisecond clock unless SOLENVAR_STEP_CLOCK asks for steps
Surface* g_shown = nullptr;  // the frame last drawn, kept once a stepped clock has stopped

void on_exit() {
  if (g_exitDemo != nullptr) {
    DemoState* demo = g_exitDemo;
    g_exitDemo = nullptr;
    demo_destroy(demo);
  }
}

void on_keyboard(unsigned char key, int, int) {
  if (host_key_down(&g_host, key) == HostKeyAction::kQuit) std::exit(0);
}

void on_keyboard_up(unsigned char key, int, int) { host_key_up(&g_host, key); }

void on_special(int key, int, int) {
  if (host_special_down(&g_host, key, glutGetModifiers()) == HostKeyAction::kQuit) std::exit(0);
}

void on_special_up(int key, int, int) { host_special_up(&g_host, key); }

void on_reshape(int width, int height) {
  host_reshape(&g_host, width, height);
  glViewport(0, 0, width, height);
  glutSetWindowTitle(kWindowTitle);
}

void on_idle() { glutPostRedisplay(); }

void on_display() {
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT);

  float sx, sy;
  host_projection_scale(&g_host, &sx, &sy);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glScalef(sx, sy, 0.01f);
  gluPerspective(90.0, 1.0, 0.01, 1000.0);

  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();

  const FrameControls controls = host_frame_controls(&g_host);
  Surface* frame = g_shown;
  if (host_clock_stopped(&g_clock)) {
    // The frame step is not called any more, so "q" is the host's to answer.
    if (controls.m_keys[0] != 0) std::exit(0);
  } else {
    bool restart = false;
    const double now = g_clock.m_stepped ? host_clock_next(&g_clock)
                                         : static_cast<double>(GetTickCount()) * 0.001;
    frame = demo_frame(g_demo, &controls, now, &restart);
    if (frame == nullptr) std::exit(0);
    g_shown = frame;

    if (restart && g_music != nullptr) {
      FSOUND_Stream_SetPosition(g_music, 0);
      FSOUND_Stream_Play(0, g_music);
    }
  }

  const QuadGeometry quad = host_quad(kTextureWidth, kTextureHeight, frame->m_width,
                                      frame->m_height, g_host.m_zoom, kReferenceSize);
  glEnable(GL_TEXTURE_2D);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frame->m_width, frame->m_height, GL_BGRA,
                  GL_UNSIGNED_BYTE, frame->m_pixels);

  QuadVertex corners[4];
  host_quad_vertices(quad, corners);
  glBegin(GL_TRIANGLE_FAN);
  for (const QuadVertex& v : corners) {
    glTexCoord2f(v.m_s, v.m_t);
    glVertex3f(v.m_x, v.m_y, -1.0f);
  }
  glEnd();

  glPopMatrix();
  glFinish();
  glFlush();
  glutSwapBuffers();
}

// Game mode cannot be entered wherever the screen mode cannot be switched; freeglut then
// leaves no window at all. The ordinary window made full screen stands in for it.
// An argument that cannot be a mode string (a lone "-fps") is not handed to GLUT, which would
// only complain that it cannot read it and then fail to switch the screen.
void open_screen(const HostArgs& args) {
  if (args.m_gameMode == nullptr || !host_is_game_mode_string(args.m_gameMode)) {
    glutCreateWindow(kWindowTitle);
    glutFullScreen();
    return;
  }
  glutGameModeString(args.m_gameMode);
  const int window = glutEnterGameMode();
  if (window > 0 && glutGameModeGet(GLUT_GAME_MODE_ACTIVE)) return;
  glutCreateWindow(kWindowTitle);
  glutFullScreen();
}

}  // namespace

int main(int argc, char** argv) {
  // Before GLUT starts, so the usage needs no display.
  if (host_wants_help(argc, argv)) {
    std::fputs(kHostUsage, stdout);
    return 0;
  }
  // A developer setting, read before anything starts so a bad value costs nothing.
  char clockError[256];
  if (!host_parse_step_clock(std::getenv(kStepClockVariable), &g_clock, clockError,
                             sizeof clockError)) {
    std::fprintf(stderr, "solenvar: %s=%s\n", kStepClockVariable, clockError);
    return 2;
  }
  host_init(&g_host);

  glutInit(&argc, argv);
  glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE);
  glutInitWindowSize(kWindowWidth, kWindowHeight);
  const HostArgs args = host_parse_args(argc, argv);
  open_screen(args);
  glutSetCursor(GLUT_CURSOR_NONE);
  glutDisplayFunc(on_display);
  glutSetKeyRepeat(GLUT_KEY_REPEAT_OFF);
  glutKeyboardFunc(on_keyboard);
  glutSpecialFunc(on_special);
  glutKeyboardUpFunc(on_keyboard_up);
  glutSpecialUpFunc(on_special_up);
  glutReshapeFunc(on_reshape);
  glutIdleFunc(on_idle);

  glEnable(GL_TEXTURE_2D);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glDisable(GL_DEPTH_TEST);

  Surface blank;
  surface_init(&blank, kTextureWidth, kTextureHeight);
  surface_clear(&blank, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, 4, kTextureWidth, kTextureHeight, 0, GL_BGRA,
               GL_UNSIGNED_BYTE, blank.m_pixels);
  surface_release(&blank);

  g_demo = demo_create(kFrameWidth, kFrameHeight, args.m_showOverlay);
  g_exitDemo = g_demo;
  std::atexit(on_exit);

  FSOUND_Init(44100, 1, 0);
  g_music = FSOUND_Stream_OpenFile("Solenvar.mp3", FSOUND_LOOP_NORMAL, 0);
  if (g_music == nullptr) {
    std::printf("WARNING: music file 'Solenvar.mp3' not found!\n");
    // A file that is there but cannot be played gets the reason on a line of its own.
    if (const char* why = platform_music_problem()) {
      std::fflush(stdout);
      std::fprintf(stderr, "Solenvar.mp3 cannot be played: %s; the demo plays without music.\n", why);
    }
  }

  glutMainLoop();
  return 0;
}
