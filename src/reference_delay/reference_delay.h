// The stage in front of the canceller that holds the loudspeaker reference
// back: a delay line set by hand or by the online delay estimator. Off (delay
// 0, no tracking) it does nothing at all, so the canceller sees the host's
// reference unchanged. Its ring and the estimator live in locked memory
// obtained once, when the stream is created.
#pragma once

#include <cstdint>

#include "reference_delay/delay_estimator.h"
#include "reference_delay/delay_line.h"

namespace tamvox {

// Where tracking puts the direct path: this many samples (4 ms) after the
// start of the filters, so that an estimate off by a little still leaves the
// direct path inside them.
inline constexpr std::uint32_t kTrackingMargin = 64;

class ReferenceDelay {
 public:
  ReferenceDelay() = default;
  ReferenceDelay(const ReferenceDelay&) = delete;
  ReferenceDelay& operator=(const ReferenceDelay&) = delete;
  ~ReferenceDelay();

  // Obtains the locked memory for `referenceChannels` channels; raises
  // std::bad_alloc when it cannot be had.
  void Allocate(std::uint32_t referenceChannels);

  // One frame of 160 sample frames, before the canceller: `capture` holds
  // `captureChannels` interleaved 16-bit samples per sample frame (read),
  // `reference` the reference channels (delayed in place).
  void ProcessFrame(const std::int16_t* capture, std::uint32_t captureChannels,
                    std::int16_t* reference) noexcept;

  // Sets the delay in samples (at most kMaxReferenceDelay) and stops tracking.
  void SetDelay(std::uint32_t samples) noexcept;
  // Starts tracking from a fresh estimate, or stops it keeping the delay.
  void SetTracking(bool on) noexcept;
  // Back to the state right after creation with the current settings: the
  // ring silent, a fresh estimate; a tracked delay starts again from 0.
  void Restart() noexcept;

  std::uint32_t Delay() const noexcept { return line.delay; }
  bool Tracking() const noexcept { return tracking; }
  // The estimate in samples, kNoDelayEstimate while there is none or while
  // tracking is off.
  std::int32_t Estimate() const noexcept;

 private:
  struct Locked {
    DelayEstimator estimator;
    // The ring follows.
  };
  Locked* locked = nullptr;
  ReferenceDelayLine line{};
  std::uint32_t channels = 0;
  bool tracking = false;
};

}  // namespace tamvox
