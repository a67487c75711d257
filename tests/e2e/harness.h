// Runs the real program under an X display and looks at it from outside: starts it in a
// scratch folder of its own, finds its window, sends keys with xdotool, takes screenshots
// with xwd and waits for its exit.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A screenshot of the whole screen, pixels 0xRRGGBB, rows from the top.
struct Screenshot {
  int m_width = 0;
  int m_height = 0;
  std::vector<uint32_t> m_pixels;

  uint32_t at(int x, int y) const { return m_pixels[static_cast<size_t>(y) * m_width + x]; }
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < m_width && y < m_height; }
};

// Parses an XWD file (ZPixmap, TrueColor, 24 or 32 bits per pixel). False when the data is
// not one.
bool parse_xwd(const std::vector<uint8_t>& data, Screenshot* out, std::string* error);

// Reads an 8-bit RGB or RGBA PNG file into a Screenshot (alpha dropped).
bool read_png(const std::string& path, Screenshot* out, std::string* error);

// Writes a screenshot as PNG (for looking at a failure).
bool write_png(const std::string& path, const Screenshot& shot);

// Runs a command through the shell and returns its standard output and exit status.
struct CommandResult {
  int m_status;
  std::string m_output;
};
CommandResult run_command(const std::string& command);

struct WindowGeometry {
  int m_x, m_y, m_width, m_height;
};

class Program {
 public:
  Program();
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The scratch folder the program runs in (where it looks for its music file).
  const std::string& dir() const { return m_dir; }

  // Sets an environment variable for the program started next (on top of the test's own).
  void set_env(const std::string& name, const std::string& value);
  bool start(const std::vector<std::string>& args);
  // Waits until the program's window is mapped; false after the timeout or when the
  // program has ended.
  bool wait_window(double timeoutSeconds);
  bool geometry(WindowGeometry* out) const;
  // Sends a key sequence in xdotool's syntax ("w", "alt+F4") to the window; `action` is
  // xdotool's "key" (press and release), "keydown" or "keyup".
  bool key(const std::string& keys, const char* action = "key") const;
  // Holds a key down for a while before releasing it, as a person does. The program reads
  // its key table once per frame: a held key such as Up acts only while it is down at a
  // frame (a press of "q" or "w" counts even when released before the frame).
  bool tap(const std::string& key, double holdSeconds = 0.25) const;
  bool screenshot(Screenshot* out, std::string* error) const;

  bool running();
  // Waits for the exit; false on timeout. *status is the waitpid status.
  bool wait_exit(double timeoutSeconds, int* status);

  std::string stdout_text() const;
  std::string stderr_text() const;

 private:
  // Collects the exit status once the program has ended; true when it has.
  bool reap(int flags);

  std::string m_dir;
  pid_t m_pid = -1;
  bool m_exited = false;
  int m_exitStatus = 0;
  std::string m_window;
  std::vector<std::pair<std::string, std::string>> m_env;
};

size_t count_occurrences(const std::string& text, const std::string& needle);
