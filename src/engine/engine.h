// Operations of the subband echo-cancellation engine: free functions on the
// records of engine_state.h that return nothing (the frame driver excepted).
// Grouped by the source unit that implements them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/engine_state.h"

namespace tamvox::engine {

// engine_state.cc: allocation, parameter application, reset.
AecEngineState* create_engine();             // null when a block was not obtained
void release_engine(AecEngineState* state);  // also partly built states; null is ignored
// words: the 320 payload words that follow the switch word.
void apply_engine_parameters(AecEngineState* state, const std::int16_t* words);
void reset_engine(AecEngineState* state);

// filterbank.cc: 11-channel analysis and synthesis, hop 8.
void analyse_sub_block(Filterbank* bank, const float* input);
void synthesise_sub_block(Filterbank* bank, float* output);
void forward_transform(const float* folded, float* subband, const float* twiddles,
                       std::int16_t transform_len, float gain);
void inverse_transform(const float* subband, float* inverse, const float* twiddles,
                       std::int16_t transform_len);

// subband_filter.cc: delay lines, echo estimate, residual, block buffers.
void write_reference_sample(AecEngineState* state, const float* reference_vector);
void scatter_capture(AecEngineState* state, const float* capture_vector);
void compute_echo_estimate(AecEngineState* state);
void compute_residual(AecEngineState* state);
void gather_output(AecEngineState* state, float* synthesis_vector);
void rebase_delay_lines(AecEngineState* state);

// level_meters.cc
void meter_reference_levels(AecEngineState* state, const float* reference_vector);
void meter_residual_levels(AecEngineState* state);

// step_control.cc
void track_correlation(AecEngineState* state, float corr_thres);
void update_far_near(AecEngineState* state);
void update_step_sizes(AecEngineState* state);

// coefficient_update.cc
void update_coefficients(AecEngineState* state);
void normalise_band_error(AecEngineState* state, int band);
// The exponent that brings a window energy into [0.5, 1).
int energy_exponent(float energy);

// block_scaling.cc
void rescale_band(AecEngineState* state, int band, int group);
void apply_band_shift(AecEngineState* state, int band, int group, int d);

// frame_driver.cc. True when the frame left a non-finite value in its output
// or running state and the engine was reset (see frame_driver.cc); the
// plain and the optimised path answer alike.
bool process_engine_frame(AecEngineState* state);
// Whether the frame's output (null: not looked at) or the running state
// holds an infinite or NaN value.
bool frame_has_non_finite(const AecEngineState* state, const float* frame_output);

// The most reference channels a frame in separate reference mode takes.
inline constexpr int kMaxReferenceFilters = 8;

// reference_filters.cc: the subband filters of one reference channel for
// separate reference mode (see separate_frame_driver.cc). They take the
// shape of an engine (its state, band state and work area in one locked
// block, and a filterbank setup of their own) so that the engine's units run
// on them unchanged; only the delay lines, taps, window energies, hold
// counters, band exponents and the analysis ring are used.
AecEngineState* create_reference_filters(Filterbank* lead_bank);  // null without memory
void release_reference_filters(AecEngineState* filters);          // null is ignored
std::size_t reference_filters_bytes();                            // the block's size
// Takes the lead's parameters and layout (after the lead's reset) and puts
// the filters into their starting condition. Preset taps are divided by
// `references`, so that the summed estimate starts where mix mode's does.
void restart_reference_filters(const AecEngineState* lead, AecEngineState* filters, int references);

// reference_coherence.cc. With two references that carry nearly one signal
// (a panned source, one source in two rooms) the pair of filters is not
// unique: any pair with the same summed response fits, and echo returns
// when the mix changes. While a band's two channels are coherent, both
// filters therefore take one common step against the channels' mean (the
// lead's delay lines, which hold it in separate mode), normalised by the
// mean's window energy, half of mix mode's step each: together they move as
// mix mode's one filter would, and no difference between them grows that
// only the present mix supports. Otherwise each takes its own step.
struct ReferenceCoherence {
  float cross_re[kBandCount];  // smoothed x0 conj(x1) of the blocks' samples
  float cross_im[kBandCount];
  float power_0[kBandCount];  // smoothed |x0|^2
  float power_1[kBandCount];  // smoothed |x1|^2
};
// The record kept with the second reference's filters (reference_filters.cc).
ReferenceCoherence* reference_coherence(AecEngineState* filters);
// Takes the block's samples into the smoothed powers; bit b set: band b
// takes the common step this block. 0 unless there are two references.
unsigned track_reference_coherence(const AecEngineState* lead, AecEngineState* const* filters,
                                   int references);
// The common step's residuals for reference r of a band, from the
// residuals u normalised by the mean's window energy: u 2^(s_lead - s_r - 1),
// s the band's exponents.
void common_step_residuals(const AecEngineState* lead, AecEngineState* const* filters, int r,
                           int band, const float* u, float* scaled, int values);

// The end-of-frame block scaling of the lead's lines (the mean) in separate
// mode: block_scaling.cc's rule applied to the references' taps summed as
// mix mode's one filter would have them, so that the mean's lines and the
// common step's residuals keep mix mode's scale. largest[r][b]: the largest
// tap magnitude of reference r's band b before its own block scaling (taken
// once by the caller, which scales the references' bands by the same
// values).
void rescale_mean_lines(AecEngineState* lead, AecEngineState* const* filters, int references,
                        const float (*largest)[kBandCount]);

// separate_frame_driver.cc. One frame in separate reference mode: `lead`
// meters the channels' mean (its reference_cursor) exactly as in mix mode,
// analyses the capture and synthesises the output; filters[r] (2 or more,
// reference_cursor set) estimates reference r's echo. The estimate is their
// sum and one shared residual updates them all, normalised by their window
// energies together; on the optimised path unless KernelMode::plain is
// selected (kernel_mode.h), with the same output and records. True when a
// non-finite value made it reset the lead and every filter.
bool process_separate_frame(AecEngineState* lead, AecEngineState* const* filters, int references);

}  // namespace tamvox::engine
