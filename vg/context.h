// The vector engine's own view of its context: the record behind the public handle, the
// command and vertex formats of the path buffer, the path states and the operations the
// public calls are built from. For the engine, its tests and its fuzz targets; callers of
// vg/vg.h hold only a pointer.
#pragma once
#include <cstdint>

#include "vg/vg.h"

namespace vg {

struct VgRasterState;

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

// Flattened vertex, 24 bytes, stored in the path buffer after the commands.
struct VgVertex {
  FixedVec2 point;
  FixedVec2 tangent;
  Fixed cum_length;
  int flags;
};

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

}  // namespace vg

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

  vg::VgHooks hooks;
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

namespace vg {

// Path states.
enum { VG_PATH_BEGUN = 0, VG_PATH_MOVED = 1, VG_PATH_LINE = 2, VG_PATH_QUAD = 3, VG_PATH_CLOSED = 7 };

// Flattening and measuring, run by the path calls on demand; the font and the tests call
// them directly. A fill reads no tangent of a line, so it flattens without them (the
// vertices are the same; the lines' tangents are left zero) and leaves `flattened` at
// VG_FLATTENED_NO_LINE_TANGENTS; a lookup by length flattens such a path again in full.
enum { VG_FLATTENED = 1, VG_FLATTENED_NO_LINE_TANGENTS = 2 };
int vg_flatten(VgContext* ctx, bool line_tangents = true);
void vg_measure(VgContext* ctx);
void vg_lookup_length(VgContext* ctx, FixedVec2* point, FixedVec2* tangent, Fixed distance);
inline VgVertex* vg_vertices(VgContext* ctx) { return reinterpret_cast<VgVertex*>(ctx->buf + ctx->cmd_bytes); }
// Appends a raw command record with the growth protocol; 1 on success. Used for the
// cubic and arc commands, which no public operation produces. Like the other path
// operations it reports VG_ERR_BAD_STATE and appends nothing once the path was ended by a
// fill or a measurement; vertices of a path flattened while open are dropped.
int vg_append_command(VgContext* ctx, int opcode, const FixedVec2* points, int count);

}  // namespace vg
