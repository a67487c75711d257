// The vector engine: a context owning one path buffer, paths built from moves, lines,
// quadratics and closes, flattened to vertices, measured by length, and filled with
// 16-sample antialiasing into a 32-bit 0xAARRGGBB pixel buffer given by the caller.
// The engine allocates only through the callbacks given to vg_create.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vg/fixed.h"

// The context is opaque to callers: they hold the pointer vg_create returns.
struct VgContext;

enum {
  VG_ERR_NULL_CONTEXT = -1,
  VG_ERR_BAD_ENUM = -2,
  VG_ERR_BAD_VALUE = -3,
  VG_ERR_NULL_POINTER = -4,
  VG_ERR_BAD_STATE = -5,
  VG_ERR_OUT_OF_MEMORY = -6,  // path buffer full: the error callback may grow it, then the operation retries
  VG_ERR_BAD_DASH_COUNT = -7,
};

enum { VG_PAINT_COLOR = 0, VG_PAINT_LINEAR = 1, VG_PAINT_RADIAL = 2, VG_PAINT_PATTERN = 3 };
enum { VG_SPREAD_PAD = 0, VG_SPREAD_REFLECT = 1, VG_SPREAD_REPEAT = 2 };
enum { VG_FILL_EVEN_ODD = 0, VG_FILL_NON_ZERO = 1 };

struct VgGradientStop {
  Fixed offset, a, r, g, b;  // offset 0..1.0, colour components 0..1.0
};

struct VgColorParams {
  Fixed r, g, b;
};
struct VgLinearParams {
  Fixed x0, y0, x1, y1;  // paint space
  FixedMatrix matrix;    // paint to user space
  int spread;
};
struct VgRadialParams {
  Fixed cx, cy, fx, fy, radius;
  FixedMatrix matrix;
  int spread;
};
struct VgPatternParams {
  const uint32_t* image;
  int image_width, image_height;
  FixedMatrix matrix;  // the image covers (0, 0) to (1, 1) of pattern space
  int premultiplied;
};

enum { VG_MAX_STOPS = 8 };

struct VgPaint {
  Fixed opacity;
  VgGradientStop stops[VG_MAX_STOPS + 1];  // the ramp builder writes a closing record after the stops
  int stop_count;
  union {
    VgColorParams color;
    VgLinearParams linear;
    VgRadialParams radial;
    VgPatternParams pattern;
  };
  int type;
};

typedef int (*VgErrorCallback)(VgContext* ctx, int code);
typedef void* (*VgAllocCallback)(size_t bytes);
typedef void (*VgFreeCallback)(void* p);

// Context and memory.
VgContext* vg_create(VgErrorCallback error_cb, VgAllocCallback alloc_cb, VgFreeCallback free_cb, uint32_t buffer_size);
void vg_destroy(VgContext* ctx);
int vg_report_error(VgContext* ctx, int code);
int vg_grow_path_buffer(VgContext* ctx, uint32_t new_size);
uint32_t vg_path_buffer_capacity(VgContext* ctx);

// Frame and state.
void vg_begin_frame(VgContext* ctx, uint32_t* pixels, int width, int height, int antialias, int quality, int filter);
void vg_set_user_matrix(VgContext* ctx, const FixedMatrix* m);
void vg_set_view_matrix(VgContext* ctx, const FixedMatrix* m);
void vg_set_clip(VgContext* ctx, Fixed x0, Fixed y0, Fixed x1, Fixed y1, const FixedMatrix* m);
void vg_disable_mask(VgContext* ctx);
int vg_set_fill_rule(VgContext* ctx, int rule);
void vg_set_fill_opacity(VgContext* ctx, Fixed opacity);
void vg_set_line_width(VgContext* ctx, Fixed width);
void vg_set_line_cap(VgContext* ctx, int cap);
void vg_set_line_join(VgContext* ctx, int join);
void vg_set_miter_limit(VgContext* ctx, Fixed limit);
void vg_set_dash(VgContext* ctx, const Fixed* dash, int count);
void vg_set_dash_phase(VgContext* ctx, Fixed phase);
VgPaint* vg_set_paint_color(VgContext* ctx, int which, Fixed r, Fixed g, Fixed b);
void vg_clear_gradient_stops(VgContext* ctx, int which);

// Paths.
void vg_begin_path(VgContext* ctx, Fixed nominal_length);
void vg_move_to(VgContext* ctx, Fixed x, Fixed y, int absolute);
void vg_line_to(VgContext* ctx, Fixed x, Fixed y, int absolute);
void vg_quad_to(VgContext* ctx, Fixed cx, Fixed cy, Fixed x, Fixed y, int absolute);
void vg_close_path(VgContext* ctx);
void vg_fill_path(VgContext* ctx);
Fixed vg_path_length(VgContext* ctx);
void vg_point_at_length(VgContext* ctx, Fixed* x, Fixed* y, Fixed* tx, Fixed* ty, Fixed distance);

