// Block-batched frame driver: the frame driver's work in an order that lets
// the kernels treat a whole adaptation block at once, with the same results
// and the same final state as the per-sub-block driver.
//
// Within an adaptation block nothing that the echo estimate reads depends on
// the per-sub-block chain of meters and step control: the coefficients change
// only after the block, the band exponents only after the frame, and the
// reference delay lines only through the reference analyses. So each block
// runs in three phases:
//   A. the L reference analyses and delay-line writes (vectors kept);
//   B. the L capture analyses, then the echo estimates of all L sub-blocks,
//      band by band;
//   C. per sub-block, in the plain order, the reference meters, histories,
//      echo meter, correlation, residual meters and step control (the
//      residuals of the whole block are formed at the end of phase B).
// followed, as before, by the coefficient update and the L syntheses.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "engine/engine.h"
#include "engine/fast_kernels.h"
#include "engine/fast_sub_block_chain.h"
#include "engine/fixed_point_limits.h"
#include "engine/residual_normalisation.h"
#include "engine/window_energy.h"

namespace tamvox::engine {
namespace {

constexpr int kMaxBlockLen = 5;
constexpr const int* kGroupStride = kFloatsPerSample;

void set_cursor(GroupCursor& cursor, float* block, const int* offsets, int samples) {
  for (int g = 0; g < kGroupCount; ++g) {
    cursor.group[g] = block + offsets[g] + kGroupStride[g] * samples;
  }
}

// std::fmax of two magnitudes (a NaN gives way to the other value), inline:
// here the library call would be made 100 times a frame.
inline float larger_magnitude(float a, float b) {
  if (a != a) return b;
  if (b != b) return a;
  return a < b ? b : a;
}

// write_reference_sample for one sub-block, with the band gains of the frame
// (the exponents change only at the end of a frame).
// With `entry_re`, each sample also goes to lane `lanes[i]` of a copy's entry
// (see process_frame_planar).
template <typename Bands>
void write_reference(AecEngineState* state, const Bands& layout, const float* gains,
                     const float* vector, float* entry_re = nullptr, float* entry_im = nullptr,
                     const int* lanes = nullptr) {
  AecBandState* bs = state->band_state;
  AecWorkArea* work = state->work;
  for (int i = 0; i < layout.count; ++i) {
    const float* v = vector + layout.vector_position[i];
    float magnitude;
    if (layout.group[i] != 1) {
      const float x = v[0] * gains[i];
      const float sample = limit_sample(x);
      work->line_write[i][0] = sample;
      work->line_write[i] += 1;
      if (entry_re != nullptr) entry_re[lanes[i]] = sample;
      magnitude = std::fabs(x);
    } else {
      const float re = v[0] * gains[i];
      const float im = v[1] * gains[i];
      const float sample_re = limit_sample(re);
      const float sample_im = limit_sample(im);
      work->line_write[i][0] = sample_re;
      work->line_write[i][1] = sample_im;
      work->line_write[i] += 2;
      if (entry_re != nullptr) {
        entry_re[lanes[i]] = sample_re;
        entry_im[lanes[i]] = sample_im;
      }
      magnitude = larger_magnitude(std::fabs(re), std::fabs(im));
    }
    update_hold(bs->peak_hold[i], magnitude, state->x_max_lim, layout.length[i]);
    update_hold(bs->half_peak_hold[i], 2.0f * magnitude, state->x_max_lim, layout.length[i]);
  }
}

// The delay-line positions, and the cursors as the per-sub-block estimate
// leaves them after the block's last sub-block.
void finish_estimate(AecEngineState* state, const BandLayout& layout) {
  AecBandState* bs = state->band_state;
  AecWorkArea* work = state->work;
  const int block_len = state->b_len;
  for (int i = 0; i < layout.count; ++i)
    bs->line_pos[i] += kGroupStride[layout.group[i]] * block_len;
  work->estimate_coef_cursor = bs->coef_store + layout.coef_total;
  if (layout.count > 0) {
    const int last = layout.count - 1;
    work->estimate_out_cursor = work->echo_blk + layout.block_offset[last] +
                                kGroupStride[layout.group[last]] * (block_len - 1);
  }
  set_cursor(work->echo_cur, work->echo_blk, layout.group_offset, block_len);
}

void estimate_block(AecEngineState* state, const BandLayout& layout, const FastKernels& kernels) {
  AecBandState* bs = state->band_state;
  AecWorkArea* work = state->work;
  const int block_len = state->b_len;
  EstimateJob job{};
  job.count = block_len;
  for (int i = 0; i < layout.count; ++i) {
    const EstimateBand band{bs->coef_store + layout.coef_offset[i], bs->line_pos[i],
                            layout.length[i], work->echo_blk + layout.block_offset[i]};
    if (layout.group[i] == 1) {
      job.complex[job.complex_count++] = band;
    } else {
      // Group 2 is always empty with this filterbank; a second real band
      // would go to the kernels on its own.
      if (job.has_real) {
        EstimateJob single{};
        single.count = block_len;
        single.has_real = true;
        single.real = band;
        kernels.estimate(single);
      } else {
        job.has_real = true;
        job.real = band;
      }
    }
  }
  kernels.estimate(job);
  finish_estimate(state, layout);
}

// compute_residual for the whole block: the block buffers share one layout,
// and nothing reads a residual before its sub-block's turn in phase C.
void residual_block(AecWorkArea* work, int floats) {
  for (int k = 0; k < floats; ++k) {
    const float e = work->capture_blk[k] - work->echo_blk[k];
    work->error_blk[k] = e;
    work->output_blk[k] = e;
  }
}

// normalise_band_error over the frame's layout.
void normalise_band(AecEngineState* state, const BandLayout& layout, int band, float g) {
  AecBandState* bs = state->band_state;
  AecWorkArea* work = state->work;
  const int block_len = state->b_len;
  const int n = layout.length[band];
  const bool complex = layout.group[band] == 1;

  const float energy =
      update_window_energy(bs->line_energy[band], bs->line_pos[band], n, block_len, complex, g);
  bs->line_energy[band] = energy;

  const int shift = state->nr_shl_norm + energy_exponent_from_bits(energy);
  float* e = work->error_blk + layout.block_offset[band];
  float* u = work->update_norm + layout.block_offset[band];
  work->update_error_cursor = e;
  work->update_norm_cursor = u;
  const int values = complex ? 2 * block_len : block_len;
  normalise_residuals(work->mean_step[band], shift, e, u, values);
}

// A band whose normalised residuals are all zero (no step this block) keeps
// its coefficients: each gains only zero products, and w + 0 is w, except
// that -0 + +0 gives +0. Coefficients start at +0 and sums never give -0,
// but halving a tiny negative one can; such a band takes the step.
bool step_changes_nothing(const float* u, int values, const float* w, int count) {
  for (int k = 0; k < values; ++k) {
    if (u[k] != 0.0f) return false;
  }
  std::uint32_t negative_zero = 0;
  for (int k = 0; k < count; ++k) {
    negative_zero |= static_cast<std::uint32_t>(std::bit_cast<std::uint32_t>(w[k]) == 0x80000000u);
  }
  return negative_zero == 0;
}

void normalise_block(AecEngineState* state, const BandLayout& layout) {
  const float g = std::ldexp(1.0f, state->nr_shl_norm);
  for (int i = 0; i < layout.count; ++i) normalise_band(state, layout, i, g);
}

void update_block(AecEngineState* state, const BandLayout& layout, const FastKernels& kernels) {
  AecBandState* bs = state->band_state;
  AecWorkArea* work = state->work;
  const int block_len = state->b_len;
  normalise_block(state, layout);
  for (int i = 0; i < layout.count; ++i) {
    float* w = bs->coef_store + layout.coef_offset[i];
    float* u = work->update_norm + layout.block_offset[i];
    work->update_coef_cursor = w;
    work->update_norm_cursor = u;
    const int floats = kGroupStride[layout.group[i]];
    if (step_changes_nothing(u, floats * block_len, w, floats * layout.length[i])) continue;
    if (layout.group[i] == 1) {
      kernels.step_complex(w, u, bs->line_pos[i] - 2, layout.length[i], block_len);
    } else {
      kernels.step_real(w, u, bs->line_pos[i] - 1, layout.length[i], block_len);
    }
  }
}

void rescale_bands(AecEngineState* state, const BandLayout& layout, const FastKernels& kernels) {
  AecBandState* bs = state->band_state;
  for (int i = 0; i < layout.count; ++i) {
    const int g = layout.group[i];
    const int count = kGroupStride[g] * layout.length[i];
    float* w = bs->coef_store + layout.coef_offset[i];
    state->work->estimate_coef_cursor = w;
    const float m = kernels.max_abs(w, count);
    const int shift = state->band_data_shift[i];
    int d = 0;
    if (m > state->h_max_lim) {
      if (bs->half_peak_hold[i] == 0 && shift < state->x_max_exp) d = +1;
    } else if (state->h_max_lim > 2.0f * m) {
      if (shift > state->x_min_exp) d = -1;
    } else if (shift > state->x_min_exp && bs->peak_hold[i] != 0) {
      d = -1;
    }
    if (d == 0) continue;
    kernels.scale(w, count, d > 0 ? 0.5f : 2.0f);  // exact: w / 2 or w * 2
    apply_band_shift(state, i, g, d);
  }
}

// scatter_capture for sub-block j.
template <typename Bands>
void scatter(AecWorkArea* work, const Bands& layout, const float* vector, int j) {
  for (int i = 0; i < layout.count; ++i) {
    const int floats = kFloatsPerSample[layout.group[i]];
    float* out = work->capture_blk + layout.block_offset[i] + floats * j;
    const float* v = vector + layout.vector_position[i];
    out[0] = v[0];
    if (floats == 2) out[1] = v[1];
  }
}

// gather_output for sub-block j: switched-off bands, which follow the active
// bands of their group, read 0.
template <typename Bands>
void gather(const AecWorkArea* work, const Bands& layout, float* vector, int j) {
  for (int k = 0; k < kSubbandVectorSize; ++k) vector[k] = 0.0f;
  for (int i = 0; i < layout.count; ++i) {
    const int floats = kFloatsPerSample[layout.group[i]];
    const float* v = work->output_blk + layout.block_offset[i] + floats * j;
    float* out = vector + layout.vector_position[i];
    out[0] = v[0];
    if (floats == 2) out[1] = v[1];
  }
}

// ---------------------------------------------------------------------------
// One-sub-block adaptation (b_len 1) on a lane-per-band copy of the filters.
//
// With b_len 1 every sub-block's estimate needs the coefficients that the
// previous sub-block's step changed, so the sub-blocks run one after the
// other. The copy puts every band side by side in the lanes of one vector
// (see PlanarJob), so one pass serves all bands, and block k's step and
// block k+1's estimate share that pass. For that, the reference analysis and
// the delay-line write of block k+1 come before block k's step: the step
// reads only samples up to block k's newest, and nothing it changes is read
// by that analysis, by the capture analysis or by block k's synthesis.
// The copy is made at the frame's start and written back at its end, so
// between frames the records are the only state, as on every other path.

// The band layout with every band on (the real band, then five complex
// bands) and one sub-block a block, fixed at compile time, so that the
// per-sub-block loops over the bands unroll; the lengths stay the frame's.
struct SixBands {
  static constexpr int count = kBandCount;
  static constexpr int group[kBandCount] = {0, 1, 1, 1, 1, 1};
  static constexpr int vector_position[kBandCount] = {0, 1, 3, 5, 7, 9};
  static constexpr int block_offset[kBandCount] = {0, 1, 3, 5, 7, 9};
  static constexpr int lane[kBandCount] = {5, 0, 1, 2, 3, 4};
  int length[kBandCount];
};

// Whether every band is on: with one sub-block a block (the lane-per-band
// path's case) the layout is then SixBands (layout_bands places the groups
// and bands so).
bool is_six_bands(const AecEngineState* state) {
  return state->active_bands[0] == 1 && state->active_bands[1] == 5;
}

constexpr int kPlanarTaps = 256;  // the longest band the copy takes
constexpr int kRealLane = 5;
constexpr int kLineEntries = kPlanarTaps + kSubBlocksPerFrame;

// The planes sit 0, 0, 1024 and 2048 bytes apart modulo 4 KiB: a kernel
// pass stores coefficients while it loads samples, and a load whose address
// matches a recent store's in the low 12 bits waits for it (measured: the
// one-sub-block kernels a quarter slower with all four planes aligned alike).
constexpr int kLinePad = 256;  // floats: line_re 1024 bytes past a 4 KiB multiple
constexpr int kLineBytes = kLineEntries * kPlanarLanes * 4;
constexpr int kImagPad = ((2048 - (1024 + kLineBytes) % 4096) + 4096) % 4096 / 4;

struct PlanarCopy {
  alignas(64) float coef_re[kPlanarTaps * kPlanarLanes];
  float coef_im[kPlanarTaps * kPlanarLanes];
  float line_pad[kLinePad];
  float line_re[kLineEntries * kPlanarLanes];
  float imag_pad[kImagPad];
  float line_im[kLineEntries * kPlanarLanes];
  alignas(64) float sums[2 * kBandCount * kPlanarLanes];
  alignas(64) float u[2 * kPlanarLanes];
  int lane[kBandCount];
  int stop[kBandCount];  // -1 for a band of length 0
  int first;             // entry of block 0's newest sample
};

static_assert((offsetof(PlanarCopy, coef_im) - offsetof(PlanarCopy, coef_re)) % 4096 == 0);
static_assert((offsetof(PlanarCopy, line_re) - offsetof(PlanarCopy, coef_re)) % 4096 == 1024);
static_assert((offsetof(PlanarCopy, line_im) - offsetof(PlanarCopy, coef_re)) % 4096 == 2048);

bool planar_usable(const AecEngineState* state, const BandLayout& layout,
                   const FastKernels& kernels) {
  if (state->b_len != 1 || kernels.planar_estimate == nullptr || layout.count == 0) return false;
  if (state->active_bands[0] > 1 || state->active_bands[2] != 0) return false;
  if (state->band_state->subblocks_per_frame > kSubBlocksPerFrame) return false;
  // Lengths are even (the parameters make them so; a state set up by hand
  // may differ), which the two-taps kernels count on.
  for (int i = 0; i < layout.count; ++i) {
    if (layout.length[i] > kPlanarTaps || layout.length[i] % 2 != 0) return false;
  }
  return true;
}

// The copy of all six bands two taps at a time, four lanes at once: four
// bands' (re, im) pairs of two taps are a 4 x 4 block, which one transpose
// turns into the taps' real and imaginary entries. Moves values only.
typedef float Four __attribute__((vector_size(16)));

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

// Lanes, stops and the copy of coefficients and delay-line history.
PlanarJob load_planar(const AecEngineState* state, const BandLayout& layout, PlanarCopy& copy) {
  const AecBandState* bs = state->band_state;
  PlanarJob job{};
  int taps = 0;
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
  copy.first = bs->subblocks_per_frame - 1;

  // With all six bands, the transposes write every lane of every tap and
  // history entry (zeros past a band's length); the frame's entries, which
  // the blocks fill lane by lane, are cleared. Otherwise the copy is
  // cleared and filled band by band.
  const bool six_bands = is_six_bands(state);
  const auto clear = [](float* from, int entries) {
    if (entries > 0) {
      std::memset(from, 0, sizeof(float) * kPlanarLanes * static_cast<std::size_t>(entries));
    }
  };
  clear(copy.line_re, copy.first + 1);
  clear(copy.line_im, copy.first + 1);
  if (six_bands) {
    transpose_lanes_in<false>(lane_rows(state, layout, false), copy, taps);
    transpose_lanes_in<true>(lane_rows(state, layout, true), copy, taps);
  } else {
    clear(copy.coef_re, taps);
    clear(copy.coef_im, taps);
    clear(copy.line_re + kPlanarLanes * (copy.first + 1), taps);
    clear(copy.line_im + kPlanarLanes * (copy.first + 1), taps);
    for (int i = 0; i < layout.count; ++i) {
      const int n = layout.length[i];
      const int lane = copy.lane[i];
      const float* w = bs->coef_store + layout.coef_offset[i];
      const float* newest = bs->line_pos[i];  // where block 0's sample goes
      float* history_re = copy.line_re + kPlanarLanes * copy.first + lane;
      float* history_im = copy.line_im + kPlanarLanes * copy.first + lane;
      if (layout.group[i] == 1) {
        for (int k = 0; k < n; ++k) {
          copy.coef_re[kPlanarLanes * k + lane] = w[2 * k];
          copy.coef_im[kPlanarLanes * k + lane] = w[2 * k + 1];
        }
        for (int k = 1; k < n; ++k) {
          history_re[kPlanarLanes * k] = newest[-2 * k];
          history_im[kPlanarLanes * k] = newest[-2 * k + 1];
        }
      } else {
        for (int k = 0; k < n; ++k) copy.coef_re[kPlanarLanes * k + lane] = w[k];
        for (int k = 1; k < n; ++k) history_re[kPlanarLanes * k] = newest[-k];
      }
    }
  }
  job.coef_re = copy.coef_re;
  job.coef_im = copy.coef_im;
  job.line_re = copy.line_re;
  job.line_im = copy.line_im;
  job.first = copy.first;
  job.sums = copy.sums;
  return job;
}

void store_planar(AecEngineState* state, const BandLayout& layout, const PlanarCopy& copy) {
  if (is_six_bands(state)) {
    transpose_lanes_out<false>(state, layout, copy);
    transpose_lanes_out<true>(state, layout, copy);
    return;
  }
  AecBandState* bs = state->band_state;
  for (int i = 0; i < layout.count; ++i) {
    const int n = layout.length[i];
    const int lane = copy.lane[i];
    float* w = bs->coef_store + layout.coef_offset[i];
    if (layout.group[i] == 1) {
      for (int k = 0; k < n; ++k) {
        w[2 * k] = copy.coef_re[kPlanarLanes * k + lane];
        w[2 * k + 1] = copy.coef_im[kPlanarLanes * k + lane];
      }
    } else {
      for (int k = 0; k < n; ++k) w[k] = copy.coef_re[kPlanarLanes * k + lane];
    }
  }
}

inline int lane_of(const BandLayout&, const PlanarCopy& copy, int i) {
  return copy.lane[i];
}

inline int lane_of(const SixBands&, const PlanarCopy&, int i) {
  return SixBands::lane[i];
}

inline const int* lane_array(const BandLayout&, const PlanarCopy& copy) {
  return copy.lane;
}

inline const int* lane_array(const SixBands&, const PlanarCopy&) {
  return SixBands::lane;
}

template <typename Bands>
void take_planar_sums(AecEngineState* state, const Bands& layout, const PlanarCopy& copy) {
  AecWorkArea* work = state->work;
  for (int i = 0; i < layout.count; ++i) {
    float* out = work->echo_blk + layout.block_offset[i];
    // A band of length 0 has no stop, and its estimate is 0.
    float re = 0.0f;
    float im = 0.0f;
    if (copy.stop[i] >= 0) {
      const float* sums = copy.sums + 2 * kPlanarLanes * copy.stop[i] + lane_of(layout, copy, i);
      re = sums[0];
      im = sums[kPlanarLanes];
    }
    out[0] = re;
    if (layout.group[i] == 1) out[1] = im;
    state->band_state->line_pos[i] += kGroupStride[layout.group[i]];
  }
}

// normalise_band for a block of one sub-block, the residuals also put in
// the copy's lanes: a real band's imaginary one as -0, so that its real
// coefficients gain exactly u * x. (The cursors that normalise_band sets are
// set once, after the frame.)
template <typename Bands>
void normalise_planar(AecEngineState* state, const Bands& layout, PlanarCopy& copy) {
  AecBandState* bs = state->band_state;
  AecWorkArea* work = state->work;
  const float g = std::ldexp(1.0f, state->nr_shl_norm);
  for (float& v : copy.u) v = 0.0f;
  for (int i = 0; i < layout.count; ++i) {
    const bool complex = layout.group[i] == 1;
    const float energy =
        update_window_energy(bs->line_energy[i], bs->line_pos[i], layout.length[i], 1, complex, g);
    bs->line_energy[i] = energy;
    const int shift = state->nr_shl_norm + energy_exponent_from_bits(energy);
    const float* e = work->error_blk + layout.block_offset[i];
    float* u = work->update_norm + layout.block_offset[i];
    float u_re;
    float u_im = -0.0f;
    with_residual_normaliser(work->mean_step[i], shift, [&](auto normalise) {
      u_re = normalise(e[0]);
      if (complex) u_im = normalise(e[1]);
    });
    u[0] = u_re;
    if (complex) u[1] = u_im;
    const int lane = lane_of(layout, copy, i);
    copy.u[lane] = u_re;
    copy.u[kPlanarLanes + lane] = u_im;
  }
}

// The cursors as normalise_band and update_block leave them.
void set_update_cursors(AecEngineState* state, const BandLayout& layout) {
  if (layout.count == 0) return;
  const int last = layout.count - 1;
  state->work->update_coef_cursor = state->band_state->coef_store + layout.coef_offset[last];
  state->work->update_error_cursor = state->work->error_blk + layout.block_offset[last];
  state->work->update_norm_cursor = state->work->update_norm + layout.block_offset[last];
}

struct FrameSetup {
  BandLayout layout;
  SubBlockChain chain;
  float gains[kBandCount];
  void (*analyse)(Filterbank*, const float*);
  void (*synthesise)(Filterbank*, float*);
};

template <typename Bands>
__attribute__((always_inline)) inline void process_frame_planar(AecEngineState* state,
                                                                const FastKernels& kernels,
                                                                const FrameSetup& setup,
                                                                const Bands& fixed) {
  AecBandState* bs = state->band_state;
  AecWorkArea* work = state->work;
  Filterbank* bank = state->filterbank;
  FilterbankScratch* scratch = bank->scratch;
  const BandLayout& layout = setup.layout;
  const int bands = layout.count;
  const int frame_blocks = bs->subblocks_per_frame;

  PlanarCopy copy;
  const PlanarJob job = load_planar(state, layout, copy);
  float reference_vector[kSubbandVectorSize];

  // Both analyses of a sub-block in one call where the set has the kernel
  // and the filterbank kernels apply; the capture's is the later one, as in
  // the two calls.
  void (*const analyse_pair)(Filterbank*, const AnalysisRing&, const AnalysisRing&, float*) =
      setup.analyse == kernels.analyse ? kernels.analyse_pair : nullptr;

  for (int s = 0; s < frame_blocks; ++s) {
    if (analyse_pair != nullptr) {
      analyse_pair(bank, {bs->ref_ring, &bs->ref_ring_pos, state->reference_cursor},
                   {bs->cap_ring, &bs->cap_ring_pos, state->capture_cursor}, reference_vector);
    } else {
      scratch->ring = bs->ref_ring;
      scratch->ring_pos = bs->ref_ring_pos;
      setup.analyse(bank, state->reference_cursor);
      bs->ref_ring_pos = scratch->ring_pos;
      std::memcpy(reference_vector, scratch->subband, sizeof reference_vector);
    }
    state->reference_cursor += kSubBlockSamples;
    write_reference(state, fixed, setup.gains, reference_vector,
                    copy.line_re + kPlanarLanes * (copy.first - s),
                    copy.line_im + kPlanarLanes * (copy.first - s), lane_array(fixed, copy));

    if (analyse_pair == nullptr) {
      scratch->ring = bs->cap_ring;
      scratch->ring_pos = bs->cap_ring_pos;
      setup.analyse(bank, state->capture_cursor);
      bs->cap_ring_pos = scratch->ring_pos;
    }
    state->capture_cursor += kSubBlockSamples;
    scatter(work, fixed, scratch->subband, 0);

    // The previous block's step, then this block's estimate.
    if (s == 0) {
      kernels.planar_estimate(job, 0);
    } else {
      kernels.planar_step_then_estimate(job, s - 1, copy.u);
    }
    take_planar_sums(state, fixed, copy);
    residual_block(work, layout.block_floats);

    kernels.sub_block_chain(state, layout, setup.chain, reference_vector, 0, s + 1 == frame_blocks);
    // The block's mean step as the batched driver forms it: 0, plus 1 * step,
    // times 1.
    for (int i = 0; i < fixed.count; ++i) work->mean_step[i] = 1.0f * (1.0f * work->step[i] + 0.0f);
    normalise_planar(state, fixed, copy);

    gather(work, fixed, scratch->subband, 0);
    setup.synthesise(bank, state->output_cursor);
    state->output_cursor += kSubBlockSamples;
  }
  if (frame_blocks > 0) kernels.planar_step(job, frame_blocks - 1, copy.u);
  store_planar(state, layout, copy);

  // The cursors as the batched driver leaves them after a block.
  set_cursor(work->capture_cur, work->capture_blk, layout.group_offset, 1);
  set_cursor(work->error_cur, work->error_blk, layout.group_offset, 1);
  set_cursor(work->output_cur, work->output_blk, layout.group_offset, 1);
  work->estimate_coef_cursor = bs->coef_store + layout.coef_total;
  work->estimate_out_cursor = work->echo_blk + layout.block_offset[bands - 1];
  set_cursor(work->echo_cur, work->echo_blk, layout.group_offset, 1);
  set_update_cursors(state, layout);
}

// The frame as above, built for AVX-512 as well: the driver's own loops (the
// copies, the band loops) then have the wider registers too. Only with the
// AVX-512 kernel set, so that every other set runs as built for it. (The
// same operations in the same order: no FMA is formed, -ffp-contract=off.)
template <typename Bands>
void run_frame_planar(AecEngineState* state, const FastKernels& kernels, const FrameSetup& setup,
                      const Bands& bands) {
  process_frame_planar(state, kernels, setup, bands);
}

#if defined(__x86_64__) && !defined(_WIN32)
template <typename Bands>
__attribute__((target("avx512f"))) void run_frame_planar_avx512(AecEngineState* state,
                                                                const FastKernels& kernels,
                                                                const FrameSetup& setup,
                                                                const Bands& bands) {
  process_frame_planar(state, kernels, setup, bands);
}
#endif

template <typename Bands>
void frame_planar(AecEngineState* state, const FastKernels& kernels, const FrameSetup& setup,
                  const Bands& bands) {
#if defined(__x86_64__) && !defined(_WIN32)
  if (&kernels == avx512_kernels()) return run_frame_planar_avx512(state, kernels, setup, bands);
#endif
  run_frame_planar(state, kernels, setup, bands);
}

}  // namespace

void process_engine_frame_batched(AecEngineState* state, const FastKernels& kernels) {
  AecBandState* bs = state->band_state;
  AecWorkArea* work = state->work;
  Filterbank* bank = state->filterbank;
  FilterbankScratch* scratch = bank->scratch;
  const bool fast_bank = fast_filterbank_usable(*bank);
  void (*const analyse)(Filterbank*, const float*) =
      fast_bank ? kernels.analyse : analyse_sub_block;
  void (*const synthesise)(Filterbank*, float*) =
      fast_bank ? kernels.synthesise : synthesise_sub_block;

  const int block_len = state->b_len;
  const BandLayout layout = layout_bands(state);
  const int* offsets = layout.group_offset;
  const int bands = layout.count;
  const float r = 1.0f / static_cast<float>(block_len);
  const SubBlockChain chain = prepare_sub_block_chain(state);

  float gains[kBandCount] = {};
  for (int i = 0; i < bands; ++i) gains[i] = std::ldexp(1.0f, state->band_data_shift[i]);
  float reference_vectors[kMaxBlockLen][kSubbandVectorSize];

  for (int i = 0; i < bands; ++i) work->line_write[i] = bs->line_pos[i];

  if (planar_usable(state, layout, kernels)) {
    FrameSetup setup{layout, chain, {}, analyse, synthesise};
    std::copy(std::begin(gains), std::end(gains), setup.gains);
    if (is_six_bands(state)) {
      SixBands six{};
      for (int i = 0; i < kBandCount; ++i) six.length[i] = layout.length[i];
      frame_planar(state, kernels, setup, six);
    } else {
      frame_planar(state, kernels, setup, layout);
    }
    rebase_delay_lines(state);
    rescale_bands(state, layout, kernels);
    return;
  }

  for (int s = 0; s < bs->subblocks_per_frame; s += block_len) {
    // A. Reference analyses; the delay lines take the block's samples.
    for (int j = 0; j < block_len; ++j) {
      scratch->ring = bs->ref_ring;
      scratch->ring_pos = bs->ref_ring_pos;
      analyse(bank, state->reference_cursor);
      bs->ref_ring_pos = scratch->ring_pos;
      state->reference_cursor += kSubBlockSamples;
      std::memcpy(reference_vectors[j], scratch->subband, sizeof reference_vectors[j]);
      write_reference(state, layout, gains, scratch->subband);
    }

    // B. Capture analyses, then the echo estimates and residuals of the
    // whole block.
    for (int j = 0; j < block_len; ++j) {
      scratch->ring = bs->cap_ring;
      scratch->ring_pos = bs->cap_ring_pos;
      analyse(bank, state->capture_cursor);
      bs->cap_ring_pos = scratch->ring_pos;
      state->capture_cursor += kSubBlockSamples;
      scatter(work, layout, scratch->subband, j);
    }
    set_cursor(work->capture_cur, work->capture_blk, offsets, block_len);
    estimate_block(state, layout, kernels);
    residual_block(work, layout.block_floats);
    set_cursor(work->error_cur, work->error_blk, offsets, block_len);

    // C. The per-sub-block chain, in the plain order.
    for (int j = 0; j < block_len; ++j) {
      kernels.sub_block_chain(state, layout, chain, reference_vectors[j], j,
                              s + j + 1 == bs->subblocks_per_frame);
      if (j == 0) {
        for (int i = 0; i < bands; ++i) work->mean_step[i] = 0.0f;
      }
      for (int i = 0; i < bands; ++i) work->mean_step[i] = r * work->step[i] + work->mean_step[i];
    }
    for (int i = 0; i < bands; ++i) work->mean_step[i] = r * work->mean_step[i];

    update_block(state, layout, kernels);

    for (int j = 0; j < block_len; ++j) {
      gather(work, layout, scratch->subband, j);
      synthesise(bank, state->output_cursor);
      state->output_cursor += kSubBlockSamples;
    }
    // The cursors as the per-sub-block steps leave them.
    set_cursor(work->output_cur, work->output_blk, offsets, block_len);
  }

  rebase_delay_lines(state);
  rescale_bands(state, layout, kernels);
}

}  // namespace tamvox::engine
