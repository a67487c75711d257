/*
 * Reads the monotonic clock as 32-bit milliseconds, which wrap after about 49.7 days, and ends the
 * process after flushing a fatal message to stderr.
 */
#include "host/platform.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

uint32_t GetTickCount() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

void platform_fatal(const char* caption, const char* text) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", caption, text);
  std::fflush(stderr);
  std::exit(-1);
}
