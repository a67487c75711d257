// Flattening of the command stream into vertices with tangents, and measuring by length.
#include <cstring>

#include "vg/context.h"

namespace vg {

namespace {

// Turns the path commands into vertices stored behind them in the same buffer, measures those
// vertices, and finds the point at a given distance. vg_flatten walks the commands and hands
// curves to recursive subdividers, which append pieces through emit_piece and add_vertex. Points
// stay in path space; ctx->ctm enters only through the flatness tests. The steps build on one
// another: vg_measure needs the vertices of vg_flatten, and vg_lookup_length needs the lengths and
// the scale that vg_measure leaves in the context.
FixedVec2 sub(const FixedVec2& a, const FixedVec2& b) { return {fixed_sub_sat(a.x, b.x), fixed_sub_sat(a.y, b.y)}; }
FixedVec2 add(const FixedVec2& a, const FixedVec2& b) { return {fixed_add_sat(a.x, b.x), fixed_add_sat(a.y, b.y)}; }
bool is_zero(const FixedVec2& v) { return v.x == 0 && v.y == 0; }
// Shifts before adding so that the sum cannot overflow, at the price of the lowest bits: raw 3 and
// 5 give 1 + 2 = 3.
FixedVec2 half_sum(const FixedVec2& a, const FixedVec2& b) { return {(a.x >> 1) + (b.x >> 1), (a.y >> 1) + (b.y >> 1)}; }

FixedVec2 chord_direction(const FixedVec2& a, const FixedVec2& b) {
  FixedVec2 d = sub(b, a), n;
  fixed_normalize(&n, &d);
  return n;
}

// Unit normal of the chord a-b in device space.
FixedVec2 chord_normal(VgContext* ctx, const FixedVec2& a, const FixedVec2& b) {
  FixedVec2 d = sub(b, a), v;
  fixed_matrix_transform_vector(&v, &ctx->ctm, &d);
  FixedVec2 perp = {fixed_neg_sat(v.y), v.x}, n;
  fixed_normalize(&n, &perp);
  return n;
}

// Is p at least the flattening tolerance (device pixels) away from the line through a with normal n?
bool is_far(VgContext* ctx, const FixedVec2& a, const FixedVec2& p, const FixedVec2& n) {
  FixedVec2 d = sub(p, a), v;
  fixed_matrix_transform_vector(&v, &ctx->ctm, &d);
  Fixed dist = fixed_dot(&v, &n);
  // Negating FIXED_MIN would overflow, so its magnitude is taken as FIXED_MAX, which still counts
  // as far.
  Fixed mag = dist == FIXED_MIN ? FIXED_MAX : (dist < 0 ? -dist : dist);
  return mag >= ctx->flat_tolerance;
}

// Whether the path buffer holds count more vertices after the commands.
bool has_vertex_room(const VgContext* ctx, uint32_t count) {
  return ctx->cmd_bytes + 24 * ctx->vertex_count + 24 * count <= ctx->buf_capacity;
}

// Widens the path's bounding box to hold p.
void widen_box(Fixed* b, const FixedVec2& p) {
  if (p.x < b[0]) b[0] = p.x;
  if (p.y < b[1]) b[1] = p.y;
  if (p.x > b[2]) b[2] = p.x;
  if (p.y > b[3]) b[3] = p.y;
}

// Appends one vertex. When the buffer is full, the error report doubles as a request to grow it:
// if buffer_grown is set meanwhile, the room is tested again, otherwise 0 is returned. The vertex
// pointer is taken after the loop because growth may move the buffer.
int add_vertex(VgContext* ctx, const FixedVec2& p, const FixedVec2& t, int flags) {
  while (!has_vertex_room(ctx, 1)) {
    ctx->buffer_grown = 0;
    vg_report_error(ctx, VG_ERR_OUT_OF_MEMORY);
    if (!ctx->buffer_grown) return 0;
  }
  VgVertex* v = vg_vertices(ctx) + ctx->vertex_count++;
  v->point = p;
  v->tangent = t;
  v->cum_length = 0;
  v->flags = flags;
  widen_box(ctx->path_bbox, p);
  return 1;
}

// Both ends of a line with its tangent: add_vertex twice, with one room check where both fit.
int add_line_vertices(VgContext* ctx, const FixedVec2& p0, const FixedVec2& p1, const FixedVec2& t) {
  if (!has_vertex_room(ctx, 2))
    return add_vertex(ctx, p0, t, VG_VTX_SEGMENT_START) && add_vertex(ctx, p1, t, VG_VTX_SEGMENT_END);
  VgVertex* v = vg_vertices(ctx) + ctx->vertex_count;
  ctx->vertex_count += 2;
  v[0] = {p0, t, 0, VG_VTX_SEGMENT_START};
  v[1] = {p1, t, 0, VG_VTX_SEGMENT_END};
  widen_box(ctx->path_bbox, p0);
  widen_box(ctx->path_bbox, p1);
  return 1;
}

// Writes one straight piece of a curve. The start is written only if it opens the segment;
// otherwise the piece before has left that point as its end, so 4 pieces give 5 vertices.
int emit_piece(VgContext* ctx, const FixedVec2& p0, const FixedVec2& t0, int f0, const FixedVec2& p1,
               const FixedVec2& t1, int f1) {
  if ((f0 & VG_VTX_SEGMENT_START) && !add_vertex(ctx, p0, t0, f0)) return 0;
  return add_vertex(ctx, p1, t1, f1);
}

// Splits the quadratic in the middle until its end tangents nearly agree and the control point is
// close to the chord. The depth limit bounds the output: flat_max_depth = 2 allows at most 2^3 = 8
// pieces.
int quad_subdivide(VgContext* ctx, const FixedVec2& p0, const FixedVec2& p1, const FixedVec2& p2,
                   const FixedVec2& t0, const FixedVec2& t2, int depth, int f0, int f2) {
  if (depth > ctx->flat_max_depth) return emit_piece(ctx, p0, t0, f0, p2, t2, f2);
  if (fixed_dot(&t0, &t2) > ctx->flat_cos_limit) {
    FixedVec2 n = chord_normal(ctx, p0, p2);
    if (!is_far(ctx, p0, p1, n)) return emit_piece(ctx, p0, t0, f0, p2, t2, f2);
  }
  FixedVec2 m01 = half_sum(p0, p1), m12 = half_sum(p1, p2), mid = half_sum(m01, m12);
  FixedVec2 tm = chord_direction(m01, m12);
  // The left half goes first because vertices are appended in path order. The joint gets no flags;
  // f0 and f2 belong to the outer ends.
  if (!quad_subdivide(ctx, p0, m01, mid, t0, tm, depth + 1, f0, 0)) return 0;
  return quad_subdivide(ctx, mid, m12, p2, tm, t2, depth + 1, 0, f2);
}

int cubic_subdivide(VgContext* ctx, const FixedVec2& p0, const FixedVec2& p1, const FixedVec2& p2,
                    const FixedVec2& p3, const FixedVec2& t0, const FixedVec2& t3, int depth, int f0, int f3) {
  if (depth > ctx->flat_max_depth) return emit_piece(ctx, p0, t0, f0, p3, t3, f3);
  if (fixed_dot(&t0, &t3) > ctx->flat_cos_limit) {
    FixedVec2 n = chord_normal(ctx, p0, p3);
    // Both controls must be near the chord: an S-shaped cubic can have equal end tangents and
    // still swing away from it.
    if (!is_far(ctx, p0, p1, n) && !is_far(ctx, p0, p2, n)) return emit_piece(ctx, p0, t0, f0, p3, t3, f3);
  }
  FixedVec2 m01 = half_sum(p0, p1), m12 = half_sum(p1, p2), m23 = half_sum(p2, p3);
  FixedVec2 s1 = half_sum(m01, m12), s2 = half_sum(m12, m23), mid = half_sum(s2, s1);
  FixedVec2 tm = chord_direction(s1, s2);
  if (!cubic_subdivide(ctx, p0, m01, s1, mid, t0, tm, depth + 1, f0, 0)) return 0;
  return cubic_subdivide(ctx, mid, s2, m23, p3, tm, t3, depth + 1, 0, f3);
}

// An elliptical arc with centre q: the point at angle a is q + u cos a + v sin a.
struct Arc {
  FixedVec2 q, u, v;
};

FixedVec2 arc_point(const Arc& arc, Fixed angle) {
  Fixed c = fixed_cos(angle), s = fixed_sin(angle);
  FixedVec2 p = add(arc.q, {fixed_mul(arc.u.x, c), fixed_mul(arc.u.y, c)});
  return add(p, {fixed_mul(arc.v.x, s), fixed_mul(arc.v.y, s)});
}

// Unit tangent V cos a - U sin a, reversed for a reversed arc.
FixedVec2 arc_tangent(const Arc& arc, Fixed angle, bool reversed) {
  Fixed c = fixed_cos(angle), s = fixed_sin(angle);
  FixedVec2 d = {fixed_sub_sat(fixed_mul(arc.v.x, c), fixed_mul(arc.u.x, s)),
                 fixed_sub_sat(fixed_mul(arc.v.y, c), fixed_mul(arc.u.y, s))};
  FixedVec2 t;
  fixed_normalize(&t, &d);
  if (reversed) t = {fixed_neg_sat(t.x), fixed_neg_sat(t.y)};
  return t;
}

int arc_subdivide(VgContext* ctx, const Arc& arc, Fixed a, Fixed b, const FixedVec2& ps, const FixedVec2& pe,
                  const FixedVec2& ts, const FixedVec2& te, int depth, int fs, int fe) {
  if (depth > ctx->flat_max_depth) return emit_piece(ctx, ps, ts, fs, pe, te, fe);
  Fixed m = fixed_add_sat(a, b) >> 1;
  FixedVec2 pm = arc_point(arc, m);
  FixedVec2 tm = arc_tangent(arc, m, (fs & VG_VTX_REVERSED) != 0);
  // The first two levels split without a flatness test. On a full circle the end points coincide
  // and so do their tangents, which would pass for a flat piece; from depth 2 on, a piece spans
  // about a quarter of the range or less.
  if (depth > 1 && fixed_dot(&ts, &te) > ctx->flat_cos_limit) {
    FixedVec2 n = chord_normal(ctx, ps, pe);
    if (!is_far(ctx, ps, pm, n)) return emit_piece(ctx, ps, ts, fs, pe, te, fe);
  }
  // The joint keeps the reversed flag because the right half receives it as fs and derives the
  // direction of its middle tangents from it.
  int rev = fs & VG_VTX_REVERSED;
  if (!arc_subdivide(ctx, arc, a, m, ps, pm, ts, tm, depth + 1, fs, rev)) return 0;
  return arc_subdivide(ctx, arc, m, b, pm, pe, tm, te, depth + 1, rev, fe);
}

}  // namespace

// Rebuilds the vertex list from the commands. A move and a line take 12 bytes each and yield 2
// vertices. On a return of 0 the vertices written so far remain and ctx->flattened is not updated.
int vg_flatten(VgContext* ctx, bool line_tangents) {
  // The vertices are written anew: a measurement of the old ones no longer holds.
  ctx->vertex_count = 0;
  ctx->measured = 0;
  if (ctx->cmd_bytes == 0) {
    ctx->flattened = VG_FLATTENED;
    return 1;
  }
  ctx->path_length = 0;
  const FixedVec2 kUnitX = {FIXED_ONE, 0};
  uint32_t pos = 0;
  FixedVec2 cur = {0, 0};
  uint32_t first = 0;
  bool terminated = true;
  int last_op = 0;
  // Reads the command stream through offsets: the buffer may move when it grows.
  auto read_point = [&](uint32_t at) {
    FixedVec2 p;
    std::memcpy(&p, ctx->buf + at, sizeof(p));
    return p;
  };
  auto mark_subpath = [&](int end_flags) {
    // Two moves in a row leave a subpath without vertices, and v[first] would then lie past the
    // end.
    if (ctx->vertex_count == 0 || first >= ctx->vertex_count) return;
    VgVertex* v = vg_vertices(ctx);
    v[first].flags |= VG_VTX_SUBPATH_START;
    v[ctx->vertex_count - 1].flags |= end_flags;
  };
  while (pos + 4 <= ctx->cmd_bytes) {
    int32_t op;
    std::memcpy(&op, ctx->buf + pos, 4);
    pos += 4;
    last_op = op;
    switch (op) {
      case VG_CMD_MOVE: {
        if (!terminated) mark_subpath(VG_VTX_SUBPATH_END);
        first = ctx->vertex_count;
        cur = read_point(pos);
        pos += 8;
        // Until the first vertex exists a move resets the box, so the last of several leading
        // moves counts; later vertices widen it.
        if (ctx->vertex_count == 0) {
          ctx->path_bbox[0] = ctx->path_bbox[2] = cur.x;
          ctx->path_bbox[1] = ctx->path_bbox[3] = cur.y;
        }
        break;
      }
      case VG_CMD_LINE: {
        FixedVec2 e = read_point(pos);
        pos += 8;
        FixedVec2 t = {0, 0};
        if (line_tangents) t = (cur.x == e.x && cur.y == e.y) ? kUnitX : chord_direction(cur, e);
        if (!add_line_vertices(ctx, cur, e, t)) return 0;
        terminated = false;
        cur = e;
        break;
      }
      case VG_CMD_QUAD: {
        FixedVec2 k = read_point(pos), e = read_point(pos + 8);
        pos += 16;
        FixedVec2 t0 = chord_direction(cur, k), t2 = chord_direction(k, e);
        if (!quad_subdivide(ctx, cur, k, e, t0, t2, 0, VG_VTX_SEGMENT_START, VG_VTX_SEGMENT_END)) return 0;
        terminated = false;
        cur = e;
        break;
      }
      case VG_CMD_CUBIC: {
        FixedVec2 k1 = read_point(pos), k2 = read_point(pos + 8), e = read_point(pos + 16);
        pos += 24;
        FixedVec2 t0 = chord_direction(cur, k1);
        // A control point lying on the end of the curve gives no direction, so the other control
        // is used.
        if (is_zero(t0)) t0 = chord_direction(cur, k2);
        FixedVec2 t3 = chord_direction(k2, e);
        if (is_zero(t3)) t3 = chord_direction(k1, e);
        if (!cubic_subdivide(ctx, cur, k1, k2, e, t0, t3, 0, VG_VTX_SEGMENT_START, VG_VTX_SEGMENT_END)) return 0;
        terminated = false;
        cur = e;
        break;
      }
      case VG_CMD_ARC:
      case VG_CMD_ARC_REVERSED: {
        Arc arc = {read_point(pos), read_point(pos + 8), read_point(pos + 16)};
        FixedVec2 angles = read_point(pos + 24), e = read_point(pos + 32);
        pos += 40;
        bool reversed = op == VG_CMD_ARC_REVERSED;
        int fs = reversed ? (VG_VTX_REVERSED | VG_VTX_SEGMENT_START) : VG_VTX_SEGMENT_START;
        int fe = reversed ? (VG_VTX_REVERSED | VG_VTX_SEGMENT_END) : VG_VTX_SEGMENT_END;
        FixedVec2 ts = arc_tangent(arc, angles.x, reversed), te = arc_tangent(arc, angles.y, reversed);
        if (!arc_subdivide(ctx, arc, angles.x, angles.y, cur, e, ts, te, 0, fs, fe)) return 0;
        terminated = false;
        cur = e;
        break;
      }
      case VG_CMD_CLOSE:
        mark_subpath(VG_VTX_SUBPATH_END | VG_VTX_CLOSED);
        terminated = true;
        break;
      default:
        // Not a command this engine writes: stop reading the stream here.
        pos = ctx->cmd_bytes;
        break;
    }
  }
  // Ends a subpath still open when the stream runs out. After a trailing move nothing is left to
  // mark, since the move ended the subpath before it.
  if (!terminated && last_op != VG_CMD_CLOSE && last_op != VG_CMD_MOVE) mark_subpath(VG_VTX_SUBPATH_END);
  ctx->flattened = line_tangents ? VG_FLATTENED : VG_FLATTENED_NO_LINE_TANGENTS;
  return 1;
}

// Stores the running distance in the vertices: points at 0, 3, 3 and 7 on one axis get cum_length
// 0, 3, 3 and 7.
void vg_measure(VgContext* ctx) {
  if (ctx->vertex_count >= 1) {
    VgVertex* v = vg_vertices(ctx);
    ctx->path_length = 0;
    v[0].cum_length = 0;
    for (uint32_t i = 1; i < ctx->vertex_count; ++i) {
      FixedVec2 d = sub(v[i].point, v[i - 1].point);
      ctx->path_length = fixed_add_sat(ctx->path_length, fixed_length(&d));
      v[i].cum_length = ctx->path_length;
    }
    // A path of length 50 with a nominal length of 100 gives 0.5, by which vg_lookup_length turns
    // a distance of 40 into 20.
    ctx->length_scale = ctx->nominal_length ? fixed_mul(ctx->path_length, ctx->inv_nominal_length) : FIXED_ONE;
  }
  ctx->measured = 1;
}

void vg_lookup_length(VgContext* ctx, FixedVec2* point, FixedVec2* tangent, Fixed distance) {
  const VgVertex* v = vg_vertices(ctx);
  int n = static_cast<int>(ctx->vertex_count);
  if (ctx->length_scale != FIXED_ONE) distance = fixed_mul(distance, ctx->length_scale);
  Fixed s = fixed_mod(distance, ctx->path_length);
  // The segment found last is tried first, which saves the search when distances advance in small
  // steps. Its index is checked against n because the list may have been rebuilt since.
  int i = ctx->last_segment;
  if (!(i >= 0 && i + 1 < n && v[i].cum_length <= s && s <= v[i + 1].cum_length)) {
    int lo = 0, hi = n;
    i = 0;
    while (lo < hi) {
      int mid = lo + (hi - lo) / 2;
      // Looks for i with cum_length[i] <= s <= cum_length[i + 1]. For lengths 0, 3, 3, 7 and s = 5
      // the first mid is 2, and as 3 <= 5 <= 7 the search ends there; the point then lies (5 - 3)
      // / 4 = 0.5 along the segment.
      if (s < v[mid].cum_length) {
        hi = mid;
      } else if (mid + 1 < n && v[mid + 1].cum_length >= s) {
        lo = mid;
        break;
      } else {
        lo = mid + 1;
      }
    }
    i = lo;
    if (i > n - 2) i = n - 2;
    if (i < 0) i = 0;
  }
  const VgVertex& p = v[i];
  const VgVertex& q = v[i + 1];
  Fixed e = fixed_sub_sat(q.cum_length, p.cum_length);
  if (e != 0) {
    Fixed f = fixed_div(s - p.cum_length, e);
    point->x = fixed_add_sat(p.point.x, fixed_mul(f, fixed_sub_sat(q.point.x, p.point.x)));
    point->y = fixed_add_sat(p.point.y, fixed_mul(f, fixed_sub_sat(q.point.y, p.point.y)));
    FixedVec2 t = {fixed_add_sat(p.tangent.x, fixed_mul(f, fixed_sub_sat(q.tangent.x, p.tangent.x))),
                   fixed_add_sat(p.tangent.y, fixed_mul(f, fixed_sub_sat(q.tangent.y, p.tangent.y)))};
    // Blending two unit vectors shortens them: halfway between (1, 0) and (0, 1) the length is
    // about 0.71, hence the normalization.
    fixed_normalize(tangent, &t);
  } else {
    *point = p.point;
    *tangent = q.tangent;
  }
  ctx->last_segment = i;
}

}  // namespace vg
