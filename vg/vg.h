// The vector engine: a context owning one path buffer, paths built from moves, lines,
// quadratics and closes, flattened to vertices, measured by length, and filled with
// 16-sample antialiasing into a 32-bit 0xAARRGGBB pixel buffer given by the caller.
// The engine allocates only through the callbacks given to vg_create.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vg/fixed.h"

struct VgContext;
namespace vg {
struct VgRasterState;
}

enum {
  VG_ERR_NULL_CONTEXT = -1,
  VG_ERR_BAD_ENUM = -2,
  VG_ERR_BAD_VALUE = -3,
  VG_ERR_NULL_POINTER = -4,
  VG_ERR_BAD_STATE = -5,
  VG_ERR_OUT_OF_MEMORY = -6,  // path buffer full: the error callback may grow it, then the operation retries
  VG_ERR_BAD_DASH_COUNT = -7,
};

// Path command opcodes (32-bit words, each followed by its points as x, y pairs).
enum {
  VG_CMD_MOVE = 1,
  VG_CMD_LINE = 2,
  VG_CMD_QUAD = 3,
  VG_CMD_CUBIC = 4,
  VG_CMD_ARC = 5,  // centre, axis U, axis V, (start angle, end angle), end point
  VG_CMD_ARC_REVERSED = 6,
  VG_CMD_CLOSE = 7,
};

// Flattened vertex flags.
enum {
  VG_VTX_SEGMENT_START = 0x01,
  VG_VTX_SEGMENT_END = 0x02,
  VG_VTX_SUBPATH_START = 0x04,
  VG_VTX_SUBPATH_END = 0x08,
  VG_VTX_CLOSED = 0x10,
  VG_VTX_REVERSED = 0x20,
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

// Flattened vertex, 24 bytes, stored in the path buffer after the commands.
struct VgVertex {
  FixedVec2 point;
  FixedVec2 tangent;
  Fixed cum_length;
  int flags;
};

typedef int (*VgErrorCallback)(VgContext* ctx, int code);
typedef void* (*VgAllocCallback)(size_t bytes);
typedef void (*VgFreeCallback)(void* p);

// The rasteriser's hooks, installed at creation.
struct VgHooks {
  void (*begin_frame_hook)(VgContext* ctx);
  int (*prepare_fill_hook)(VgContext* ctx, int fill_rule);
  void (*add_edge_hook)(VgContext* ctx, const FixedVec2* from, const FixedVec2* to);
  void (*render_hook)(VgContext* ctx);
  int (*clone_state_hook)(VgContext* new_ctx, VgContext* old_ctx);
  void (*release_state_hook)(VgContext* ctx);
  void (*blend_image_hook)(VgContext* ctx, uint32_t* dst, int dst_stride, int dst_x, int dst_y,
                           const uint32_t* src, int src_stride, int src_x, int src_y, int width, int height,
                           Fixed opacity, int premultiplied);
};

struct VgContext {
  VgPaint paint0;  // fill paint (paint[0]); see paint()
  Fixed line_width;
  Fixed miter_limit;
  Fixed dash[16];
  int dash_count;
  Fixed dash_phase;
  VgPaint paint1;  // stroke paint (paint[1])

  FixedMatrix user_matrix;
  FixedMatrix view_matrix;

  Fixed clip_rect[4];  // x0, y0, x1, y1
  FixedMatrix clip_matrix;

  const uint8_t* mask;
  int mask_width, mask_height;
  FixedMatrix mask_matrix;

  VgErrorCallback error_cb;
  VgAllocCallback alloc_cb;
  VgFreeCallback free_cb;

  VgHooks hooks;
  vg::VgRasterState* raster_state;

  uint32_t* pixels;
  int width, height;

  FixedMatrix ctm;  // view_matrix * user_matrix

  FixedVec2 clip_corners[4];
  Fixed clip_box[4];  // min x, min y, max x, max y

  Fixed flat_tolerance;
  Fixed flat_cos_limit;
  int flat_max_depth;

  VgPaint* current_paint;

  uint8_t* buf;
  uint32_t cmd_bytes;
  uint32_t vertex_count;
  uint32_t scratch_bytes;
  uint32_t buf_capacity;

  FixedVec2 cache_user;
  FixedVec2 cache_device;

  Fixed path_length;
  Fixed length_scale;
  int last_segment;
  Fixed nominal_length;
  Fixed inv_nominal_length;

  FixedVec2 current_point;
  FixedVec2 subpath_start;
  int path_state;
  Fixed path_bbox[4];  // min x, min y, max x, max y (user space)

  int mask_enabled, clip_enabled, fill_rule, line_cap, line_join, antialias, quality, filter;
  int edges_ok, buffer_grown, cache_valid, flattened, measured, path_open, path_error;

  VgPaint* paint(int which) { return which == 0 ? &paint0 : &paint1; }
};

// Path states.
enum { VG_PATH_BEGUN = 0, VG_PATH_MOVED = 1, VG_PATH_LINE = 2, VG_PATH_QUAD = 3, VG_PATH_CLOSED = 7 };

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

// Flattening and measuring (used by the calls above; exposed for the font and for tests).
int vg_flatten(VgContext* ctx);
void vg_measure(VgContext* ctx);
void vg_lookup_length(VgContext* ctx, FixedVec2* point, FixedVec2* tangent, Fixed distance);
inline VgVertex* vg_vertices(VgContext* ctx) { return reinterpret_cast<VgVertex*>(ctx->buf + ctx->cmd_bytes); }
// Appends a raw command record with the growth protocol; 1 on success. Used for the
// cubic and arc commands, which no public operation produces. Like the other path
// operations it reports VG_ERR_BAD_STATE and appends nothing once the path was ended by a
// fill or a measurement; vertices of a path flattened while open are dropped.
int vg_append_command(VgContext* ctx, int opcode, const FixedVec2* points, int count);
