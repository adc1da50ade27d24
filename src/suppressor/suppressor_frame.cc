// The suppressor's frame: the echo estimate from the capture and the
// canceller's output, two hops of short-time analysis, gain and overlap-add
// synthesis, the fades of a level switch, and recovery from non-finite
// values.
//
// The echo estimate is taken in the time domain: the canceller's output is
// its capture less its echo estimate, delayed by the filterbank, so the
// capture delayed alike less the output is the echo estimate (plus the
// filterbank's small reconstruction error). With several capture channels the
// capture is their mean, as the output is.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "suppressor/lanes.h"
#include "suppressor/suppressor.h"

namespace tamvox::suppressor {
namespace {

// The far end counts as active above this mean square reference sample
// (-70 dBFS) and for 300 ms after, which covers a bulk delay and a tail.
constexpr float kFarActiveLevel = 1e-7f;
constexpr std::int32_t kFarHoldHops = 60;

constexpr std::int32_t kExponentBits = 0x7F800000;

// Non-zero when one of the values is an infinity or a NaN (all exponent bits
// set). Four values at a time as integer lanes.
std::uint32_t non_finite_mark(const float* values, int count) {
  const LaneMask exponent = {kExponentBits, kExponentBits, kExponentBits, kExponentBits};
  LaneMask marks = {0, 0, 0, 0};
  int k = 0;
  for (; k + kLanes <= count; k += kLanes) {
    LaneMask bits;
    std::memcpy(&bits, values + k, sizeof bits);
    marks |= (bits & exponent) == exponent;
  }
  std::uint32_t mark = 0;
  for (int j = 0; j < kLanes; ++j) mark |= static_cast<std::uint32_t>(marks[j]);
  const auto exponent_bits = static_cast<std::uint32_t>(kExponentBits);
  for (; k < count; ++k) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(values[k]);
    mark |= (bits & exponent_bits) == exponent_bits ? 1u : 0u;
  }
  return mark;
}

// Everything that carries from one frame to the next, but for the stored
// background minima: those are copies of running_minimum, which is
// non-finite only after residual_smooth was, and residual_smooth, fed with
// powers (never negative), stays non-finite once it is, up to the end of
// that frame's scan. So a non-finite minimum is never stored without a reset
// at the end of its frame, and scanning the minima (a sixth of the state,
// untouched between their updates every 0.2 s) would change no decision.
std::uint32_t running_state_mark(const SuppressorState& s) {
  return non_finite_mark(s.capture_line, kCaptureAlignment + kFrameSamples) |
         non_finite_mark(s.residual_window, kWindowLength) |
         non_finite_mark(s.echo_window, kWindowLength) | non_finite_mark(s.overlap, kWindowLength) |
         non_finite_mark(s.echo_envelope, kBins) | non_finite_mark(s.residual_mean, kBins) |
         non_finite_mark(s.envelope_mean, kBins) | non_finite_mark(s.covariance, kBins) |
         non_finite_mark(s.envelope_variance, kBins) | non_finite_mark(s.residual_smooth, kBins) |
         non_finite_mark(s.background, kBins) | non_finite_mark(s.running_minimum, kBins) |
         non_finite_mark(s.previous_clean, kBins) | non_finite_mark(s.cross_re, kBins) |
         non_finite_mark(s.cross_im, kBins) | non_finite_mark(s.residual_auto, kBins) |
         non_finite_mark(s.echo_auto, kBins) | non_finite_mark(s.leakage, kLeakageGroups) |
         non_finite_mark(&s.capture_level, 2) | non_finite_mark(&s.reference_level, 1);
}

void take_capture(SuppressorState& s, const float* capture, int channels) {
  float* incoming = s.capture_line + kCaptureAlignment;
  if (capture == nullptr) {
    for (int n = 0; n < kFrameSamples; ++n) incoming[n] = 0.0f;
  } else if (channels == 1) {
    std::memcpy(incoming, capture, sizeof(float) * kFrameSamples);
  } else {
    const float divisor = static_cast<float>(channels);
    for (int n = 0; n < kFrameSamples; ++n) {
      float sum = 0.0f;
      for (int c = 0; c < channels; ++c) sum += capture[channels * n + c];
      incoming[n] = sum / divisor;
    }
  }
}

bool track_far_end(SuppressorState& s, const float* reference, int channels) {
  float power = 0.0f;
  if (reference != nullptr && channels > 0) {
    const int count = kFrameSamples * channels;
    for (int n = 0; n < count; ++n) power += reference[n] * reference[n];
    power = power / static_cast<float>(count);
  }
  s.reference_level = power;
  if (power > kFarActiveLevel) {
    s.far_hold = kFarHoldHops;
  } else if (s.far_hold > 0) {
    s.far_hold -= kHopsPerFrame;
  }
  return s.far_hold > 0;
}

void slide_in(float* window, const float* hop) {
  std::memmove(window, window + kHop, sizeof(float) * (kWindowLength - kHop));
  std::memcpy(window + kWindowLength - kHop, hop, sizeof(float) * kHop);
}

void analyse(SuppressorState& s, const float* window, float* re, float* im) {
  for (int n = 0; n < kWindowLength; ++n) s.fft_buffer[n] = window[n] * s.analysis_window[n];
  for (int n = kWindowLength; n < kFftSize; ++n) s.fft_buffer[n] = 0.0f;
  forward_real_fft(&s.fft, s.fft_buffer, re, im);
}

// Inverse transform of the modified residual spectrum, overlap-added; the
// hop's finished samples go to `out`.
void synthesise(SuppressorState& s, float* out) {
  inverse_real_fft(&s.fft, s.residual_re, s.residual_im, s.fft_buffer);
  for (int n = 0; n < kWindowLength; ++n) {
    s.overlap[n] = s.overlap[n] + s.fft_buffer[n] * s.synthesis_window[n];
  }
  std::memcpy(out, s.overlap, sizeof(float) * kHop);
  std::memmove(s.overlap, s.overlap + kHop, sizeof(float) * (kWindowLength - kHop));
  for (int n = kWindowLength - kHop; n < kWindowLength; ++n) s.overlap[n] = 0.0f;
}

// out = from * (1 - r) + to * r with r rising across the frame.
void cross_fade(const float* from, const float* to, float* out) {
  for (int n = 0; n < kFrameSamples; ++n) {
    const float r = (static_cast<float>(n) + 0.5f) / static_cast<float>(kFrameSamples);
    out[n] = from[n] * (1.0f - r) + to[n] * r;
  }
}

}  // namespace

void suppress_frame(SuppressorState* state, float* output, const float* capture, int channels,
                    const float* reference, int reference_channels) {
  SuppressorState& s = *state;
  begin_level_change(state);
  if (s.level == 0) return;  // nothing was on and nothing is starting

  take_capture(s, capture, channels);
  const bool far_active = track_far_end(s, reference, reference_channels);

  float direct[kFrameSamples];
  float echo[kFrameSamples];
  std::memcpy(direct, output, sizeof direct);
  for (int n = 0; n < kFrameSamples; ++n) echo[n] = s.capture_line[n] - direct[n];
  if (capture == nullptr) std::memset(echo, 0, sizeof echo);

  s.double_talk = 0;
  for (int h = 0; h < kHopsPerFrame; ++h) {
    slide_in(s.residual_window, direct + h * kHop);
    slide_in(s.echo_window, echo + h * kHop);
    analyse(s, s.residual_window, s.residual_re, s.residual_im);
    analyse(s, s.echo_window, s.echo_re, s.echo_im);
    update_spectral_gain(state, far_active);
    synthesise(s, output + h * kHop);
  }
  std::memmove(s.capture_line, s.capture_line + kFrameSamples, sizeof(float) * kCaptureAlignment);

  const float silence[kFrameSamples] = {};
  switch (s.transition) {
    case Transition::kFadeOutDirect:
      cross_fade(direct, silence, output);
      break;
    case Transition::kFadeInStage:
      cross_fade(silence, output, output);
      break;
    case Transition::kFadeToDirect:
      cross_fade(output, direct, output);
      break;
    case Transition::kNone:
      break;
  }
  end_level_change(state);

  if ((non_finite_mark(output, kFrameSamples) | running_state_mark(s)) != 0) {
    reset_suppressor(state);
    for (int n = 0; n < kFrameSamples; ++n) {
      if (!std::isfinite(output[n])) output[n] = 0.0f;
    }
  }
}

}  // namespace tamvox::suppressor
