// Public interface of the 3D rendering library: an OpenGL-1.x-style fixed-function API in
// which every operation takes the RenderContext first. Enumerant values are the standard
// OpenGL ones; errors are recorded in the context and read with glGetError.
#pragma once
#include <cstddef>
#include <cstdint>

// C++ lets a typedef be repeated only when both name the same type, so these have to match the
// system GL header's if the two are to be included together.
typedef unsigned int GLenum;
typedef unsigned int GLbitfield;
typedef unsigned int GLuint;
typedef int GLint;
// Signed, so the type itself does not rule out a negative count or size; OpenGL answers one with
// GL_INVALID_VALUE.
typedef int GLsizei;
typedef unsigned char GLboolean;
typedef float GLfloat;
typedef void GLvoid;

// Only declared here: callers hold a pointer and cannot build or copy a context by value, so its
// layout can change without affecting them.
struct RenderContext;

// Creation parameters. A pair of functions is used only when both members are non-null;
// otherwise that pair falls back to the defaults (general heap; mmap for code memory).
struct RenderContextParams {
    // Because a lone alloc or free is ignored, memory obtained from one allocator is not handed to
    // the release function of another.
    void* (*alloc)(size_t size);
    void (*free)(void* ptr);
    void* (*codeAlloc)(size_t size);
    // Takes the size again, as munmap does, so an allocator need not record the length of each
    // block itself.
    void (*codeFree)(void* ptr, size_t size);
    // A zero-initialised RenderContextParams asks for the defaults throughout: the four pointers
    // are null and a codeSize of 0 selects 6144.
    int32_t codeSize;  // <= 0 selects 6144
};

// Context and render target.
RenderContext* rcCreateContext(const RenderContextParams* params);
void rcDestroyContext(RenderContext* ctx);
void rcSetTargetSize(RenderContext* ctx, int32_t width, int32_t height);
void rcReleaseTarget(RenderContext* ctx);
// buffer has the type of the GL_*_BUFFER_BIT masks. Note that type comes before format here, the
// reverse of glTexImage2D; both are GLenum, so the compiler does not catch a swap.
void rcAttachBuffer(RenderContext* ctx, GLbitfield buffer, GLenum type, GLenum format, void* pointer,
                    int32_t stride);
// In OpenGL a recorded error stays until it is read, and reading it resets the state to
// GL_NO_ERROR. A non-zero result may therefore come from a call well before the latest one.
GLenum glGetError(RenderContext* ctx);

// Capabilities and simple state.
void glEnable(RenderContext* ctx, GLenum cap);
void glDisable(RenderContext* ctx, GLenum cap);
void glEnableClientState(RenderContext* ctx, GLenum array);
// Enabling an array is not enough to use it: the lighting code reads the colour or normal array
// only when it is enabled and its pointer is non-null, and otherwise takes the current colour or
// normal.
void glDisableClientState(RenderContext* ctx, GLenum array);
void glHint(RenderContext* ctx, GLenum target, GLenum mode);
void glShadeModel(RenderContext* ctx, GLenum mode);
void glFrontFace(RenderContext* ctx, GLenum mode);
void glCullFace(RenderContext* ctx, GLenum mode);
void glDepthFunc(RenderContext* ctx, GLenum func);
void glDepthMask(RenderContext* ctx, GLboolean flag);
void glBlendFunc(RenderContext* ctx, GLenum sfactor, GLenum dfactor);
void glViewport(RenderContext* ctx, GLint x, GLint y, GLsizei width, GLsizei height);
// The buffer masks are separate bits, so one call can name several: GL_COLOR_BUFFER_BIT |
// GL_DEPTH_BUFFER_BIT is 0x4100.
void glClear(RenderContext* ctx, GLbitfield mask);
void glFogf(RenderContext* ctx, GLenum pname, GLfloat value);
void glFogi(RenderContext* ctx, GLenum pname, GLint value);
void glFogfv(RenderContext* ctx, GLenum pname, const GLfloat* values);
// Array memory belongs to the caller and must stay valid while draws use it, since elements are
// fetched through the pointer during vertex processing. In OpenGL a stride of 0 means tightly
// packed, so three GL_FLOAT components advance by 12 bytes.
void glVertexPointer(RenderContext* ctx, GLint size, GLenum type, GLsizei stride, const void* pointer);
void glColorPointer(RenderContext* ctx, GLint size, GLenum type, GLsizei stride, const void* pointer);
void glTexCoordPointer(RenderContext* ctx, GLint size, GLenum type, GLsizei stride, const void* pointer);
// The caller supplies the room for the result: a matrix query such as GL_MODELVIEW_MATRIX fills 16
// floats, while a scalar needs one.
void glGetFloatv(RenderContext* ctx, GLenum pname, GLfloat* values);
// indices is untyped, so type alone tells the element size. OpenGL accepts GL_UNSIGNED_BYTE,
// GL_UNSIGNED_SHORT and GL_UNSIGNED_INT here, and a mismatch reads the wrong elements.
void glDrawElements(RenderContext* ctx, GLenum mode, GLsizei count, GLenum type, const void* indices);

// Matrices.
void glMatrixMode(RenderContext* ctx, GLenum mode);
void glLoadIdentity(RenderContext* ctx);
// The 16 values are in OpenGL's column-major order, so the translation sits in m[12], m[13] and
// m[14]. A row-major C array has to be transposed first.
void glLoadMatrixf(RenderContext* ctx, const GLfloat* m);
// OpenGL multiplies on the right, current = current * m, so the matrix given last is applied to
// the vertex first.
void glMultMatrixf(RenderContext* ctx, const GLfloat* m);
void glTranslatef(RenderContext* ctx, GLfloat x, GLfloat y, GLfloat z);
// Order matters: after glTranslatef(1, 0, 0) and then glScalef(2, 2, 2), x = 1 is scaled to 2 and
// then moved to 3. With the calls swapped it is moved to 2 and then scaled to 4.
void glScalef(RenderContext* ctx, GLfloat x, GLfloat y, GLfloat z);

// Textures.
void glGenTextures(RenderContext* ctx, GLsizei n, GLuint* names);
void glDeleteTextures(RenderContext* ctx, GLsizei n, const GLuint* names);
// Name 0 is OpenGL's default texture, not one handed out by glGenTextures. Later glTexImage2D and
// glTexParameteri calls act on whichever texture is bound.
void glBindTexture(RenderContext* ctx, GLenum target, GLuint name);
void glTexImage2D(RenderContext* ctx, GLenum target, GLint level, GLint internalFormat, GLsizei width,
                  GLsizei height, GLint border, GLenum format, GLenum type, const void* pixels);
void glTexParameteri(RenderContext* ctx, GLenum target, GLenum pname, GLint value);
void glTexEnvi(RenderContext* ctx, GLenum target, GLenum pname, GLint value);

// Standard enumerants (each guarded, so that the system's GL header may come first).
#ifndef GL_NO_ERROR
#define GL_NO_ERROR 0
#endif
#ifndef GL_INVALID_ENUM
// For an enumerant outside the set a parameter accepts; GL_INVALID_VALUE is for numbers out of
// range, and GL_INVALID_OPERATION for a call the current state does not allow.
#define GL_INVALID_ENUM 0x0500
#endif
#ifndef GL_INVALID_VALUE
#define GL_INVALID_VALUE 0x0501
#endif
#ifndef GL_INVALID_OPERATION
#define GL_INVALID_OPERATION 0x0502
#endif
#ifndef GL_OUT_OF_MEMORY
#define GL_OUT_OF_MEMORY 0x0505
#endif
#ifndef GL_FALSE
#define GL_FALSE 0
#endif
#ifndef GL_TRUE
#define GL_TRUE 1
#endif
#ifndef GL_POINTS
#define GL_POINTS 0x0000
#endif
#ifndef GL_LINES
#define GL_LINES 0x0001
#endif
#ifndef GL_LINE_LOOP
#define GL_LINE_LOOP 0x0002
#endif
#ifndef GL_LINE_STRIP
#define GL_LINE_STRIP 0x0003
#endif
#ifndef GL_TRIANGLES
#define GL_TRIANGLES 0x0004
#endif
#ifndef GL_TRIANGLE_STRIP
#define GL_TRIANGLE_STRIP 0x0005
#endif
#ifndef GL_TRIANGLE_FAN
#define GL_TRIANGLE_FAN 0x0006
#endif
#ifndef GL_DEPTH_BUFFER_BIT
#define GL_DEPTH_BUFFER_BIT 0x00000100
#endif
#ifndef GL_STENCIL_BUFFER_BIT
#define GL_STENCIL_BUFFER_BIT 0x00000400
#endif
#ifndef GL_COLOR_BUFFER_BIT
#define GL_COLOR_BUFFER_BIT 0x00004000
#endif
#ifndef GL_NEVER
// The low three bits of the eight comparisons spell out when they pass: bit 0 for less, bit 1 for
// equal, bit 2 for greater. GL_LEQUAL is 0x0203, bits 0 and 1, and GL_NOTEQUAL is 0x0205, bits 0
// and 2.
#define GL_NEVER 0x0200
#endif
#ifndef GL_LESS
#define GL_LESS 0x0201
#endif
#ifndef GL_EQUAL
#define GL_EQUAL 0x0202
#endif
#ifndef GL_LEQUAL
#define GL_LEQUAL 0x0203
#endif
#ifndef GL_GREATER
#define GL_GREATER 0x0204
#endif
#ifndef GL_NOTEQUAL
#define GL_NOTEQUAL 0x0205
#endif
#ifndef GL_GEQUAL
#define GL_GEQUAL 0x0206
#endif
#ifndef GL_ALWAYS
#define GL_ALWAYS 0x0207
#endif
#ifndef GL_ZERO
// Shares the value 0 with GL_NO_ERROR, GL_FALSE and GL_POINTS. Enumerants are distinct only among
// the choices of one parameter, so a value means nothing without knowing which parameter it came
// from.
#define GL_ZERO 0
#endif
#ifndef GL_ONE
#define GL_ONE 1
#endif
#ifndef GL_SRC_COLOR
#define GL_SRC_COLOR 0x0300
#endif
#ifndef GL_ONE_MINUS_SRC_COLOR
#define GL_ONE_MINUS_SRC_COLOR 0x0301
#endif
#ifndef GL_SRC_ALPHA
#define GL_SRC_ALPHA 0x0302
#endif
#ifndef GL_ONE_MINUS_SRC_ALPHA
#define GL_ONE_MINUS_SRC_ALPHA 0x0303
#endif
#ifndef GL_DST_ALPHA
#define GL_DST_ALPHA 0x0304
#endif
#ifndef GL_ONE_MINUS_DST_ALPHA
#define GL_ONE_MINUS_DST_ALPHA 0x0305
#endif
#ifndef GL_DST_COLOR
#define GL_DST_COLOR 0x0306
#endif
#ifndef GL_ONE_MINUS_DST_COLOR
#define GL_ONE_MINUS_DST_COLOR 0x0307
#endif
#ifndef GL_SRC_ALPHA_SATURATE
// The colour factor is min(As, 1 - Ad): with a source alpha of 0.75 over a destination alpha of
// 0.5 it is 0.5.
#define GL_SRC_ALPHA_SATURATE 0x0308
#endif
#ifndef GL_CONSTANT_COLOR
#define GL_CONSTANT_COLOR 0x8001
#endif
#ifndef GL_ONE_MINUS_CONSTANT_COLOR
#define GL_ONE_MINUS_CONSTANT_COLOR 0x8002
#endif
#ifndef GL_CONSTANT_ALPHA
#define GL_CONSTANT_ALPHA 0x8003
#endif
#ifndef GL_ONE_MINUS_CONSTANT_ALPHA
#define GL_ONE_MINUS_CONSTANT_ALPHA 0x8004
#endif
#ifndef GL_FRONT
#define GL_FRONT 0x0404
#endif
#ifndef GL_BACK
#define GL_BACK 0x0405
#endif
#ifndef GL_FRONT_AND_BACK
// Not the OR of the two faces: 0x0404 | 0x0405 is 0x0405, which is GL_BACK. Faces have to be
// compared by value, not tested as bits.
#define GL_FRONT_AND_BACK 0x0408
#endif
#ifndef GL_CW
#define GL_CW 0x0900
#endif
#ifndef GL_CCW
#define GL_CCW 0x0901
#endif
#ifndef GL_CULL_FACE
#define GL_CULL_FACE 0x0B44
#endif
#ifndef GL_LIGHTING
#define GL_LIGHTING 0x0B50
#endif
#ifndef GL_COLOR_MATERIAL
#define GL_COLOR_MATERIAL 0x0B57
#endif
#ifndef GL_FOG
#define GL_FOG 0x0B60
#endif
#ifndef GL_FOG_DENSITY
#define GL_FOG_DENSITY 0x0B62
#endif
#ifndef GL_FOG_START
// Start and end matter to GL_LINEAR fog alone, where the factor is (end - z) / (end - start): with
// 10 and 20, a depth of 15 gives 0.5. GL_EXP and GL_EXP2 use the density instead.
#define GL_FOG_START 0x0B63
#endif
#ifndef GL_FOG_END
#define GL_FOG_END 0x0B64
#endif
#ifndef GL_FOG_MODE
#define GL_FOG_MODE 0x0B65
#endif
#ifndef GL_FOG_COLOR
#define GL_FOG_COLOR 0x0B66
#endif
#ifndef GL_DEPTH_TEST
#define GL_DEPTH_TEST 0x0B71
#endif
#ifndef GL_STENCIL_TEST
#define GL_STENCIL_TEST 0x0B90
#endif
#ifndef GL_MATRIX_MODE
#define GL_MATRIX_MODE 0x0BA0
#endif
#ifndef GL_NORMALIZE
#define GL_NORMALIZE 0x0BA1
#endif
#ifndef GL_MODELVIEW_MATRIX
// The *_MATRIX names are for queries through glGetFloatv; glMatrixMode takes GL_MODELVIEW,
// GL_PROJECTION or GL_TEXTURE.
#define GL_MODELVIEW_MATRIX 0x0BA6
#endif
#ifndef GL_PROJECTION_MATRIX
#define GL_PROJECTION_MATRIX 0x0BA7
#endif
#ifndef GL_TEXTURE_MATRIX
#define GL_TEXTURE_MATRIX 0x0BA8
#endif
#ifndef GL_ALPHA_TEST
#define GL_ALPHA_TEST 0x0BC0
#endif
#ifndef GL_DITHER
#define GL_DITHER 0x0BD0
#endif
#ifndef GL_BLEND
#define GL_BLEND 0x0BE2
#endif
#ifndef GL_COLOR_LOGIC_OP
#define GL_COLOR_LOGIC_OP 0x0BF2
#endif
#ifndef GL_SCISSOR_TEST
#define GL_SCISSOR_TEST 0x0C11
#endif
#ifndef GL_PERSPECTIVE_CORRECTION_HINT
#define GL_PERSPECTIVE_CORRECTION_HINT 0x0C50
#endif
#ifndef GL_TEXTURE_2D
#define GL_TEXTURE_2D 0x0DE1
#endif
#ifndef GL_DONT_CARE
#define GL_DONT_CARE 0x1100
#endif
#ifndef GL_FASTEST
#define GL_FASTEST 0x1101
#endif
#ifndef GL_NICEST
#define GL_NICEST 0x1102
#endif
#ifndef GL_BYTE
// The offset of a type from 0x1400 is the code the lighting code tests in its array records: 0 for
// GL_BYTE, 2 for GL_SHORT, 6 for GL_FLOAT. Renumbering these would break that match.
#define GL_BYTE 0x1400
#endif
#ifndef GL_UNSIGNED_BYTE
#define GL_UNSIGNED_BYTE 0x1401
#endif
#ifndef GL_SHORT
#define GL_SHORT 0x1402
#endif
#ifndef GL_UNSIGNED_SHORT
#define GL_UNSIGNED_SHORT 0x1403
#endif
#ifndef GL_INT
#define GL_INT 0x1404
#endif
#ifndef GL_UNSIGNED_INT
#define GL_UNSIGNED_INT 0x1405
#endif
#ifndef GL_FLOAT
#define GL_FLOAT 0x1406
#endif
#ifndef GL_MODELVIEW
#define GL_MODELVIEW 0x1700
#endif
#ifndef GL_PROJECTION
#define GL_PROJECTION 0x1701
#endif
#ifndef GL_TEXTURE
#define GL_TEXTURE 0x1702
#endif
#ifndef GL_RED
#define GL_RED 0x1903
#endif
#ifndef GL_GREEN
#define GL_GREEN 0x1904
#endif
#ifndef GL_BLUE
#define GL_BLUE 0x1905
#endif
#ifndef GL_ALPHA
#define GL_ALPHA 0x1906
#endif
#ifndef GL_RGB
#define GL_RGB 0x1907
#endif
#ifndef GL_RGBA
#define GL_RGBA 0x1908
#endif
#ifndef GL_LUMINANCE
#define GL_LUMINANCE 0x1909
#endif
#ifndef GL_LUMINANCE_ALPHA
#define GL_LUMINANCE_ALPHA 0x190A
#endif
#ifndef GL_FLAT
#define GL_FLAT 0x1D00
#endif
#ifndef GL_SMOOTH
#define GL_SMOOTH 0x1D01
#endif
#ifndef GL_REPLACE
#define GL_REPLACE 0x1E01
#endif
#ifndef GL_MODULATE
#define GL_MODULATE 0x2100
#endif
#ifndef GL_DECAL
#define GL_DECAL 0x2101
#endif
#ifndef GL_ADD
#define GL_ADD 0x0104
#endif
#ifndef GL_TEXTURE_ENV_MODE
#define GL_TEXTURE_ENV_MODE 0x2200
#endif
#ifndef GL_TEXTURE_ENV_COLOR
#define GL_TEXTURE_ENV_COLOR 0x2201
#endif
#ifndef GL_TEXTURE_ENV
#define GL_TEXTURE_ENV 0x2300
#endif
#ifndef GL_EXP
#define GL_EXP 0x0800
#endif
#ifndef GL_EXP2
#define GL_EXP2 0x0801
#endif
#ifndef GL_LINEAR
// Serves both as a texture filter and as a fog mode, so the parameter name decides its meaning.
#define GL_LINEAR 0x2601
#endif
#ifndef GL_NEAREST
#define GL_NEAREST 0x2600
#endif
#ifndef GL_NEAREST_MIPMAP_NEAREST
// In the four mipmap filters the first word is the filter within a level and the second the choice
// between levels. OpenGL accepts them for GL_TEXTURE_MIN_FILTER only.
#define GL_NEAREST_MIPMAP_NEAREST 0x2700
#endif
#ifndef GL_LINEAR_MIPMAP_NEAREST
#define GL_LINEAR_MIPMAP_NEAREST 0x2701
#endif
#ifndef GL_NEAREST_MIPMAP_LINEAR
#define GL_NEAREST_MIPMAP_LINEAR 0x2702
#endif
#ifndef GL_LINEAR_MIPMAP_LINEAR
#define GL_LINEAR_MIPMAP_LINEAR 0x2703
#endif
#ifndef GL_TEXTURE_MAG_FILTER
#define GL_TEXTURE_MAG_FILTER 0x2800
#endif
#ifndef GL_TEXTURE_MIN_FILTER
#define GL_TEXTURE_MIN_FILTER 0x2801
#endif
#ifndef GL_TEXTURE_WRAP_S
#define GL_TEXTURE_WRAP_S 0x2802
#endif
#ifndef GL_TEXTURE_WRAP_T
#define GL_TEXTURE_WRAP_T 0x2803
#endif
#ifndef GL_CLAMP
#define GL_CLAMP 0x2900
#endif
#ifndef GL_REPEAT
// Keeps only the fraction of the coordinate, so 2.25 samples at 0.25.
#define GL_REPEAT 0x2901
#endif
#ifndef GL_POLYGON_OFFSET_POINT
#define GL_POLYGON_OFFSET_POINT 0x2A01
#endif
#ifndef GL_POLYGON_OFFSET_LINE
#define GL_POLYGON_OFFSET_LINE 0x2A02
#endif
#ifndef GL_R3_G3_B2
#define GL_R3_G3_B2 0x2A10
#endif
#ifndef GL_LIGHT0
// Lights are numbered consecutively, so light i is GL_LIGHT0 + i, up to GL_LIGHT7.
#define GL_LIGHT0 0x4000
#endif
#ifndef GL_LIGHT1
#define GL_LIGHT1 0x4001
#endif
#ifndef GL_LIGHT7
#define GL_LIGHT7 0x4007
#endif
#ifndef GL_UNSIGNED_BYTE_3_3_2
#define GL_UNSIGNED_BYTE_3_3_2 0x8032
#endif
#ifndef GL_UNSIGNED_SHORT_4_4_4_4
#define GL_UNSIGNED_SHORT_4_4_4_4 0x8033
#endif
#ifndef GL_UNSIGNED_SHORT_5_5_5_1
#define GL_UNSIGNED_SHORT_5_5_5_1 0x8034
#endif
#ifndef GL_UNSIGNED_INT_8_8_8_8
#define GL_UNSIGNED_INT_8_8_8_8 0x8035
#endif
#ifndef GL_UNSIGNED_INT_10_10_10_2
#define GL_UNSIGNED_INT_10_10_10_2 0x8036
#endif
#ifndef GL_POLYGON_OFFSET_FILL
#define GL_POLYGON_OFFSET_FILL 0x8037
#endif
#ifndef GL_ALPHA4
#define GL_ALPHA4 0x803B
#endif
#ifndef GL_ALPHA8
#define GL_ALPHA8 0x803C
#endif
#ifndef GL_ALPHA12
#define GL_ALPHA12 0x803D
#endif
#ifndef GL_ALPHA16
#define GL_ALPHA16 0x803E
#endif
#ifndef GL_LUMINANCE4
#define GL_LUMINANCE4 0x803F
#endif
#ifndef GL_LUMINANCE8
#define GL_LUMINANCE8 0x8040
#endif
#ifndef GL_LUMINANCE12
#define GL_LUMINANCE12 0x8041
#endif
#ifndef GL_LUMINANCE16
#define GL_LUMINANCE16 0x8042
#endif
#ifndef GL_LUMINANCE4_ALPHA4
#define GL_LUMINANCE4_ALPHA4 0x8043
#endif
#ifndef GL_LUMINANCE6_ALPHA2
#define GL_LUMINANCE6_ALPHA2 0x8044
#endif
#ifndef GL_LUMINANCE8_ALPHA8
#define GL_LUMINANCE8_ALPHA8 0x8045
#endif
#ifndef GL_LUMINANCE12_ALPHA4
#define GL_LUMINANCE12_ALPHA4 0x8046
#endif
#ifndef GL_LUMINANCE12_ALPHA12
#define GL_LUMINANCE12_ALPHA12 0x8047
#endif
#ifndef GL_LUMINANCE16_ALPHA16
#define GL_LUMINANCE16_ALPHA16 0x8048
#endif
#ifndef GL_INTENSITY
#define GL_INTENSITY 0x8049
#endif
#ifndef GL_INTENSITY4
#define GL_INTENSITY4 0x804A
#endif
#ifndef GL_INTENSITY8
#define GL_INTENSITY8 0x804B
#endif
#ifndef GL_INTENSITY12
#define GL_INTENSITY12 0x804C
#endif
#ifndef GL_INTENSITY16
#define GL_INTENSITY16 0x804D
#endif
#ifndef GL_RGB4
#define GL_RGB4 0x804F
#endif
#ifndef GL_RGB5
#define GL_RGB5 0x8050
#endif
#ifndef GL_RGB8
#define GL_RGB8 0x8051
#endif
#ifndef GL_RGB10
#define GL_RGB10 0x8052
#endif
#ifndef GL_RGB12
#define GL_RGB12 0x8053
#endif
#ifndef GL_RGB16
#define GL_RGB16 0x8054
#endif
#ifndef GL_RGBA2
#define GL_RGBA2 0x8055
#endif
#ifndef GL_RGBA4
#define GL_RGBA4 0x8056
#endif
#ifndef GL_RGB5_A1
#define GL_RGB5_A1 0x8057
#endif
#ifndef GL_RGBA8
#define GL_RGBA8 0x8058
#endif
#ifndef GL_RGB10_A2
#define GL_RGB10_A2 0x8059
#endif
#ifndef GL_RGBA12
#define GL_RGBA12 0x805A
#endif
#ifndef GL_RGBA16
#define GL_RGBA16 0x805B
#endif
#ifndef GL_VERTEX_ARRAY
#define GL_VERTEX_ARRAY 0x8074
#endif
#ifndef GL_NORMAL_ARRAY
#define GL_NORMAL_ARRAY 0x8075
#endif
#ifndef GL_COLOR_ARRAY
#define GL_COLOR_ARRAY 0x8076
#endif
#ifndef GL_INDEX_ARRAY
#define GL_INDEX_ARRAY 0x8077
#endif
#ifndef GL_TEXTURE_COORD_ARRAY
#define GL_TEXTURE_COORD_ARRAY 0x8078
#endif
#ifndef GL_EDGE_FLAG_ARRAY
#define GL_EDGE_FLAG_ARRAY 0x8079
#endif
#ifndef GL_BGR
#define GL_BGR 0x80E0
#endif
#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif
#ifndef GL_UNSIGNED_BYTE_2_3_3_REV
#define GL_UNSIGNED_BYTE_2_3_3_REV 0x8362
#endif
#ifndef GL_UNSIGNED_SHORT_5_6_5
// The first component takes the highest bits: for GL_RGB, red is in bits 11 to 15, green in 5 to
// 10 and blue in 0 to 4, so pure red is 0xF800. The _REV layouts start from the lowest bits,
// making it 0x001F.
#define GL_UNSIGNED_SHORT_5_6_5 0x8363
#endif
#ifndef GL_UNSIGNED_SHORT_5_6_5_REV
#define GL_UNSIGNED_SHORT_5_6_5_REV 0x8364
#endif
#ifndef GL_UNSIGNED_SHORT_4_4_4_4_REV
#define GL_UNSIGNED_SHORT_4_4_4_4_REV 0x8365
#endif
#ifndef GL_UNSIGNED_SHORT_1_5_5_5_REV
#define GL_UNSIGNED_SHORT_1_5_5_5_REV 0x8366
#endif
#ifndef GL_UNSIGNED_INT_8_8_8_8_REV
#define GL_UNSIGNED_INT_8_8_8_8_REV 0x8367
#endif
#ifndef GL_UNSIGNED_INT_2_10_10_10_REV
#define GL_UNSIGNED_INT_2_10_10_10_REV 0x8368
#endif
