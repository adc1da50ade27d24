#include "engine/coefficient_shift.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/residual_normalisation.h"

namespace tamvox::engine {
namespace {

// Moves `count` samples of `floats` floats each by `by` samples toward the
// end (negative: toward the start) and zero-fills what the move left behind.
void shift_samples(float* data, int count, int floats, int by) {
  const int total = count * floats;
  if (by >= count || -by >= count) {
    std::fill(data, data + total, 0.0f);
    return;
  }
  const std::size_t kept =
      sizeof(float) * static_cast<std::size_t>((count - std::abs(by)) * floats);
  if (by > 0) {
    std::memmove(data + by * floats, data, kept);
    std::fill(data, data + by * floats, 0.0f);
  } else if (by < 0) {
    std::memmove(data, data - by * floats, kept);
    std::fill(data + total + by * floats, data + total, 0.0f);
  }
}

}  // namespace

void shift_filter_state(AecEngineState* state, int hops) {
  if (hops == 0) return;
  AecEngineState& s = *state;
  AecBandState& bs = *s.band_state;
  const float g = normalisation_scale(s.nr_shl_norm);
  float* coef = bs.coef_store;
  float* line = bs.line_store;
  const int active = s.active_bands[0] + s.active_bands[1] + s.active_bands[2];
  for (int i = 0; i < active; ++i) {
    const bool complex = i >= s.active_bands[0] && i < s.active_bands[0] + s.active_bands[1];
    const int f = complex ? 2 : 1;
    const int n = s.nr_coeffs[i] > 0 ? s.nr_coeffs[i] : 0;
    // Tap k weighs the sample k back: the taps move toward the start.
    shift_samples(coef, n, f, -hops);
    // The line's history, oldest first: its samples move toward the end.
    shift_samples(line, n, f, hops);
    float energy = 0.0f;
    for (int k = 0; k < n * f; ++k) energy = energy + g * (line[k] * line[k]);
    bs.line_energy[i] = energy;
    coef += f * n;
    line += f * (n + kSubBlocksPerFrame);
  }
}

}  // namespace tamvox::engine
