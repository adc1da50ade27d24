// Normalised block coefficient update: once per adaptation block every
// active band's residuals are scaled by the block step and a power of two
// derived from the window energy, then the coefficients take one block LMS
// step against the (conjugated) reference samples of the delay line.
#include <cmath>

#include "engine/coefficient_step.h"
#include "engine/engine.h"
#include "engine/residual_normalisation.h"
#include "engine/rounded_math.h"
#include "engine/window_energy.h"

namespace tamvox::engine {

namespace {

// Where an active band's data sits: its kind, its first coefficient in
// coef_store and its first entry in the block buffers.
struct BandPlace {
  bool complex;
  int length;        // taps, 0 for a band of length 0 or less
  int coef_offset;   // floats into coef_store
  int block_offset;  // floats into error_blk / update_norm
};

BandPlace place_band(const AecEngineState* state, int band) {
  const int block_len = state->b_len;
  BandPlace place{false, 0, 0, 0};
  int index = 0;
  int coef = 0;
  int group_start = 0;
  for (int g = 0; g < kGroupCount; ++g) {
    const int width = g == 1 ? 2 : 1;
    for (int b = 0; b < state->active_bands[g]; ++b, ++index) {
      const int n = state->nr_coeffs[index] > 0 ? state->nr_coeffs[index] : 0;
      if (index == band) {
        place.complex = g == 1;
        place.length = n;
        place.coef_offset = coef;
        place.block_offset = group_start + width * b * block_len;
        return place;
      }
      coef += width * n;
    }
    group_start += width * block_len * state->active_bands[g];
  }
  return place;
}

}  // namespace

// A zero energy counts as 2^-31. A non-finite energy has no exponent; it is
// left at 0 here and the frame driver resets the channel at the end of the
// frame.
int energy_exponent(float energy) {
  if (energy == 0.0f) return 30;
  if (!std::isfinite(energy)) return 0;
  if (energy > 0.0f) return -static_cast<int>(std::floor(log2_rounded(energy))) - 1;
  return -static_cast<int>(std::ceil(log2_rounded(-energy)));
}

void normalise_band_error(AecEngineState* state, int band) {
  AecBandState* bs = state->band_state;
  AecWorkArea* work = state->work;
  const BandPlace place = place_band(state, band);
  const int block_len = state->b_len;
  const int n = place.length;
  const float g = normalisation_scale(state->nr_shl_norm);

  // Running window energy: the samples that entered during the block are
  // added, those that left are removed.
  const float energy = update_window_energy(bs->line_energy[band], bs->line_pos[band], n, block_len,
                                            place.complex, g);
  bs->line_energy[band] = energy;

  const int shift = state->nr_shl_norm + energy_exponent(energy);
  float* e = work->error_blk + place.block_offset;
  float* u = work->update_norm + place.block_offset;
  work->update_error_cursor = e;
  work->update_norm_cursor = u;
  const int values = place.complex ? 2 * block_len : block_len;
  normalise_residuals(work->mean_step[band], shift, e, u, values);
}

void update_coefficients(AecEngineState* state) {
  AecBandState* bs = state->band_state;
  AecWorkArea* work = state->work;
  const int bands = state->active_bands[0] + state->active_bands[1] + state->active_bands[2];
  const int block_len = state->b_len;

  for (int i = 0; i < bands; ++i) normalise_band_error(state, i);

  for (int i = 0; i < bands; ++i) {
    const BandPlace place = place_band(state, i);
    float* w = bs->coef_store + place.coef_offset;
    float* u = work->update_norm + place.block_offset;
    work->update_coef_cursor = w;
    work->update_norm_cursor = u;
    if (place.complex) {
      step_complex_band(w, u, bs->line_pos[i] - 2, place.length, block_len);
    } else {
      step_real_band(w, u, bs->line_pos[i] - 1, place.length, block_len);
    }
  }
}

}  // namespace tamvox::engine
