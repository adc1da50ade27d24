// Per-band level meters of the reference and of the residual: a shift
// smoother with separate rise and fall shifts (meter_level() of
// sub_block_chain_rules.h), and its log level. The batched driver's chain
// has loops of its own over its band layout, forming only the log levels
// that a sub-block reads; these form every one, as each lands in a record.
#include "engine/engine.h"
#include "engine/engine_math.h"
#include "engine/engine_state.h"
#include "engine/sub_block_chain_rules.h"

namespace tamvox::engine {
namespace {

constexpr int kGroupStride[kGroupCount] = {1, 2, 1};
constexpr int kVectorGroupStart[kGroupCount] = {0, 1, 11};

}  // namespace

void meter_reference_levels(AecEngineState* state, const float* reference_vector) {
  AecEngineState& s = *state;
  AecBandState& bs = *s.band_state;
  AecWorkArea& w = *s.work;
  const SmootherRates rates = smoother_rates(s.sb_meas_shl_ri, s.sb_meas_shl_fa);
  int i = 0;
  for (int g = 0; g < kGroupCount; ++g) {
    const int stride = kGroupStride[g];
    for (int b = 0; b < s.active_bands[g]; ++b, ++i) {
      const float* v = reference_vector + kVectorGroupStart[g] + stride * b;
      bs.far_level[i] = meter_level(bs.far_level[i], v, stride, rates);
      w.far_log[i] = log_level(bs.far_level[i]);
    }
  }
}

void meter_residual_levels(AecEngineState* state) {
  AecEngineState& s = *state;
  AecBandState& bs = *s.band_state;
  AecWorkArea& w = *s.work;
  const SmootherRates rates = smoother_rates(s.sb_meas_shl_ri, s.sb_meas_shl_fa);
  int i = 0;
  for (int g = 0; g < kGroupCount; ++g) {
    const int stride = kGroupStride[g];
    for (int b = 0; b < s.active_bands[g]; ++b, ++i) {
      // The residual step has advanced the cursor past sub-block j.
      const float* e = w.error_cur.group[g] + stride * (b * s.b_len - 1);
      bs.error_level[i] = meter_level(bs.error_level[i], e, stride, rates);
      w.error_log[i] = log_level(bs.error_level[i]);
    }
  }
}

}  // namespace tamvox::engine
