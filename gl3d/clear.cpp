// glClear: the colour, depth and stencil buffers filled inside the clear rectangle, through
// the write masks.
#include "gl3d/context.h"

#include <cstring>

#include "vg/fill.h"

using namespace gl3d;

namespace {

// Fills the clear rectangle of the selected buffers with one value each, touching only the bits
// that the write masks allow. glClear brings each clear value to its buffer's element layout, and
// fill_rect then writes it row by row. convert_color serves twice, for the clear colour and for
// the set of enabled channels, so that value and mask line up bit for bit. A selected buffer with
// no base pointer or element size is passed over without an error.
uint32_t convert_color(const ColorBufferFormat& f, uint32_t packed) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) {
        if (!f.bits[i]) continue;
        uint32_t c = (packed >> (8 * i)) & 0xFF;
        // A narrow channel keeps its top bits: with 5 bits, 0xFF becomes 0xFF >> 3 = 31.
        int down = 8 - f.bits[i];
        c = down >= 0 ? c >> down : c << -down;
        v |= c << f.shift[i];
    }
    return v;
}

void fill_rect(const RenderBuffer& buf, int elem, const PixelRect& r, uint32_t value, uint32_t mask) {
    int32_t w = r.x1 - r.x0, h = r.y1 - r.y0;
    if (w <= 0 || h <= 0) return;
    // Four bytes are handled apart because shifting a 32-bit value by 32 is undefined.
    uint32_t full = elem == 4 ? 0xFFFFFFFFu : ((1u << (8 * elem)) - 1);
    value &= full;
    uint8_t* base = static_cast<uint8_t*>(buf.base) + (intptr_t)r.y0 * buf.stride + (intptr_t)r.x0 * elem;
    int rows = h, count = w;
    // Rows without a gap between them merge into one run: 64 by 10 two-byte elements at stride 128
    // become a single row of 640.
    if (buf.stride == w * elem) {
        rows = 1;
        count = w * h;
    }
    for (int y = 0; y < rows; y++) {
        uint8_t* row = base + (intptr_t)y * buf.stride;
        if ((mask & full) == full) {
            if (elem == 1) fill_u8(row, value, count);
            else if (elem == 2) fill_u16(row, value, count);
            else fill_u32(row, value, count);
            continue;
        }
        // A partial mask needs read-modify-write: value 0x35, mask 0x0F and old 0xAB give 0x05 |
        // 0xA0 = 0xA5.
        for (int x = 0; x < count; x++) {
            if (elem == 1) {
                uint8_t* q = row + x;
                *q = (uint8_t)((value & mask) | (*q & ~mask));
            } else if (elem == 2) {
                uint16_t old;
                std::memcpy(&old, row + 2 * x, 2);
                uint16_t n = (uint16_t)((value & mask) | (old & ~mask));
                std::memcpy(row + 2 * x, &n, 2);
            } else {
                uint32_t old;
                std::memcpy(&old, row + 4 * x, 4);
                uint32_t n = (value & mask) | (old & ~mask);
                std::memcpy(row + 4 * x, &n, 4);
            }
        }
    }
}

}  // namespace

void glClear(RenderContext* ctx, GLbitfield mask) {
    if (mask & ~(GLbitfield)(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT))
        return rc_error(ctx, kErrInvalidValue);
    PipelineState* p = ctx->pipeline;
    const PixelRect& r = p->clearRect;
    if ((mask & GL_COLOR_BUFFER_BIT) && p->colorBuffer.base && p->colorFormat.bytesPerPixel) {
        const ColorBufferFormat& f = p->colorFormat;
        uint32_t value = convert_color(f, p->clearColor);
        uint32_t wmask = 0xFFFFFFFFu;
        // Disabled channels count only if the format stores them. An RGB buffer with just alpha
        // writes off keeps the full mask, and so the fast fill.
        if (f.channelMask & ~p->colorWriteMask & 15) {
            uint32_t enabled = 0;
            for (int i = 0; i < 4; i++)
                if (p->colorWriteMask & (1u << i)) enabled |= 0xFFu << (8 * i);
            wmask = convert_color(f, enabled);
        }
        fill_rect(p->colorBuffer, f.bytesPerPixel, r, value, wmask);
    }
    if ((mask & GL_DEPTH_BUFFER_BIT) && (p->flags & kFlagDepthWrite) && p->depthBuffer.base && p->depthBytes) {
        // Narrower depth buffers take the top bits: two bytes shift by 16, so 0xFFFFFFFF becomes
        // 0xFFFF.
        uint32_t value = p->depthBytes == 4 ? p->clearDepth : p->clearDepth >> (32 - 8 * p->depthBytes);
        fill_rect(p->depthBuffer, p->depthBytes, r, value, 0xFFFFFFFFu);
    }
    if ((mask & GL_STENCIL_BUFFER_BIT) && p->stencilWriteMask && p->stencilBuffer.base && p->stencilBytes)
        fill_rect(p->stencilBuffer, p->stencilBytes, r, p->clearStencil, p->stencilWriteMask);
}

