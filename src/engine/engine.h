// Operations of the subband echo-cancellation engine: free functions on the
// records of engine_state.h that return nothing (the frame driver excepted).
// Grouped by the source unit that implements them.
#pragma once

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

}  // namespace tamvox::engine
