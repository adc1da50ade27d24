// The moves of the lane-per-band copy (lane_copy.h) between the records and
// the copy, inline: lane_copy.cc builds them for every kernel set, and the
// frames built for AVX2 and AVX-512 (lane_frame.h) inline them for the
// six-band layout, so that their transposes take that instruction set's
// three-operand forms.
#pragma once

#include <algorithm>
#include <cstring>

#include "engine/lane_copy.h"
#include "engine/simd/vector_types.h"

// Internal linkage: units built for different instruction sets include
// this, and the linker must not keep one unit's copy for all.
namespace tamvox::engine::lane_copy {
namespace {

constexpr int kRealLane = 5;

// The copy of all six bands two taps at a time, four lanes at once: four
// bands' (re, im) pairs of two taps are a 4 x 4 block, which one transpose
// turns into the taps' real and imaginary entries. Moves values only.
typedef simd::Vector<float, 4> Four;

inline Four load_four(const float* p) {
  Four v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store_four(float* p, Four v) {
  std::memcpy(p, &v, sizeof v);
}

// Rows a..d = (x0, y0, x1, y1) of four bands -> (x0 of a..d), (y0 ...),
// (x1 ...), (y1 ...).
inline void transpose(Four a, Four b, Four c, Four d, Four out[4]) {
  const Four ab0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
  const Four cd0 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
  const Four ab1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
  const Four cd1 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
  out[0] = __builtin_shufflevector(ab0, cd0, 0, 1, 4, 5);
  out[1] = __builtin_shufflevector(ab0, cd0, 2, 3, 6, 7);
  out[2] = __builtin_shufflevector(ab1, cd1, 0, 1, 4, 5);
  out[3] = __builtin_shufflevector(ab1, cd1, 2, 3, 6, 7);
}

// A real band's two taps as a row: (p[0], 0, p[1], 0).
inline Four real_row(const float* p) {
  const Four v = {p[0], 0.0f, p[1], 0.0f};
  return v;
}

// The bands of lanes 0 to 3 (the first four complex bands) and of lanes 4
// to 7 (the fifth complex band, the real band and two lanes of zeros) as
// rows: a band past its length gives zeros, which the copy holds there.
struct LaneRows {
  const float* coef[4];
  const float* newest[4];  // where block 0's sample goes
  int length[4];
  int lanes_from;
};

LaneRows lane_rows(const AecEngineState* state, const BandLayout& layout, bool upper) {
  const AecBandState* bs = state->band_state;
  const int b0 = state->active_bands[0];
  LaneRows rows{};
  rows.lanes_from = upper ? 4 : 0;
  for (int r = 0; r < 4; ++r) {
    const int band = upper ? (r == 0 ? b0 + 4 : r == 1 ? 0 : -1) : b0 + r;
    if (band < 0) continue;
    rows.coef[r] = bs->coef_store + layout.coef_offset[band];
    rows.newest[r] = bs->line_pos[band];
    rows.length[r] = layout.length[band];
  }
  return rows;
}

// The kind of row r: lanes 0 to 3 are complex bands; of lanes 4 to 7 the
// first is, the second is the real band and the others are zeros.
enum class RowKind { complex, real, zero };

template <bool Upper>
constexpr RowKind row_kind(int r) {
  if (!Upper) return RowKind::complex;
  return r == 0 ? RowKind::complex : r == 1 ? RowKind::real : RowKind::zero;
}

// Taps k and k + 1 of row r as (re k, im k, re k+1, im k+1).
// Checked: whether taps k and k + 1 may lie past the row's band (below the
// shortest band of the group they never do).
template <RowKind Kind, bool Checked>
inline Four coef_row(const LaneRows& rows, int r, int k) {
  if (Kind == RowKind::zero || (Checked && k >= rows.length[r])) return Four{};
  if (Kind == RowKind::real) return real_row(rows.coef[r] + k);
  return load_four(rows.coef[r] + 2 * k);
}

// History taps h + 1 and h of row r, older first (both lie in the line:
// it holds n samples before block 0's).
template <RowKind Kind, bool Checked>
inline Four history_row(const LaneRows& rows, int r, int h) {
  if (Kind == RowKind::zero || (Checked && h + 1 > rows.length[r])) return Four{};
  if (Kind == RowKind::real) return real_row(rows.newest[r] - h - 1);
  return load_four(rows.newest[r] - 2 * h - 2);
}

// The shortest band of a group's rows (rows of zeros aside).
template <bool Upper>
int shortest_row(const LaneRows& rows) {
  int n = rows.length[0];
  for (int r = 1; r < 4; ++r) {
    if (row_kind<Upper>(r) != RowKind::zero) n = std::min(n, rows.length[r]);
  }
  return n;
}

template <bool Upper, bool Checked>
void transpose_coef_in(const LaneRows& rows, PlanarCopy& copy, int from, int to) {
  const int lane = rows.lanes_from;
  Four t[4];
  for (int k = from; k < to; k += 2) {
    transpose(coef_row<row_kind<Upper>(0), Checked>(rows, 0, k),
              coef_row<row_kind<Upper>(1), Checked>(rows, 1, k),
              coef_row<row_kind<Upper>(2), Checked>(rows, 2, k),
              coef_row<row_kind<Upper>(3), Checked>(rows, 3, k), t);
    store_four(copy.coef_re + kPlanarLanes * k + lane, t[0]);
    store_four(copy.coef_im + kPlanarLanes * k + lane, t[1]);
    store_four(copy.coef_re + kPlanarLanes * (k + 1) + lane, t[2]);
    store_four(copy.coef_im + kPlanarLanes * (k + 1) + lane, t[3]);
  }
}

// History taps h and h + 1 for odd h from `from` while h + 1 <= to.
template <bool Upper, bool Checked>
void transpose_history_in(const LaneRows& rows, PlanarCopy& copy, int from, int to) {
  const int lane = rows.lanes_from;
  Four t[4];
  for (int h = from; h + 1 <= to; h += 2) {
    transpose(history_row<row_kind<Upper>(0), Checked>(rows, 0, h),
              history_row<row_kind<Upper>(1), Checked>(rows, 1, h),
              history_row<row_kind<Upper>(2), Checked>(rows, 2, h),
              history_row<row_kind<Upper>(3), Checked>(rows, 3, h), t);
    store_four(copy.line_re + kPlanarLanes * (copy.first + h + 1) + lane, t[0]);
    store_four(copy.line_im + kPlanarLanes * (copy.first + h + 1) + lane, t[1]);
    store_four(copy.line_re + kPlanarLanes * (copy.first + h) + lane, t[2]);
    store_four(copy.line_im + kPlanarLanes * (copy.first + h) + lane, t[3]);
  }
}

template <bool Upper>
void transpose_lanes_in(const LaneRows& rows, PlanarCopy& copy, int taps) {
  const int shortest = shortest_row<Upper>(rows);  // even, as every length
  transpose_coef_in<Upper, false>(rows, copy, 0, shortest);
  transpose_coef_in<Upper, true>(rows, copy, shortest, taps);
  // Pairs (h, h + 1) with h + 1 <= shortest need no check; the next h is
  // shortest + 1.
  transpose_history_in<Upper, false>(rows, copy, 1, shortest);
  transpose_history_in<Upper, true>(rows, copy, shortest + 1, taps);
}

// Row r's taps k and k + 1 back to its band.
template <RowKind Kind, bool Checked>
inline void store_row(const LaneRows& rows, int r, int k, const Four& v) {
  if (Kind == RowKind::zero || (Checked && k >= rows.length[r])) return;
  float* w = const_cast<float*>(rows.coef[r]);
  if (Kind == RowKind::real) {
    w[k] = v[0];
    w[k + 1] = v[2];
  } else {
    store_four(w + 2 * k, v);
  }
}

template <bool Upper, bool Checked>
void transpose_coef_out(const LaneRows& rows, const PlanarCopy& copy, int from, int to) {
  const int lane = rows.lanes_from;
  Four t[4];
  for (int k = from; k < to; k += 2) {
    transpose(load_four(copy.coef_re + kPlanarLanes * k + lane),
              load_four(copy.coef_im + kPlanarLanes * k + lane),
              load_four(copy.coef_re + kPlanarLanes * (k + 1) + lane),
              load_four(copy.coef_im + kPlanarLanes * (k + 1) + lane), t);
    store_row<row_kind<Upper>(0), Checked>(rows, 0, k, t[0]);
    store_row<row_kind<Upper>(1), Checked>(rows, 1, k, t[1]);
    store_row<row_kind<Upper>(2), Checked>(rows, 2, k, t[2]);
    store_row<row_kind<Upper>(3), Checked>(rows, 3, k, t[3]);
  }
}

template <bool Upper>
void transpose_lanes_out(AecEngineState* state, const BandLayout& layout, const PlanarCopy& copy) {
  const LaneRows rows = lane_rows(state, layout, Upper);
  int longest = 0;
  for (int r = 0; r < 4; ++r) longest = std::max(longest, rows.length[r]);
  const int shortest = shortest_row<Upper>(rows);
  transpose_coef_out<Upper, false>(rows, copy, 0, shortest);
  transpose_coef_out<Upper, true>(rows, copy, shortest, longest);
}

// The lanes, stops and first entry of the copy and its job (load_planar()).
inline PlanarJob set_up(const AecEngineState* state, const BandLayout& layout, PlanarCopy& copy,
                        int& taps) {
  PlanarJob job{};
  taps = 0;
  for (int i = 0; i < layout.count; ++i) {
    copy.lane[i] = layout.group[i] == 1 ? i - state->active_bands[0] : kRealLane;
    const int n = layout.length[i];
    if (n > taps) taps = n;
    bool seen = n == 0;
    for (int b = 0; b < job.stop_count; ++b) seen = seen || job.stops[b] == n;
    if (!seen) job.stops[job.stop_count++] = n;
  }
  std::sort(job.stops, job.stops + job.stop_count);
  for (int i = 0; i < layout.count; ++i) {
    copy.stop[i] = -1;
    for (int b = 0; b < job.stop_count; ++b) {
      if (job.stops[b] == layout.length[i]) copy.stop[i] = b;
    }
  }
  copy.first = state->band_state->subblocks_per_frame - 1;
  job.coef_re = copy.coef_re;
  job.coef_im = copy.coef_im;
  job.line_re = copy.line_re;
  job.line_im = copy.line_im;
  job.first = copy.first;
  job.sums = copy.sums;
  return job;
}

inline void clear_entries(float* from, int entries) {
  if (entries > 0) {
    std::memset(from, 0, sizeof(float) * kPlanarLanes * static_cast<std::size_t>(entries));
  }
}

// load_planar() with every band on (is_six_bands()): the transposes write
// every lane of every tap and history entry (zeros past a band's length);
// the frame's entries, which the blocks fill lane by lane, are cleared.
__attribute__((always_inline)) inline PlanarJob load_six_bands(const AecEngineState* state,
                                                               const BandLayout& layout,
                                                               PlanarCopy& copy) {
  int taps;
  const PlanarJob job = set_up(state, layout, copy, taps);
  clear_entries(copy.line_re, copy.first + 1);
  clear_entries(copy.line_im, copy.first + 1);
  transpose_lanes_in<false>(lane_rows(state, layout, false), copy, taps);
  transpose_lanes_in<true>(lane_rows(state, layout, true), copy, taps);
  return job;
}

// store_planar() with every band on.
__attribute__((always_inline)) inline void store_six_bands(AecEngineState* state,
                                                           const BandLayout& layout,
                                                           const PlanarCopy& copy) {
  transpose_lanes_out<false>(state, layout, copy);
  transpose_lanes_out<true>(state, layout, copy);
}

}  // namespace
}  // namespace tamvox::engine::lane_copy
