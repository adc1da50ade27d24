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

inline constexpr int kBandCount = 6;          // real band 0 and complex bands 1..5
inline constexpr int kGroupCount = 3;         // real-low, complex, real-high (always empty)
inline constexpr int kGroupSize[kGroupCount] = {1, 5, 0};
inline constexpr int kFrameSamples = 160;     // one 10 ms frame at 16 kHz
inline constexpr int kSubBlockSamples = 8;    // one filterbank hop
inline constexpr int kSubBlocksPerFrame = 20;
inline constexpr int kSubbandVectorSize = 11; // Z0, then (re, im) of Z1..Z5
inline constexpr int kBlockBufferSize = 88;
inline constexpr int kCoefStoreSize = 2000;
inline constexpr int kLineStoreSize = 2220;
inline constexpr int kHistorySize = 64;
inline constexpr int kRingSize = 80;
inline constexpr int kPresetLength = 25;
inline constexpr int kParameterWords = 320;   // engine words after the switch word

// Bits of sw_flag.
inline constexpr std::uint16_t kFlagAec12 = 1u << 0;   // far_meter fed from reference subband 1
inline constexpr std::uint16_t kFlagAec13 = 1u << 1;   // per-band thresholds for bands 1..5
inline constexpr std::uint16_t kFlagAec141 = 1u << 2;  // sign of the step exponent
inline constexpr std::uint16_t kFlagAec142 = 1u << 3;  // preset coefficients at reset
inline constexpr std::uint16_t kFlagAec15 = 1u << 4;   // double-talk detector; b_len fallback 1
inline constexpr std::uint16_t kFlagAec16 = 1u << 5;   // band_ratio_mean and dt_flag_dependency

struct AecBandState;
struct AecWorkArea;
struct Filterbank;

// Three float pointers into a block buffer, one per band group, each at the
// current sub-block's entry of the group's first band.
struct GroupCursor {
  float* group[kGroupCount];
};

struct FilterbankSetup {
  const float* proto;     // 77-tap prototype filter
  const float* twiddles;  // 11 (cos, sin) pairs, entry j = 1..11 stored from index 0
  float synth_acc[kRingSize];
  std::int16_t synth_pos;
  float gain;
  std::int16_t transform_len;
  std::int16_t taps;
  std::int16_t hop;
};

struct FilterbankScratch {
  std::int16_t ring_pos;
  float* ring;
  float folded[kSubbandVectorSize];
  float inverse[kSubbandVectorSize];
  float subband[kSubbandVectorSize];
  float* subband_ptr;
};

struct Filterbank {
  FilterbankSetup* setup;
  FilterbankScratch* scratch;
};

struct AecEngineState {
  std::int16_t nr_coeffs[kBandCount];
  std::int16_t b_len;
  std::int16_t nr_shl_norm;
  std::int16_t x_max_exp;
  float h_max_lim;
  float x_max_lim;
  float corr_thres;
  std::int16_t sb_meas_shl_ri;
  std::int16_t sb_meas_shl_fa;
  std::int16_t nr_steps_shl_ri;
  std::int16_t nr_steps_shl_fa;
  float steps_sig_thresh;
  std::int16_t nr_far_near_shl_ri;
  std::int16_t nr_far_near_shl_fa;
  float factor_near_fa_calc;
  std::int16_t nr_far_near_shl;
  float far_near_ld_max;
  std::int16_t x_min_exp;
  std::uint16_t sw_flag;
  float steps_sig_thresh1;
  float steps_sig_thresh2;
  std::int16_t data_shift[kBandCount];
  std::int16_t s_sfloor_attack;
  std::int16_t s_sfloor_decay;
  std::int16_t alpha_smooth_attack;
  std::int16_t alpha_smooth_decay;
  std::int16_t beta_smooth_attack;
  std::int16_t beta_smooth_decay;
  float st_detector_sensitivity;
  float dt_detector_sensitivity;
  float st_step_min;
  float st_step_max;
  float st_step_mult;
  float dt_step_mult;
  std::uint16_t dt_flag_dependency;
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
  std::int16_t active_bands[kGroupCount];
  std::int16_t inactive_bands[kGroupCount];
  float band_sig_thresh[kBandCount];
  std::int16_t band_data_shift[kBandCount];
  Filterbank* filterbank;
  const float* reference_cursor;
  const float* capture_cursor;
  float* output_cursor;
  AecBandState* band_state;
  AecWorkArea* work;
};

struct AecBandState {
  float* line_pos[kBandCount];
  float line_energy[kBandCount];
  std::int16_t peak_hold[kBandCount];
  std::int16_t half_peak_hold[kBandCount];
  float far_level[kBandCount];
  float error_level[kBandCount];
  float band_ratio[kBandCount];
  float sfloor_track[kBandCount];
  float alpha_track[kBandCount];
  float beta_track[kBandCount];
  float coef_store[kCoefStoreSize];
  float line_store[kLineStoreSize];
  float capture_hist[kHistorySize];
  float echo_hist[kHistorySize];
  float ref_ring[kRingSize];
  float cap_ring[kRingSize];
  std::int16_t ref_ring_pos;
  std::int16_t cap_ring_pos;
  std::int16_t subblocks_per_frame;
  float echo_meter;
  // The two published statistics, adjacent so one pointer reaches both.
  float far_near_ld;
  float band_ratio_mean;
  float far_meter;
  float corr_sum;
  float corr_abs_sum;
  std::int16_t hist_pos;
  float corr_flag;
};

struct AecWorkArea {
  float mean_step[kBandCount];
  float* update_coef_cursor;
  float update_norm[kBlockBufferSize];
  float* update_error_cursor;
  float* update_norm_cursor;
  float step[kBandCount];
  float error_blk[kBlockBufferSize];
  float capture_blk[kBlockBufferSize];
  float echo_blk[kBlockBufferSize];
  float output_blk[kBlockBufferSize];
  float* line_write[kBandCount];
  GroupCursor capture_cur;
  GroupCursor echo_cur;
  GroupCursor error_cur;
  GroupCursor output_cur;
  float far_log[kBandCount];
  float error_log[kBandCount];
  float echo_log;
  float* estimate_coef_cursor;
  float* estimate_out_cursor;
};

}  // namespace tamvox::engine
