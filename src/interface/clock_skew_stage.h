// The clock-skew stage between the frame loop and the canceller: the
// resampler on the float reference before the canceller runs, the canceller's
// state shifted with the reference's jumps, and the estimator after it.
#pragma once

struct PreProcHandle;

namespace tamvox {

// After the reference's conversion to float, before the canceller.
void ClockSkewBeforeCanceller(PreProcHandle& handle) noexcept;
// After the canceller ran the frame.
void ClockSkewAfterCanceller(PreProcHandle& handle) noexcept;

}  // namespace tamvox
