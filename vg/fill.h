// Block stores of 8-, 16- and 32-bit elements, shared by the surface clear, the 3D
// library's clear, the vector engine's solid spans and the span compiler.
#pragma once
#include <cstdint>

void fill_u8(void* dst, uint32_t value, int32_t count);   // low 8 bits of value
void fill_u16(void* dst, uint32_t value, int32_t count);  // low 16 bits of value; count <= 0 stores nothing
void fill_u32(void* dst, uint32_t value, int32_t count);
