// The vector engine's scanline filler and span painters: an edge table laid out in the free
// tail of the path buffer, rendered row by row with 16 samples per pixel (or one), clipped
// by a convex quadrilateral, producing runs of equal coverage that the painters composite.
#pragma once
#include <cstdint>

#include "vg/context.h"

namespace vg {

struct VgEdge {
  VgEdge* next;      // link in a row bucket
  int32_t x;         // 16.16: with antialiasing x on sub-scanline 0 of the first row, else on sub-scanline 15
  int32_t dx;        // 16.16 step per sub-scanline
  int32_t y_top;     // 28.4, after clipping
  int32_t y_bottom;  // 28.4, after clipping
  int16_t first_row;
  int16_t winding;   // +1 up, -1 down, 0 clip edge
  int16_t row_min_x, row_max_x;
  int32_t row_x;     // x at the reference sub-scanline of the row being rendered
};
static_assert(sizeof(VgEdge) == 32 || sizeof(void*) != 4, "edge records are 32 bytes");

struct VgSpan {
  int16_t row;
  int16_t x;
  int16_t length;
  uint8_t coverage;
};

typedef void (*VgSpanFn)(VgRasterState* state, void* user, const VgSpan* spans, int count);

struct VgRasterState {
  VgEdge** active;
  VgEdge* edges;
  VgEdge** buckets;
  VgSpanFn span_fn;
  void* span_user;
  int width, height;
  int edge_capacity, edge_count;
  int min_x, min_row, max_x, max_row;
  int clip_min_x, clip_min_y, clip_max_x, clip_max_y;
  int32_t clip_x[4], clip_y[4];  // 24.8
  int even_odd;
  int antialias;

  // Paint block, filled for each fill.
  int pa, pr, pg, pb;
  int popacity;
  int32_t mask_u_origin, mask_v_origin, mask_u_step_x, mask_v_step_x, mask_u_step_y, mask_v_step_y;  // 8.24
  int32_t u_origin, v_origin, u_step_x, v_step_x, u_step_y, v_step_y;                                // 8.24
  int32_t t_origin, t_step_x, t_step_y;                                                               // 8.24
  Fixed focal_x, focal_y;
  Fixed focal_k, focal_inv_k;
  int paint_type;
};

extern const uint32_t nibble_spread[16];
extern const uint8_t popcount8[256];
extern const int32_t aa_sample_x[16];

// Rasteriser operations.
void raster_begin_frame(VgRasterState* state, int width, int height);
void raster_set_clip_quad(VgRasterState* state, const int32_t xs[4], const int32_t ys[4]);
int raster_prepare(VgRasterState* state, void* memory, int32_t bytes);
int raster_add_edge(VgRasterState* state, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int kind);
void raster_render(VgRasterState* state);

// The hook implementations installed by vg_create.
void vg_install_hooks(VgContext* ctx);
void vg_begin_frame_hook(VgContext* ctx);
int vg_prepare_fill_hook(VgContext* ctx, int fill_rule);
void vg_add_edge_hook(VgContext* ctx, const FixedVec2* from, const FixedVec2* to);
void vg_render_hook(VgContext* ctx);
int vg_clone_state_hook(VgContext* new_ctx, VgContext* old_ctx);
void vg_release_state_hook(VgContext* ctx);
void vg_blend_image_hook(VgContext* ctx, uint32_t* dst, int dst_stride, int dst_x, int dst_y, const uint32_t* src,
                         int src_stride, int src_x, int src_y, int width, int height, Fixed opacity,
                         int premultiplied);

// Paints (the paint half of prepare_fill_hook) and span painters.
int vg_prepare_paint(VgContext* ctx);  // 0 when the colour ramp does not fit
void build_ramp(int stop_count, VgGradientStop* stops, int entries, int32_t (*ramp)[4]);
uint32_t ramp_lookup(VgContext* ctx, int spread, Fixed t, const int32_t (*ramp)[4]);
uint32_t pattern_sample(VgContext* ctx, const uint32_t* image, Fixed u, Fixed v);
uint8_t mask_sample(VgContext* ctx, const uint8_t* mask, Fixed u, Fixed v);
void paint_spans_solid(VgRasterState* state, void* ctx, const VgSpan* spans, int count);
void paint_spans_general(VgRasterState* state, void* ctx, const VgSpan* spans, int count);
uint32_t vg_blend_pixel(uint32_t dst, int alpha, int weight, int r, int g, int b);
int32_t to_824(Fixed v);

inline int div255(int x) { return (x + 128 + ((x + 128) >> 8)) >> 8; }
inline int to_byte(Fixed v) { return v >= FIXED_ONE ? 255 : (v < 0 ? 0 : v >> 8); }

}  // namespace vg
