// Records of the subband echo-cancellation engine.
//
// One engine is six separately allocated, locked, zero-filled blocks:
// AecEngineState, AecBandState, AecWorkArea, Filterbank, FilterbankSetup and
// FilterbankScratch. Every engine unit works on these plain records through
// free functions (see engine.h); field names and orders are part of the
// engine's contract and are kept exactly.
#pragma once

#include <cstdint>

namespace tamvox::engine {

inline constexpr int kBandCount = 6;   // real band 0 and complex bands 1..5
inline constexpr int kGroupCount = 3;  // real-low, complex, real-high (always empty)
inline constexpr int kGroupSize[kGroupCount] = {1, 5, 0};
inline constexpr int kFrameSamples = 160;   // one 10 ms frame at 16 kHz
inline constexpr int kSubBlockSamples = 8;  // one filterbank hop
inline constexpr int kSubBlocksPerFrame = 20;
inline constexpr int kSubbandVectorSize = 11;  // Z0, then (re, im) of Z1..Z5
inline constexpr int kBlockBufferSize = 88;
inline constexpr int kCoefStoreSize = 2000;
inline constexpr int kLineStoreSize = 2220;
inline constexpr int kHistorySize = 64;
inline constexpr int kRingSize = 80;
inline constexpr int kPresetLength = 25;
inline constexpr int kParameterWords = 320;  // engine words after the switch word

// Bits of sw_flag, named by what they switch; the tuning tree calls them
// aec_1_2, aec_1_3, aec_1_41, aec_1_42, aec_1_5 and aec_1_6.
// aec_1_2: far_meter fed from reference subband 1 (else from far_level[1]).
inline constexpr std::uint16_t kFlagFarMeterFromSubband1 = 1u << 0;
// aec_1_3: steps_sig_thresh1 / steps_sig_thresh2 for bands 1..5.
inline constexpr std::uint16_t kFlagPerBandThresholds = 1u << 1;
// aec_1_41: the step exponent with the other sign.
inline constexpr std::uint16_t kFlagInvertedStepExponent = 1u << 2;
// aec_1_42: coefficients and band_data_shift preset at reset.
inline constexpr std::uint16_t kFlagPresetCoefficients = 1u << 3;
// aec_1_5: the double-talk detector; an unusable b_len falls back to 1.
inline constexpr std::uint16_t kFlagDoubleTalkDetector = 1u << 4;
// aec_1_6: band_ratio_mean kept, dt_flag_dependency applied.
inline constexpr std::uint16_t kFlagBandRatioMean = 1u << 5;
inline constexpr std::uint16_t kFlagAec12 = kFlagFarMeterFromSubband1;
inline constexpr std::uint16_t kFlagAec13 = kFlagPerBandThresholds;
inline constexpr std::uint16_t kFlagAec141 = kFlagInvertedStepExponent;
inline constexpr std::uint16_t kFlagAec142 = kFlagPresetCoefficients;
inline constexpr std::uint16_t kFlagAec15 = kFlagDoubleTalkDetector;
inline constexpr std::uint16_t kFlagAec16 = kFlagBandRatioMean;

struct AecBandState;
struct AecWorkArea;
struct Filterbank;

// Three float pointers into a block buffer, one per band group, each at the
// current sub-block's entry of the group's first band.
struct GroupCursor {
  float* group[kGroupCount];
};

struct FilterbankSetup {
  const float* proto;          // 77-tap prototype filter
  const float* twiddles;       // 11 (cos, sin) pairs, entry j = 1..11 stored from index 0
  float synth_acc[kRingSize];  // synthesis overlap-add accumulator
  std::int16_t synth_pos;      // read index of synth_acc
  float gain;                  // analysis gain
  std::int16_t transform_len;  // 11
  std::int16_t taps;           // prototype taps per polyphase branch, 7
  std::int16_t hop;            // samples per sub-block, 8
};

// Shared by the reference and the capture analysis: the frame driver swaps
// each signal's ring and ring position (in AecBandState) in and out.
struct FilterbankScratch {
  std::int16_t ring_pos;              // write index of the ring being analysed
  float* ring;                        // the 80 samples of that ring
  float folded[kSubbandVectorSize];   // polyphase branches, branch 10 - m at m
  float inverse[kSubbandVectorSize];  // inverse transform outputs
  float subband[kSubbandVectorSize];  // the subband vector
  float* subband_ptr;                 // synthesis input: subband
};

struct Filterbank {
  FilterbankSetup* setup;
  FilterbankScratch* scratch;
};

struct AecEngineState {
  std::int16_t
      nr_coeffs[kBandCount];     // taps of bands 0..5, made even; negative switches a top band off
  std::int16_t b_len;            // L, sub-blocks per adaptation block
  std::int16_t nr_shl_norm;      // shift of the coefficient update's normalisation
  std::int16_t x_max_exp;        // upper limit of band_data_shift
  float h_max_lim;               // coefficient magnitude limit of the block scaling
  float x_max_lim;               // reference magnitude that reloads the hold counters
  float corr_thres;              // threshold of the capture/echo correlation
  std::int16_t sb_meas_shl_ri;   // attack shift of the subband level meters
  std::int16_t sb_meas_shl_fa;   // decay shift of the subband level meters
  std::int16_t nr_steps_shl_ri;  // attack shift of band_ratio
  std::int16_t nr_steps_shl_fa;  // decay shift of band_ratio
  float steps_sig_thresh;        // reference level below which a band does not adapt
  std::int16_t nr_far_near_shl_ri;      // attack shift of far_meter
  std::int16_t nr_far_near_shl_fa;      // decay shift of far_meter
  float factor_near_fa_calc;            // weight of the echo level in the far/near measure
  std::int16_t nr_far_near_shl;         // shift of the far_near_ld smoother
  float far_near_ld_max;                // limit of |far_near_ld|
  std::int16_t x_min_exp;               // lower limit of band_data_shift
  std::uint16_t sw_flag;                // kFlag* switches
  float steps_sig_thresh1;              // band 1's threshold with kFlagPerBandThresholds
  float steps_sig_thresh2;              // bands 2..5's threshold with kFlagPerBandThresholds
  std::int16_t data_shift[kBandCount];  // preset of band_data_shift
  // Attack and decay shifts of the step-control trackers.
  std::int16_t s_sfloor_attack;
  std::int16_t s_sfloor_decay;
  std::int16_t alpha_smooth_attack;
  std::int16_t alpha_smooth_decay;
  std::int16_t beta_smooth_attack;
  std::int16_t beta_smooth_decay;
  // Step control: detector sensitivities, single-talk step limits and the
  // single- and double-talk step multipliers.
  float st_detector_sensitivity;
  float dt_detector_sensitivity;
  float st_step_min;
  float st_step_max;
  float st_step_mult;
  float dt_step_mult;
  std::uint16_t dt_flag_dependency;  // bit b: band b's double-talk state counts
  // Preset taps (kFlagPresetCoefficients): band 0, then bands 1..5 real and
  // imaginary parts.
  float sub_0_real[kPresetLength];
  float sub_1_real[kPresetLength];
  float sub_1_im[kPresetLength];
  float sub_2_real[kPresetLength];
  float sub_2_im[kPresetLength];
  float sub_3_real[kPresetLength];
  float sub_3_im[kPresetLength];
  float sub_4_real[kPresetLength];
  float sub_4_im[kPresetLength];
  float sub_5_real[kPresetLength];
  float sub_5_im[kPresetLength];
  std::int16_t active_bands[kGroupCount];    // active bands per group (reset)
  std::int16_t inactive_bands[kGroupCount];  // switched-off bands per group (reset)
  float band_sig_thresh[kBandCount];         // adaptation threshold per active band (reset)
  std::int16_t band_data_shift[kBandCount];  // exponent of the reference in the lines
  // The other five blocks and the frame's three buffers.
  Filterbank* filterbank;
  const float* reference_cursor;  // next loudspeaker (far-end) sample of the frame
  const float* capture_cursor;    // next microphone (near-end) sample of the frame
  float* output_cursor;           // next output sample of the frame
  AecBandState* band_state;
  AecWorkArea* work;
};

struct AecBandState {
  float* line_pos[kBandCount];    // current sub-block's sample in each delay line
  float line_energy[kBandCount];  // energy of each line's newest n samples, times 2^nr_shl_norm
  std::int16_t peak_hold[kBandCount];       // countdown reloaded when |x| exceeds x_max_lim
  std::int16_t half_peak_hold[kBandCount];  // the same for 2 |x|
  float far_level[kBandCount];              // smoothed reference magnitude
  float error_level[kBandCount];            // smoothed residual magnitude
  float band_ratio[kBandCount];             // smoothed log2 of reference over residual level
  float sfloor_track[kBandCount];           // step-control tracker (s_sfloor_attack/decay)
  float alpha_track[kBandCount];            // step-control tracker (alpha_smooth_attack/decay)
  float beta_track[kBandCount];             // step-control tracker (beta_smooth_attack/decay)
  float coef_store[kCoefStoreSize];         // every active band's taps, in band order
  float line_store[kLineStoreSize];         // every active band's delay line, in band order
  float capture_hist[kHistorySize];         // real part of capture subband 1, per sub-block
  float echo_hist[kHistorySize];            // real part of subband 1's echo estimate
  float ref_ring[kRingSize];                // reference analysis ring
  float cap_ring[kRingSize];                // capture analysis ring
  std::int16_t ref_ring_pos;                // write index of ref_ring
  std::int16_t cap_ring_pos;                // write index of cap_ring
  std::int16_t subblocks_per_frame;         // 20
  float echo_meter;                         // smoothed echo-estimate magnitude, subband 1
  // The two published statistics, adjacent so one pointer reaches both.
  float far_near_ld;      // smoothed log2 reference over echo level, subband 1
  float band_ratio_mean;  // mean band_ratio of bands 1 and 2 (kFlagBandRatioMean)
  float far_meter;        // smoothed reference magnitude, subband 1
  float corr_sum;         // sum of capture_hist x echo_hist over 63 sub-blocks
  float corr_abs_sum;     // the same over the products' magnitudes
  std::int16_t hist_pos;  // newest entry of both histories
  float corr_flag;        // 1 while capture and echo estimate correlate, else 0
};

struct AecWorkArea {
  float mean_step[kBandCount];          // the block's step per band: sum of step / L^2
  float* update_coef_cursor;            // coefficient cursor of the update
  float update_norm[kBlockBufferSize];  // normalised residuals of the block
  float* update_error_cursor;           // residual cursor of the update
  float* update_norm_cursor;            // cursor into update_norm
  float step[kBandCount];               // step factor of the current sub-block
  float error_blk[kBlockBufferSize];    // residual: capture minus echo estimate
  float capture_blk[kBlockBufferSize];  // capture subband samples
  float echo_blk[kBlockBufferSize];     // echo estimates
  float output_blk[kBlockBufferSize];   // output subband samples
  float* line_write[kBandCount];        // where each line's next reference sample goes
  // Cursors into capture_blk, echo_blk, error_blk and output_blk.
  GroupCursor capture_cur;
  GroupCursor echo_cur;
  GroupCursor error_cur;
  GroupCursor output_cur;
  float far_log[kBandCount];    // log level of far_level
  float error_log[kBandCount];  // log level of error_level
  float echo_log;               // log level of echo_meter
  float* estimate_coef_cursor;  // coefficient cursor of the estimate and the rescale
  float* estimate_out_cursor;   // output cursor of the estimate
};

}  // namespace tamvox::engine
