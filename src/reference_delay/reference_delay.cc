/*
 * Mixes each frame's capture and undelayed reference to mono for the delay estimator, turns its
 * estimate into a new delay, then runs the reference through the ring in place. The estimator and
 * the ring share one memory block, so Allocate must come before tracking, restarting or delaying.
 * A delay set by hand bypasses the estimator and stays until tracking moves it or Allocate clears
 * it.
 */
#include "reference_delay/reference_delay.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "platform/locked_pages.h"

namespace tamvox {

ReferenceDelay::~ReferenceDelay() {
  platform::release_locked_pages(locked);
}

void ReferenceDelay::Allocate(std::uint32_t referenceChannels) {
  const std::uint64_t bytes = sizeof(Locked) + reference_delay_line_bytes(referenceChannels);
  // The new block is obtained before the old one is released, so a failed allocation leaves the
  // object as it was.
  void* memory = platform::allocate_locked_pages(bytes);
  if (memory == nullptr) throw std::bad_alloc();
  platform::release_locked_pages(locked);
  locked = new (memory) Locked;
  channels = referenceChannels;
  tracking = false;
  reset_reference_delay_line(line, reinterpret_cast<std::int16_t*>(locked + 1), channels);
  reset_delay_estimator(locked->estimator);
}

int ReferenceDelay::ProcessFrame(const std::int16_t* capture, std::uint32_t captureChannels,
                                 std::int16_t* reference, const TrackingView& view) noexcept {
  constexpr int kFrame = 160;
  int hops = 0;
  if (tracking) {
    // The estimator compares the host's reference, before any delay, with
    // the capture: both mixed to mono at full scale 1.
    float far[kFrame];
    float near[kFrame];
    // Dividing by the channel count averages the channels: two at -32768 sum to -65536 and give
    // -1.
    const float farScale = 1.0f / (32768.0f * static_cast<float>(channels));
    const float nearScale = 1.0f / (32768.0f * static_cast<float>(captureChannels));
    for (int i = 0; i < kFrame; ++i) {
      std::int32_t farSum = 0;
      for (std::uint32_t c = 0; c < channels; ++c) farSum += reference[i * channels + c];
      std::int32_t nearSum = 0;
      for (std::uint32_t c = 0; c < captureChannels; ++c)
        nearSum += capture[i * captureChannels + c];
      far[i] = static_cast<float>(farSum) * farScale;
      near[i] = static_cast<float>(nearSum) * nearScale;
    }
    update_delay_estimator(locked->estimator, far, near);
    const std::int32_t estimate = delay_estimate_samples(locked->estimator);
    // Runs before the delay line, so a move already applies to this frame and matches the hops
    // returned for it.
    if (estimate != kNoDelayEstimate) hops = Follow(estimate, view);
  }
  // Tracking feeds the ring even at delay 0, so a later move finds past frames there.
  if (tracking || line.delay != 0) delay_reference_frames(line, reference, kFrame);
  return hops;
}

int ReferenceDelay::Follow(std::int32_t estimate, const TrackingView& view) noexcept {
  const double current = static_cast<double>(line.delay);
  // Where the direct path lies in the filters now.
  const double path = static_cast<double>(estimate) - current - view.stageDelay;
  const bool inside = view.reachSamples != 0 && path >= kTrackingLowEdge &&
                      path <= kTrackingHighShare * view.reachSamples;
  // A NaN reduction compares false and so does not block a move.
  if (inside || view.reductionDb >= kTrackingWorkingDb) return 0;
  const double wanted = static_cast<double>(estimate) - kTrackingMargin - view.stageDelay;
  // With estimate 1000, delay 0 and no stage delay, wanted is 936, which is 117 steps.
  long long next = static_cast<long long>(line.delay) +
                   static_cast<long long>(std::lround((wanted - current) / kTrackingStep)) *
                       static_cast<long long>(kTrackingStep);
  // An estimate of 10 would give -56 here; it becomes 0.
  next = std::clamp<long long>(next, 0, kMaxReferenceDelay);
  const long long moved = next - static_cast<long long>(line.delay);
  line.delay = static_cast<std::uint32_t>(next);
  return static_cast<int>(std::lround(static_cast<double>(moved) / kTrackingStep));
}

void ReferenceDelay::SetDelay(std::uint32_t samples) noexcept {
  tracking = false;
  line.delay = samples <= kMaxReferenceDelay ? samples : kMaxReferenceDelay;
}

void ReferenceDelay::SetTracking(bool on) noexcept {
  // Turning tracking on again while it runs keeps the current estimate.
  if (on && !tracking) reset_delay_estimator(locked->estimator);
  tracking = on;
}

void ReferenceDelay::Restart() noexcept {
  // Read first, because the reset below zeroes line.delay.
  const std::uint32_t delay = tracking ? 0 : line.delay;
  reset_reference_delay_line(line, line.samples, channels);
  line.delay = delay;
  reset_delay_estimator(locked->estimator);
}

std::int32_t ReferenceDelay::Estimate() const noexcept {
  return tracking ? delay_estimate_samples(locked->estimator) : kNoDelayEstimate;
}

}  // namespace tamvox
