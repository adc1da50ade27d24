// Per-bin work of one hop: the residual-echo power estimate from the echo
// estimate's power and a tracked leakage factor, the background estimate,
// the gain (decision-directed Wiener rule with a floor) and comfort noise.
// docs/suppressor.md gives the equations; names follow it.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "suppressor/lanes.h"
#include "suppressor/suppressor.h"

namespace tamvox::suppressor {
namespace {

// Memory of the echo envelope (time constant 125 ms): the residual echo is
// mostly the room's tail past the linear filters' reach, which follows the
// echo of the last hundred milliseconds rather than that of this hop.
constexpr float kEnvelopeDecay = 0.96f;
// Forgetting factor of the leakage's moments (time constant 0.25 s).
constexpr float kLeakageForget = 0.98f;
constexpr float kLeakageMin = 1e-4f;
constexpr float kLeakageMax = 4.0f;
// Short-time smoothing of the residual power (about 15 ms).
constexpr float kResidualSmooth = 0.7f;
// The minimum of the smoothed residual power lies below its mean; this
// factor brings it back for stationary noise (measured on white noise).
constexpr float kMinimumBias = 4.66f;
// Weight of the previous hop's clean power in the a-priori estimate; less
// with a talker present, whose onsets the gain must follow at once.
constexpr float kDecisionDirected = 0.9f;
constexpr float kDecisionDirectedNear = 0.3f;
// Comfort noise: uniform components in [-1, 1] have a mean square of 1/3 each;
// overlap-adding independent spectra through the synthesis window keeps
// 0.3125 of their power (see docs/suppressor.md).
constexpr float kComfortScale = 1.5f * 3.2f;
// A hop whose residual exceeds the expected residual echo and background 1.5
// times over, and less than half of whose residual the echo estimate
// predicts (magnitude-squared coherence, smoothed over about 25 ms), holds
// near-end speech; it takes the residual-echo estimate at face value instead
// of the level's overestimate. A residual the estimate does predict is echo
// the filters lost (a path change), not a talker.
constexpr float kNearThreshold = 1.5f;
constexpr float kNearOverestimate = 1.0f;
// With a talker present no bin goes below -10 dB: a bin the estimate takes
// for echo may hold the talker, and cutting it costs more than the echo.
constexpr float kNearGainFloor = 0.3f;
constexpr float kCoherenceSmooth = 0.8f;
// |S_EY|^2 / S_YY of signals that are not correlated at all is, smoothed
// with factor c, about (1 - c) / (1 + c) of S_EE rather than 0: the bias a
// double-talk hop takes off the predicted residual echo.
constexpr float kCoherenceBias = (1.0f - kCoherenceSmooth) / (1.0f + kCoherenceSmooth);
constexpr float kNearCoherence = 0.5f;
// The decision holds 100 ms after it was last met (while the residual stays
// incoherent with the estimate): a talker's level dips between syllables.
constexpr std::int32_t kNearHoldHops = 20;
constexpr float kTiny = 1e-20f;
// The linear stage counts as converged while it removes at least 10 dB of
// the capture (followed over about 100 ms of hops without a talker, with
// the far end active and the capture kTrustAboveBackground over the
// background).
constexpr float kTrustForget = 0.95f;
constexpr float kTrustReduction = 10.0f;
constexpr float kTrustAboveBackground = 4.0f;
// Backing off holds 300 ms after a talker was last found, and cuts no bin
// by more than 1 dB.
constexpr std::int32_t kBackOffHoldHops = 60;
constexpr float kBackOffFloor = 0.9f;

// Uniform in [-1, 1) from a 32-bit linear congruential generator.
float next_uniform(std::uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  return static_cast<float>(static_cast<std::int32_t>(seed)) * (1.0f / 2147483648.0f);
}

// The short-time cross and auto powers of residual and echo estimate at bins
// k.., and the residual power the echo estimate predicts there,
// |S_EY|^2 / S_YY (0 where S_YY is nil: a nil bin adds +0 to a sum of
// non-negative terms, which leaves it as it was). T is one bin or a lane of
// bins.
template <typename T>
void coherence_bins(SuppressorState& s, const float* residual_power, float* coherent,
                    float* capture_auto, int k) {
  const T c = splat_as<T>(kCoherenceSmooth);
  const T d = splat_as<T>(1.0f - kCoherenceSmooth);
  const T er = load_as<T>(s.residual_re + k);
  const T ei = load_as<T>(s.residual_im + k);
  const T yr = load_as<T>(s.echo_re + k);
  const T yi = load_as<T>(s.echo_im + k);
  const T cross_re = c * load_as<T>(s.cross_re + k) + d * (er * yr + ei * yi);
  const T cross_im = c * load_as<T>(s.cross_im + k) + d * (ei * yr - er * yi);
  const T residual_auto = c * load_as<T>(s.residual_auto + k) + d * load_as<T>(residual_power + k);
  const T echo_auto = c * load_as<T>(s.echo_auto + k) + d * (yr * yr + yi * yi);
  store_as(s.cross_re + k, cross_re);
  store_as(s.cross_im + k, cross_im);
  store_as(s.residual_auto + k, residual_auto);
  store_as(s.echo_auto + k, echo_auto);
  const T cross = cross_re * cross_re + cross_im * cross_im;
  const T predicted = cross / echo_auto;
  const auto has_echo = echo_auto > splat_as<T>(kTiny);
  store_as(coherent + k, select_lanes(has_echo, predicted, splat_as<T>(0.0f)));
  // The capture is residual plus echo estimate, D = E + Y, so its short-time
  // power follows from those above: S_DD = S_EE + 2 Re S_EY + S_YY.
  store_as(capture_auto + k, residual_auto + splat_as<T>(2.0f) * cross_re + echo_auto);
}

// out[k] = per_group[group of k] * envelope[k], four bins at a time (a group
// is two whole lanes; the top bin is the last group's).
void scale_by_group(const float* per_group, const float* envelope, float* out) {
  static_assert(kBinsPerGroup % kLanes == 0 && kBins - 1 == kLeakageGroups * kBinsPerGroup);
  for (int k = 0; k + kLanes <= kBins; k += kLanes) {
    store_lanes(out + k, splat(per_group[k / kBinsPerGroup]) * load_lanes(envelope + k));
  }
  out[kBins - 1] = per_group[kLeakageGroups - 1] * envelope[kBins - 1];
}

// What the gain rule of a hop takes.
struct GainRule {
  float overestimate;
  float noise_weight;
  float weight;  // decision-directed weight of the previous hop
  float floor;
};

// Decision-directed Wiener gain with a floor at bins k.., applied to the
// residual spectrum. The rule is worked out in every bin and taken where the
// disturbance is not nil (gain 1 elsewhere).
template <typename T>
void gain_bins(SuppressorState& s, const GainRule& rule, const float* residual_power,
               const float* spread, float* gain_of, int k) {
  const T power = load_as<T>(residual_power + k);
  const T disturbance = splat_as<T>(rule.overestimate) * load_as<T>(spread + k) +
                        splat_as<T>(rule.noise_weight) * load_as<T>(s.background + k);
  const T posterior = power / disturbance;
  const T prior =
      splat_as<T>(rule.weight) * (load_as<T>(s.previous_clean + k) / disturbance) +
      splat_as<T>(1.0f - rule.weight) * max_lanes(posterior - splat_as<T>(1.0f), splat_as<T>(0.0f));
  const T wiener = max_lanes(prior / (splat_as<T>(1.0f) + prior), splat_as<T>(rule.floor));
  const T gain = select_lanes(disturbance > splat_as<T>(kTiny), wiener, splat_as<T>(1.0f));
  store_as(gain_of + k, gain);
  store_as(s.previous_clean + k, gain * gain * power);
  store_as(s.residual_re + k, gain * load_as<T>(s.residual_re + k));
  store_as(s.residual_im + k, gain * load_as<T>(s.residual_im + k));
}

void track_leakage(SuppressorState& s, const float* residual_power) {
  const float a = kLeakageForget;
  const float b = 1.0f - kLeakageForget;
  for (int k = 0; k < kBins; ++k) {
    s.residual_mean[k] = a * s.residual_mean[k] + b * residual_power[k];
    s.envelope_mean[k] = a * s.envelope_mean[k] + b * s.echo_envelope[k];
    const float dr = residual_power[k] - s.residual_mean[k];
    const float de = s.echo_envelope[k] - s.envelope_mean[k];
    s.covariance[k] = a * s.covariance[k] + b * (dr * de);
    s.envelope_variance[k] = a * s.envelope_variance[k] + b * (de * de);
  }
  for (int g = 0; g < kLeakageGroups; ++g) {
    const int first = g * kBinsPerGroup;
    const int last = g == kLeakageGroups - 1 ? kBins : first + kBinsPerGroup;
    float covariance = 0.0f;
    float variance = 0.0f;
    for (int k = first; k < last; ++k) {
      covariance = covariance + s.covariance[k];
      variance = variance + s.envelope_variance[k];
    }
    if (variance > kTiny) {
      s.leakage[g] = std::clamp(covariance / variance, kLeakageMin, kLeakageMax);
    }
  }
}

// Minimum statistics in sub-windows: the background is the smallest smoothed
// residual power of the last 1.6 s, so that speech and echo, which pause,
// do not count as background, while a louder background is followed within
// that time.
void track_background(SuppressorState& s, const float* residual_power) {
  for (int k = 0; k < kBins; ++k) {
    s.residual_smooth[k] =
        kResidualSmooth * s.residual_smooth[k] + (1.0f - kResidualSmooth) * residual_power[k];
  }
  if (s.minimum_hop == 0) {
    for (int k = 0; k < kBins; ++k) s.running_minimum[k] = s.residual_smooth[k];
  } else {
    for (int k = 0; k < kBins; ++k) {
      s.running_minimum[k] = std::min(s.running_minimum[k], s.residual_smooth[k]);
    }
  }
  if (++s.minimum_hop == kMinimumSpan) {
    s.minimum_hop = 0;
    for (int k = 0; k < kBins; ++k) s.window_minima[s.minimum_slot][k] = s.running_minimum[k];
    s.minimum_slot = (s.minimum_slot + 1) % kMinimumWindows;
    if (s.minimum_filled < kMinimumWindows) ++s.minimum_filled;
    for (int k = 0; k < kBins; ++k) {
      float smallest = s.window_minima[0][k];
      for (int w = 1; w < s.minimum_filled; ++w)
        smallest = std::min(smallest, s.window_minima[w][k]);
      s.stored_minimum[k] = smallest;
    }
  }
  if (s.minimum_filled == 0) {
    for (int k = 0; k < kBins; ++k) s.background[k] = kMinimumBias * s.running_minimum[k];
  } else {
    for (int k = 0; k < kBins; ++k) {
      s.background[k] = kMinimumBias * std::min(s.stored_minimum[k], s.running_minimum[k]);
    }
  }
}

}  // namespace

void update_spectral_gain(SuppressorState* state, bool far_active) {
  SuppressorState& s = *state;
  const LevelSettings& set = s.settings;
  // Every loop below works bin by bin with no dependence between bins (the
  // running sums aside, which stay in a loop of their own, in bin order), so
  // that the compiler may take several bins at once with the same results.
  float residual_power[kBins];
  float residual_echo[kBins];  // residual-echo power estimate of this hop
  float coherent[kBins];       // |S_EY|^2 / S_YY, 0 where S_YY is nil
  float near_echo[kBins];      // with a talker present: the estimate without the floor
  float gain_of[kBins];        // the gain each bin gets in this hop
  for (int k = 0; k < kBins; ++k) {
    residual_power[k] = s.residual_re[k] * s.residual_re[k] + s.residual_im[k] * s.residual_im[k];
    const float echo_power = s.echo_re[k] * s.echo_re[k] + s.echo_im[k] * s.echo_im[k];
    s.echo_envelope[k] = std::max(
        echo_power, kEnvelopeDecay * s.echo_envelope[k] + (1.0f - kEnvelopeDecay) * echo_power);
  }

  if (far_active) track_leakage(s, residual_power);

  track_background(s, residual_power);
  float floored[kLeakageGroups];
  for (int g = 0; g < kLeakageGroups; ++g) floored[g] = std::max(s.leakage[g], set.leakage_floor);
  scale_by_group(floored, s.echo_envelope, residual_echo);

  const float noise_weight = far_active ? set.noise_weight : 0.0f;
  // Double talk: where the residual stands well above the residual echo
  // expected from the echo estimate and is not predicted by it, a near-end
  // talker is present, and the overestimate that makes echo-only stretches
  // silent would cut it; the hop then uses the plain estimate.
  float capture_auto[kBins];  // short-time capture power
  for (int k = 0; k + kLanes <= kBins; k += kLanes)
    coherence_bins<Lanes>(s, residual_power, coherent, capture_auto, k);
  for (int k = kBins - kBins % kLanes; k < kBins; ++k)
    coherence_bins<float>(s, residual_power, coherent, capture_auto, k);
  float residual_sum = 0.0f;
  float expected_sum = 0.0f;
  float coherent_sum = 0.0f;
  float residual_auto_sum = 0.0f;
  float capture_sum = 0.0f;
  float background_sum = 0.0f;
  for (int k = 0; k < kBins; ++k) {
    residual_sum = residual_sum + residual_power[k];
    expected_sum = expected_sum + (residual_echo[k] + s.background[k]);
    coherent_sum = coherent_sum + coherent[k];
    residual_auto_sum = residual_auto_sum + s.residual_auto[k];
    capture_sum = capture_sum + capture_auto[k];
    background_sum = background_sum + s.background[k];
  }
  const bool incoherent = coherent_sum < kNearCoherence * residual_auto_sum;
  if (incoherent && residual_sum > kNearThreshold * expected_sum) {
    s.near_hold = kNearHoldHops;
  } else if (s.near_hold > 0) {
    --s.near_hold;
  }
  const bool near_end = incoherent && s.near_hold > 0;
  s.double_talk = s.double_talk | (near_end ? 1 : 0);
  // The linear stage's convergence: its echo reduction, capture against
  // residual power, followed over hops with the far end active, no talker
  // and a capture well above the background.
  if (far_active && !near_end && capture_sum > kTrustAboveBackground * background_sum) {
    s.capture_level = kTrustForget * s.capture_level + (1.0f - kTrustForget) * capture_sum;
    s.residual_level = kTrustForget * s.residual_level + (1.0f - kTrustForget) * residual_auto_sum;
  }
  // Back off: a talker is present while the linear stage has not
  // converged, so the echo estimate may be far from the echo (a stream that
  // starts in double talk, an echo beyond the filters' reach). The decision
  // holds while the stage stays unconverged, through the hops the talker
  // test misses. A changed path without a talker leaves a residual coherent
  // with the estimate: no talker is found and it is suppressed as before.
  const bool unconverged = s.capture_level < kTrustReduction * s.residual_level;
  if (unconverged && near_end) {
    s.back_off_hold = kBackOffHoldHops;
  } else if (s.back_off_hold > 0) {
    --s.back_off_hold;
  }
  const bool back_off = unconverged && s.back_off_hold > 0;
  const bool careful = near_end || back_off;
  const float overestimate = careful ? kNearOverestimate : set.overestimate;
  // With a talker present the tracked leakage stands without the level's
  // floor: the floor is for the lag after a change, not for double talk.
  // A talker's onset needs the gain to follow at once.
  const float weight = careful ? kDecisionDirectedNear : kDecisionDirected;
  const float floor = back_off ? kBackOffFloor : near_end ? kNearGainFloor : set.gain_floor;
  if (careful) {
    // No more residual echo than the part of the residual the echo estimate
    // predicts linearly (less the bias of its short-time estimate): the
    // envelope's leakage counts a talker's power that rises with the echo
    // as echo.
    scale_by_group(s.leakage, s.echo_envelope, near_echo);
    for (int k = 0; k < kBins; ++k) {
      const float predicted = coherent[k] - kCoherenceBias * s.residual_auto[k];
      near_echo[k] = std::min(near_echo[k], std::max(predicted, 0.0f));
    }
  }
  const float* echo_of = careful ? near_echo : residual_echo;
  // Echo spreads into the neighbouring bins through the window.
  float spread[kBins];
  spread[0] = std::max(echo_of[0], 0.5f * echo_of[1]);
  for (int k = 1; k + 1 < kBins; ++k) {
    spread[k] = std::max(std::max(echo_of[k], 0.5f * echo_of[k - 1]), 0.5f * echo_of[k + 1]);
  }
  spread[kBins - 1] = std::max(echo_of[kBins - 1], 0.5f * echo_of[kBins - 2]);
  const GainRule rule{overestimate, noise_weight, weight, floor};
  for (int k = 0; k + kLanes <= kBins; k += kLanes) {
    gain_bins<Lanes>(s, rule, residual_power, spread, gain_of, k);
  }
  for (int k = kBins - kBins % kLanes; k < kBins; ++k) {
    gain_bins<float>(s, rule, residual_power, spread, gain_of, k);
  }

  if (set.comfort_noise) {
    for (int k = 0; k < kBins; ++k) {
      const float missing = s.background[k] * (1.0f - gain_of[k] * gain_of[k]);
      const float amplitude = std::sqrt(kComfortScale * missing);
      const float u = next_uniform(s.noise_seed);
      const float v = next_uniform(s.noise_seed);
      s.residual_re[k] = s.residual_re[k] + amplitude * u;
      s.residual_im[k] = s.residual_im[k] + amplitude * v;
    }
  }
}

}  // namespace tamvox::suppressor
