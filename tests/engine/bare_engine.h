// Zero-filled engine records wired together on the heap, for unit tests of
// single engine operations that need no filterbank, allocation or reset.
#pragma once

#include <memory>

#include "engine/engine_state.h"

namespace tamvox::engine::testing {

struct BareEngine {
  std::unique_ptr<AecEngineState> state = std::make_unique<AecEngineState>();
  std::unique_ptr<AecBandState> bands = std::make_unique<AecBandState>();
  std::unique_ptr<AecWorkArea> work = std::make_unique<AecWorkArea>();

  BareEngine() {
    state->band_state = bands.get();
    state->work = work.get();
    state->b_len = 1;
    bands->subblocks_per_frame = kSubBlocksPerFrame;
  }

  // Band lengths of bands 0..5 with the usual layout: bands with a negative
  // length at the top are switched off, delay-line areas back to back, and
  // line_pos at the first frame entry of each area.
  void set_lengths(const int (&lengths)[kBandCount]) {
    int off = kBandCount;
    while (off > 0 && lengths[off - 1] < 0) --off;
    state->active_bands[0] = off > 0 ? 1 : 0;
    state->active_bands[1] = static_cast<std::int16_t>(off > 1 ? off - 1 : 0);
    state->active_bands[2] = 0;
    state->inactive_bands[0] = static_cast<std::int16_t>(1 - state->active_bands[0]);
    state->inactive_bands[1] = static_cast<std::int16_t>(5 - state->active_bands[1]);
    state->inactive_bands[2] = 0;
    float* area = bands->line_store;
    for (int i = 0; i < kBandCount; ++i) {
      state->nr_coeffs[i] = static_cast<std::int16_t>(lengths[i]);
      if (i >= off) continue;
      const int n = lengths[i] > 0 ? lengths[i] : 0;
      const int width = i == 0 ? 1 : 2;
      bands->line_pos[i] = area + width * n;
      area += width * (n + kSubBlocksPerFrame);
    }
  }

  // Coefficients of an active band (bands back to back in band order).
  float* coefficients(int band) {
    float* w = bands->coef_store;
    for (int i = 0; i < band; ++i) {
      const int n = state->nr_coeffs[i] > 0 ? state->nr_coeffs[i] : 0;
      w += (i == 0 ? 1 : 2) * n;
    }
    return w;
  }
};

}  // namespace tamvox::engine::testing
