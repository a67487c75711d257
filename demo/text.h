// One line of white 6 x 8 bitmap text written straight into a Surface.
#pragma once
#include <cstdint>

struct Surface;

// printf-formats the line (at most 1023 characters) and draws it with the top-left corner
// of its first character at (x, y), clipped to the surface. Only the blue, green and red
// bytes of lit pixels change (to 255); the alpha byte stays.
void overlay_text(Surface* s, int32_t x, int32_t y, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The packed glyph of a code 0..127 (6 bytes). Bytes 0-2 and 3-5 are two 24-bit big-endian
// words for rows 0-3 and 4-7; row r of a word occupies bits 23 - 6r down to 18 - 6r, the
// leftmost pixel in the highest bit. Codes 0-32 are blank.
const uint8_t* overlay_glyph(int code);
