// The library's delay and clock-skew tracking over a run, as the summary
// line and the report tell it: the reference delay whenever it moved, and
// the skew estimate every few seconds.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "canceller.h"

namespace aec_tool {

class TrackingTimeline {
 public:
  // The statistics after the frame ending at `time_s`.
  void Add(double time_s, const CancellerStatistics& statistics);

  // "delay tracked: 0.0 ms, 182.0 ms from 1.2 s"; empty when the delay
  // never left 0.
  std::string DelayText() const;
  // "clock skew 49.9 ppm (estimate 48.1 at 10 s, ...)" or "clock skew
  // 50.0 ppm (set)"; empty while it was 0 without an estimate.
  std::string SkewText() const;

  // Seconds between the skew's samples.
  static constexpr double kSkewSampleSeconds = 5.0;

 private:
  std::vector<std::pair<double, double>> delays_;  // (time s, delay ms) at each move
  std::vector<std::pair<double, float>> skews_;    // (time s, estimate ppm) when known
  double next_sample_s_ = kSkewSampleSeconds;
  double last_time_s_ = 0.0;
  float last_skew_ppm_ = 0.0f;
  float last_estimate_ppm_ = 0.0f;
  bool estimated_ = false;
  std::optional<double> first_estimate_s_;
};

}  // namespace aec_tool
