// Bulk delay between a capture and a reference signal, by generalised
// cross-correlation with phase transform (GCC-PHAT).
#pragma once

#include <vector>

namespace aec_tool {

struct DelayEstimate {
  // Samples by which the capture lags the reference (negative: it leads).
  int delay_samples = 0;
  // Correlation peak over the spread of the correlation in the search range;
  // uncorrelated signals give values of about 4 to 6.
  float peak_ratio = 0.0f;
  // The peak stands out clearly enough to be trusted.
  bool reliable = false;
};

// Searches lags from -max_lead to +max_lag samples. The cross-spectra of
// overlapping Hann-windowed blocks are summed over the whole signal before
// the phase transform, so quiet stretches weigh little.
DelayEstimate EstimateDelay(const std::vector<float>& capture, const std::vector<float>& reference,
                            int max_lead, int max_lag);

}  // namespace aec_tool
