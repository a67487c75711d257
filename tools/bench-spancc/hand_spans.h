// Span loops written by hand as plain C++, for comparing compiled routines with ordinary
// compiled code doing the same work. Each reads the SpanParams words the routine reads (P is
// word 0) and writes the colour and depth buffers as the routine for its key does.
#pragma once
#include <cstdint>

typedef void (*HandSpan)(const uint32_t* P);

struct HandLoop {
  const char* key;   // the demo key it stands for (bench_scene.h)
  HandSpan run;
};

// 32-bit colour (red at 16, green 8, blue 0, alpha 24) and a 16-bit depth test (less, writes
// on): "plain" smooth colour; "linear" modulated by an RGBA8 texture, bilinear, repeating;
// "linear+alpha" the same blended with source alpha over one minus source alpha.
extern const HandLoop kHandLoops[3];
