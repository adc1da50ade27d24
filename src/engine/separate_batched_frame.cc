// Separate reference mode on the optimised path: the block-batched phases
// of batched_frame_driver.cc with every reference's filters, giving the
// plain separate driver's output and records (separate_frame_driver.cc)
// bit for bit with every kernel set. Per adaptation block:
//   A. per sub-block, the mean's analysis (for the meters, and into the
//      lead's delay lines), then each reference's analysis and delay-line
//      write (the mean's and the first reference's analyses one call where
//      the set has the paired analysis);
//   B. the capture analyses, each reference's estimates of the block with
//      the set's kernel, their sum in channel order, the residuals;
//   C. the per-sub-block chain on the lead, in the plain order;
// then the update (window energies summed over the references, one
// normalisation, each reference's step, or the common step of coherent
// channels), the syntheses, and at the end of the frame the rebase and
// block scaling of the mean's lines and of each reference. The reasons the
// batched order is exact are those of batched_frame_driver.cc: nothing an
// estimate reads changes inside a block.
#include <cmath>
#include <cstring>

#include "engine/batched_block_steps.h"
#include "engine/engine.h"
#include "engine/fast_kernels.h"
#include "engine/fast_sub_block_chain.h"
#include "engine/fast_subband_filter.h"
#include "engine/frame_drivers.h"
#include "engine/residual_normalisation.h"
#include "engine/window_energy.h"

namespace tamvox::engine {
namespace {

constexpr int kMaxBlockLen = 5;

void analyse_into(void (*analyse)(Filterbank*, const float*), Filterbank* bank, float* ring,
                  std::int16_t& ring_pos, const float* input) {
  FilterbankScratch* scratch = bank->scratch;
  scratch->ring = ring;
  scratch->ring_pos = ring_pos;
  analyse(bank, input);
  ring_pos = scratch->ring_pos;
}

// The block's summed estimate, in channel order, and residual_block's
// residuals from it, in one pass (the block buffers share one layout).
void sum_estimates_and_residuals(AecWorkArea* work, AecEngineState* const* filters, int references,
                                 int floats) {
  const float* first = filters[0]->work->echo_blk;
  if (references == 2) {
    const float* second = filters[1]->work->echo_blk;
    for (int k = 0; k < floats; ++k) {
      const float y = first[k] + second[k];
      const float e = work->capture_blk[k] - y;
      work->echo_blk[k] = y;
      work->error_blk[k] = e;
      work->output_blk[k] = e;
    }
    return;
  }
  for (int k = 0; k < floats; ++k) {
    float y = first[k];
    for (int r = 1; r < references; ++r) y = y + filters[r]->work->echo_blk[k];
    work->echo_blk[k] = y;
  }
  residual_block(work, floats);
}

void update_references(AecEngineState* lead, AecEngineState* const* filters, int references,
                       const BandLayout& layout, const FastKernels& kernels, unsigned common) {
  AecWorkArea* work = lead->work;
  const int block_len = lead->b_len;
  const float g = normalisation_scale(lead->nr_shl_norm);
  for (int i = 0; i < layout.count; ++i) {
    const int n = layout.length[i];
    const bool complex = layout.group[i] == 1;
    float energy = 0.0f;
    for (int r = 0; r < references; ++r) {
      AecBandState* bs = filters[r]->band_state;
      bs->line_energy[i] =
          update_window_energy(bs->line_energy[i], bs->line_pos[i], n, block_len, complex, g);
      energy = r == 0 ? bs->line_energy[i] : energy + bs->line_energy[i];
    }
    // The mean's window energy, kept up to date in every block; the common
    // step is normalised by it, as mix mode's step is.
    AecBandState* mean = lead->band_state;
    mean->line_energy[i] =
        update_window_energy(mean->line_energy[i], mean->line_pos[i], n, block_len, complex, g);
    const bool common_step = (common >> i & 1u) != 0;
    const int shift =
        lead->nr_shl_norm + energy_exponent_from_bits(common_step ? mean->line_energy[i] : energy);
    const int values = (complex ? 2 : 1) * block_len;
    float* u = work->update_norm + layout.block_offset[i];
    normalise_residuals(work->mean_step[i], shift, work->error_blk + layout.block_offset[i], u,
                        values);
    const int floats = kGroupStride[layout.group[i]];
    // The references share the residuals of their own steps: one test.
    const bool no_step = !common_step && all_zero(u, values);
    for (int r = 0; r < references; ++r) {
      AecBandState* bs = filters[r]->band_state;
      float* w = bs->coef_store + layout.coef_offset[i];
      const float* line = common_step ? lead->band_state->line_pos[i] : bs->line_pos[i];
      float scaled[2 * kMaxBlockLen];
      const float* step_u = u;
      if (common_step) {
        common_step_residuals(lead, filters, r, i, u, scaled, values);
        step_u = scaled;
      }
      const bool zero = common_step ? all_zero(step_u, values) : no_step;
      if (zero && !has_negative_zero(w, floats * n)) continue;
      if (complex) {
        kernels.step_complex(w, step_u, line - 2, n, block_len);
      } else {
        kernels.step_real(w, step_u, line - 1, n, block_len);
      }
    }
  }
}

}  // namespace

void run_separate_frame_batched(AecEngineState* lead, AecEngineState* const* filters,
                                int references, const FastKernels& kernels) {
  AecBandState* bs = lead->band_state;
  AecWorkArea* work = lead->work;
  Filterbank* bank = lead->filterbank;
  FilterbankScratch* scratch = bank->scratch;
  const bool fast_bank = fast_filterbank_usable(*bank);
  void (*const analyse)(Filterbank*, const float*) =
      fast_bank ? kernels.analyse : analyse_sub_block;
  void (*const synthesise)(Filterbank*, float*) =
      fast_bank ? kernels.synthesise : synthesise_sub_block;
  // Two analyses in one call where the set has the kernel (lane_frame.h).
  void (*const analyse_pair)(Filterbank*, const AnalysisRing&, const AnalysisRing&, float*) =
      fast_bank ? kernels.analyse_pair : nullptr;

  const int block_len = lead->b_len;
  const BandLayout layout = layout_bands(lead);
  const int* offsets = layout.group_offset;
  const int bands = layout.count;
  const float r_len = 1.0f / static_cast<float>(block_len);
  const SubBlockChain chain = prepare_sub_block_chain(lead);

  float gains[kMaxReferenceFilters][kBandCount] = {};
  // The lead's lines hold the mean, for the common step.
  float lead_gains[kBandCount] = {};
  for (int i = 0; i < bands; ++i) {
    lead_gains[i] = std::ldexp(1.0f, lead->band_data_shift[i]);
    work->line_write[i] = bs->line_pos[i];
  }
  for (int r = 0; r < references; ++r) {
    AecEngineState* f = filters[r];
    for (int i = 0; i < bands; ++i) {
      gains[r][i] = std::ldexp(1.0f, f->band_data_shift[i]);
      f->work->line_write[i] = f->band_state->line_pos[i];
    }
  }
  float reference_vectors[kMaxBlockLen][kSubbandVectorSize];
  // Each reference's estimate job, built once a frame: only the delay-line
  // positions move from block to block.
  EstimateJob jobs[kMaxReferenceFilters];
  bool single_jobs = true;
  for (int r = 0; r < references; ++r) single_jobs &= estimate_job(filters[r], layout, jobs[r]);

  for (int s = 0; s < bs->subblocks_per_frame; s += block_len) {
    // A. The mean for the meters; each reference into its delay lines.
    for (int j = 0; j < block_len; ++j) {
      int r = 0;
      if (analyse_pair != nullptr) {
        // The mean's analysis and the first reference's in one call.
        AecBandState* first = filters[0]->band_state;
        analyse_pair(bank, {bs->ref_ring, &bs->ref_ring_pos, lead->reference_cursor},
                     {first->ref_ring, &first->ref_ring_pos, filters[0]->reference_cursor},
                     reference_vectors[j]);
        write_reference(lead, layout, lead_gains, reference_vectors[j]);
        write_reference(filters[0], layout, gains[0], scratch->subband);
        filters[0]->reference_cursor += kSubBlockSamples;
        r = 1;
      } else {
        analyse_into(analyse, bank, bs->ref_ring, bs->ref_ring_pos, lead->reference_cursor);
        std::memcpy(reference_vectors[j], scratch->subband, sizeof reference_vectors[j]);
        write_reference(lead, layout, lead_gains, scratch->subband);
      }
      lead->reference_cursor += kSubBlockSamples;
      for (; r < references; ++r) {
        AecEngineState* f = filters[r];
        analyse_into(analyse, bank, f->band_state->ref_ring, f->band_state->ref_ring_pos,
                     f->reference_cursor);
        f->reference_cursor += kSubBlockSamples;
        write_reference(f, layout, gains[r], scratch->subband);
      }
    }

    // B. Capture; each reference's estimates, summed; the residuals.
    for (int j = 0; j < block_len; ++j) {
      analyse_into(analyse, bank, bs->cap_ring, bs->cap_ring_pos, lead->capture_cursor);
      lead->capture_cursor += kSubBlockSamples;
      scatter(work, layout, scratch->subband, j);
    }
    set_cursor(work->capture_cur, work->capture_blk, offsets, block_len);
    for (int r = 0; r < references; ++r) {
      if (!single_jobs) {
        estimate_block(filters[r], layout, kernels);
        continue;
      }
      kernels.estimate(jobs[r]);
      advance_estimate_job(jobs[r]);
      finish_estimate(filters[r], layout);
    }
    for (int i = 0; i < bands; ++i) bs->line_pos[i] += kGroupStride[layout.group[i]] * block_len;
    sum_estimates_and_residuals(work, filters, references, layout.block_floats);
    set_cursor(work->echo_cur, work->echo_blk, offsets, block_len);
    set_cursor(work->error_cur, work->error_blk, offsets, block_len);

    // C. The per-sub-block chain on the mean, in the plain order.
    for (int j = 0; j < block_len; ++j) {
      kernels.sub_block_chain(lead, layout, chain, reference_vectors[j], j,
                              s + j + 1 == bs->subblocks_per_frame);
      if (j == 0) {
        for (int i = 0; i < bands; ++i) work->mean_step[i] = 0.0f;
      }
      for (int i = 0; i < bands; ++i) {
        work->mean_step[i] = r_len * work->step[i] + work->mean_step[i];
      }
    }
    for (int i = 0; i < bands; ++i) work->mean_step[i] = r_len * work->mean_step[i];

    update_references(lead, filters, references, layout, kernels,
                      track_reference_coherence(lead, filters, references));

    for (int j = 0; j < block_len; ++j) {
      gather(work, layout, scratch->subband, j);
      synthesise(bank, lead->output_cursor);
      lead->output_cursor += kSubBlockSamples;
    }
    set_cursor(work->output_cur, work->output_blk, offsets, block_len);
  }

  rebase_delay_lines(lead);
  // The references' largest taps, taken once for the mean's lines and for
  // their own scaling (the mean's lines move no tap).
  float largest[kMaxReferenceFilters][kBandCount];
  for (int r = 0; r < references; ++r) largest_taps(filters[r], layout, kernels, largest[r]);
  rescale_mean_lines(lead, filters, references, largest);
  for (int r = 0; r < references; ++r) {
    rebase_delay_lines(filters[r]);
    rescale_bands(filters[r], layout, kernels, largest[r]);
  }
}

}  // namespace tamvox::engine
