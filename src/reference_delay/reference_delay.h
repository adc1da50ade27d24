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
// Tracking moves the delay only when the direct path lies less than this
// far into the filters (1 ms) ...
inline constexpr std::uint32_t kTrackingLowEdge = 16;
// ... or further than this share of their reach: there the filters lack the
// room's tail, and a move carried with their state clearly pays.
inline constexpr double kTrackingHighShare = 0.5;
// Moves come in whole filterbank hops, so that the filters' state shifts
// with them exactly.
inline constexpr std::uint32_t kTrackingStep = 8;
// No move while the canceller reduces the echo by this much: its filters
// hold the echo where it is, and an estimate that says otherwise is wrong.
inline constexpr float kTrackingWorkingDb = 10.0f;

// What tracking needs to know of the canceller behind it.
struct TrackingView {
  std::uint32_t reachSamples = 0;  // the filters' reach; 0: unknown (move to the margin always)
  double stageDelay = 0.0;         // what later stages in front of it hold the reference back by
  float reductionDb = 0.0f;        // the canceller's own echo reduction; NaN while unknown
};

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
  // `reference` the reference channels (delayed in place). Tracking moves the
  // delay only when the direct path, as `view` places it, has left the
  // filters' reach (see kTrackingLowEdge, kTrackingHighShare) and the
  // canceller does not already remove the echo (kTrackingWorkingDb), and
  // then puts it kTrackingMargin in. Returns the filterbank hops by which the delay
  // moved at this frame (positive: more delay), for the canceller's state to
  // follow; 0 on most frames.
  int ProcessFrame(const std::int16_t* capture, std::uint32_t captureChannels,
                   std::int16_t* reference, const TrackingView& view = {}) noexcept;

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
  // Moves the delay for `estimate` when the direct path left the filters'
  // reach; returns the hops moved.
  int Follow(std::int32_t estimate, const TrackingView& view) noexcept;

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
