// Engine allocation, parameter application and reset.
//
// The engine owns six locked blocks; this unit obtains and frees them, turns
// the 320 parameter words into the engine's working values and puts every
// running quantity into its starting condition.
#include "engine/engine_state.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "engine/engine.h"
#include "engine/filterbank_tables.h"
#include "platform/locked_pages.h"

namespace tamvox::engine {
namespace {

constexpr float kQ15 = 1.0f / 32768.0f;
constexpr float kQ12 = 1.0f / 4096.0f;
constexpr float kQ10 = 1.0f / 1024.0f;

// Words used as power-of-two exponents are kept to this range, so that no
// scaling factor of the engine can overflow to infinity (0 x infinity would
// turn finite input into NaN). Every practical setting lies well inside it.
constexpr std::int16_t kExponentLimit = 60;

std::int16_t limit_exponent(std::int16_t word) {
  return std::clamp<std::int16_t>(word, -kExponentLimit, kExponentLimit);
}

float q15(std::int16_t word) {
  return static_cast<float>(word) * kQ15;
}

int active_band_count(const AecEngineState& s) {
  return s.active_bands[0] + s.active_bands[1] + s.active_bands[2];
}

// Floats per tap and per delay-line sample of active band i.
int floats_per_sample(const AecEngineState& s, int band) {
  return band >= s.active_bands[0] && band < s.active_bands[0] + s.active_bands[1] ? 2 : 1;
}

int usable_length(std::int16_t n) {
  return n > 0 ? n : 0;
}

// Capacity: the lengths may ask for more than coef_store and line_store hold
// (up to 2200 coefficient floats with six bands of 200 taps). Such a set is
// limited here, before anything is laid out: starting at the highest active
// band and going down, a band is shortened by an even number of taps just far
// enough for both stores to fit. The limited lengths are stored back into
// nr_coeffs, so every unit that walks the bands sees the same, fitting layout,
// and a second reset finds nothing to limit.
void limit_lengths_to_capacity(AecEngineState& s) {
  const int bands = active_band_count(s);
  int coef_floats = 0;
  int line_floats = 0;
  for (int i = 0; i < bands; ++i) {
    const int f = floats_per_sample(s, i);
    coef_floats += f * usable_length(s.nr_coeffs[i]);
    line_floats += f * (usable_length(s.nr_coeffs[i]) + kSubBlocksPerFrame);
  }
  for (int i = bands - 1; i >= 0; --i) {
    const int excess = std::max(coef_floats - kCoefStoreSize, line_floats - kLineStoreSize);
    if (excess <= 0) break;
    const int f = floats_per_sample(s, i);
    const int n = usable_length(s.nr_coeffs[i]);
    int cut = (excess + f - 1) / f;  // taps to remove
    cut += cut % 2;                  // keep the length even
    cut = std::min(cut, n);
    if (cut == 0) continue;
    s.nr_coeffs[i] = static_cast<std::int16_t>(n - cut);
    coef_floats -= f * cut;
    line_floats -= f * cut;
  }
}

const float* preset_real(const AecEngineState& s, int band) {
  const float* const arrays[kBandCount] = {s.sub_0_real, s.sub_1_real, s.sub_2_real,
                                           s.sub_3_real, s.sub_4_real, s.sub_5_real};
  return arrays[band];
}

const float* preset_imag(const AecEngineState& s, int band) {
  const float* const arrays[kBandCount] = {nullptr,    s.sub_1_im, s.sub_2_im,
                                           s.sub_3_im, s.sub_4_im, s.sub_5_im};
  return arrays[band];
}

void preset_coefficients(const AecEngineState& s, AecBandState& b) {
  float* w = b.coef_store;
  for (int band = 0; band < kBandCount; ++band) {
    const int n = s.nr_coeffs[band];
    if (n <= 0) continue;
    const int from_preset = std::min(n, kPresetLength);
    if (band == 0) {
      const float* real = preset_real(s, 0);
      for (int k = 0; k < from_preset; ++k) *w++ = real[k];
      for (int k = from_preset; k < n; ++k) *w++ = 0.0f;
    } else {
      const float* real = preset_real(s, band);
      const float* imag = preset_imag(s, band);
      for (int k = 0; k < from_preset; ++k) {
        *w++ = real[k];
        *w++ = imag[k];
      }
      for (int k = from_preset; k < n; ++k) {
        *w++ = 0.0f;
        *w++ = 0.0f;
      }
    }
  }
}

}  // namespace

AecEngineState* create_engine() {
  // Sizes in allocation order; a failure frees what was obtained, newest first.
  constexpr std::size_t kSizes[] = {sizeof(AecEngineState),  sizeof(AecBandState),
                                    sizeof(AecWorkArea),     sizeof(Filterbank),
                                    sizeof(FilterbankSetup), sizeof(FilterbankScratch)};
  constexpr int kBlocks = sizeof(kSizes) / sizeof(kSizes[0]);
  void* blocks[kBlocks] = {};
  for (int k = 0; k < kBlocks; ++k) {
    blocks[k] = platform::allocate_locked_pages(kSizes[k]);
    if (blocks[k] == nullptr) {
      for (int r = k - 1; r >= 0; --r) platform::release_locked_pages(blocks[r]);
      return nullptr;
    }
  }
  auto* state = static_cast<AecEngineState*>(blocks[0]);
  state->band_state = static_cast<AecBandState*>(blocks[1]);
  state->work = static_cast<AecWorkArea*>(blocks[2]);
  state->filterbank = static_cast<Filterbank*>(blocks[3]);
  state->filterbank->setup = static_cast<FilterbankSetup*>(blocks[4]);
  state->filterbank->scratch = static_cast<FilterbankScratch*>(blocks[5]);
  return state;
}

void release_engine(AecEngineState* state) {
  if (state == nullptr) return;
  platform::release_locked_pages(state->work);
  platform::release_locked_pages(state->band_state);
  if (Filterbank* bank = state->filterbank) {
    platform::release_locked_pages(bank->scratch);
    platform::release_locked_pages(bank->setup);
    platform::release_locked_pages(bank);
  }
  platform::release_locked_pages(state);
}

void apply_engine_parameters(AecEngineState* state, const std::int16_t* words) {
  AecEngineState& s = *state;
  const std::int16_t* w = words;
  s.sw_flag = static_cast<std::uint16_t>(*w++);
  for (int i = 0; i < kBandCount; ++i) s.nr_coeffs[i] = *w++;
  s.b_len = *w++;
  s.nr_shl_norm = limit_exponent(*w++);
  s.x_max_exp = limit_exponent(*w++);
  s.h_max_lim = q15(*w++);
  s.x_max_lim = q15(*w++);
  s.corr_thres = q15(*w++);
  s.sb_meas_shl_ri = *w++;
  s.sb_meas_shl_fa = *w++;
  s.nr_steps_shl_ri = *w++;
  s.nr_steps_shl_fa = *w++;
  s.steps_sig_thresh = q15(*w++);
  s.nr_far_near_shl_ri = *w++;
  s.nr_far_near_shl_fa = *w++;
  s.factor_near_fa_calc = static_cast<float>(*w++);
  s.nr_far_near_shl = *w++;
  s.far_near_ld_max = static_cast<float>(*w++) * kQ10;
  s.x_min_exp = limit_exponent(*w++);
  s.steps_sig_thresh1 = q15(*w++);
  s.steps_sig_thresh2 = q15(*w++);
  for (int i = 0; i < kBandCount; ++i) s.data_shift[i] = limit_exponent(*w++);
  s.s_sfloor_attack = *w++;
  s.s_sfloor_decay = *w++;
  s.alpha_smooth_attack = *w++;
  s.alpha_smooth_decay = *w++;
  s.beta_smooth_attack = *w++;
  s.beta_smooth_decay = *w++;
  s.st_detector_sensitivity = q15(*w++);
  s.dt_detector_sensitivity = q15(*w++);
  s.st_step_min = q15(*w++);
  s.st_step_max = q15(*w++);
  s.st_step_mult = static_cast<float>(*w++) * kQ12;
  s.dt_step_mult = q15(*w++);
  s.dt_flag_dependency = static_cast<std::uint16_t>(*w++);
  float* const presets[] = {s.sub_0_real, s.sub_1_real, s.sub_1_im, s.sub_2_real,
                            s.sub_2_im,   s.sub_3_real, s.sub_3_im, s.sub_4_real,
                            s.sub_4_im,   s.sub_5_real, s.sub_5_im};
  for (float* preset : presets) {
    for (int k = 0; k < kPresetLength; ++k) preset[k] = q15(*w++);
  }

  for (std::int16_t& n : s.nr_coeffs) {
    if (n % 2 == 1) n = static_cast<std::int16_t>(n - 1);
  }
  if (s.b_len == 2 || s.b_len == 5) s.b_len = 4;
}

void reset_engine(AecEngineState* state) {
  AecEngineState& s = *state;
  AecBandState& b = *s.band_state;
  AecWorkArea& work = *s.work;
  FilterbankSetup& setup = *s.filterbank->setup;

  // 1. Frame size in sub-blocks.
  b.subblocks_per_frame = kSubBlocksPerFrame;

  // 2. Filterbank configuration.
  setup.transform_len = kTransformLength;
  setup.taps = kPrototypeTapsPerBranch;
  setup.hop = kSubBlockSamples;
  setup.gain = kAnalysisGain;
  setup.proto = kPrototypeFilter;
  setup.twiddles = kTwiddles;

  // 3. Block length: 1..5 and a divisor of the frame.
  s.b_len = std::clamp<std::int16_t>(s.b_len, 1, 5);
  if (kSubBlocksPerFrame % s.b_len != 0)
    s.b_len = (s.sw_flag & kFlagDoubleTalkDetector) != 0 ? 1 : 2;

  // 4. Band layout: the run of negative lengths at the top switches bands off,
  // taken from the highest group first.
  int switched_off = 0;
  for (int band = kBandCount - 1; band >= 0 && s.nr_coeffs[band] < 0; --band) ++switched_off;
  for (int g = kGroupCount - 1; g >= 0; --g) {
    const int off = std::min(switched_off, kGroupSize[g]);
    switched_off -= off;
    s.inactive_bands[g] = static_cast<std::int16_t>(off);
    s.active_bands[g] = static_cast<std::int16_t>(kGroupSize[g] - off);
  }
  limit_lengths_to_capacity(s);
  const int bands = active_band_count(s);

  // 5. Reference-level thresholds.
  s.band_sig_thresh[0] = s.steps_sig_thresh;
  for (int i = 1; i < kBandCount; ++i) {
    if ((s.sw_flag & kFlagPerBandThresholds) != 0) {
      s.band_sig_thresh[i] = i == 1 ? s.steps_sig_thresh1 : s.steps_sig_thresh2;
    } else {
      s.band_sig_thresh[i] = s.steps_sig_thresh;
    }
  }

  // 6. Filterbank memories.
  b.ref_ring_pos = 0;
  b.cap_ring_pos = 0;
  setup.synth_pos = 0;
  std::fill(std::begin(b.ref_ring), std::end(b.ref_ring), 0.0f);
  std::fill(std::begin(b.cap_ring), std::end(b.cap_ring), 0.0f);
  std::fill(std::begin(setup.synth_acc), std::end(setup.synth_acc), 0.0f);

  // 7. Coefficients and band exponents. Exponents of switched-off bands are
  // given 0 as well; nothing reads them.
  if ((s.sw_flag & kFlagPresetCoefficients) != 0) {
    std::copy(std::begin(s.data_shift), std::end(s.data_shift), s.band_data_shift);
    preset_coefficients(s, b);
  } else {
    std::fill(std::begin(b.coef_store), std::end(b.coef_store), 0.0f);
    std::fill(std::begin(s.band_data_shift), std::end(s.band_data_shift), std::int16_t{0});
  }

  // Steps 8, 10 and 13 cover all six entries, so that the entries of
  // switched-off bands, which nothing updates later, read as reset values.
  // 8. Window energies and hold counters.
  std::fill(std::begin(b.line_energy), std::end(b.line_energy), 0.0f);
  std::fill(std::begin(b.peak_hold), std::end(b.peak_hold), std::int16_t{0});
  std::fill(std::begin(b.half_peak_hold), std::end(b.half_peak_hold), std::int16_t{0});

  // 9. Delay lines: history zeroed, line_pos at the first frame entry. The
  // frame entries are written before they are read.
  float* line = b.line_store;
  for (int i = 0; i < kBandCount; ++i) b.line_pos[i] = nullptr;
  for (int i = 0; i < bands; ++i) {
    const int f = floats_per_sample(s, i);
    const int history = f * usable_length(s.nr_coeffs[i]);
    std::fill(line, line + history, 0.0f);
    b.line_pos[i] = line + history;
    line += history + f * kSubBlocksPerFrame;
  }

  // 10. Level meters and band ratios (with their log levels).
  std::fill(std::begin(b.far_level), std::end(b.far_level), 0.0f);
  std::fill(std::begin(b.error_level), std::end(b.error_level), 0.0f);
  std::fill(std::begin(b.band_ratio), std::end(b.band_ratio), -4.0f);
  std::fill(std::begin(work.far_log), std::end(work.far_log), 0.0f);
  std::fill(std::begin(work.error_log), std::end(work.error_log), 0.0f);

  // 11. Subband-1 meters and the published statistics.
  b.echo_meter = 0.0f;
  b.far_near_ld = -s.far_near_ld_max;
  b.band_ratio_mean = -s.far_near_ld_max;
  b.far_meter = 0.0f;

  // 12. Correlation histories.
  std::fill(std::begin(b.capture_hist), std::end(b.capture_hist), 0.0f);
  std::fill(std::begin(b.echo_hist), std::end(b.echo_hist), 0.0f);
  b.hist_pos = 0;
  b.corr_sum = 0.0f;
  b.corr_abs_sum = 0.0f;
  b.corr_flag = 0.0f;

  // 13. Step-control trackers.
  std::fill(std::begin(b.sfloor_track), std::end(b.sfloor_track), 0.0f);
  std::fill(std::begin(b.alpha_track), std::end(b.alpha_track), 0.0f);
  std::fill(std::begin(b.beta_track), std::end(b.beta_track), 0.0f);
}

}  // namespace tamvox::engine
