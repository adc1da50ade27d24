// The moves of the lane-per-band copy (lane_copy.h) between the records and
// the copy, inline: lane_copy.cc builds them for every kernel set, and the
// frames built for AVX2 and AVX-512 (lane_frame.h) inline them for the
// six-band layout, so that their transposes take that instruction set's
// three-operand forms and, below the shortest band, all eight lanes at once.
#pragma once

#include <algorithm>
#include <cstddef>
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

// The taps from coef_from and the history taps from history_from (odd; the
// ones before, below the shortest band, already in the copy).
template <bool Upper>
void transpose_lanes_in(const LaneRows& rows, PlanarCopy& copy, int taps, int coef_from = 0,
                        int history_from = 1) {
  const int shortest = shortest_row<Upper>(rows);  // even, as every length
  transpose_coef_in<Upper, false>(rows, copy, coef_from, shortest);
  transpose_coef_in<Upper, true>(rows, copy, shortest, taps);
  // Pairs (h, h + 1) with h + 1 <= shortest need no check; the next h is
  // shortest + 1.
  transpose_history_in<Upper, false>(rows, copy, history_from, shortest);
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

// The taps from `from` (those before, below the shortest band, already
// back).
template <bool Upper>
void transpose_lanes_out(const LaneRows& rows, const PlanarCopy& copy, int from = 0) {
  int longest = 0;
  for (int r = 0; r < 4; ++r) longest = std::max(longest, rows.length[r]);
  const int shortest = shortest_row<Upper>(rows);
  transpose_coef_out<Upper, false>(rows, copy, from, shortest);
  transpose_coef_out<Upper, true>(rows, copy, shortest, longest);
}

// --- All eight lanes at once (the frames built for AVX2 and AVX-512) -------
// Below the shortest band, four taps of every lane by one 8 x 8 transpose:
// rows 0 to 3 the lower lanes' bands, row 4 the fifth complex band, row 5
// the real band, rows 6 and 7 zeros. Moves values only.
typedef simd::Vector<float, 8> Eight;

// Vectors go by reference: a 32-byte vector by value would change the
// calling convention between units built with and without AVX.
inline void load_eight(Eight& v, const float* p) {
  std::memcpy(&v, p, sizeof v);
}

inline void store_eight(float* p, const Eight& v) {
  std::memcpy(p, &v, sizeof v);
}

// A real band's four taps as a row: (p[0], 0, p[1], 0, p[2], 0, p[3], 0).
inline void real_row_eight(Eight& v, const float* p) {
  const Four zero = {};
  v = __builtin_shufflevector(load_four(p), zero, 0, 4, 1, 4, 2, 4, 3, 4);
}

// Rows -> element j of every row in out[j].
inline void transpose_eight(const Eight (&row)[8], Eight (&out)[8]) {
  Eight t[8];
#pragma GCC unroll 8
  for (int r = 0; r < 8; r += 2) {
    t[r] = __builtin_shufflevector(row[r], row[r + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    t[r + 1] = __builtin_shufflevector(row[r], row[r + 1], 2, 10, 3, 11, 6, 14, 7, 15);
  }
  Eight u[8];
#pragma GCC unroll 8
  for (int h = 0; h < 8; h += 4) {
    u[h] = __builtin_shufflevector(t[h], t[h + 2], 0, 1, 8, 9, 4, 5, 12, 13);
    u[h + 1] = __builtin_shufflevector(t[h], t[h + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    u[h + 2] = __builtin_shufflevector(t[h + 1], t[h + 3], 0, 1, 8, 9, 4, 5, 12, 13);
    u[h + 3] = __builtin_shufflevector(t[h + 1], t[h + 3], 2, 3, 10, 11, 6, 7, 14, 15);
  }
#pragma GCC unroll 8
  for (int j = 0; j < 4; ++j) {
    out[j] = __builtin_shufflevector(u[j], u[j + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    out[j + 4] = __builtin_shufflevector(u[j], u[j + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

// The rows' bands: the complex ones and the real one.
struct EightRows {
  const float* complex[5];
  const float* complex_newest[5];
  const float* real;
  const float* real_newest;
};

inline EightRows eight_rows(const LaneRows& lower, const LaneRows& upper) {
  EightRows rows{};
#pragma GCC unroll 8
  for (int r = 0; r < 4; ++r) {
    rows.complex[r] = lower.coef[r];
    rows.complex_newest[r] = lower.newest[r];
  }
  rows.complex[4] = upper.coef[0];
  rows.complex_newest[4] = upper.newest[0];
  rows.real = upper.coef[1];
  rows.real_newest = upper.newest[1];
  return rows;
}

// Taps k to k + 3 for k from 0 while k + 4 <= shortest, and history taps h
// to h + 3 for odd h from 1 while h + 3 <= shortest; returns where the
// two-tap moves go on: the next k and the next h.
inline void transpose_eight_in(const EightRows& rows, PlanarCopy& copy, int shortest, int& next_k,
                               int& next_h) {
  Eight row[8] = {};
  Eight out[8];
  int k = 0;
  for (; k + 4 <= shortest; k += 4) {
#pragma GCC unroll 8
    for (int r = 0; r < 5; ++r) load_eight(row[r], rows.complex[r] + 2 * k);
    real_row_eight(row[5], rows.real + k);
    transpose_eight(row, out);
#pragma GCC unroll 8
    for (int j = 0; j < 4; ++j) {
      store_eight(copy.coef_re + kPlanarLanes * (k + j), out[2 * j]);
      store_eight(copy.coef_im + kPlanarLanes * (k + j), out[2 * j + 1]);
    }
  }
  int h = 1;
  for (; h + 3 <= shortest; h += 4) {
// Older first: taps h + 3, h + 2, h + 1 and h.
#pragma GCC unroll 8
    for (int r = 0; r < 5; ++r) load_eight(row[r], rows.complex_newest[r] - 2 * h - 6);
    real_row_eight(row[5], rows.real_newest - h - 3);
    transpose_eight(row, out);
#pragma GCC unroll 8
    for (int j = 0; j < 4; ++j) {
      store_eight(copy.line_re + kPlanarLanes * (copy.first + h + 3 - j), out[2 * j]);
      store_eight(copy.line_im + kPlanarLanes * (copy.first + h + 3 - j), out[2 * j + 1]);
    }
  }
  next_k = k;
  next_h = h;
}

// Taps k to k + 3 back for k from 0 while k + 4 <= shortest; returns the
// next k.
inline int transpose_eight_out(const EightRows& rows, const PlanarCopy& copy, int shortest) {
  Eight plane[8];
  Eight row[8];
  int k = 0;
  for (; k + 4 <= shortest; k += 4) {
#pragma GCC unroll 8
    for (int j = 0; j < 4; ++j) {
      load_eight(plane[2 * j], copy.coef_re + kPlanarLanes * (k + j));
      load_eight(plane[2 * j + 1], copy.coef_im + kPlanarLanes * (k + j));
    }
    transpose_eight(plane, row);
#pragma GCC unroll 8
    for (int r = 0; r < 5; ++r) store_eight(const_cast<float*>(rows.complex[r]) + 2 * k, row[r]);
    const Four real = __builtin_shufflevector(row[5], row[5], 0, 2, 4, 6);
    store_four(const_cast<float*>(rows.real) + k, real);
  }
  return k;
}

inline void clear_entries(float* from, int entries) {
  if (entries > 0) {
    std::memset(from, 0, sizeof(float) * kPlanarLanes * static_cast<std::size_t>(entries));
  }
}

// load_planar() with every band on (is_six_bands()): the transposes write
// every lane of every tap and history entry (zeros past a band's length);
// the frame's entries, which the blocks fill lane by lane, are cleared.
// With Eight, the taps below the shortest band by transpose_eight_in().
template <bool Eight = false>
__attribute__((always_inline)) inline PlanarJob load_six_bands(const AecEngineState* state,
                                                               const BandLayout& layout,
                                                               PlanarCopy& copy) {
  int taps;
  const PlanarJob job = set_up_planar(state, layout, copy, taps);
  clear_entries(copy.line_re, copy.first + 1);
  clear_entries(copy.line_im, copy.first + 1);
  const LaneRows lower = lane_rows(state, layout, false);
  const LaneRows upper = lane_rows(state, layout, true);
  int k = 0;
  int h = 1;
  if constexpr (Eight) {
    const int shortest = std::min(shortest_row<false>(lower), shortest_row<true>(upper));
    transpose_eight_in(eight_rows(lower, upper), copy, shortest, k, h);
  }
  transpose_lanes_in<false>(lower, copy, taps, k, h);
  transpose_lanes_in<true>(upper, copy, taps, k, h);
  return job;
}

// store_planar() with every band on.
template <bool Eight = false>
__attribute__((always_inline)) inline void store_six_bands(AecEngineState* state,
                                                           const BandLayout& layout,
                                                           const PlanarCopy& copy) {
  const LaneRows lower = lane_rows(state, layout, false);
  const LaneRows upper = lane_rows(state, layout, true);
  int k = 0;
  if constexpr (Eight) {
    const int shortest = std::min(shortest_row<false>(lower), shortest_row<true>(upper));
    k = transpose_eight_out(eight_rows(lower, upper), copy, shortest);
  }
  transpose_lanes_out<false>(lower, copy, k);
  transpose_lanes_out<true>(upper, copy, k);
}

}  // namespace
}  // namespace tamvox::engine::lane_copy
