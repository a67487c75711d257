/*
 * Drives the program as a child process and judges it only by its exit status, its output files
 * and the X display. Program keeps the child's pid and window id between calls, so start must come
 * first and then wait_window, which finds the window that geometry, key and tap address. Window
 * queries and screenshots run outside commands through run_command. Both parse_xwd and read_png
 * produce the same Screenshot form, so a capture can be compared with a stored picture pixel by
 * pixel.
 */
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#ifndef SOLENVAR_PROGRAM
#error "SOLENVAR_PROGRAM must name the program under test"
#endif

namespace {

// wait_window compares the whole title with this, because its search for SOLENVAR alone can also
// return other windows.
const char kTitle[] = "a vexa-tundrel-basalt production 'SOLENVAR'";

// The bytes are widened before shifting: a plain uint8_t becomes a signed int, and 0x80 << 24 does
// not fit in one. Bytes 00 00 04 00 give 1024.
uint32_t read_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Monotonic, so setting the system clock during a test cannot stretch or cut short a timeout. Only
// differences between two calls mean anything.
double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

void sleep_seconds(double s) { usleep(static_cast<useconds_t>(s * 1e6)); }

// A file that cannot be opened reads as an empty string, with no error reported.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Position of a mask's lowest bit and its width, for reading one colour channel.
void mask_shift(uint32_t mask, int* shift, int* bits) {
  *shift = 0;
  *bits = 0;
  if (mask == 0) return;
  while (((mask >> *shift) & 1u) == 0) ++*shift;
  while (((mask >> (*shift + *bits)) & 1u) != 0) ++*bits;
}

// Scales a channel to 0..255. Wide channels lose their low bits (10 bits: 1023 >> 2 = 255); narrow
// ones are stretched so that full stays full (5 bits: 31 gives 255, 16 gives 4080 / 31 = 131).
uint32_t channel(uint32_t pixel, int shift, int bits) {
  const uint32_t v = (pixel >> shift) & ((1u << bits) - 1u);
  return bits >= 8 ? v >> (bits - 8) : (v * 255u) / ((1u << bits) - 1u);
}

}  // namespace

// *out is touched only after the checks have passed, so a false return leaves it as it was and
// sets *error.
bool parse_xwd(const std::vector<uint8_t>& data, Screenshot* out, std::string* error) {
  constexpr size_t kHeaderWords = 25;
  if (data.size() < kHeaderWords * 4) {
    *error = "xwd data shorter than its header";
    return false;
  }
  uint32_t h[kHeaderWords];
  for (size_t i = 0; i < kHeaderWords; ++i) h[i] = read_be32(data.data() + 4 * i);
  const uint32_t headerSize = h[0], format = h[2], width = h[4], height = h[5];
  const uint32_t byteOrder = h[7], bitsPerPixel = h[11], bytesPerLine = h[12];
  const uint32_t visualClass = h[13], redMask = h[14], greenMask = h[15], blueMask = h[16];
  const uint32_t colours = h[19];
  // TrueColor (4) or DirectColor (5, the root visual of some servers): pixels hold RGB by mask.
  if (format != 2 || (visualClass != 4 && visualClass != 5) ||
      (bitsPerPixel != 24 && bitsPerPixel != 32)) {
    *error = "xwd data is not a 24- or 32-bit colour ZPixmap";
    return false;
  }
  // Pixels follow the header and a colour table of 12-byte entries. The file's own header size is
  // used because it can exceed the 100 bytes read here: 107 with 256 colours gives 107 + 3072 =
  // 3179.
  const size_t offset = size_t{headerSize} + size_t{colours} * 12;
  const size_t bytesPerPixel = bitsPerPixel / 8;
  // Rows may be padded, so three 24-bit pixels need 9 bytes but may take 12. The pixel loop
  // indexes without checks of its own and relies on both conditions.
  if (bytesPerLine < width * bytesPerPixel ||
      data.size() < offset + size_t{bytesPerLine} * height) {
    *error = "xwd pixel data is truncated";
    return false;
  }
  int rs, rb, gs, gb, bs, bb;
  // A mask of 0xFF0000 gives shift 16 and width 8. The masks hold for the whole picture, so this
  // is worked out once.
  mask_shift(redMask, &rs, &rb);
  mask_shift(greenMask, &gs, &gb);
  mask_shift(blueMask, &bs, &bb);
  out->m_width = static_cast<int>(width);
  out->m_height = static_cast<int>(height);
  out->m_pixels.assign(size_t{width} * height, 0);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = data.data() + offset + size_t{bytesPerLine} * y;
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = row + bytesPerPixel * x;
      uint32_t v = 0;
      for (size_t b = 0; b < bytesPerPixel; ++b) {
        // With byteOrder 0 and four bytes 11 22 33 00, k runs 3, 2, 1, 0 and v becomes 0x00332211.
        const size_t k = byteOrder == 0 ? bytesPerPixel - 1 - b : b;  // 0: least first
        v = (v << 8) | p[k];
      }
      out->m_pixels[size_t{width} * y + x] =
          (channel(v, rs, rb) << 16) | (channel(v, gs, gb) << 8) | channel(v, bs, bb);
    }
  }
  return true;
}

// An error part way through the rows leaves *out sized but incomplete, so it is meaningful only
// after a true return.
bool read_png(const std::string& path, Screenshot* out, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *error = "cannot open " + path;
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports errors by jumping back to this setjmp, so the block also cleans up after a
  // failure in any later png call. The null tests come first because png_jmpbuf needs a valid
  // struct.
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    *error = "cannot decode " + path;
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int type = png_get_color_type(png, info);
  // No conversions are requested from libpng, so palette, grey and 16-bit pictures would not have
  // the 3 or 4 bytes per pixel that the loop steps by.
  if (png_get_bit_depth(png, info) != 8 || (type != PNG_COLOR_TYPE_RGB && type != PNG_COLOR_TYPE_RGBA)) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    *error = path + " is not an 8-bit RGB or RGBA picture";
    return false;
  }
  const size_t channels = type == PNG_COLOR_TYPE_RGBA ? 4 : 3;
  std::vector<uint8_t> row(width * channels);
  out->m_width = static_cast<int>(width);
  out->m_height = static_cast<int>(height);
  out->m_pixels.assign(size_t{width} * height, 0);
  for (png_uint_32 y = 0; y < height; ++y) {
    png_read_row(png, row.data(), nullptr);
    for (png_uint_32 x = 0; x < width; ++x) {
      const uint8_t* p = &row[x * channels];
      out->m_pixels[size_t{width} * y + x] = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return true;
}

bool write_png(const std::string& path, const Screenshot& shot) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // As in read_png, a later libpng error, such as a failed write, lands here.
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, shot.m_width, shot.m_height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(static_cast<size_t>(shot.m_width) * 3);
  for (int y = 0; y < shot.m_height; ++y) {
    for (int x = 0; x < shot.m_width; ++x) {
      const uint32_t p = shot.at(x, y);
      row[3 * x] = static_cast<uint8_t>(p >> 16);
      row[3 * x + 1] = static_cast<uint8_t>(p >> 8);
      row[3 * x + 2] = static_cast<uint8_t>(p);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes the last buffered bytes, so a full disk may show up only in this result.
  return std::fclose(f) == 0;
}

// m_status is the raw wait status from pclose, not the exit code, so compare it with 0 or decode
// it with the wait macros. It stays -1 when the pipe cannot be opened. Standard error is not
// captured.
CommandResult run_command(const std::string& command) {
  CommandResult result{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.m_output.append(buffer, n);
  // The output has been read to its end by now, so the command cannot be stuck on a full pipe
  // while pclose waits for it.
  result.m_status = pclose(pipe);
  return result;
}

// Overlapping matches count, since the search resumes one character on: "aa" occurs twice in
// "aaa". An empty needle gives the text's length plus one.
size_t count_occurrences(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// mkdtemp writes the final name into the array. On failure m_dir stays empty, and start then
// refuses to run.
Program::Program() {
  char pattern[] = "/tmp/solenvar-e2e-XXXXXX";
  if (mkdtemp(pattern) != nullptr) m_dir = pattern;
}

// The child is killed and waited for before its folder is removed, so it cannot write there during
// the removal. The pid test matters: kill with -1 would signal every process the user may signal.
Program::~Program() {
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    int status;
    waitpid(m_pid, &status, 0);
  }
  if (!m_dir.empty()) {
    const std::string cmd = "rm -rf '" + m_dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", m_dir.c_str());
  }
}

// Stored here and applied only in the child, so the test's own environment is unchanged. For a
// repeated name the last value wins.
void Program::set_env(const std::string& name, const std::string& value) {
  m_env.emplace_back(name, value);
}

// True means the fork succeeded, not that the program runs: a failed setup or exec appears later
// as exit code 127. It refuses while an earlier child is still uncollected.
bool Program::start(const std::vector<std::string>& args) {
  if (m_dir.empty() || m_pid > 0) return false;
  const std::string out = m_dir + "/stdout.txt", err = m_dir + "/stderr.txt";
  std::vector<std::string> argv{SOLENVAR_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // These pointers refer into argv's strings, so argv must not change before execv.
  for (std::string& a : argv) cargv.push_back(&a[0]);
  cargv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit skips the exit handlers and stdio buffers copied from the test process, which would
    // otherwise run or be written twice. After the chdir, a relative program path would be looked
    // up in the scratch folder.
    if (in < 0 || o < 0 || e < 0 || chdir(m_dir.c_str()) != 0) _exit(127);
    // In sanitizer builds, the system's GL, X and sound libraries leave blocks behind at
    // exit; the program's own leak report is what these tests read, so the sanitizer's
    // leak check must not change the exit status.
    std::string asan = "detect_leaks=0";
    // The setting goes last because later options override earlier ones: "verbosity=1" becomes
    // "verbosity=1:detect_leaks=0".
    if (const char* old = std::getenv("ASAN_OPTIONS")) asan = std::string(old) + ":" + asan;
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
    // Applied after ASAN_OPTIONS, so a value given through set_env replaces the one built above.
    for (const auto& v : m_env) setenv(v.first.c_str(), v.second.c_str(), 1);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    execv(cargv[0], cargv.data());
    _exit(127);
  }
  m_pid = pid;
  return true;
}

// A child can be collected only once, so its status is kept for later calls and m_pid is cleared,
// lest a reused pid be waited for or killed. With WNOHANG it returns at once; before any start it
// returns false.
bool Program::reap(int flags) {
  if (m_pid <= 0) return m_exited;
  int status;
  if (waitpid(m_pid, &status, flags) == m_pid) {
    m_pid = -1;
    m_exited = true;
    m_exitStatus = status;
  }
  return m_exited;
}

// Finding that the child has ended also collects it; wait_exit can still report the status
// afterwards.
bool Program::running() { return m_pid > 0 && !reap(WNOHANG); }

bool Program::wait_window(double timeoutSeconds) {
  const double end = now_seconds() + timeoutSeconds;
  while (now_seconds() < end) {
    if (!running()) return false;  // ended before showing a window
    const CommandResult r = run_command("xdotool search --onlyvisible --name SOLENVAR 2>/dev/null");
    std::istringstream ids(r.m_output);
    std::string id;
    while (ids >> id) {
      // A window may close between the search and this query; the failed status then just passes
      // over its id. The name is printed with a newline, hence the one added to the title.
      const CommandResult name = run_command("xdotool getwindowname " + id + " 2>/dev/null");
      if (name.m_status == 0 && name.m_output == std::string(kTitle) + "\n") {
        m_window = id;
        return true;
      }
    }
    sleep_seconds(0.1);
  }
  return false;
}

// Reads NAME=value lines: "WIDTH=1024" splits at index 5 into WIDTH and 1024, and other names are
// ignored. The -1 defaults make a missing size fail the final test; the position is not tested.
bool Program::geometry(WindowGeometry* out) const {
  if (m_window.empty()) return false;
  const CommandResult r = run_command("xdotool getwindowgeometry --shell " + m_window + " 2>/dev/null");
  if (r.m_status != 0) return false;
  *out = {-1, -1, -1, -1};
  std::istringstream lines(r.m_output);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") out->m_x = value;
    if (key == "Y") out->m_y = value;
    if (key == "WIDTH") out->m_width = value;
    if (key == "HEIGHT") out->m_height = value;
  }
  return out->m_width > 0 && out->m_height > 0;
}

// True means xdotool succeeded, not that the program acted on the key.
bool Program::key(const std::string& keys, const char* action) const {
  if (m_window.empty()) return false;
  // Sent to the window itself, so no keyboard focus is needed.
  const std::string cmd =
      std::string("xdotool ") + action + " --window " + m_window + " " + keys + " 2>/dev/null";
  return run_command(cmd).m_status == 0;
}

// The parameter hides the method of the same name, hence this->key. If the press fails, no release
// is sent.
bool Program::tap(const std::string& key, double holdSeconds) const {
  if (!this->key(key, "keydown")) return false;
  sleep_seconds(holdSeconds);
  return this->key(key, "keyup");
}

// Captures the root window, so coordinates count from the screen's corner and anything in front of
// the program's window is included.
bool Program::screenshot(Screenshot* out, std::string* error) const {
  const CommandResult r = run_command("xwd -root -silent 2>/dev/null");
  if (r.m_status != 0) {
    *error = "xwd failed";
    return false;
  }
  return parse_xwd(std::vector<uint8_t>(r.m_output.begin(), r.m_output.end()), out, error);
}

bool Program::wait_exit(double timeoutSeconds, int* status) {
  const double end = now_seconds() + timeoutSeconds;
  while (!reap(WNOHANG)) {
    // reap has just returned false, so no pid means nothing was started and waiting would be
    // pointless. The time is tested after reap, so even a zero timeout checks once.
    if (m_pid <= 0 || now_seconds() >= end) return false;
    sleep_seconds(0.05);
  }
  *status = m_exitStatus;
  return true;
}

// While the program runs, this holds only what it has flushed so far.
std::string Program::stdout_text() const { return read_text(m_dir + "/stdout.txt"); }
std::string Program::stderr_text() const { return read_text(m_dir + "/stderr.txt"); }
