// The packed pixel types and the sorted-table search shared by buffer attachment and texture
// upload.
#include "gl3d/pixel_formats.h"

namespace gl3d {

// The table must ascend. An empty one gives hi = -1, so the loop is skipped and -1 returned.
int sorted_u16_find(const uint16_t* table, int count, uint32_t value) {
    if (value > 0xFFFF) return -1;
    int lo = 0, hi = count - 1;
    while (lo <= hi) {
        // Finding 0x8363 among the 12 packed types probes index 5 (0x8362, too small), 8 (0x8365,
        // too large), then 6, the match.
        int mid = (lo + hi) / 2;
        if (table[mid] == value) return mid;
        if (table[mid] < value) lo = mid + 1;
        else hi = mid - 1;
    }
    return -1;
}

namespace {

// Must stay ascending and in the same order as kPackedTypes, because an index found here is used
// there.
const uint16_t kPackedTypeIds[12] = {0x8032, 0x8033, 0x8034, 0x8035, 0x8036, 0x8362,
                                     0x8363, 0x8364, 0x8365, 0x8366, 0x8367, 0x8368};
// Each shift is the sum of the bits below the component: in 0x8034 red sits at 5 + 5 + 1 = 11. The
// REV forms put the first component lowest instead.
const PackedType kPackedTypes[12] = {
    {0x8032, 1, 3, {3, 3, 2, 0}, {5, 2, 0, 0}},        // UNSIGNED_BYTE_3_3_2
    {0x8033, 2, 4, {4, 4, 4, 4}, {12, 8, 4, 0}},       // UNSIGNED_SHORT_4_4_4_4
    {0x8034, 2, 4, {5, 5, 5, 1}, {11, 6, 1, 0}},       // UNSIGNED_SHORT_5_5_5_1
    {0x8035, 4, 4, {8, 8, 8, 8}, {24, 16, 8, 0}},      // UNSIGNED_INT_8_8_8_8
    {0x8036, 4, 4, {10, 10, 10, 2}, {22, 12, 2, 0}},   // UNSIGNED_INT_10_10_10_2
    {0x8362, 1, 3, {3, 3, 2, 0}, {0, 3, 6, 0}},        // UNSIGNED_BYTE_2_3_3_REV
    {0x8363, 2, 3, {5, 6, 5, 0}, {11, 5, 0, 0}},       // UNSIGNED_SHORT_5_6_5
    {0x8364, 2, 3, {5, 6, 5, 0}, {0, 5, 11, 0}},       // UNSIGNED_SHORT_5_6_5_REV
    {0x8365, 2, 4, {4, 4, 4, 4}, {0, 4, 8, 12}},       // UNSIGNED_SHORT_4_4_4_4_REV
    {0x8366, 2, 4, {5, 5, 5, 1}, {0, 5, 10, 15}},      // UNSIGNED_SHORT_1_5_5_5_REV
    {0x8367, 4, 4, {8, 8, 8, 8}, {0, 8, 16, 24}},      // UNSIGNED_INT_8_8_8_8_REV
    {0x8368, 4, 4, {10, 10, 10, 2}, {0, 10, 20, 30}},  // UNSIGNED_INT_2_10_10_10_REV
};

}  // namespace

// The result points into the static table, so the caller must not free it.
const PackedType* packed_type_lookup(uint32_t type) {
    int i = sorted_u16_find(kPackedTypeIds, 12, type);
    return i < 0 ? nullptr : &kPackedTypes[i];
}

}  // namespace gl3d
