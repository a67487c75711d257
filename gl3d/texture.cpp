// Texture objects: the name table, image upload with texel conversion, parameters, the
// texture environment and the draw-time completeness check.
#include <cstring>

#include "gl3d/context.h"
#include "gl3d/pixel_formats.h"

using namespace gl3d;

namespace {

// ---- internal formats ---------------------------------------------------------------------------

// Stored layouts, indexed by kind below.
struct LayoutDesc {
    // Channel order is red, green, blue, alpha: channel i sits at bit shift[i] and is bits[i]
    // wide. A width of 0 means the channel is not stored, and its shift is then ignored.
    // Single-value luminance and intensity layouts use the red position, alpha-only layouts the
    // alpha position.
    uint8_t shift[4];
    uint8_t bits[4];
    uint8_t bytes;
    uint8_t base;
};
enum {
    kLayAlpha, kLayLum, kLayLum4Alpha4, kLayLumAlpha, kLayIntensity, kLayR3G3B2, kLayRGB5, kLayRGB8,
    kLayRGBA2, kLayRGBA4, kLayRGB5A1, kLayRGBA8,
};
// The rows are indexed by the enum above, so both must change together. As an example, the
// kLayRGB5 row puts red in bits 0..4, green in 5..9 and blue in 10..14 of a 2-byte texel, while
// the RGBA rows keep blue lowest.
const LayoutDesc kLayouts[] = {
    {{0, 0, 0, 0}, {0, 0, 0, 8}, 1, kBaseAlpha},
    {{0, 0, 0, 0}, {8, 0, 0, 0}, 1, kBaseLuminance},
    {{0, 0, 0, 4}, {4, 0, 0, 4}, 1, kBaseLuminanceAlpha},
    {{0, 0, 0, 8}, {8, 0, 0, 8}, 2, kBaseLuminanceAlpha},
    {{0, 0, 0, 0}, {8, 0, 0, 0}, 1, kBaseIntensity},
    {{0, 3, 6, 0}, {3, 3, 2, 0}, 1, kBaseRGB},
    {{0, 5, 10, 0}, {5, 5, 5, 0}, 2, kBaseRGB},
    {{0, 8, 16, 0}, {8, 8, 8, 0}, 4, kBaseRGB},
    {{4, 2, 0, 6}, {2, 2, 2, 2}, 1, kBaseRGBA},
    {{8, 4, 0, 12}, {4, 4, 4, 4}, 2, kBaseRGBA},
    {{10, 5, 0, 15}, {5, 5, 5, 1}, 2, kBaseRGBA},
    {{16, 8, 0, 24}, {8, 8, 8, 8}, 4, kBaseRGBA},
};

// The 38 accepted internal formats, sorted, with their layout.
const uint16_t kInternalIds[38] = {
    0x1906, 0x1907, 0x1908, 0x1909, 0x190A, 0x2A10, 0x803B, 0x803C, 0x803D, 0x803E,
    0x803F, 0x8040, 0x8041, 0x8042, 0x8043, 0x8044, 0x8045, 0x8046, 0x8047, 0x8048,
    0x8049, 0x804A, 0x804B, 0x804C, 0x804D, 0x804F, 0x8050, 0x8051, 0x8052, 0x8053,
    0x8054, 0x8055, 0x8056, 0x8057, 0x8058, 0x8059, 0x805A, 0x805B,
};
// Runs parallel to kInternalIds: the position found there picks the layout here. 0x2A10, for
// example, is at position 5 and maps to kLayR3G3B2. A new format needs an entry at the same
// position in both tables, and the ids must stay sorted for the lookup.
const uint8_t kInternalLayout[38] = {
    kLayAlpha, kLayRGB8, kLayRGBA8, kLayLum, kLayLumAlpha, kLayR3G3B2, kLayAlpha, kLayAlpha,
    kLayAlpha, kLayAlpha, kLayLum, kLayLum, kLayLum, kLayLum, kLayLum4Alpha4, kLayLumAlpha,
    kLayLumAlpha, kLayLumAlpha, kLayLumAlpha, kLayLumAlpha, kLayIntensity, kLayIntensity,
    kLayIntensity, kLayIntensity, kLayIntensity, kLayRGB5, kLayRGB5, kLayRGB8, kLayRGB8,
    kLayRGB8, kLayRGB8, kLayRGBA2, kLayRGBA4, kLayRGB5A1, kLayRGBA8, kLayRGBA8, kLayRGBA8,
    kLayRGBA8,
};

// Starts from a zeroed record because glTexImage2D compares formats with memcmp, so fields not set
// here must still compare equal. channelMask gets bit i for each stored channel; kLayLumAlpha, for
// example, gives 1 | 8 = 9.
TexelFormat make_format(const LayoutDesc& d) {
    TexelFormat f{};
    for (int i = 0; i < 4; i++) {
        f.shift[i] = d.shift[i];
        f.bits[i] = d.bits[i];
        if (d.bits[i]) f.channelMask |= (uint8_t)(1u << i);
    }
    f.bytesPerTexel = d.bytes;
    f.baseFormat = d.base;
    return f;
}

// A pointer into the name table goes stale when grow_names moves the table, so it must not be kept
// across a call that can create names.
TextureObject* bound_object(RenderContext* ctx) { return &ctx->boundTexture[ctx->activeTexture]->object; }

// ---- name table ---------------------------------------------------------------------------------

// Moves the table to storage twice as large (at least 8 slots); false when allocation fails.
bool grow_names(RenderContext* ctx) {
    int oldCap = ctx->nameCapacity;
    int newCap = oldCap * 2 > 8 ? oldCap * 2 : 8;
    // The capacity and the free-list head are stored as int16_t, so a table of more than 32767
    // slots could not be described. Doubling 16384 is therefore refused.
    if (newCap > 0x7FFF) return false;
    TextureSlot* slots = static_cast<TextureSlot*>(ctx->alloc((size_t)newCap * sizeof(TextureSlot)));
    if (!slots) return false;
    TextureSlot* old = ctx->names;
    // The bitwise copy hands the texel pointers over to the new table, which is why the old table
    // is later released without freeing its levels.
    std::memcpy(slots, old, (size_t)oldCap * sizeof(TextureSlot));
    for (int i = oldCap; i < newCap; i++) {
        slots[i].inUse = 0;
        tex_reset_object(&slots[i].object);
        // Free slots are chained through object.reserved, with -1 as the end mark. Growing from 8
        // to 16 links 8 to 9 and so on up to 15, which ends the list. The link is written after
        // the reset because the reset clears the field.
        slots[i].object.reserved = (uint32_t)(i + 1 < newCap ? i + 1 : -1);
    }
    // The old head can be overwritten because take_name grows the table just when every slot is in
    // use, so the old free list is empty.
    ctx->freeHead = (int16_t)oldCap;
    // Keep every binding on the same object after the move.
    for (int u = 0; u < 2; u++) {
        // The range test leaves bindings that point outside the table, such as the default slot,
        // as they are. The old address is still needed for the index, so this runs before the old
        // table is released.
        TextureSlot* b = ctx->boundTexture[u];
        if (b >= old && b < old + oldCap) ctx->boundTexture[u] = slots + (b - old);
        // The pipeline holds its own object pointer per unit, so it has to be moved as well. t
        // keeps the old address during the search, and therefore matches at most one slot.
        TextureObject* t = ctx->pipeline->units[u].texture;
        for (int i = 0; i < oldCap && t; i++)
            if (t == &old[i].object) ctx->pipeline->units[u].texture = &slots[i].object;
    }
    // While namesInBlock is set, the current table must not be passed to ctx->free. Clearing the
    // flag makes the next growth free the table allocated here.
    if (ctx->namesInBlock) ctx->namesInBlock = 0;
    else ctx->free(old);
    ctx->names = slots;
    ctx->nameCapacity = (int16_t)newCap;
    for (int u = 0; u < 2; u++) rc_refresh_unit(ctx, u);
    return true;
}

// Returns a new name, or 0 when the table could not grow.
GLuint take_name(RenderContext* ctx) {
    // Equal count and capacity mean that the free list is empty, so the head is a valid index once
    // this line has passed.
    if (ctx->nameCount == ctx->nameCapacity && !grow_names(ctx)) return 0;
    int k = ctx->freeHead;
    TextureSlot& s = ctx->names[k];
    s.inUse = 1;
    // Pops the head. The link is stored unsigned, so the cast through int32_t turns 0xFFFFFFFF
    // back into -1. The caller must not reset the object before this has been read.
    ctx->freeHead = (int16_t)(int32_t)s.object.reserved;
    ctx->nameCount++;
    return (GLuint)k;
}

// Expects a name that is in use: a second call for the same name would link the slot into the free
// list twice. The slot goes to the head of the list, so the name deleted last is handed out first.
void delete_name(RenderContext* ctx, int k) {
    TextureSlot& s = ctx->names[k];
    tex_free_levels(ctx, &s.object);
    s.inUse = 0;
    s.object.reserved = (uint32_t)(int32_t)ctx->freeHead;
    ctx->freeHead = (int16_t)k;
    ctx->nameCount--;
    // One object can be bound to both units, so both are checked. Each falls back to the default
    // slot, since the freed slot may soon carry another texture.
    for (int u = 0; u < 2; u++) {
        if (ctx->boundTexture[u] == &s) {
            ctx->boundTexture[u] = ctx->defaultSlot;
            rc_refresh_unit(ctx, u);
        }
    }
}

// The capacity test comes first because the name is supplied by the caller and is used as an index
// right after it.
bool name_in_use(RenderContext* ctx, GLuint name) {
    return name < (GLuint)ctx->nameCapacity && ctx->names[name].inUse;
}

// ---- pixel conversion ----------------------------------------------------------------------------

inline uint32_t widen(uint32_t d, int b) {
    // Repeats the high bits in the low ones so that full scale maps to 255. With 5 bits, 31
    // becomes 248 | 7 = 255 and 16 becomes 128 | 4 = 132. Width 3 needs its own case because the
    // general formula would shift by 2 * 3 - 8 = -2. Width 10 drops its two low bits.
    switch (b) {
    case 0: return 0;
    case 1: return d ? 255 : 0;
    case 2: return d * 0x55;
    case 3: return (d << 5) | (d << 2) | (d >> 1);
    case 10: return d >> 2;
    default: return ((d << (8 - b)) | (d >> (2 * b - 8))) & 0xFF;
    }
}

// Copies the bytes instead of casting the pointer, because client pixels may start at an unaligned
// address. The value is read in the byte order of the machine.
uint32_t read_u32(const uint8_t* p, int bytes) {
    if (bytes == 1) return p[0];
    if (bytes == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// One component of a plain type as an 8-bit value.
uint32_t plain_component(const uint8_t* p, int code) {
    // Unsigned types keep their top 8 bits. Signed types turn negative values into 0 and scale the
    // positive half, so a short of 32767 gives 32767 >> 7 = 255 and a byte of 127 gives 254.
    switch (code) {
    case 0: { int8_t v = (int8_t)p[0]; return v > 0 ? (uint32_t)v * 2 : 0; }
    case 1: return p[0];
    case 2: { int16_t v; std::memcpy(&v, p, 2); return v > 0 ? (uint32_t)v >> 7 : 0; }
    case 3: { uint16_t v; std::memcpy(&v, p, 2); return v >> 8; }
    case 4: { int32_t v; std::memcpy(&v, p, 4); return v > 0 ? (uint32_t)v >> 23 : 0; }
    case 5: { uint32_t v; std::memcpy(&v, p, 4); return v >> 24; }
    default: {
        uint32_t bits;
        std::memcpy(&bits, p, 4);
        int32_t c = sf_to_scaled_int(sf_from_ieee(bits), 8);
        // Float input may lie outside 0..1, so the scaled result is clamped to a byte.
        return c < 0 ? 0 : (c > 255 ? 255 : (uint32_t)c);
    }
    }
}

// Formats not listed count as one component, which covers the single-channel ones.
int format_components(GLenum format) {
    switch (format) {
    case GL_RGB: case GL_BGR: return 3;
    case GL_RGBA: case GL_BGRA: return 4;
    case GL_LUMINANCE_ALPHA: return 2;
    default: return 1;
    }
}

// Canonical colour (red byte 0 .. alpha byte 3) of one plain-typed source pixel.
uint32_t canonical_plain(const uint8_t* src, GLenum format, int code, int elem) {
    uint32_t c[4] = {0, 0, 0, 0};
    int n = format_components(format);
    for (int i = 0; i < n; i++) c[i] = plain_component(src + i * elem, code);
    // Colour channels absent from the source read as 0 and an absent alpha as 255, which is
    // opaque. A luminance-alpha pixel of (10, 20) gives 0x140A0A0A.
    uint32_t r = 0, g = 0, b = 0, a = 255;
    switch (format) {
    case GL_BGR: case GL_BGRA:
        b = c[0]; g = c[1]; r = c[2];
        if (n == 4) a = c[3];
        break;
    case GL_GREEN: g = c[0]; break;
    case GL_BLUE: b = c[0]; break;
    case GL_ALPHA: a = c[0]; break;
    case GL_LUMINANCE: r = g = b = c[0]; break;
    case GL_LUMINANCE_ALPHA: r = g = b = c[0]; a = c[1]; break;
    default:
        r = c[0];
        if (n > 1) g = c[1];
        if (n > 2) b = c[2];
        if (n > 3) a = c[3];
    }
    return r | (g << 8) | (b << 16) | (a << 24);
}

// Extracts each component by its shift and width, then widens it to 8 bits. For BGRA, components 0
// and 2 trade places. Alpha starts at 255, so three-component types come out opaque.
uint32_t canonical_packed(uint32_t pixel, const PackedType* t, bool bgr) {
    uint32_t ch[4] = {0, 0, 0, 255};
    for (int c = 0; c < t->components; c++) {
        int b = t->bits[c];
        uint32_t d = (pixel >> t->shift[c]) & ((1u << b) - 1);
        int dst = c;
        if (bgr && c == 0) dst = 2;
        else if (bgr && c == 2) dst = 0;
        ch[dst] = widen(d, b);
    }
    return ch[0] | (ch[1] << 8) | (ch[2] << 16) | (ch[3] << 24);
}

// Keeps the top bits of each 8-bit channel, without rounding or dithering. With kLayRGBA4, the
// canonical colour 0x80FF4020 becomes 0x824F. Luminance and intensity layouts take their value
// from the red byte, since their only stored channel is channel 0.
uint32_t pack_texel(const TexelFormat& f, uint32_t canon) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        if (f.bits[i]) v |= (((canon >> (8 * i)) & 0xFF) >> (8 - f.bits[i])) << f.shift[i];
    return v;
}

// Converts a whole level; returns an error code (0 on success).
int32_t convert_image(const TexelFormat& f, void* texels, int w, int h, GLenum format, GLenum type,
                      const void* pixels) {
    const PackedType* packed = nullptr;
    // Used as an index only when the range test below has accepted the type; for packed types the
    // value has no meaning.
    int code = (int)(type - GL_BYTE);
    int srcBytes;
    bool bgr = false;
    if (type >= GL_BYTE && type <= GL_FLOAT) {
        static const uint8_t kElem[7] = {1, 1, 2, 2, 4, 4, 4};
        srcBytes = format_components(format) * kElem[code];
    } else {
        packed = packed_type_lookup(type);
        if (!packed) return kErrInvalidEnum;
        // The format must agree with the component count of the packed type: three components go
        // with GL_RGB, four with GL_RGBA or GL_BGRA. A mismatch is an invalid operation, whereas
        // an unknown type is an invalid enum.
        if (packed->components == 3 && format != GL_RGB) return kErrInvalidOperation;
        if (packed->components == 4 && format != GL_RGBA && format != GL_BGRA) return kErrInvalidOperation;
        bgr = format == GL_BGRA;
        srcBytes = packed->bytes;
    }
    const uint8_t* src = static_cast<const uint8_t*>(pixels);
    uint8_t* dst = static_cast<uint8_t*>(texels);
    // The source is read as one run of w * h pixels with no padding at the ends of rows.
    int n = w * h;
    for (int i = 0; i < n; i++, src += srcBytes, dst += f.bytesPerTexel) {
        uint32_t canon = packed ? canonical_packed(read_u32(src, packed->bytes), packed, bgr)
                                : canonical_plain(src, format, code, kTypeBytes[code]);
        uint32_t t = pack_texel(f, canon);
        if (f.bytesPerTexel == 1) dst[0] = (uint8_t)t;
        else if (f.bytesPerTexel == 2) { uint16_t v = (uint16_t)t; std::memcpy(dst, &v, 2); }
        else std::memcpy(dst, &t, 4);
    }
    return 0;
}

// v & (v - 1) clears the lowest set bit, so it is 0 for a single-bit value. Zero and negative
// values are excluded first.
bool is_pow2(int v) { return v > 0 && (v & (v - 1)) == 0; }
// Needs a positive v. For 256, clz32 gives 23 and the result is 8.
int log2_of(int v) { return 31 - clz32((uint32_t)v); }

}  // namespace

// ---- object helpers ---------------------------------------------------------------------------------

namespace gl3d {

// Overwrites the level pointers without freeing them, so it is meant for objects that own no
// texels. It also clears reserved, so a slot must have left the free list before it is reset.
void tex_reset_object(TextureObject* obj) {
    std::memset(obj, 0, sizeof(*obj));
    // A size exponent of -1 marks an absent level, since 0 already stands for a size of 1.
    for (int i = 0; i < 9; i++) obj->levels[i] = TextureLevel{nullptr, -1, -1};
    obj->format = make_format(kLayouts[kLayRGBA8]);
    // The default record: shifts 0, 8, 16, 24 with 8 bits each.
    for (int i = 0; i < 4; i++) obj->format.shift[i] = (uint8_t)(8 * i);
    // No row of kLayouts has this combination of shifts and widths, so the first upload finds a
    // different format and adopts its own.
    obj->format.baseFormat = 0;
    obj->levelCount = 1;
    // These are the codes assigned in glTexParameteri: 3 is GL_LINEAR_MIPMAP_NEAREST and 1 is
    // GL_LINEAR. A new object therefore needs its full mipmap chain before tex_validate calls it
    // complete.
    obj->minFilter = 3;
    obj->magFilter = 1;
    obj->status = kTexChanged | kTexChecked;
    // Target 1 means not bound yet; the first glBindTexture changes it to 0.
    obj->target = 1;
}

// Each entry is emptied after it is freed, so a repeated call does nothing. The format and the
// status are left to the caller.
void tex_free_levels(RenderContext* ctx, TextureObject* obj) {
    for (int i = 0; i < 9; i++) {
        if (obj->levels[i].texels) ctx->free(obj->levels[i].texels);
        obj->levels[i] = TextureLevel{nullptr, -1, -1};
    }
}

void tex_validate(PipelineState* p, TextureObject* obj) {
    const TextureLevel& l0 = obj->levels[0];
    if (!l0.texels) {
        // The status is written anew, which clears kTexChanged. Without kTexComplete the object
        // counts as incomplete.
        obj->status = kTexChecked;
        return;
    }
    int n = l0.log2Width > l0.log2Height ? l0.log2Width : l0.log2Height;
    bool square = l0.log2Width == l0.log2Height;
    bool complete = true;
    // Only the two mipmap filters need the whole chain. Each level halves both sides, and a side
    // that has reached 1 stays there: an 8x2 image needs 8x2, 4x1, 2x1 and 1x1, so n is 3 and
    // levelCount becomes 4.
    if (obj->minFilter == 2 || obj->minFilter == 3) {
        for (int i = 0; i <= n && complete; i++) {
            int w = l0.log2Width - i, h = l0.log2Height - i;
            if (w < 0) w = 0;
            if (h < 0) h = 0;
            const TextureLevel& l = obj->levels[i];
            if (i > 8 || !l.texels || l.log2Width != w || l.log2Height != h) complete = false;
        }
    }
    obj->status = (uint8_t)(kTexChecked | (square ? kTexSquare : 0) | (complete ? kTexComplete : 0));
    if (complete) obj->levelCount = (uint8_t)(n + 1);
    p->keyDirty = 1;
}

}  // namespace gl3d

// ---- interface ----------------------------------------------------------------------------------------

void glGenTextures(RenderContext* ctx, GLsizei n, GLuint* names) {
    if (!names || n <= 0) return;
    for (int i = 0; i < n; i++) {
        GLuint k = take_name(ctx);
        if (k == 0) {
            // All or nothing: the names already taken go back to the free list and their array
            // entries are zeroed before the error is raised.
            for (int j = 0; j < i; j++) {
                delete_name(ctx, (int)names[j]);
                names[j] = 0;
            }
            return rc_error(ctx, kErrOutOfMemory);
        }
        // Must follow take_name, which reads the free-list link from the field that this reset
        // clears.
        tex_reset_object(&ctx->names[k].object);
        names[i] = k;
    }
}

// Zero and unused names are skipped without an error. A name listed twice is harmless, because it
// is no longer in use when its second entry is reached.
void glDeleteTextures(RenderContext* ctx, GLsizei n, const GLuint* names) {
    if (!names) return;
    for (int i = 0; i < n; i++)
        if (names[i] != 0 && name_in_use(ctx, names[i])) delete_name(ctx, (int)names[i]);
}

void glBindTexture(RenderContext* ctx, GLenum target, GLuint name) {
    if (target != GL_TEXTURE_2D) return rc_error(ctx, kErrInvalidEnum);
    // Name 0 selects the default object. A name that is not in use leaves the binding as it was
    // and raises no error.
    TextureSlot* slot;
    if (name == 0) slot = ctx->defaultSlot;
    else if (name_in_use(ctx, name)) slot = &ctx->names[name];
    else return;
    TextureObject* obj = &slot->object;
    if (obj->target == 1) {
        obj->target = 0;
        obj->status |= kTexChanged;
    } else if (obj->target != 0) {
        return rc_error(ctx, kErrInvalidOperation);
    }
    ctx->boundTexture[ctx->activeTexture] = slot;
    rc_refresh_unit(ctx, ctx->activeTexture);
}

void glTexImage2D(RenderContext* ctx, GLenum target, GLint level, GLint internalFormat, GLsizei width,
                  GLsizei height, GLint border, GLenum format, GLenum type, const void* pixels) {
    // The lookup runs first but its failure is reported last, so a bad target, border, level or
    // size takes precedence over a bad internal format.
    int fi = sorted_u16_find(kInternalIds, 38, (uint32_t)internalFormat);
    if (target != GL_TEXTURE_2D) return rc_error(ctx, kErrInvalidEnum);
    if (border != 0) return rc_error(ctx, kErrInvalidValue);
    if (level < 0 || level > 8) return rc_error(ctx, kErrInvalidValue);
    // The largest side halves with each level: 256 at level 0, 32 at level 3 and 1 at level 8.
    int limit = 256 >> level;
    if (width < 1 || width > limit || height < 1 || height > limit) return rc_error(ctx, kErrInvalidValue);
    if (!is_pow2(width) || !is_pow2(height)) return rc_error(ctx, kErrInvalidValue);
    if (fi < 0) return rc_error(ctx, kErrInvalidEnum);

    TextureObject* obj = bound_object(ctx);
    TexelFormat f = make_format(kLayouts[kInternalLayout[fi]]);
    // Allocate before a layout change discards the levels, so that a failed upload keeps
    // every previous image.
    void* texels = ctx->alloc((size_t)width * (size_t)height * f.bytesPerTexel);
    if (!texels) return rc_error(ctx, kErrOutOfMemory);
    // All levels share the one format of the object, so a different layout makes the existing
    // levels unusable and they are dropped together.
    if (std::memcmp(&f, &obj->format, sizeof(f)) != 0) {
        tex_free_levels(ctx, obj);
        obj->format = f;
        obj->status |= kTexChanged;
    }
    TextureLevel& l = obj->levels[level];
    // After a layout change this pointer is already null; otherwise the previous image of this
    // level is released here. From here on the object owns the new texels.
    if (l.texels) ctx->free(l.texels);
    l.texels = texels;
    l.log2Width = (int16_t)log2_of(width);
    l.log2Height = (int16_t)log2_of(height);
    obj->status |= kTexChanged;
    // A null pointer reserves the level without writing its texels.
    if (pixels) {
        int32_t err = convert_image(f, texels, width, height, format, type, pixels);
        if (err) rc_error(ctx, err);
    }
}

void glTexParameteri(RenderContext* ctx, GLenum target, GLenum pname, GLint value) {
    if (target != GL_TEXTURE_2D) return rc_error(ctx, kErrInvalidEnum);
    TextureObject* obj = bound_object(ctx);
    uint8_t* field;
    // Stays -1 when the value does not suit the parameter, so one test after the switch rejects it
    // for all of them.
    int code = -1;
    switch (pname) {
    case GL_TEXTURE_MAG_FILTER:
        field = &obj->magFilter;
        if (value == GL_NEAREST) code = 0;
        else if (value == GL_LINEAR) code = 1;
        break;
    case GL_TEXTURE_MIN_FILTER:
        field = &obj->minFilter;
        if (value == GL_NEAREST) code = 0;
        else if (value == GL_LINEAR) code = 1;
        else if (value == GL_NEAREST_MIPMAP_NEAREST) code = 2;
        else if (value == GL_LINEAR_MIPMAP_NEAREST) code = 3;
        break;
    case GL_TEXTURE_WRAP_S:
    case GL_TEXTURE_WRAP_T:
        field = pname == GL_TEXTURE_WRAP_S ? &obj->wrapS : &obj->wrapT;
        if (value == GL_REPEAT) code = 0;
        else if (value == GL_CLAMP) code = 1;
        break;
    default:
        return rc_error(ctx, kErrInvalidEnum);
    }
    if (code < 0) return rc_error(ctx, kErrInvalidEnum);
    // An unchanged value does not set kTexChanged. A changed filter must set it, because
    // completeness depends on the minification filter.
    if (*field != code) {
        *field = (uint8_t)code;
        obj->status |= kTexChanged;
    }
}

void glTexEnvi(RenderContext* ctx, GLenum target, GLenum pname, GLint value) {
    if (pname == GL_TEXTURE_ENV_COLOR) return rc_error(ctx, kErrInvalidEnum);
    if (target != GL_TEXTURE_ENV) return rc_error(ctx, kErrInvalidEnum);
    if (pname != GL_TEXTURE_ENV_MODE) return rc_error(ctx, kErrInvalidEnum);
    int code;
    switch (value) {
    case GL_MODULATE: code = 0; break;
    case GL_DECAL: code = 1; break;
    case GL_BLEND: code = 2; break;
    case GL_REPLACE: code = 3; break;
    case GL_ADD: code = 4; break;
    default: return rc_error(ctx, kErrInvalidEnum);
    }
    // The environment belongs to the active unit, not to the bound texture, so a change marks the
    // pipeline key dirty instead of the object.
    TextureUnitState& u = ctx->pipeline->units[ctx->activeTexture];
    if (u.envMode != code) {
        u.envMode = (uint8_t)code;
        ctx->pipeline->keyDirty = 1;
    }
}
