// The optimised drivers' versions of subband_filter.cc's per-sub-block steps:
// the delay-line write of a reference vector, the capture into the block
// buffers, the residuals and the output back to a subband vector, with the
// cursors as the plain steps leave them. Shared by the block-batched driver
// and the lane-per-band frame.
#pragma once

#include <cmath>

#include "engine/engine_state.h"
#include "engine/fast_sub_block_chain.h"
#include "engine/fixed_point_limits.h"

// Internal linkage: the lane-per-band frame is built with AVX-512 as well,
// and the linker must not keep that copy for every other unit.
namespace tamvox::engine {
namespace {

constexpr const int* kGroupStride = kFloatsPerSample;

inline void set_cursor(GroupCursor& cursor, float* block, const int* offsets, int samples) {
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

// compute_residual for the whole block: the block buffers share one layout,
// and nothing reads a residual before its sub-block's turn in phase C.
inline void residual_block(AecWorkArea* work, int floats) {
  for (int k = 0; k < floats; ++k) {
    const float e = work->capture_blk[k] - work->echo_blk[k];
    work->error_blk[k] = e;
    work->output_blk[k] = e;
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

}  // namespace
}  // namespace tamvox::engine
