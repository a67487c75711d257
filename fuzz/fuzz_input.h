// Reading a fuzz input as a stream of small decisions, and the failure report shared by the
// fuzz targets. A read past the end yields zeros, so every input is a complete program.
#pragma once
#include <signal.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  bool empty() const { return n_ == 0; }
  size_t left() const { return n_; }
  uint8_t u8() {
    if (!n_) return 0;
    n_--;
    return *p_++;
  }
  uint16_t u16() { return (uint16_t)(u8() | (u8() << 8)); }
  uint32_t u32() { return u16() | ((uint32_t)u16() << 16); }
  // A value below n (0 for n = 0).
  uint32_t below(uint32_t n) { return n ? (n <= 256 ? u8() % n : u32() % n) : 0; }
  bool chance(uint8_t percent) { return u8() % 100 < percent; }
  // Bytes straight from the input; zeros past its end.
  void bytes(void* out, size_t count) {
    uint8_t* o = (uint8_t*)out;
    for (size_t i = 0; i < count; i++) o[i] = u8();
  }

  // Integers and floats with a bias toward the values that break arithmetic.
  int32_t i32() {
    static const int32_t kEdges[] = {0, 1, -1, 2, 7, 16, 255, 256, 65535, 65536, -65536, 0x7FFFFFFF,
                                     (int32_t)0x80000000u, 0x40000000, 2048, 2049, 5000, 0x7FFF};
    uint8_t b = u8();
    if (b < 128) return kEdges[b % (sizeof kEdges / sizeof kEdges[0])];
    if (b < 192) return (int8_t)u8();
    return (int32_t)u32();
  }
  float f32() {
    static const float kEdges[] = {0.0f, 1.0f, -1.0f, 0.5f, 2.0f, -0.5f, 100.0f, -100.0f, 1e-3f, 3.7f,
                                   65536.0f, 1e10f, -1e10f, 1e38f, 1e-40f, 0.1f, 255.0f, 4096.0f,
                                   1.0f / 65536, 7800.0f};
    uint8_t b = u8();
    if (b < 112) return kEdges[b % (sizeof kEdges / sizeof kEdges[0])];
    if (b < 120) return __builtin_inff();
    if (b < 124) return -__builtin_inff();
    if (b < 128) return __builtin_nanf("");
    if (b < 200) return (float)(int8_t)u8() / 8.0f;
    uint32_t w = u32();
    float f;
    memcpy(&f, &w, 4);
    return f;
  }

 private:
  const uint8_t* p_;
  size_t n_;
};

// Ends the run with a message: libFuzzer records the input, the replay fails its test.
[[noreturn]] inline void fuzz_fail(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::fprintf(stderr, "fuzz check failed: ");
  std::vfprintf(stderr, fmt, ap);
  std::fprintf(stderr, "\n");
  va_end(ap);
  std::abort();
}

// Known faults that are still open can be kept out of a long run, so that the fuzzer looks
// for new ones: SOLENVAR_FUZZ_SKIP holds their names separated by commas, and a target asks
// before it makes an input that reaches one. Replays of the corpus skip nothing.
inline bool fuzz_skip(const char* name) {
  const char* list = std::getenv("SOLENVAR_FUZZ_SKIP");
  if (!list) return false;
  const size_t n = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n)
    if ((p == list || p[-1] == ',') && (p[n] == ',' || p[n] == 0)) return true;
  return false;
}

// Set SOLENVAR_FUZZ_TRACE=1 to print every call a target makes.
inline bool fuzz_trace() {
  static const bool on = std::getenv("SOLENVAR_FUZZ_TRACE") != nullptr;
  return on;
}

// Span routines run with the stack pointer at their span frame, in memory of the caller's
// (a heap buffer here), and keep nothing below it. A signal handled on the current stack
// would push its frame below the span frame, over whatever lies there: the fuzzer's alarm
// (its timeout check, every few seconds) did so into freed heap memory. Called at the start
// of every input of the targets that run routines: the first call gives the thread an
// alternate signal stack, if it has none, and moves every installed handler onto it.
inline void fuzz_signals_on_own_stack() {
  static bool done = false;
  if (done) return;
  done = true;
  stack_t current;
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
    static char area[1 << 18];
    stack_t own{};
    own.ss_sp = area;
    own.ss_size = sizeof area;
    if (sigaltstack(&own, nullptr) != 0) {
      std::fprintf(stderr, "fuzz: no alternate signal stack\n");
      std::abort();
    }
  }
  const int kSignals[] = {SIGALRM, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGXFSZ};
  for (int sig : kSignals) {
    struct sigaction act;
    if (sigaction(sig, nullptr, &act) != 0) continue;
    const bool handled = (act.sa_flags & SA_SIGINFO) ? act.sa_sigaction != nullptr
                                                      : act.sa_handler != SIG_DFL && act.sa_handler != SIG_IGN;
    if (!handled || (act.sa_flags & SA_ONSTACK)) continue;
    act.sa_flags |= SA_ONSTACK;
    sigaction(sig, &act, nullptr);
  }
}
