// Frame driver of separate reference mode (multichannel NLMS): every
// reference channel has its own subband filters, the echo estimate is their
// sum, and the one residual updates each of them against its own delay line,
// normalised by the window energies of all references together.
//
// The lead engine runs what mix mode runs on the channels' mean: the
// reference level meters, the far meter, the correlation, the step control
// and the detector, so that these see exactly what they see in mix mode. Its
// delay lines hold the mean, for the common step of coherent channels
// (reference_coherence.cc); its taps rest. The per-reference filters are
// engines in shape (reference_filters.cc), and the units that move a delay
// line, form an estimate, step the taps or rescale a band run on them
// unchanged; the
// shared parts of the update are the rules of window_energy.h,
// residual_normalisation.h and coefficient_step.h.
//
// This is the plain path of the mode: sub-block by sub-block, the order that
// any faster form of it must reproduce.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "engine/coefficient_step.h"
#include "engine/engine.h"
#include "engine/engine_math.h"
#include "engine/fast_kernels.h"
#include "engine/residual_normalisation.h"
#include "engine/sub_block_chain_rules.h"
#include "engine/window_energy.h"

namespace tamvox::engine {
namespace {

constexpr int kBlockLenMax = 5;
constexpr int kStride[kGroupCount] = {1, 2, 1};

void set_cursor(GroupCursor& cursor, float* block, const int* offsets) {
  for (int g = 0; g < kGroupCount; ++g) cursor.group[g] = block + offsets[g];
}

// Analyses one sub-block of `input` with `bands`'s reference ring into the
// shared scratch.
void analyse_reference(Filterbank* bank, AecBandState* bands, const float* input) {
  FilterbankScratch* scratch = bank->scratch;
  scratch->ring = bands->ref_ring;
  scratch->ring_pos = bands->ref_ring_pos;
  analyse_sub_block(bank, input);
  bands->ref_ring_pos = scratch->ring_pos;
}

// The sum of the references' estimates of the current sub-block, into the
// lead's echo buffer, reference by reference in channel order.
void sum_estimates(AecEngineState* lead, AecEngineState* const* filters, int references) {
  const int bl = lead->b_len;
  for (int g = 0; g < kGroupCount; ++g) {
    float* sum = lead->work->echo_cur.group[g];
    const std::ptrdiff_t at = sum - lead->work->echo_blk;
    for (int b = 0; b < lead->active_bands[g]; ++b) {
      for (int c = 0; c < kStride[g]; ++c) {
        const std::ptrdiff_t k = at + kStride[g] * b * bl + c;
        float y = filters[0]->work->echo_blk[k];
        for (int r = 1; r < references; ++r) y = y + filters[r]->work->echo_blk[k];
        lead->work->echo_blk[k] = y;
      }
    }
    lead->work->echo_cur.group[g] += kStride[g];
  }
}

// The block's coefficient update: per band the references' window energies
// brought up to date, their sum's exponent normalising the shared residuals
// once, then each reference's step.
void update_all_coefficients(AecEngineState* lead, AecEngineState* const* filters, int references,
                             unsigned common) {
  AecWorkArea* work = lead->work;
  const int block_len = lead->b_len;
  const float g = normalisation_scale(lead->nr_shl_norm);
  int band = 0;
  int coef = 0;
  int group_start = 0;
  for (int grp = 0; grp < kGroupCount; ++grp) {
    const bool complex = grp == 1;
    const int width = complex ? 2 : 1;
    for (int b = 0; b < lead->active_bands[grp]; ++b, ++band) {
      const int n = lead->nr_coeffs[band] > 0 ? lead->nr_coeffs[band] : 0;
      const int block_offset = group_start + width * b * block_len;
      float energy = 0.0f;
      for (int r = 0; r < references; ++r) {
        AecBandState* bs = filters[r]->band_state;
        bs->line_energy[band] = update_window_energy(bs->line_energy[band], bs->line_pos[band], n,
                                                     block_len, complex, g);
        energy = r == 0 ? bs->line_energy[band] : energy + bs->line_energy[band];
      }
      // The mean's window energy, kept up to date in every block; the common
      // step is normalised by it, as mix mode's step is.
      AecBandState* mean = lead->band_state;
      mean->line_energy[band] = update_window_energy(mean->line_energy[band], mean->line_pos[band],
                                                     n, block_len, complex, g);
      const bool common_step = (common >> band & 1u) != 0;
      const int shift =
          lead->nr_shl_norm + energy_exponent(common_step ? mean->line_energy[band] : energy);
      float* u = work->update_norm + block_offset;
      normalise_residuals(work->mean_step[band], shift, work->error_blk + block_offset, u,
                          width * block_len);
      for (int r = 0; r < references; ++r) {
        AecBandState* bs = filters[r]->band_state;
        float* w = bs->coef_store + coef;
        // The common step: against the mean in the lead's lines.
        const float* line = common_step ? lead->band_state->line_pos[band] : bs->line_pos[band];
        float scaled[2 * kBlockLenMax];
        const float* step_u = u;
        if (common_step) {
          common_step_residuals(lead, filters, r, band, u, scaled, width * block_len);
          step_u = scaled;
        }
        if (complex) {
          step_complex_band(w, step_u, line - 2, n, block_len);
        } else {
          step_real_band(w, step_u, line - 1, n, block_len);
        }
      }
      coef += width * n;
    }
    group_start += width * block_len * lead->active_bands[grp];
  }
}

// rescale_band's search for the largest tap.
float largest_magnitude(const float* values, int count) {
  float m = 0.0f;
  for (int k = 0; k < count; ++k) {
    const float a = std::fabs(values[k]);
    if (a > m) m = a;
  }
  return m;
}

bool recover_separate(AecEngineState* lead, AecEngineState* const* filters, int references,
                      float* frame_output) {
  bool non_finite = frame_has_non_finite(lead, frame_output);
  for (int r = 0; r < references; ++r) non_finite |= frame_has_non_finite(filters[r], nullptr);
  if (!non_finite) return false;
  reset_engine(lead);
  for (int r = 0; r < references; ++r) restart_reference_filters(lead, filters[r], references);
  for (int k = 0; k < kFrameSamples; ++k) {
    if (!std::isfinite(frame_output[k])) frame_output[k] = 0.0f;
  }
  return true;
}

}  // namespace

bool process_separate_frame(AecEngineState* lead, AecEngineState* const* filters, int references) {
  AecBandState* bs = lead->band_state;
  AecWorkArea* work = lead->work;
  Filterbank* bank = lead->filterbank;
  FilterbankScratch* scratch = bank->scratch;
  float* const frame_output = lead->output_cursor;
  if (run_optimised_separate_frame(lead, filters, references)) {  // the same, see kernel_mode.h
    return recover_separate(lead, filters, references, frame_output);
  }

  const int a0 = lead->active_bands[0];
  const int a1 = lead->active_bands[1];
  const int bands = a0 + a1 + lead->active_bands[2];
  const int block_len = lead->b_len;
  const int offsets[kGroupCount] = {0, block_len * a0, block_len * a0 + 2 * block_len * a1};
  const float r_len = 1.0f / static_cast<float>(block_len);
  const bool far_meter_from_reference = (lead->sw_flag & kFlagFarMeterFromSubband1) != 0;
  const SmootherRates far_rates =
      smoother_rates(lead->nr_far_near_shl_ri, lead->nr_far_near_shl_fa);
  const SmootherRates meter_rates = smoother_rates(lead->sb_meas_shl_ri, lead->sb_meas_shl_fa);

  for (int r = 0; r < references; ++r) {
    AecEngineState* f = filters[r];
    for (int i = 0; i < bands; ++i) f->work->line_write[i] = f->band_state->line_pos[i];
  }
  // The lead's lines hold the mean, for the common step.
  for (int i = 0; i < bands; ++i) work->line_write[i] = bs->line_pos[i];

  for (int s = 0; s < bs->subblocks_per_frame; s += block_len) {
    set_cursor(work->capture_cur, work->capture_blk, offsets);
    set_cursor(work->echo_cur, work->echo_blk, offsets);
    set_cursor(work->error_cur, work->error_blk, offsets);
    set_cursor(work->output_cur, work->output_blk, offsets);
    for (int r = 0; r < references; ++r) {
      set_cursor(filters[r]->work->echo_cur, filters[r]->work->echo_blk, offsets);
    }

    for (int j = 0; j < block_len; ++j) {
      // The mean, for the meters alone, as mix mode analyses it.
      analyse_reference(bank, bs, lead->reference_cursor);
      lead->reference_cursor += kSubBlockSamples;
      meter_reference_levels(lead, scratch->subband);
      if (far_meter_from_reference) feed_far_meter_from_subband1(bs, scratch->subband, far_rates);
      write_reference_sample(lead, scratch->subband);

      for (int r = 0; r < references; ++r) {
        AecEngineState* f = filters[r];
        analyse_reference(bank, f->band_state, f->reference_cursor);
        f->reference_cursor += kSubBlockSamples;
        write_reference_sample(f, scratch->subband);
      }

      scratch->ring = bs->cap_ring;
      scratch->ring_pos = bs->cap_ring_pos;
      analyse_sub_block(bank, lead->capture_cursor);
      bs->cap_ring_pos = scratch->ring_pos;
      lead->capture_cursor += kSubBlockSamples;
      scatter_capture(lead, scratch->subband);

      const int band1 = offsets[1] + 2 * j;
      push_capture_history(bs, a1 > 0 ? work->capture_blk[band1] : 0.0f);

      for (int r = 0; r < references; ++r) compute_echo_estimate(filters[r]);
      sum_estimates(lead, filters, references);
      {
        int i = 0;
        for (int g = 0; g < kGroupCount; ++g) {
          for (int b = 0; b < lead->active_bands[g]; ++b, ++i) bs->line_pos[i] += kStride[g];
        }
      }

      const float echo_re = a1 > 0 ? work->echo_blk[band1] : 0.0f;
      const float echo_im = a1 > 0 ? work->echo_blk[band1 + 1] : 0.0f;
      meter_subband1_echo(bs, echo_re, echo_im, meter_rates);
      work->echo_log = log_level(bs->echo_meter);

      track_correlation(lead, lead->corr_thres);
      compute_residual(lead);
      meter_residual_levels(lead);
      update_far_near(lead);
      update_step_sizes(lead);

      if (j == 0) {
        for (int i = 0; i < bands; ++i) work->mean_step[i] = 0.0f;
      }
      for (int i = 0; i < bands; ++i) {
        work->mean_step[i] = r_len * work->step[i] + work->mean_step[i];
      }
    }
    for (int i = 0; i < bands; ++i) work->mean_step[i] = r_len * work->mean_step[i];

    update_all_coefficients(lead, filters, references,
                            track_reference_coherence(lead, filters, references));

    set_cursor(work->output_cur, work->output_blk, offsets);
    for (int j = 0; j < block_len; ++j) {
      gather_output(lead, scratch->subband);
      synthesise_sub_block(bank, lead->output_cursor);
      lead->output_cursor += kSubBlockSamples;
    }
  }

  rebase_delay_lines(lead);
  float largest[kMaxReferenceFilters][kBandCount];
  for (int r = 0; r < references; ++r) {
    int i = 0;
    int coef = 0;
    for (int g = 0; g < kGroupCount; ++g) {
      for (int b = 0; b < lead->active_bands[g]; ++b, ++i) {
        const int n = kStride[g] * (lead->nr_coeffs[i] > 0 ? lead->nr_coeffs[i] : 0);
        largest[r][i] = largest_magnitude(filters[r]->band_state->coef_store + coef, n);
        coef += n;
      }
    }
  }
  rescale_mean_lines(lead, filters, references, largest);
  for (int r = 0; r < references; ++r) {
    AecEngineState* f = filters[r];
    rebase_delay_lines(f);
    int i = 0;
    for (int g = 0; g < kGroupCount; ++g) {
      for (int b = 0; b < f->active_bands[g]; ++b, ++i) rescale_band(f, i, g);
    }
  }

  return recover_separate(lead, filters, references, frame_output);
}

}  // namespace tamvox::engine
