// The context's hooks: frame start, fill preparation (paint, clip quadrilateral and the edge
// table in the free tail of the path buffer), edges transformed to device space, and the
// render that paints the spans.
#include "vg/raster.h"

namespace vg {

// Connects the context to the rasterizer through the function pointers that vg_install_hooks
// stores. A frame start resets the raster state, a prepared fill sets up paint, clip and edge
// memory, the edges follow one by one, and the render paints them. Preparation has to come before
// the edges, because raster_prepare empties the table and sets the capacity that raster_add_edge
// checks.
void vg_begin_frame_hook(VgContext* ctx) {
  raster_begin_frame(ctx->raster_state, ctx->width, ctx->height);
  ctx->raster_state->antialias = ctx->antialias == 1;
}

int vg_prepare_fill_hook(VgContext* ctx, int fill_rule) {
  VgRasterState* st = ctx->raster_state;
  if (!vg_prepare_paint(ctx)) return 0;
  if (ctx->clip_enabled) {
    int32_t xs[4], ys[4];
    for (int i = 0; i < 4; ++i) {
      // From 16.16 to the rasterizer's 24.8: 1.5 is 0x18000 and becomes 0x180.
      xs[i] = ctx->clip_corners[i].x >> 8;
      ys[i] = ctx->clip_corners[i].y >> 8;
    }
    raster_set_clip_quad(st, xs, ys);
  }
  st->span_user = ctx;
  st->even_odd = fill_rule != 1;
  // Read only after vg_prepare_paint, which may have raised scratch_bytes for a colour ramp; an
  // earlier sum would let the edge table overwrite it.
  uint32_t used = ctx->cmd_bytes + 24 * ctx->vertex_count + ctx->scratch_bytes;
  int64_t free_bytes = static_cast<int64_t>(ctx->buf_capacity) - used;
  if (free_bytes > 0x7FFFFFFF) free_bytes = 0x7FFFFFFF;
  return raster_prepare(st, ctx->buf + used, static_cast<int32_t>(free_bytes)) == 0 ? 1 : 0;
}

void vg_add_edge_hook(VgContext* ctx, const FixedVec2* from, const FixedVec2* to) {
  if (from->x == to->x && from->y == to->y) return;
  FixedVec2 a, b;
  if (ctx->cache_valid && ctx->cache_user.x == from->x && ctx->cache_user.y == from->y) {
    a = ctx->cache_device;
  } else {
    fixed_matrix_transform_point(&a, &ctx->ctm, from);
  }
  fixed_matrix_transform_point(&b, &ctx->ctm, to);
  ctx->cache_user = *to;
  ctx->cache_device = b;
  ctx->cache_valid = 1;
  if (raster_add_edge(ctx->raster_state, a.x >> 8, a.y >> 8, b.x >> 8, b.y >> 8, 1) < 0) ctx->edges_ok = 0;
}

void vg_render_hook(VgContext* ctx) {
  raster_render(ctx->raster_state);
  // The painters read the ramp during raster_render, so its space is given up only afterwards.
  ctx->scratch_bytes = 0;
}

void vg_install_hooks(VgContext* ctx) {
  ctx->hooks.begin_frame_hook = vg_begin_frame_hook;
  ctx->hooks.prepare_fill_hook = vg_prepare_fill_hook;
  ctx->hooks.add_edge_hook = vg_add_edge_hook;
  ctx->hooks.render_hook = vg_render_hook;
  ctx->hooks.clone_state_hook = vg_clone_state_hook;
  ctx->hooks.release_state_hook = vg_release_state_hook;
  ctx->hooks.blend_image_hook = vg_blend_image_hook;
}

}  // namespace vg
