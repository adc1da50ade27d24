// Block floating-point scaling: once per frame each band's coefficients are
// halved or doubled by an exact power of two, and the band's reference
// exponent and delay line move the other way, so the echo estimate stays the
// same while the coefficients keep their headroom.
#include <cmath>

#include "engine/engine.h"
#include "engine/residual_normalisation.h"

namespace tamvox::engine {

namespace {

// First coefficient of an active band in coef_store: bands back to back in
// band order, n floats per real band and 2n per complex band.
int coefficient_offset(const AecEngineState* state, int band) {
  int offset = 0;
  int index = 0;
  for (int g = 0; g < kGroupCount; ++g) {
    for (int b = 0; b < state->active_bands[g] && index < band; ++b, ++index) {
      const int n = state->nr_coeffs[index] > 0 ? state->nr_coeffs[index] : 0;
      offset += (g == 1 ? 2 : 1) * n;
    }
  }
  return offset;
}

int band_length(const AecEngineState* state, int band) {
  return state->nr_coeffs[band] > 0 ? state->nr_coeffs[band] : 0;
}

void scale_coefficients(float* w, int count, bool halve) {
  for (int k = 0; k < count; ++k) w[k] = halve ? w[k] / 2.0f : w[k] * 2.0f;
}

}  // namespace

void rescale_band(AecEngineState* state, int band, int group) {
  AecBandState* bs = state->band_state;
  const int count = (group == 1 ? 2 : 1) * band_length(state, band);
  float* w = bs->coef_store + coefficient_offset(state, band);
  state->work->estimate_coef_cursor = w;

  float m = 0.0f;
  for (int k = 0; k < count; ++k) {
    const float a = std::fabs(w[k]);
    if (a > m) m = a;
  }

  const int shift = state->band_data_shift[band];
  if (m > state->h_max_lim) {
    // Doubling the delay line is safe only while no sample in the window
    // exceeds half the reference limit.
    if (bs->half_peak_hold[band] != 0 || shift >= state->x_max_exp) return;
    scale_coefficients(w, count, true);
    apply_band_shift(state, band, group, +1);
  } else if (state->h_max_lim > 2.0f * m) {
    if (shift <= state->x_min_exp) return;
    scale_coefficients(w, count, false);
    apply_band_shift(state, band, group, -1);
  } else {
    // Moderate coefficients: halve the reference only when a sample in the
    // window exceeds the limit.
    if (shift <= state->x_min_exp || bs->peak_hold[band] == 0) return;
    scale_coefficients(w, count, false);
    apply_band_shift(state, band, group, -1);
  }
}

void apply_band_shift(AecEngineState* state, int band, int group, int d) {
  AecBandState* bs = state->band_state;
  state->band_data_shift[band] = static_cast<std::int16_t>(state->band_data_shift[band] + d);
  bs->peak_hold[band] = 0;
  bs->half_peak_hold[band] = 0;

  const int n = band_length(state, band);
  const int width = group == 1 ? 2 : 1;
  const float factor = std::ldexp(1.0f, d);
  const float limit = state->x_max_lim;
  float* oldest = bs->line_pos[band] - width * n;

  for (int p = 1; p <= n; ++p) {
    float* x = oldest + width * (p - 1);
    float m;
    if (width == 2) {
      x[0] = x[0] * factor;
      x[1] = x[1] * factor;
      const float re = std::fabs(x[0]);
      const float im = std::fabs(x[1]);
      m = re > im ? re : im;
    } else {
      x[0] = x[0] * factor;
      m = std::fabs(x[0]);
    }
    // Each counter ends at the position of the newest sample meeting its
    // condition: the sub-blocks until that sample leaves the window.
    if (m >= limit) bs->peak_hold[band] = static_cast<std::int16_t>(p);
    if (2.0f * m >= limit) bs->half_peak_hold[band] = static_cast<std::int16_t>(p);
  }

  const float g = normalisation_scale(state->nr_shl_norm);
  float energy = 0.0f;
  for (int p = n; p >= 1; --p) {
    const float* x = oldest + width * (p - 1);
    const float magnitude = width == 2 ? x[0] * x[0] + x[1] * x[1] : x[0] * x[0];
    energy = energy + g * magnitude;
  }
  bs->line_energy[band] = energy;
}

}  // namespace tamvox::engine
