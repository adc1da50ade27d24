// The stage in front of the canceller that takes the clock skew between the
// loudspeaker reference and the capture out of the reference: a resampler
// set to a skew the host knows, or to the one the estimator finds. With
// skew 0 and tracking off it does nothing at all (the canceller sees the
// reference as it is, bit for bit). Its kernel table, lines and estimator
// live in locked memory obtained once, when the stream is created.
#pragma once

#include <cstdint>

#include "clock_skew/fractional_delay.h"
#include "clock_skew/skew_estimator.h"
#include "clock_skew/skew_resampler.h"
#include "engine/engine_state.h"

namespace tamvox {

// Filterbank hops in one sample-frame jump of the stage's delay.
inline constexpr int kSkewHopSamples = 8;

class ClockSkew {
 public:
  ClockSkew() = default;
  ClockSkew(const ClockSkew&) = delete;
  ClockSkew& operator=(const ClockSkew&) = delete;
  ~ClockSkew();

  // Obtains the locked memory for `referenceChannels` channels; raises
  // std::bad_alloc when it cannot be had.
  void Allocate(std::uint32_t referenceChannels);

  // One frame of the float reference (160 interleaved sample frames), in
  // place, before the canceller. Returns the filterbank hops by which the
  // reference's alignment jumped at this frame (the stage starting or
  // stopping, or its delay's jump): the canceller's state is to be shifted
  // by them. 0 while the stage is bypassed and on most frames.
  int ProcessFrame(float* reference) noexcept;

  // After the canceller ran the frame: with tracking on, the estimator
  // reads the first channel's filters. `filters` may be null (no canceller).
  void Observe(const engine::AecEngineState* filters) noexcept;

  // The canceller's state was shifted by someone else (the delay line's
  // move): the estimator's copy of the filters no longer compares.
  void ForgetFilters() noexcept;

  // A fixed skew in ppm (|ppm| <= 1000, checked by the caller); stops
  // tracking.
  void SetSkew(float ppm) noexcept;
  // Starts tracking from the skew applied now with a fresh estimate (from
  // none: the resampler waits until the estimate stands clearly away from
  // 0), or stops it keeping the skew it reached.
  void SetTracking(bool on) noexcept;
  // Back to the state right after creation with the current settings: the
  // lines silent; a tracked skew starts again from 0.
  void Restart() noexcept;

  // The skew applied to the reference, in ppm.
  float SkewPpm() const noexcept;
  // The estimate in ppm; NaN while tracking is off or there is none yet.
  float EstimatePpm() const noexcept;
  bool Tracking() const noexcept { return tracking; }
  // Whether the resampler runs (a skew set, or tracked and engaged).
  bool Running() const noexcept { return running; }
  // Samples the stage holds the reference back by now; 0 while bypassed.
  double DelaySamples() const noexcept { return running ? resampler.delay : 0.0; }

 private:
  struct Locked {
    clock_skew::FractionalKernel kernel;
    clock_skew::SkewEstimator estimator;
    // The lines follow.
  };
  double AppliedSkew() const noexcept;
  bool Wanted() const noexcept;

  Locked* locked = nullptr;
  clock_skew::SkewResampler resampler{};
  std::uint32_t channels = 0;
  double fixedSkew = 0.0;  // as set, ratio - 1
  bool tracking = false;
  bool running = false;
};

}  // namespace tamvox
