// solenvar-capture: plays the demo headless with a stepped clock and writes chosen frames
// as PNG files.
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "demo/demo.h"
#include "demo/surface.h"

namespace {

// Turns the command line into an Options, prepares the output directory, then drives the demo
// frame by frame and saves the requested ones. The demo is given k / rate as its time, so the
// pictures do not depend on how fast the machine renders. Frames run from 0 to the latest one
// requested, including those that are not saved, so the last TIME sets the running time. Bad
// arguments, an unusable directory or a null frame end the process with status 2, while a PNG that
// cannot be written is only counted and gives status 1 at the end.
const char kUsage[] =
    "usage: solenvar-capture [options] TIME...\n"
    "\n"
    "Plays the demo without a window, the clock stepped from 0 at a fixed frame rate so\n"
    "that every event of the script fires in order, and writes the frame shown at each\n"
    "TIME (seconds since the start, decimals allowed; the script repeats after about\n"
    "208 s) as an RGB PNG file named PREFIX<TIME>.png, e.g. frame-0043.900.png.\n"
    "The frame written is the first one at or after TIME.\n"
    "\n"
    "options:\n"
    "  --rate N      frames per second of the stepped clock (default 30)\n"
    "  --fps         draw the frame-rate read-out, like the program's -fps\n"
    "  --out DIR     directory for the files, made when missing (default: the current\n"
    "                directory)\n"
    "  --prefix P    file name prefix (default \"frame-\"); DIR and P may not start\n"
    "                with \"-\" (write ./-name for such a directory)\n"
    "  --scale K     enlarge each pixel to K x K (1 to 16, default 1)\n"
    "  -h, --help    show this text\n"
    "\n"
    "Prints the number of frames rendered and the frames per second achieved.\n";

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "solenvar-capture: %s\n", message.c_str());
  std::exit(2);
}

[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "solenvar-capture: %s\n\n%s", message.c_str(), kUsage);
  std::exit(2);
}

// A whole string as a finite number, or false.
bool parse_number(const char* text, double* out) {
  // strtod turns an empty string into 0 with end at the terminator, which the check below would
  // accept as a number.
  if (!*text) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  // Trailing text such as "12x" leaves end short of the terminator, errno catches values out of
  // range, and isfinite rejects "inf" and "nan", which strtod accepts. The caller's variable is
  // left unchanged on failure.
  if (*end || errno || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

struct Options {
  double rate = 30.0;
  bool fps = false;
  std::string dir;
  std::string prefix = "frame-";
  int scale = 1;
  std::vector<double> times;
};

// Returns only with valid options and at least one time, since each error path exits through
// usage_error. main relies on this when it calls front() and back().
Options parse(int argc, char** argv) {
  Options o;
  auto value = [&](int& i) -> const char* {
    if (i + 1 >= argc) usage_error(std::string("missing value after ") + argv[i]);
    // Advances the caller's loop index through the reference, so the value is not read again as an
    // argument of its own.
    return argv[++i];
  };
  // A directory or file-name prefix starting with "-" is an option typed in the wrong place
  // far more often than a name; such names can still be given as ./-name.
  auto name_value = [&](int& i) -> const char* {
    // Saved before value() moves i on, so the message names the option and not its value.
    const char* option = argv[i];
    const char* v = value(i);
    if (v[0] == '-')
      usage_error(std::string(option) + " needs a name, not '" + v + "' (for a name starting with \"-\", write ./" + v + ")");
    return v;
  };
  bool onlyTimes = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (!onlyTimes && (a == "-h" || a == "--help")) {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (!onlyTimes && a == "--rate") {
      const char* v = value(i);
      if (!parse_number(v, &o.rate) || o.rate <= 0 || o.rate > 10000)
        usage_error(std::string("--rate needs a positive number of frames per second, not '") + v + "'");
    } else if (!onlyTimes && a == "--fps") {
      o.fps = true;
    } else if (!onlyTimes && a == "--out") {
      o.dir = name_value(i);
      // name_value lets an empty string through. It is refused here because an empty dir means the
      // current directory, while an empty prefix is allowed and gives names like 0043.900.png.
      if (o.dir.empty()) usage_error("--out needs a directory");
    } else if (!onlyTimes && a == "--prefix") {
      o.prefix = name_value(i);
    } else if (!onlyTimes && a == "--scale") {
      const char* v = value(i);
      double k = 0;
      if (!parse_number(v, &k) || k != std::floor(k) || k < 1 || k > 16)
        usage_error(std::string("--scale needs a whole number from 1 to 16, not '") + v + "'");
      o.scale = static_cast<int>(k);
    } else if (!onlyTimes && a == "--") {
      onlyTimes = true;
    } else if (!onlyTimes && a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9') && a[1] != '.') {
      // A dash followed by a digit or a point is left to the time branch, so "-5" is reported as
      // before the start and not as an unknown option.
      usage_error("unknown option " + a);
    } else {
      double t = 0;
      if (!parse_number(argv[i], &t)) usage_error("'" + a + "' is not a time in seconds");
      if (t < 0) usage_error("time " + a + " is before the start (times count from 0)");
      // With the rate capped at 10000, this bound keeps frame numbers to about 1e10, well inside
      // int64_t.
      if (t > 1e6) usage_error("time " + a + " is too far out");
      o.times.push_back(t);
    }
  }
  if (o.times.empty()) usage_error("no TIME given");
  return o;
}

std::string file_for(const Options& o, double t) {
  char stamp[32];
  // Zero-padded to eight characters with three decimals, so 43.9 becomes 0043.900 and names sort
  // by time below 10000 s.
  std::snprintf(stamp, sizeof stamp, "%08.3f", t);
  std::string path = o.dir.empty() ? std::string() : o.dir + "/";
  return path + o.prefix + stamp + ".png";
}

// Creates the --out folder and any missing parents, as `mkdir -p` does.
void make_out_dir(const std::string& dir) {
  // The search starts at 1 so that the leading slash of an absolute path does not yield an empty
  // part. "out/a/b" creates "out", "out/a" and then "out/a/b", the last when find returns npos and
  // substr takes the whole string.
  for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
    const std::string part = dir.substr(0, at);
    // EEXIST also comes back when the name is a regular file; check_writable tells the two apart
    // afterwards.
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
      fail("cannot make the output directory '" + part + "': " + std::strerror(errno));
    if (at == std::string::npos) break;
  }
}

// Checks before rendering that the files can be created in their directory.
void check_writable(const std::string& file) {
  // The directory is taken from the full file name, so a prefix that contains a slash is checked
  // too.
  const size_t slash = file.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) fail("output directory '" + dir + "': " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) fail("output path '" + dir + "' is not a directory");
  // Creating a file in a directory needs search permission as well as write permission.
  if (access(dir.c_str(), W_OK | X_OK) != 0)
    fail("cannot write into '" + dir + "': " + std::strerror(errno));
}

// Writes the framebuffer as opaque 8-bit RGB, each pixel enlarged to scale x scale.
bool write_png(const std::string& path, const Surface* frame, int scale, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    *error = std::strerror(errno);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, nullptr);
    std::fclose(f);
    *error = "out of memory";
    return false;
  }
  const int w = frame->m_width * scale, h = frame->m_height * scale;
  // Constructed before setjmp, so an error jump back into this function finds it alive and the
  // return frees it normally.
  std::vector<png_byte> row(static_cast<size_t>(w) * 3);
  // libpng reports errors by jumping back here with a nonzero result, so this must be set before
  // the first call that can fail on the file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    *error = "PNG encoding failed";
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) {
    // Integer division repeats source rows: at scale 3, output rows 0 to 2 all read row 0. The
    // same happens to columns below.
    const uint32_t* src = frame->m_pixels + static_cast<size_t>(y / scale) * frame->m_width;
    for (int x = 0; x < w; ++x) {
      const uint32_t p = src[x / scale];
      // Red is in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; the casts keep the low byte
      // and the top byte is dropped. 0xFF336699 gives 33, 66, 99 in hex.
      row[3 * x + 0] = static_cast<png_byte>(p >> 16);
      row[3 * x + 1] = static_cast<png_byte>(p >> 8);
      row[3 * x + 2] = static_cast<png_byte>(p);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Buffered data may reach the disk only now, so a full disk can first show up here.
  if (std::fclose(f) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  if (!o.dir.empty()) make_out_dir(o.dir);
  check_writable(file_for(o, o.times.front()));

  // Frame k is shown at k / rate seconds; TIME is captured from the first frame at or after it.
  struct Shot {
    int64_t frame;
    double time;
  };
  std::vector<Shot> shots;
  // The small subtraction absorbs rounding: at rate 30, 43.9 should be frame 1317, and a product a
  // hair above that would otherwise round up to 1318. Time 43.91 gives 1317.3 and so frame 1318.
  for (double t : o.times) shots.push_back({static_cast<int64_t>(std::ceil(t * o.rate - 1e-9)), t});
  // The render loop walks the shots once with a single index, so they must be in frame order.
  // Times on the same frame keep their command-line order.
  std::stable_sort(shots.begin(), shots.end(), [](const Shot& a, const Shot& b) { return a.frame < b.frame; });
  const int64_t last = shots.back().frame;

  DemoState* state = demo_create(208, 176, o.fps);
  FrameControls controls;
  std::memset(&controls, 0, sizeof controls);
  size_t next = 0;
  int failures = 0;
  double seconds = 0;  // spent inside the frame step, PNG writing not counted
  for (int64_t k = 0; k <= last; ++k) {
    bool restart = false;
    const auto before = std::chrono::steady_clock::now();
    // Time is computed from k and not summed up, so rounding errors do not build up over a long
    // run.
    const Surface* frame = demo_frame(state, &controls, static_cast<double>(k) / o.rate, &restart);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    if (!frame) fail("the demo asked to quit");
    // Several times can share a frame: at rate 30, 0.34 and 0.35 both fall on frame 11 and each
    // gets its own file.
    for (; next < shots.size() && shots[next].frame == k; ++next) {
      const std::string path = file_for(o, shots[next].time);
      std::string error;
      if (write_png(path, frame, o.scale, &error)) {
        std::printf("%s\n", path.c_str());
      } else {
        std::fprintf(stderr, "solenvar-capture: cannot write '%s': %s\n", path.c_str(), error.c_str());
        ++failures;
      }
    }
  }
  const int64_t frames = last + 1;
  std::printf("rendered %lld frames in %.3f s: %.1f frames per second\n",
              static_cast<long long>(frames), seconds, seconds > 0 ? frames / seconds : 0.0);
  std::fflush(stdout);
  demo_destroy(state);
  return failures ? 1 : 0;
}
