// The stages between the frame loop and the canceller: the clock-skew
// resampler on the float reference before the canceller runs, the canceller's
// state shifted with the reference's moves (the resampler's and the delay
// line's), and the skew estimator after it.
#pragma once

#include "reference_delay/reference_delay.h"

struct PreProcHandle;

namespace tamvox {

// What the delay tracker needs of the canceller and the stages after the
// delay line: the filters' reach and the resampler's delay.
TrackingView TrackingViewOf(const PreProcHandle& handle) noexcept;

// After the reference's conversion to float, before the canceller;
// `delayHops` is the delay line's move at this frame.
void ClockSkewBeforeCanceller(PreProcHandle& handle, int delayHops) noexcept;
// After the canceller ran the frame.
void ClockSkewAfterCanceller(PreProcHandle& handle) noexcept;

}  // namespace tamvox
