// Context, error protocol, state setters and path building.
#include <cstdlib>
#include <cstring>

#include "vg/context.h"
#include "vg/raster.h"

using namespace vg;

namespace {

// Used by vg_create when the caller passes no allocator. Each callback is replaced on its own, so
// a caller that supplies only one of the two must make it compatible with malloc or free.
void* default_alloc(size_t bytes) { return std::malloc(bytes); }
void default_free(void* p) { std::free(p); }

const FixedMatrix kIdentity = {FIXED_ONE, 0, 0, 0, FIXED_ONE, 0};

// The largest surface side whose size in 16.16 fits a Fixed.
constexpr int kMaxSurfaceSide = FIXED_MAX / FIXED_ONE;

// Cosines of 25 and 50 degrees as the engine computes them.
Fixed cos_degrees(int degrees) { return fixed_cos(fixed_mul(degrees * FIXED_ONE, 1143)); }

// Opaque black with no gradient stops.
void paint_defaults(VgPaint* p) {
  p->opacity = FIXED_ONE;
  p->stop_count = 0;
  p->type = VG_PAINT_COLOR;
  p->color.r = p->color.g = p->color.b = 0;
}

// Must run after every change of either matrix, since path_visible reads only the product.
// Clearing cache_valid marks what was derived from the old product as out of date.
void update_ctm(VgContext* ctx) {
  fixed_matrix_multiply(&ctx->ctm, &ctx->view_matrix, &ctx->user_matrix);
  ctx->cache_valid = 0;
}

// The box is {min x, min y, max x, max y} and only grows, so the caller seeds it: vg_move_to with
// the first point, path_visible with an inverted box. The four tests are independent, so the first
// point put into an inverted box sets both of its sides.
void bbox_include(Fixed* box, Fixed x, Fixed y) {
  if (x < box[0]) box[0] = x;
  if (y < box[1]) box[1] = y;
  if (x > box[2]) box[2] = x;
  if (y > box[3]) box[3] = y;
}

// Appends a line command and moves the current point there.
int append_line(VgContext* ctx, FixedVec2 p) {
  // The current point and the box move before the append, so they stay moved even when the command
  // finds no room and 0 is returned.
  ctx->current_point = p;
  bbox_include(ctx->path_bbox, p.x, p.y);
  return vg_append_command(ctx, VG_CMD_LINE, &p, 1);
}

// Only vg_move_to takes a path out of VG_PATH_BEGUN, so every drawing command that passes this
// test has a current point and a seeded bounding box.
bool path_appendable(VgContext* ctx) { return ctx->path_open && ctx->path_state != VG_PATH_BEGUN; }

// Relative offsets are added with saturation, so a sum outside the 16.16 range does not wrap to
// the opposite side. Base (10, 5) with offset (3, -2) gives (13, 3).
FixedVec2 relative(VgContext* ctx, const FixedVec2& base, Fixed x, Fixed y, int absolute) {
  if (absolute) return {x, y};
  return {fixed_add_sat(base.x, x), fixed_add_sat(base.y, y)};
}

bool same(const FixedVec2& a, const FixedVec2& b) { return a.x == b.x && a.y == b.y; }

bool is_flag(int v) { return v == 0 || v == 1; }

}  // namespace

// Allocates the context, the path buffer and the rasteriser state in that order; a failure at any
// step releases what was already obtained and returns null. A zero buffer size is refused, and it
// could never grow by doubling either.
VgContext* vg_create(VgErrorCallback error_cb, VgAllocCallback alloc_cb, VgFreeCallback free_cb,
                     uint32_t buffer_size) {
  if (buffer_size == 0) return nullptr;
  if (!alloc_cb) alloc_cb = default_alloc;
  if (!free_cb) free_cb = default_free;
  VgContext* ctx = static_cast<VgContext*>(alloc_cb(sizeof(VgContext)));
  if (!ctx) return nullptr;
  // Fields not set below start at zero. With no pixels and no size, a vg_fill_path before the
  // first vg_begin_frame is reported as a bad state.
  std::memset(ctx, 0, sizeof(VgContext));
  ctx->error_cb = error_cb;
  ctx->alloc_cb = alloc_cb;
  ctx->free_cb = free_cb;
  ctx->buf = static_cast<uint8_t*>(alloc_cb(buffer_size));
  if (!ctx->buf) {
    free_cb(ctx);
    return nullptr;
  }
  ctx->buf_capacity = buffer_size;

  ctx->fill_rule = VG_FILL_NON_ZERO;
  paint_defaults(&ctx->paint0);
  paint_defaults(&ctx->paint1);
  ctx->line_cap = 0;
  ctx->line_join = 0;
  ctx->miter_limit = 4 * FIXED_ONE;
  ctx->line_width = FIXED_ONE;
  ctx->dash_phase = 0;
  ctx->dash_count = 0;
  ctx->mask_enabled = 0;
  ctx->mask_width = ctx->mask_height = 0;
  ctx->mask_matrix = kIdentity;
  ctx->user_matrix = kIdentity;
  ctx->view_matrix = kIdentity;
  ctx->ctm = kIdentity;
  ctx->clip_matrix = kIdentity;
  ctx->antialias = 1;
  ctx->quality = 1;
  ctx->filter = 1;
  // The same flattening limits that vg_begin_frame chooses for quality 1.
  ctx->flat_tolerance = 13107;
  ctx->flat_cos_limit = cos_degrees(25);
  ctx->flat_max_depth = 8;
  ctx->path_open = 0;

  // The hooks must be in place before the next allocation: if that fails, vg_destroy calls
  // release_state_hook, with raster_state still null.
  vg_install_hooks(ctx);
  ctx->raster_state = static_cast<VgRasterState*>(alloc_cb(sizeof(VgRasterState)));
  if (!ctx->raster_state) {
    vg_destroy(ctx);
    return nullptr;
  }
  std::memset(ctx->raster_state, 0, sizeof(VgRasterState));
  return ctx;
}

// The context goes last because the free callback and the hooks are read from it. The path buffer
// is already gone when release_state_hook runs, so the hook must not use it.
void vg_destroy(VgContext* ctx) {
  if (!ctx) {
    vg_report_error(ctx, VG_ERR_NULL_CONTEXT);
    return;
  }
  ctx->free_cb(ctx->buf);
  ctx->buf = nullptr;
  ctx->hooks.release_state_hook(ctx);
  ctx->free_cb(ctx);
}

// A null context has no callback to call, so that error is silent. An installed callback takes
// over completely, running out of memory included: it has to call vg_grow_path_buffer itself if
// the path is to go on.
int vg_report_error(VgContext* ctx, int code) {
  if (!ctx) return 0;
  if (ctx->error_cb) return ctx->error_cb(ctx, code);
  // Without a callback the buffer doubles, for example from 4096 to 8192 bytes. From 2^31 bytes
  // the 32-bit product wraps to a smaller number, which vg_grow_path_buffer refuses, so growth
  // ends there.
  if (code == VG_ERR_OUT_OF_MEMORY) return vg_grow_path_buffer(ctx, ctx->buf_capacity * 2);
  return 0;
}

// Replaces the buffer with a larger one and returns 1. If the size is not larger or the allocation
// fails, it returns 0 and the old buffer stays in use. After success every pointer into the old
// block is dead and has to be fetched again from ctx->buf.
int vg_grow_path_buffer(VgContext* ctx, uint32_t new_size) {
  if (!ctx || ctx->buf_capacity >= new_size) return 0;
  uint8_t* nb = static_cast<uint8_t*>(ctx->alloc_cb(new_size));
  if (!nb) return 0;
  // The buffer holds commands, then 24-byte vertices, then scratch data, without gaps, so one copy
  // of the used bytes moves all three.
  uint32_t used = ctx->cmd_bytes + 24 * ctx->vertex_count + ctx->scratch_bytes;
  std::memcpy(nb, ctx->buf, used);
  ctx->free_cb(ctx->buf);
  ctx->buf = nb;
  ctx->buf_capacity = new_size;
  // Callers clear this flag before they report the shortage and test it afterwards; it tells them
  // of growth whatever the error callback returned.
  ctx->buffer_grown = 1;
  return 1;
}

uint32_t vg_path_buffer_capacity(VgContext* ctx) {
  if (!ctx) {
    vg_report_error(ctx, VG_ERR_NULL_CONTEXT);
    return 0;
  }
  return ctx->buf_capacity;
}

// All arguments are checked before anything is stored, so a refused call leaves the previous
// frame's settings. Null pixels are accepted here and refused later by vg_fill_path.
void vg_begin_frame(VgContext* ctx, uint32_t* pixels, int width, int height, int antialias, int quality,
                    int filter) {
  if (!ctx) {
    vg_report_error(ctx, VG_ERR_NULL_CONTEXT);
    return;
  }
  // Device coordinates are 16.16: the surface's sides, as coordinates, must stay below 32768.
  if (width <= 0 || height <= 0 || width > kMaxSurfaceSide || height > kMaxSurfaceSide) {
    vg_report_error(ctx, VG_ERR_BAD_VALUE);
    return;
  }
  if (!is_flag(antialias) || !is_flag(quality) || !is_flag(filter)) {
    vg_report_error(ctx, VG_ERR_BAD_ENUM);
    return;
  }
  // The path's commands are kept, so a path built earlier can be filled again in this frame; it is
  // flattened anew because the tolerance may differ.
  ctx->flattened = 0;
  ctx->measured = 0;
  ctx->path_open = 0;
  ctx->last_segment = 0;
  ctx->pixels = pixels;
  ctx->width = width;
  ctx->height = height;
  ctx->quality = quality;
  ctx->antialias = antialias;
  ctx->filter = filter;
  if (quality == 1) {
    ctx->flat_tolerance = 13107;
    ctx->flat_cos_limit = cos_degrees(25);
    ctx->flat_max_depth = 8;
  } else {
    // Coarser curves than quality 1: twice the tolerance, a wider angle limit and fewer
    // subdivision levels.
    ctx->flat_tolerance = 26214;
    ctx->flat_cos_limit = cos_degrees(50);
    ctx->flat_max_depth = 6;
  }
  ctx->hooks.begin_frame_hook(ctx);
  // Needs the new width and height, so it comes after they are stored. It also switches clipping
  // on, which is why clip_enabled is cleared afterwards and not before.
  vg_set_clip(ctx, 0, 0, width * FIXED_ONE, height * FIXED_ONE, &kIdentity);
  ctx->clip_enabled = 0;
}

void vg_set_user_matrix(VgContext* ctx, const FixedMatrix* m) {
  if (!ctx) {
    vg_report_error(ctx, VG_ERR_NULL_CONTEXT);
    return;
  }
  if (!m) {
    vg_report_error(ctx, VG_ERR_NULL_POINTER);
    return;
  }
  ctx->user_matrix = *m;
  update_ctm(ctx);
}

void vg_set_view_matrix(VgContext* ctx, const FixedMatrix* m) {
  if (!ctx) {
    vg_report_error(ctx, VG_ERR_NULL_CONTEXT);
    return;
  }
  if (!m) {
    vg_report_error(ctx, VG_ERR_NULL_POINTER);
    return;
  }
  ctx->view_matrix = *m;
  update_ctm(ctx);
}

// Call it after vg_begin_frame, which resets the clip and supplies the surface size used here. A
// rectangle with equal sides is accepted as empty; only an inverted one is refused.
void vg_set_clip(VgContext* ctx, Fixed x0, Fixed y0, Fixed x1, Fixed y1, const FixedMatrix* m) {
  if (!ctx) {
    vg_report_error(ctx, VG_ERR_NULL_CONTEXT);
    return;
  }
  if (x1 < x0 || y1 < y0) {
    vg_report_error(ctx, VG_ERR_BAD_VALUE);
    return;
  }
  if (!m) {
    vg_report_error(ctx, VG_ERR_NULL_POINTER);
    return;
  }
  ctx->clip_rect[0] = x0;
  ctx->clip_rect[1] = y0;
  ctx->clip_rect[2] = x1;
  ctx->clip_rect[3] = y1;
  ctx->clip_matrix = *m;
  const FixedVec2 corners[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  ctx->clip_box[0] = 0;
  ctx->clip_box[1] = 0;
  ctx->clip_box[2] = ctx->width * FIXED_ONE;
  ctx->clip_box[3] = ctx->height * FIXED_ONE;
  for (int i = 0; i < 4; ++i) {
    fixed_matrix_transform_point(&ctx->clip_corners[i], m, &corners[i]);
    bbox_include(ctx->clip_box, ctx->clip_corners[i].x, ctx->clip_corners[i].y);
  }
  ctx->clip_enabled = 1;
}

void vg_disable_mask(VgContext* ctx) {
  if (!ctx) {
    vg_report_error(ctx, VG_ERR_NULL_CONTEXT);
    return;
  }
  ctx->mask_enabled = 0;
}

// Returns the rule on success and the result of vg_report_error on failure, so a 0 can mean either
// rule 0 or an error.
int vg_set_fill_rule(VgContext* ctx, int rule) {
  if (!ctx) return vg_report_error(ctx, VG_ERR_NULL_CONTEXT);
  if (!is_flag(rule)) return vg_report_error(ctx, VG_ERR_BAD_ENUM);
  ctx->fill_rule = rule;
  return rule;
}

// An opacity of exactly 0 makes vg_fill_path return before it flattens anything.
void vg_set_fill_opacity(VgContext* ctx, Fixed opacity) {
  if (!ctx) {
    vg_report_error(ctx, VG_ERR_NULL_CONTEXT);
    return;
  }
  ctx->paint0.opacity = opacity;
}

void vg_set_line_width(VgContext* ctx, Fixed width) {
  if (!ctx) {
    vg_report_error(ctx, VG_ERR_NULL_CONTEXT);
    return;
  }
  if (width < 0) {
    vg_report_error(ctx, VG_ERR_BAD_VALUE);
    return;
  }
  ctx->line_width = width;
}

void vg_set_line_cap(VgContext* ctx, int cap) {
  if (!ctx) {
    vg_report_error(ctx, VG_ERR_NULL_CONTEXT);
    return;
  }
  if (cap < 0 || cap > 2) {
    vg_report_error(ctx, VG_ERR_BAD_ENUM);
    return;
  }
  ctx->line_cap = cap;
}

void vg_set_line_join(VgContext* ctx, int join) {
  if (!ctx) {
    vg_report_error(ctx, VG_ERR_NULL_CONTEXT);
    return;
  }
  if (join < 0 || join > 2) {
    vg_report_error(ctx, VG_ERR_BAD_ENUM);
    return;
  }
  ctx->line_join = join;
}

void vg_set_miter_limit(VgContext* ctx, Fixed limit) {
  if (!ctx) {
    vg_report_error(ctx, VG_ERR_NULL_CONTEXT);
    return;
  }
  // In 16.16 this refuses everything below 1.0; 65536, exactly 1.0, is the smallest limit
  // accepted.
  if (limit <= 0xFFFF) {
    vg_report_error(ctx, VG_ERR_BAD_VALUE);
    return;
  }
  ctx->miter_limit = limit;
}

// A null pattern or a count of 0 turns dashing off. Everything is checked before dash_count
// changes, so a refused pattern leaves the old one active.
void vg_set_dash(VgContext* ctx, const Fixed* dash, int count) {
  if (!ctx) {
    vg_report_error(ctx, VG_ERR_NULL_CONTEXT);
    return;
  }
  if (count < 0) {
    vg_report_error(ctx, VG_ERR_BAD_VALUE);
    return;
  }
  bool copy = dash && count > 0;
  if (copy) {
    for (int i = 0; i < count; ++i) {
      if (dash[i] < 0) {
        vg_report_error(ctx, VG_ERR_BAD_VALUE);
        return;
      }
    }
    // An odd pattern is stored twice so that dashes and gaps keep alternating when it repeats: {3,
    // 1, 2} becomes {3, 1, 2, 3, 1, 2}. The limit applies to the stored length: 7 entries take 14
    // places and pass, 9 would take 18 and are refused.
    int stored = (count & 1) ? 2 * count : count;
    if (stored > 16) {
      vg_report_error(ctx, VG_ERR_BAD_DASH_COUNT);
      return;
    }
  }
  ctx->dash_count = 0;
  if (!copy) return;
  int n = 0;
  for (int rep = 0; rep < ((count & 1) ? 2 : 1); ++rep)
    for (int i = 0; i < count; ++i) ctx->dash[n++] = dash[i];
  ctx->dash_count = n;
}

void vg_set_dash_phase(VgContext* ctx, Fixed phase) {
  if (!ctx) {
    vg_report_error(ctx, VG_ERR_NULL_CONTEXT);
    return;
  }
  ctx->dash_phase = phase;
}

// Returns the context's own paint, not a copy, so the pointer is good only until vg_destroy.
// Opacity and gradient stops are left as they were.
VgPaint* vg_set_paint_color(VgContext* ctx, int which, Fixed r, Fixed g, Fixed b) {
  if (!ctx) {
    vg_report_error(ctx, VG_ERR_NULL_CONTEXT);
    return nullptr;
  }
  if (!is_flag(which)) {
    vg_report_error(ctx, VG_ERR_BAD_ENUM);
    return nullptr;
  }
  VgPaint* p = ctx->paint(which);
  p->type = VG_PAINT_COLOR;
  p->color.r = r;
  p->color.g = g;
  p->color.b = b;
  return p;
}

void vg_clear_gradient_stops(VgContext* ctx, int which) {
  if (!ctx) {
    vg_report_error(ctx, VG_ERR_NULL_CONTEXT);
    return;
  }
  if (!is_flag(which)) {
    vg_report_error(ctx, VG_ERR_BAD_ENUM);
    return;
  }
  // The paint's type stays, so a gradient paint without new stops makes vg_fill_path draw nothing.
  ctx->paint(which)->stop_count = 0;
}

namespace vg {

int vg_append_command(VgContext* ctx, int opcode, const FixedVec2* points, int count) {
  // A path ended by a fill or a measurement keeps its commands and vertices for further
  // fills and measurements until the next vg_begin_path; it takes no more commands.
  if (!ctx->path_open) {
    vg_report_error(ctx, VG_ERR_BAD_STATE);
    return 0;
  }
  // Vertices of a path flattened while open lie right after the commands, where this record
  // goes: they are out of date now, and the next fill or measurement flattens again.
  ctx->vertex_count = 0;
  ctx->flattened = 0;
  ctx->measured = 0;
  // A record is a 4-byte opcode and 8 bytes per point: 4 bytes for a close, 12 for a move or line,
  // 20 for a quadratic curve.
  uint32_t need = 4 + 8 * static_cast<uint32_t>(count);
  // Room for the record after everything the buffer holds, so that growth copies only bytes
  // of the old block.
  while (ctx->cmd_bytes + 24 * ctx->vertex_count + ctx->scratch_bytes + need > ctx->buf_capacity) {
    // Cleared so that only growth caused by this report counts. The loop is needed because one
    // doubling may be too little: an empty 8-byte buffer needs two, to 16 and 32, before a 20-byte
    // record fits.
    ctx->buffer_grown = 0;
    vg_report_error(ctx, VG_ERR_OUT_OF_MEMORY);
    ctx->path_error = VG_ERR_OUT_OF_MEMORY;
    if (!ctx->buffer_grown) return 0;
  }
  // Taken only after the loop, since growth replaces ctx->buf.
  uint8_t* p = ctx->buf + ctx->cmd_bytes;
  int32_t op = opcode;
  std::memcpy(p, &op, 4);
  // Records of one to three points (every path command but the arc) are copied with
  // fixed-size moves: a copy of variable length costs more to start than these bytes take.
  switch (count) {
    // A close passes a null points pointer, which must not reach memcpy.
    case 0:
      break;
    case 1:
      std::memcpy(p + 4, points, 8);
      break;
    case 2:
      std::memcpy(p + 4, points, 16);
      break;
    case 3:
      std::memcpy(p + 4, points, 24);
      break;
    default:
      std::memcpy(p + 4, points, 8 * static_cast<size_t>(count));
      break;
  }
  // Advanced only once the whole record is written, so a failed append leaves the command list
  // intact.
  ctx->cmd_bytes += need;
  return 1;
}

}  // namespace vg

void vg_begin_path(VgContext* ctx, Fixed nominal_length) {
  if (!ctx) {
    vg_report_error(ctx, VG_ERR_NULL_CONTEXT);
    return;
  }
  if (nominal_length < 0) {
    vg_report_error(ctx, VG_ERR_BAD_VALUE);
    // The old commands stay in the buffer, but the error keeps vg_fill_path and vg_path_length
    // from using them.
    ctx->path_error = VG_ERR_BAD_VALUE;
    return;
  }
  // Empties the buffer without freeing it, so the capacity reached by earlier paths is reused.
  ctx->cmd_bytes = 0;
  ctx->vertex_count = 0;
  ctx->scratch_bytes = 0;
  ctx->path_error = 0;
  ctx->flattened = 0;
  ctx->measured = 0;
  ctx->path_open = 1;
  ctx->nominal_length = nominal_length;
  // A nominal length of 0 means that the path is to be measured, and is kept out of the division.
  // A length of 2.0 gives 0.5.
  ctx->inv_nominal_length = nominal_length ? fixed_div(FIXED_ONE, nominal_length) : 0;
  ctx->last_segment = 0;
  ctx->path_length = 0;
  // A relative first move therefore counts from the origin.
  ctx->current_point = {0, 0};
  ctx->path_state = VG_PATH_BEGUN;
}

// Two moves in a row are refused. Unlike a misplaced vg_line_to, which is only reported, a
// misplaced move also sets path_error, and the path is then not filled.
void vg_move_to(VgContext* ctx, Fixed x, Fixed y, int absolute) {
  if (!ctx) {
    vg_report_error(ctx, VG_ERR_NULL_CONTEXT);
    return;
  }
  if (!ctx->path_open || ctx->path_state == VG_PATH_MOVED) {
    vg_report_error(ctx, VG_ERR_BAD_STATE);
    ctx->path_error = VG_ERR_BAD_STATE;
    return;
  }
  FixedVec2 p = relative(ctx, ctx->current_point, x, y, absolute);
  ctx->current_point = p;
  ctx->subpath_start = p;
  // The first move seeds the box with a single point, discarding the previous path's box.
  if (ctx->path_state == VG_PATH_BEGUN) {
    ctx->path_bbox[0] = ctx->path_bbox[2] = p.x;
    ctx->path_bbox[1] = ctx->path_bbox[3] = p.y;
  } else {
    // A later subpath's start is a corner of its implicit closing edge.
    bbox_include(ctx->path_bbox, p.x, p.y);
  }
  ctx->path_state = VG_PATH_MOVED;
  vg_append_command(ctx, VG_CMD_MOVE, &p, 1);
}

void vg_line_to(VgContext* ctx, Fixed x, Fixed y, int absolute) {
  if (!ctx) {
    vg_report_error(ctx, VG_ERR_NULL_CONTEXT);
    return;
  }
  if (!path_appendable(ctx)) {
    vg_report_error(ctx, VG_ERR_BAD_STATE);
    return;
  }
  FixedVec2 p = relative(ctx, ctx->current_point, x, y, absolute);
  ctx->path_state = VG_PATH_LINE;
  append_line(ctx, p);
}

// In relative mode the end point counts from the control point, not from the start: from (10, 10),
// offsets (5, 0) and (5, 0) give control (15, 10) and end (20, 10).
void vg_quad_to(VgContext* ctx, Fixed cx, Fixed cy, Fixed x, Fixed y, int absolute) {
  if (!ctx) {
    vg_report_error(ctx, VG_ERR_NULL_CONTEXT);
    return;
  }
  if (!path_appendable(ctx)) {
    vg_report_error(ctx, VG_ERR_BAD_STATE);
    return;
  }
  FixedVec2 s = ctx->current_point;
  FixedVec2 k = relative(ctx, s, cx, cy, absolute);
  FixedVec2 e = relative(ctx, k, x, y, absolute);
  ctx->path_state = VG_PATH_QUAD;
  // With equal ends, the curve runs along a straight line and turns halfway between start and
  // control: from (0, 0) with control (8, 4) it turns at (4, 2). The coordinates are halved before
  // they are added so that the sum cannot overflow.
  if (same(s, e) && !same(s, k)) {
    // A closed loop: out to the midpoint of start and control, and back.
    FixedVec2 mid = {(s.x >> 1) + (k.x >> 1), (s.y >> 1) + (k.y >> 1)};
    if (append_line(ctx, mid)) append_line(ctx, e);
    return;
  }
  // A control point on either end makes the curve a straight line. If all three points coincide,
  // the result is a line of zero length.
  if (same(s, k) || same(k, e) || same(s, e)) {
    append_line(ctx, e);
    return;
  }
  // A quadratic curve stays inside the triangle of its three points, so including the control
  // point bounds it without solving for its extremes. The box may be larger than the curve.
  bbox_include(ctx->path_bbox, k.x, k.y);
  bbox_include(ctx->path_bbox, e.x, e.y);
  ctx->current_point = e;
  const FixedVec2 pts[2] = {k, e};
  vg_append_command(ctx, VG_CMD_QUAD, pts, 2);
}

// Leaves the current point at the subpath's start, so lines may follow directly without a new
// move. A second close in a row is refused.
void vg_close_path(VgContext* ctx) {
  if (!ctx) {
    vg_report_error(ctx, VG_ERR_NULL_CONTEXT);
    return;
  }
  if (!path_appendable(ctx) || ctx->path_state == VG_PATH_CLOSED) {
    vg_report_error(ctx, VG_ERR_BAD_STATE);
    return;
  }
  int was = ctx->path_state;
  ctx->path_state = VG_PATH_CLOSED;
  // A subpath that is only a move becomes a zero-length line, and no close record is written.
  if (was == VG_PATH_MOVED) {
    append_line(ctx, ctx->subpath_start);
    return;
  }
  // The closing edge is added only when the path is not already back at its start.
  if (!same(ctx->current_point, ctx->subpath_start)) {
    if (!append_line(ctx, ctx->subpath_start)) return;
  }
  vg_append_command(ctx, VG_CMD_CLOSE, nullptr, 0);
}

namespace {

// Does the path's device bounding box touch the clip box (or the surface)?
bool path_visible(VgContext* ctx) {
  // All four corners are transformed, because under a rotation or skew the two extreme corners no
  // longer bound the result.
  const Fixed* b = ctx->path_bbox;
  const FixedVec2 corners[4] = {{b[0], b[1]}, {b[2], b[1]}, {b[2], b[3]}, {b[0], b[3]}};
  Fixed box[4] = {FIXED_MAX, FIXED_MAX, FIXED_MIN, FIXED_MIN};
  for (const FixedVec2& c : corners) {
    FixedVec2 d;
    fixed_matrix_transform_point(&d, &ctx->ctm, &c);
    bbox_include(box, d.x, d.y);
  }
  Fixed view[4];
  if (ctx->clip_enabled) {
    std::memcpy(view, ctx->clip_box, sizeof(view));
  } else {
    view[0] = 0;
    view[1] = 0;
    view[2] = ctx->width * FIXED_ONE;
    view[3] = ctx->height * FIXED_ONE;
  }
  // The comparisons include equality, so a path that only touches the edge counts as visible.
  return box[0] <= view[2] && box[2] >= view[0] && box[1] <= view[3] && box[3] >= view[1];
}

// Submits every flattened edge; each subpath is filled as if closed.
void submit_edges(VgContext* ctx) {
  // For a subpath A, B, C this submits AB and BC, then CA at the vertex marked as the end. The
  // vertices lie in the path buffer, so the buffer must not be replaced during the loop; a failed
  // submission is seen by the caller through edges_ok.
  const VgVertex* v = vg_vertices(ctx);
  FixedVec2 prev = {0, 0}, first = {0, 0};
  for (uint32_t i = 0; i < ctx->vertex_count; ++i) {
    const VgVertex& vx = v[i];
    if (vx.flags & VG_VTX_SUBPATH_START) {
      first = vx.point;
    } else {
      ctx->hooks.add_edge_hook(ctx, &prev, &vx.point);
    }
    if (vx.flags & VG_VTX_SUBPATH_END) ctx->hooks.add_edge_hook(ctx, &vx.point, &first);
    prev = vx.point;
  }
}

}  // namespace

void vg_fill_path(VgContext* ctx) {
  if (!ctx) {
    vg_report_error(ctx, VG_ERR_NULL_CONTEXT);
    return;
  }
  if (!ctx->pixels || ctx->width <= 0 || ctx->height <= 0 || ctx->cmd_bytes == 0) {
    vg_report_error(ctx, VG_ERR_BAD_STATE);
    return;
  }
  // Comes before the early returns, so a fill that draws nothing, for instance off the surface,
  // still ends the path.
  ctx->path_open = 0;
  const VgPaint& p = ctx->paint0;
  if (ctx->path_error || p.opacity == 0) return;
  if (p.type == VG_PAINT_LINEAR || p.type == VG_PAINT_RADIAL) {
    if (p.stop_count == 0) return;
    if (p.stop_count < 0 || p.stop_count > VG_MAX_STOPS) {
      vg_report_error(ctx, VG_ERR_BAD_VALUE);  // the stops and the ramp's closing record would lie outside the paint
      return;
    }
  }
  if (!path_visible(ctx)) return;
  if (!ctx->flattened && !vg_flatten(ctx, false)) return;
  if (ctx->vertex_count == 0) return;
  ctx->current_paint = &ctx->paint0;
  // Each round builds the edge table from the beginning, and rendering happens only after a
  // complete one. The loop ends without drawing as soon as a report brings no larger buffer.
  for (;;) {
    if (ctx->hooks.prepare_fill_hook(ctx, ctx->fill_rule)) {
      ctx->edges_ok = 1;
      submit_edges(ctx);
      if (ctx->edges_ok) {
        ctx->hooks.render_hook(ctx);
        return;
      }
    }
    // The edge table (or the colour ramp) did not fit: ask for a larger buffer and rebuild.
    ctx->scratch_bytes = 0;
    // With the scratch data dropped first, growth carries over only commands and vertices, so the
    // path need not be flattened again.
    ctx->buffer_grown = 0;
    vg_report_error(ctx, VG_ERR_OUT_OF_MEMORY);
    if (!ctx->buffer_grown) return;
  }
}

Fixed vg_path_length(VgContext* ctx) {
  if (!ctx) {
    vg_report_error(ctx, VG_ERR_NULL_CONTEXT);
    return 0;
  }
  if (ctx->cmd_bytes == 0) {
    vg_report_error(ctx, VG_ERR_BAD_STATE);
    return 0;
  }
  ctx->path_open = 0;
  if (ctx->path_error) return 0;
  // A nominal length given to vg_begin_path wins over the geometry: a path begun with 100 reports
  // 100 whatever its shape.
  if (ctx->nominal_length) return ctx->nominal_length;
  if (!ctx->flattened && !vg_flatten(ctx)) return 0;
  // The measurement is kept for later calls until a new command, path or frame clears it.
  if (!ctx->measured) vg_measure(ctx);
  return ctx->path_length;
}

// The four outputs are written only on success; every early return leaves them untouched.
void vg_point_at_length(VgContext* ctx, Fixed* x, Fixed* y, Fixed* tx, Fixed* ty, Fixed distance) {
  if (!ctx) {
    vg_report_error(ctx, VG_ERR_NULL_CONTEXT);
    return;
  }
  if (!x || !y || !tx || !ty) {
    vg_report_error(ctx, VG_ERR_NULL_POINTER);
    return;
  }
  if (ctx->cmd_bytes == 0) {
    vg_report_error(ctx, VG_ERR_BAD_STATE);
    return;
  }
  ctx->path_open = 0;
  if (ctx->path_error) return;
  if (ctx->flattened != VG_FLATTENED) {
    // Not flattened, or flattened by a fill without the lines' tangents, which the lookup
    // reads: flatten in full (which drops the measurement), then measure again.
    if (!vg_flatten(ctx)) return;
  }
  if (!ctx->measured) vg_measure(ctx);
  // A path without length has no direction to look up, so the result is the current point with the
  // tangent (1, 0).
  if (ctx->vertex_count >= 1 && ctx->path_length > 0) {
    FixedVec2 p, t;
    vg_lookup_length(ctx, &p, &t, distance);
    *x = p.x;
    *y = p.y;
    *tx = t.x;
    *ty = t.y;
  } else {
    *x = ctx->current_point.x;
    *y = ctx->current_point.y;
    *tx = FIXED_ONE;
    *ty = 0;
  }
}
