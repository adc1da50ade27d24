// Echo-removal metrics of one output against its scenario: echo return loss
// enhancement (ERLE) in far-end-only stretches, the times it takes to reach
// 10 and 20 dB (from the start and after a marked echo-path change), and the
// near-end talker's fate in double talk. docs/evaluation.md defines each one.
#pragma once

#include <optional>
#include <vector>

namespace aec_tool::metrics {

inline constexpr double kBlockSeconds = 0.5;      // ERLE blocks and windows
inline constexpr double kWindowHopSeconds = 0.1;  // hop of the convergence windows
inline constexpr double kSettleSeconds = 3.0;     // blocks before this do not count in the mean
inline constexpr double kActivityFrameSeconds = 0.01;
// The near-end figures are also given before and after this time.
inline constexpr double kEarlyWindowSeconds = 5.0;
// A near-end frame is active above the larger of these two levels.
inline constexpr double kNearActiveFloorDbfs = -60.0;
inline constexpr double kNearActiveBelowPeakDb = 40.0;
// Near-end activity spreads this far to either side of an active frame.
inline constexpr double kNearActiveGuardSeconds = 0.05;
// An ERLE block or window counts only when its echo power is within this of
// the loudest block's.
inline constexpr double kEchoActiveBelowPeakDb = 30.0;

// Every signal is mono at `sample_rate`, full scale +-1, and lines up with
// the capture sample for sample (the output with the canceller's latency
// removed).
struct MetricsInput {
  int sample_rate = 16000;
  const std::vector<float>* capture = nullptr;
  const std::vector<float>* output = nullptr;
  const std::vector<float>* echo = nullptr;      // echo alone; the capture stands in when absent
  const std::vector<float>* near_end = nullptr;  // near-end talker alone, when known
  std::optional<double> path_change_s;
};

struct ErleBlock {
  double start_s = 0.0;
  double erle_db = 0.0;
};

// Near-end SNR and gain over one window of near-end-active frames.
struct NearEndFigures {
  double active_s = 0.0;
  std::optional<double> snr_db;
  std::optional<double> gain_db;
};

struct EchoMetrics {
  std::vector<ErleBlock> blocks;  // every counted 0.5 s block, in time order
  // Mean of the blocks that start at 3 s or later; nullopt when there is none.
  std::optional<double> mean_erle_db;
  // Ends of the first window reaching 10 / 20 dB (seconds from the start);
  // nullopt when no window does.
  std::optional<double> time_to_10_db_s;
  std::optional<double> time_to_20_db_s;
  // The same counted from the marked path change, over windows after it.
  std::optional<double> after_change_10_db_s;
  std::optional<double> after_change_20_db_s;
  // Double talk over the near-end-active samples; nullopt without a near end
  // or without activity.
  double near_active_s = 0.0;
  std::optional<double> double_talk_snr_db;  // near^2 / (out - near)^2
  std::optional<double> near_gain_db;        // least-squares gain of the near end in the output
  std::optional<double> snr_after_gain_db;   // (g near)^2 / (out - g near)^2
  // The same two figures over the near-end-active frames before
  // kEarlyWindowSeconds (where a stream that starts in double talk has no
  // converged filter) and from there on.
  NearEndFigures early;
  NearEndFigures late;
};

// Throws std::invalid_argument when the signals differ in length or the
// capture or output is missing.
EchoMetrics ComputeEchoMetrics(const MetricsInput& input);

// Per 10 ms frame: whether the near-end talker is active there (the level
// rule above, spread by the guard). All false without a near end.
std::vector<bool> NearActiveFrames(const std::vector<float>* near_end, int sample_rate,
                                   std::size_t length);

}  // namespace aec_tool::metrics
