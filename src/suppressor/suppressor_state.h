// Records of the residual-echo suppressor, the optional stage after the
// linear canceller (docs/suppressor.md gives the method and its equations).
//
// One suppressor is one locked, zero-filled block holding a SuppressorState:
// the FFT tables, the windows, the sliding analysis buffers, the overlap-add
// accumulator, the per-bin trackers and the level's settings. It works on the
// mono output of the canceller, 10 ms frames of 160 samples at 16 kHz, in
// short-time spectra of 256 bins hop 80 (window 240, zero-padded), and adds
// 160 samples of delay while a level is on.
#pragma once

#include <cstdint>

#include "suppressor/real_fft.h"

namespace tamvox::suppressor {

inline constexpr int kFrameSamples = 160;
inline constexpr int kHop = 80;
inline constexpr int kHopsPerFrame = kFrameSamples / kHop;
inline constexpr int kWindowLength = 240;
inline constexpr int kFftSize = 256;
inline constexpr int kBins = kFftSize / 2 + 1;
// Delay the stage adds: the window less one hop.
inline constexpr int kAddedDelay = kWindowLength - kHop;
// Delay of the canceller's output behind its capture input (the subband
// engine's filterbank): the capture is delayed by as much before the
// canceller's output is subtracted from it to give the echo estimate.
inline constexpr int kCaptureAlignment = 69;
// Bins pooled for the leakage estimate: groups of 8 bins, the top bin in the
// last group.
inline constexpr int kLeakageGroups = 16;
inline constexpr int kBinsPerGroup = 8;
inline constexpr int kMaxLevel = 3;
// Background estimate: minima over sub-windows of 40 hops (0.2 s), the
// smallest of the last 8 of them (1.6 s) taken.
inline constexpr int kMinimumSpan = 40;
inline constexpr int kMinimumWindows = 8;

// What a level sets (suppressor_state.cc has the table).
struct LevelSettings {
  float overestimate;   // weight of the residual-echo estimate in the gain rule
  float leakage_floor;  // smallest leakage factor the estimate may take
  float gain_floor;     // smallest gain of a bin
  float noise_weight;   // weight of the background estimate while the far end is active
  bool comfort_noise;   // fill suppressed bins at the background level
};

// Level transitions that need a frame of their own (click-free switching).
enum class Transition : std::int32_t {
  kNone = 0,
  kFadeOutDirect,  // first frame after 0 -> N: the undelayed signal fades out
  kFadeInStage,    // second frame: the stage's delayed output fades in
  kFadeToDirect,   // first frame after N -> 0: stage output to the undelayed signal
};

struct SuppressorState {
  std::int32_t level;            // level in effect
  std::int32_t requested_level;  // taken at the next frame
  Transition transition;
  LevelSettings settings;

  RealFftTables fft;
  float analysis_window[kWindowLength];   // square root of a periodic Hann window
  float synthesis_window[kWindowLength];  // the same, divided by the overlap sum 1.5

  // Time domain: the mixed capture delayed to the canceller's output, the
  // last window of residual and echo estimate, the overlap-add accumulator.
  float capture_line[kCaptureAlignment + kFrameSamples];
  float residual_window[kWindowLength];
  float echo_window[kWindowLength];
  float overlap[kWindowLength];
  float fft_buffer[kFftSize];

  // Spectra of the current hop.
  float residual_re[kBins];
  float residual_im[kBins];
  float echo_re[kBins];
  float echo_im[kBins];

  // Per-bin trackers.
  float echo_envelope[kBins];  // echo-estimate power, 125 ms memory, never below this hop's
  float residual_mean[kBins];  // running means and moments for the leakage
  float envelope_mean[kBins];
  float covariance[kBins];
  float envelope_variance[kBins];
  float residual_smooth[kBins];  // short-time residual power
  float background[kBins];       // background (noise) power
  float running_minimum[kBins];  // minimum of residual_smooth in the current sub-window
  float window_minima[kMinimumWindows][kBins];
  float stored_minimum[kBins];  // smallest of the filled window_minima
  float cross_re[kBins];        // short-time cross power of residual and echo estimate
  float cross_im[kBins];
  float residual_auto[kBins];  // short-time powers with the same smoothing
  float echo_auto[kBins];
  float previous_clean[kBins];    // |G E|^2 of the previous hop
  float leakage[kLeakageGroups];  // tracked per group of bins, before the level's floor

  // The linear stage's convergence (spectral_gain.cc): capture and residual
  // levels over hops with the far end and no talker.
  float capture_level;
  float residual_level;

  float reference_level;        // mean square reference sample of the last frame
  std::int32_t far_hold;        // hops the far end still counts as active
  std::int32_t near_hold;       // hops a near-end talker still counts as present
  std::int32_t back_off_hold;   // hops the stage still backs off while not converged
  std::int32_t double_talk;     // 1 when a hop of the last frame was judged double talk
  std::int32_t minimum_hop;     // hops into the current background sub-window
  std::int32_t minimum_slot;    // sub-window the next minimum goes to
  std::int32_t minimum_filled;  // sub-windows holding a minimum, up to kMinimumWindows
  std::uint32_t noise_seed;     // comfort-noise generator
};

}  // namespace tamvox::suppressor
