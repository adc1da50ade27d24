// Online estimate of the skew between the reference and the capture clocks,
// from the drift of the echo canceller's own filters.
//
// A reference clock that runs fast against the capture's makes the echo
// arrive earlier and earlier against the reference; the adaptive filters
// follow it, and in each complex band b (centre 2 pi b / 11 rad a sample) a
// delay change of d samples turns the band's taps by the angle
// -2 pi b d / 11 while their shape stays. Every kSkewIntervalFrames frames
// the taps are compared with a copy from the interval before; the angle of
// their inner product, weighed over the bands, gives the delay the echo
// moved against the resampled reference: the skew the resampler still
// leaves. Until the resampler is engaged the filters see the whole skew, and
// its smoothed measurement is the estimate; once that stays clearly away
// from 0 (kEngageSkew) the resampler is engaged with it and the estimate
// integrates the remainder from then on, so that the loop settles where the
// filters stop moving. A stream without skew thus never gets the
// resampler's delay and filtering. Intervals in which the taps changed their
// shape (adaptation after a path change, double talk, a restart) or the far
// end was silent do not count.
#pragma once

#include <cstdint>

#include "engine/engine_state.h"

namespace tamvox::clock_skew {

inline constexpr int kSkewIntervalFrames = 4;
// Intervals that counted before the estimate is reported.
inline constexpr std::uint32_t kSkewFirstIntervals = 25;
// The estimator's bound: the interface's range.
inline constexpr double kSkewLimit = 1e-3;
// The measured skew that engages the resampler (after kSkewFirstIntervals).
inline constexpr double kEngageSkew = 15e-6;

struct SkewEstimator {
  float taps[engine::kCoefStoreSize];  // the complex bands' taps at the last interval
  std::uint32_t tapFloats;             // floats of taps held; 0 while there is no copy
  std::uint32_t frames;                // frames since the last copy
  std::uint32_t intervals;             // intervals that counted
  double skew;                         // the estimate: reference rate / capture rate - 1
  bool engaged;                        // the resampler runs at `skew`, closing the loop
};

// No copy, no estimate; `engaged` starts the loop closed at `skew` (a skew
// the host set, or none).
void reset_skew_estimator(SkewEstimator& estimator, double skew = 0.0, bool engaged = false);

// After each frame the canceller ran on; `filters` is the engine of the
// first capture channel.
void observe_filters(SkewEstimator& estimator, const engine::AecEngineState& filters);

// The filters' state jumped (a shift or a restart): the copy no longer
// matches.
void forget_filter_copy(SkewEstimator& estimator);

bool skew_estimated(const SkewEstimator& estimator);

}  // namespace tamvox::clock_skew
