// Per-band level meters of the reference and of the residual: a shift
// smoother with separate rise and fall shifts, and its log level.
#include <cmath>

#include "engine/engine.h"
#include "engine/engine_math.h"
#include "engine/engine_state.h"

namespace tamvox::engine {
namespace {

constexpr int kGroupStride[kGroupCount] = {1, 2, 1};
constexpr int kVectorGroupStart[kGroupCount] = {0, 1, 11};

// |v| for a real band, |re| + |im| (not the modulus) for a complex band.
float magnitude(const float* v, int stride) {
  return stride == 1 ? std::fabs(v[0]) : std::fabs(v[0]) + std::fabs(v[1]);
}

}  // namespace

void meter_reference_levels(AecEngineState* state, const float* reference_vector) {
  AecEngineState& s = *state;
  AecBandState& bs = *s.band_state;
  AecWorkArea& w = *s.work;
  int i = 0;
  for (int g = 0; g < kGroupCount; ++g) {
    const int stride = kGroupStride[g];
    for (int b = 0; b < s.active_bands[g]; ++b, ++i) {
      const float m = magnitude(reference_vector + kVectorGroupStart[g] + stride * b, stride);
      bs.far_level[i] = shift_smooth(bs.far_level[i], m, s.sb_meas_shl_ri, s.sb_meas_shl_fa);
      w.far_log[i] = log_level(bs.far_level[i]);
    }
  }
}

void meter_residual_levels(AecEngineState* state) {
  AecEngineState& s = *state;
  AecBandState& bs = *s.band_state;
  AecWorkArea& w = *s.work;
  int i = 0;
  for (int g = 0; g < kGroupCount; ++g) {
    const int stride = kGroupStride[g];
    for (int b = 0; b < s.active_bands[g]; ++b, ++i) {
      // The residual step has advanced the cursor past sub-block j.
      const float* e = w.error_cur.group[g] + stride * (b * s.b_len - 1);
      const float m = magnitude(e, stride);
      bs.error_level[i] = shift_smooth(bs.error_level[i], m, s.sb_meas_shl_ri, s.sb_meas_shl_fa);
      w.error_log[i] = log_level(bs.error_level[i]);
    }
  }
}

}  // namespace tamvox::engine
