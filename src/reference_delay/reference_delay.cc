/*
 * Each frame, while tracking, is mixed to mono for the estimator, whose result sets the line's
 * delay before the reference passes through the line. A delay set by hand turns tracking off, so
 * the two never compete. Allocate must come before tracking or Restart, since both use the locked
 * block that holds the estimator and the ring.
 */
#include "reference_delay/reference_delay.h"

#include <new>

#include "platform/locked_pages.h"

namespace tamvox {

ReferenceDelay::~ReferenceDelay() {
  platform::release_locked_pages(locked);
}

void ReferenceDelay::Allocate(std::uint32_t referenceChannels) {
  const std::uint64_t bytes = sizeof(Locked) + reference_delay_line_bytes(referenceChannels);
  // The new block is obtained before the old one is released, so a failure leaves the current
  // state intact.
  void* memory = platform::allocate_locked_pages(bytes);
  if (memory == nullptr) throw std::bad_alloc();
  platform::release_locked_pages(locked);
  locked = new (memory) Locked;
  channels = referenceChannels;
  tracking = false;
  reset_reference_delay_line(line, reinterpret_cast<std::int16_t*>(locked + 1), channels);
  reset_delay_estimator(locked->estimator);
}

void ReferenceDelay::ProcessFrame(const std::int16_t* capture, std::uint32_t captureChannels,
                                  std::int16_t* reference) noexcept {
  constexpr int kFrame = 160;
  if (tracking) {
    // The estimator compares the host's reference, before any delay, with
    // the capture: both mixed to mono at full scale 1.
    float far[kFrame];
    float near[kFrame];
    // Dividing by the channel count averages the channels: two samples of 16384 sum to 32768 and
    // give 0.5.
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
    if (estimate != kNoDelayEstimate) {
      // An estimate of 320 samples gives a delay of 256; 48 would go negative and becomes 0. With
      // no estimate the previous delay stays.
      const std::int32_t wanted = estimate - static_cast<std::int32_t>(kTrackingMargin);
      line.delay = wanted <= 0 ? 0 : static_cast<std::uint32_t>(wanted);
    }
  }
  // Tracking runs the line even at delay 0, so the ring already holds past frames when an estimate
  // arrives.
  if (tracking || line.delay != 0) delay_reference_frames(line, reference, kFrame);
}

void ReferenceDelay::SetDelay(std::uint32_t samples) noexcept {
  tracking = false;
  line.delay = samples <= kMaxReferenceDelay ? samples : kMaxReferenceDelay;
}

void ReferenceDelay::SetTracking(bool on) noexcept {
  // Switching on again while already tracking keeps the gathered statistics.
  if (on && !tracking) reset_delay_estimator(locked->estimator);
  tracking = on;
}

void ReferenceDelay::Restart() noexcept {
  // Taken before the reset, which zeroes line.delay.
  const std::uint32_t delay = tracking ? 0 : line.delay;
  reset_reference_delay_line(line, line.samples, channels);
  line.delay = delay;
  reset_delay_estimator(locked->estimator);
}

std::int32_t ReferenceDelay::Estimate() const noexcept {
  return tracking ? delay_estimate_samples(locked->estimator) : kNoDelayEstimate;
}

}  // namespace tamvox
