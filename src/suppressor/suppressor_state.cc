// Suppressor allocation, reset and levels.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>
#include <numbers>

#include "platform/locked_pages.h"
#include "suppressor/suppressor.h"

namespace tamvox::suppressor {
namespace {

// Level 0 is never run; its row only fills the table.
constexpr LevelSettings kLevels[kMaxLevel + 1] = {
    {0.0f, 0.0f, 1.0f, 0.0f, false},
    {4.0f, 0.01f, 0.02f, 1.0f, false},
    {10.0f, 0.03f, 0.002f, 1.0f, false},
    {10.0f, 0.03f, 0.002f, 1.0f, true},
};

// Starting leakage: the residual echo counts at a tenth of the echo estimate
// until the trackers have seen the far end.
constexpr float kInitialLeakage = 0.1f;

// Each sample is weighted by both windows, and their product is hann / 1.5, so the three
// overlapping hops add up to unity gain. At n = 0, 80 and 160 the Hann values are 0, 0.75 and
// 0.75; their sum 1.5 divided by 1.5 gives 1.
void build_windows(SuppressorState& s) {
  const double pi = std::numbers::pi;
  for (int n = 0; n < kWindowLength; ++n) {
    // A periodic Hann window overlapped at a third of its length sums to
    // 1.5; analysis and synthesis each take its square root.
    const double hann = 0.5 - 0.5 * std::cos(2.0 * pi * n / kWindowLength);
    const double root = std::sqrt(hann);
    s.analysis_window[n] = static_cast<float>(root);
    s.synthesis_window[n] = static_cast<float>(root / 1.5);
  }
}

}  // namespace

SuppressorState* create_suppressor() {
  void* block = platform::allocate_locked_pages(sizeof(SuppressorState));
  if (block == nullptr) return nullptr;
  // Value-initialisation sets level and requested_level to 0, which reset_suppressor leaves alone,
  // so a new suppressor starts switched off.
  auto* state = new (block) SuppressorState{};
  build_real_fft(&state->fft, kFftSize);
  build_windows(*state);
  state->settings = kLevels[0];
  reset_suppressor(state);
  return state;
}

// Accepts null. The state was built by placement new, so its destructor is called by hand before
// the pages go back.
void release_suppressor(SuppressorState* state) {
  if (state == nullptr) return;
  state->~SuppressorState();
  platform::release_locked_pages(state);
}

// Clears the signal history and trackers and cancels a fade, but keeps level, requested_level,
// settings, FFT tables and windows. After non-finite values suppress_frame can therefore carry on
// at the same level.
void reset_suppressor(SuppressorState* state) {
  SuppressorState& s = *state;
  s.transition = Transition::kNone;
  std::fill(std::begin(s.capture_line), std::end(s.capture_line), 0.0f);
  std::fill(std::begin(s.residual_window), std::end(s.residual_window), 0.0f);
  std::fill(std::begin(s.echo_window), std::end(s.echo_window), 0.0f);
  std::fill(std::begin(s.overlap), std::end(s.overlap), 0.0f);
  for (int k = 0; k < kBins; ++k) {
    s.echo_envelope[k] = 0.0f;
    s.residual_mean[k] = 0.0f;
    s.envelope_mean[k] = 0.0f;
    s.covariance[k] = 0.0f;
    s.envelope_variance[k] = 0.0f;
    s.residual_smooth[k] = 0.0f;
    s.background[k] = 0.0f;
    s.running_minimum[k] = 0.0f;
    s.stored_minimum[k] = 0.0f;
    for (int w = 0; w < kMinimumWindows; ++w) s.window_minima[w][k] = 0.0f;
    s.cross_re[k] = 0.0f;
    s.cross_im[k] = 0.0f;
    s.residual_auto[k] = 0.0f;
    s.echo_auto[k] = 0.0f;
    s.previous_clean[k] = 0.0f;
  }
  std::fill(std::begin(s.leakage), std::end(s.leakage), kInitialLeakage);
  // Not converged until hops without a talker say otherwise.
  s.capture_level = 0.0f;
  s.residual_level = 1e-12f;
  s.reference_level = 0.0f;
  s.far_hold = 0;
  s.near_hold = 0;
  s.back_off_hold = 0;
  s.double_talk = 0;
  s.minimum_hop = 0;
  s.minimum_slot = 0;
  s.minimum_filled = 0;
  s.noise_seed = 0x2545F491u;
}

// Drops to level 0 at once, without a fade. requested_level survives, so a non-zero request is
// faded in again from the next frame.
void restart_suppressor(SuppressorState* state) {
  reset_suppressor(state);
  state->level = 0;
  state->settings = kLevels[0];
}

// Only records the request; begin_level_change acts on it at a later frame. An out-of-range level
// leaves the earlier request standing.
bool set_suppression_level(SuppressorState* state, int level) {
  if (level < 0 || level > kMaxLevel) return false;
  state->requested_level = level;
  return true;
}

int suppression_level(const SuppressorState* state) {
  return state->requested_level;
}

// Stays true after a request for 0 until the fade to the direct signal has finished, since level
// is cleared only then.
bool suppressor_running(const SuppressorState* state) {
  return state->level != 0 || state->requested_level != 0 || state->transition != Transition::kNone;
}

// The level test hides a flag left from the last processed frame, as switching off does not clear
// double_talk.
bool suppressor_double_talk(const SuppressorState* state) {
  return state->level != 0 && state->double_talk != 0;
}

// Follows the request, so the value changes before the fades have run.
int suppressor_delay(const SuppressorState* state) {
  return state->requested_level != 0 ? kAddedDelay : 0;
}

void begin_level_change(SuppressorState* state) {
  SuppressorState& s = *state;
  // Second frame of a switch from 0. A request made in between waits: 0 to 2, then 0 again, still
  // fades in before fading out.
  if (s.transition == Transition::kFadeOutDirect) {
    s.transition = Transition::kFadeInStage;
    return;
  }
  if (s.transition != Transition::kNone) return;
  if (s.requested_level == s.level) return;
  if (s.level == 0) {
    // History is stale because frames at level 0 are skipped. The reset must precede the next
    // line, as it sets transition to kNone.
    reset_suppressor(state);
    s.transition = Transition::kFadeOutDirect;
    s.level = s.requested_level;
  } else if (s.requested_level == 0) {
    s.transition = Transition::kFadeToDirect;
    return;  // this frame still runs at the old level
  } else {
    // Between two non-zero levels the delay is the same, so the settings change without a fade and
    // the trackers carry on.
    s.level = s.requested_level;
  }
  s.settings = kLevels[s.level];
}

// Leaves kFadeOutDirect standing, which is how the next begin_level_change knows to fade the stage
// in.
void end_level_change(SuppressorState* state) {
  SuppressorState& s = *state;
  if (s.transition == Transition::kFadeInStage) {
    s.transition = Transition::kNone;
  } else if (s.transition == Transition::kFadeToDirect) {
    s.transition = Transition::kNone;
    s.level = 0;
    s.settings = kLevels[0];
  }
}

}  // namespace tamvox::suppressor
