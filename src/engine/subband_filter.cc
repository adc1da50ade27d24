// Data path of the subband adaptive filters: reference delay lines, echo
// estimate, residual, and the block buffers that collect one adaptation
// block of subband samples.
//
// Layouts (one sample is 1 float in a real band, a (re, im) pair in a complex
// band):
// - coef_store: the active bands back to back, n taps each (n < 0 counts 0);
// - line_store: per active band n history samples and 20 frame samples;
// - block buffers: group 0, 1, 2 one after another; within a group band b's
//   sub-block j sits at b * L + j samples from the group start. A GroupCursor
//   points at sub-block j of each group's first band and advances one sample
//   per sub-block, also for a group without active bands.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/complex_tap.h"
#include "engine/engine.h"
#include "engine/engine_state.h"
#include "engine/fixed_point_limits.h"

namespace tamvox::engine {
namespace {

// Floats per sample in a group: the complex group holds pairs.
constexpr int kGroupStride[kGroupCount] = {1, 2, 1};
// Where each group's first band sits in the subband vector.
constexpr int kVectorGroupStart[kGroupCount] = {0, 1, 11};

int length_of(const AecEngineState& s, int band) {
  return s.nr_coeffs[band] > 0 ? s.nr_coeffs[band] : 0;
}

void advance(GroupCursor& cursor) {
  for (int g = 0; g < kGroupCount; ++g) cursor.group[g] += kGroupStride[g];
}

// Position of band b of group g at the cursor's sub-block; `back` samples
// earlier for readers that run after the cursor's advance.
float* at(const GroupCursor& cursor, int g, int b, int block_len, int back) {
  return cursor.group[g] + kGroupStride[g] * (b * block_len - back);
}

}  // namespace

void write_reference_sample(AecEngineState* state, const float* reference_vector) {
  AecEngineState& s = *state;
  AecBandState& bs = *s.band_state;
  AecWorkArea& w = *s.work;
  int i = 0;
  for (int g = 0; g < kGroupCount; ++g) {
    for (int b = 0; b < s.active_bands[g]; ++b, ++i) {
      const float gain = std::ldexp(1.0f, s.band_data_shift[i]);
      const float* v = reference_vector + kVectorGroupStart[g] + kGroupStride[g] * b;
      float magnitude;
      if (kGroupStride[g] == 1) {
        const float x = v[0] * gain;
        w.line_write[i][0] = limit_sample(x);
        magnitude = std::fabs(x);
      } else {
        const float re = v[0] * gain;
        const float im = v[1] * gain;
        w.line_write[i][0] = limit_sample(re);
        w.line_write[i][1] = limit_sample(im);
        magnitude = std::fmax(std::fabs(re), std::fabs(im));
      }
      w.line_write[i] += kGroupStride[g];
      const int n = length_of(s, i);
      update_hold(bs.peak_hold[i], magnitude, s.x_max_lim, n);
      update_hold(bs.half_peak_hold[i], 2.0f * magnitude, s.x_max_lim, n);
    }
  }
}

void scatter_capture(AecEngineState* state, const float* capture_vector) {
  AecEngineState& s = *state;
  AecWorkArea& w = *s.work;
  for (int g = 0; g < kGroupCount; ++g) {
    const int stride = kGroupStride[g];
    for (int b = 0; b < s.active_bands[g]; ++b) {
      const float* v = capture_vector + kVectorGroupStart[g] + stride * b;
      float* out = at(w.capture_cur, g, b, s.b_len, 0);
      for (int c = 0; c < stride; ++c) out[c] = v[c];
    }
  }
  advance(w.capture_cur);
}

void compute_echo_estimate(AecEngineState* state) {
  AecEngineState& s = *state;
  AecBandState& bs = *s.band_state;
  AecWorkArea& w = *s.work;
  w.estimate_coef_cursor = bs.coef_store;
  int i = 0;
  for (int g = 0; g < kGroupCount; ++g) {
    for (int b = 0; b < s.active_bands[g]; ++b, ++i) {
      const int n = length_of(s, i);
      const float* coef = w.estimate_coef_cursor;
      const float* x = bs.line_pos[i];  // the newest sample; older ones lie below
      w.estimate_out_cursor = at(w.echo_cur, g, b, s.b_len, 0);
      if (kGroupStride[g] == 1) {
        float y = 0.0f;
        for (int k = 0; k < n; ++k) y = y + coef[k] * x[-k];
        w.estimate_out_cursor[0] = y;
      } else {
        float yr = 0.0f;
        float yi = 0.0f;
        for (int k = 0; k < n; ++k) {
          const float wr = coef[2 * k];
          const float wi = coef[2 * k + 1];
          const float xr = x[-2 * k];
          const float xi = x[-2 * k + 1];
          add_product(yr, yi, wr, wi, xr, xi);
        }
        w.estimate_out_cursor[0] = yr;
        w.estimate_out_cursor[1] = yi;
      }
      w.estimate_coef_cursor += kGroupStride[g] * n;
      bs.line_pos[i] += kGroupStride[g];
    }
  }
  advance(w.echo_cur);
}

void compute_residual(AecEngineState* state) {
  AecEngineState& s = *state;
  AecWorkArea& w = *s.work;
  for (int g = 0; g < kGroupCount; ++g) {
    const int stride = kGroupStride[g];
    for (int b = 0; b < s.active_bands[g]; ++b) {
      const float* capture = at(w.capture_cur, g, b, s.b_len, 1);
      const float* echo = at(w.echo_cur, g, b, s.b_len, 1);
      float* error = at(w.error_cur, g, b, s.b_len, 0);
      float* output = at(w.output_cur, g, b, s.b_len, 0);
      for (int c = 0; c < stride; ++c) {
        const float e = capture[c] - echo[c];
        error[c] = e;
        output[c] = e;
      }
    }
  }
  advance(w.error_cur);
  advance(w.output_cur);
}

void gather_output(AecEngineState* state, float* synthesis_vector) {
  AecEngineState& s = *state;
  AecWorkArea& w = *s.work;
  float* out = synthesis_vector;
  for (int g = 0; g < kGroupCount; ++g) {
    const int stride = kGroupStride[g];
    for (int b = 0; b < s.active_bands[g]; ++b) {
      const float* v = at(w.output_cur, g, b, s.b_len, 0);
      for (int c = 0; c < stride; ++c) *out++ = v[c];
    }
    for (int b = 0; b < s.inactive_bands[g]; ++b) {
      for (int c = 0; c < stride; ++c) *out++ = 0.0f;
    }
  }
  advance(w.output_cur);
}

void rebase_delay_lines(AecEngineState* state) {
  AecEngineState& s = *state;
  AecBandState& bs = *s.band_state;
  float* area = bs.line_store;
  int i = 0;
  for (int g = 0; g < kGroupCount; ++g) {
    const int stride = kGroupStride[g];
    for (int b = 0; b < s.active_bands[g]; ++b, ++i) {
      const int history = stride * length_of(s, i);
      const int frame = stride * kSubBlocksPerFrame;
      // Source and target overlap when the history is longer than a frame;
      // memmove copies as if through a buffer, as an ascending copy would.
      std::memmove(area, area + frame, sizeof(float) * static_cast<std::size_t>(history));
      bs.line_pos[i] = area + history;
      area += history + frame;
    }
  }
}

}  // namespace tamvox::engine
