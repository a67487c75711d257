// OpenGL 1.2 packed pixel types shared by render-buffer attachment and texture upload.
#pragma once
#include <cstdint>

namespace gl3d {

struct PackedType {
    uint16_t type;       // GL enumerant
    uint8_t bytes;       // bytes per pixel
    uint8_t components;  // 3 or 4
    uint8_t bits[4];     // per component, in component order
    uint8_t shift[4];    // lowest bit of each component
};

// Binary search over the 12 packed types; null when type is not one of them.
const PackedType* packed_type_lookup(uint32_t type);

// Binary search in a sorted table of unsigned 16-bit values; -1 when absent.
int sorted_u16_find(const uint16_t* table, int count, uint32_t value);

}  // namespace gl3d
