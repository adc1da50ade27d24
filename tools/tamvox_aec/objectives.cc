#include "objectives.h"

#include <algorithm>

#include "tool_error.h"

namespace aec_tool::evaluation {
namespace {

// Double-talk SNRs below which the echo and balanced objectives start to pay
// for echo removal bought with the near-end talker.
constexpr double kEchoObjectiveSnrFloorDb = 12.0;
constexpr double kBalancedObjectiveSnrFloorDb = 16.0;
// Times to 20 dB after a path change beyond which the echo and balanced
// objectives pay extra: a canceller that does not follow a moved loudspeaker
// is not worth its steady-state figures.
constexpr double kEchoObjectiveChangeCeilingS = 3.0;
constexpr double kBalancedObjectiveChangeCeilingS = 4.0;

class Mean {
 public:
  void Add(double value) {
    sum_ += value;
    ++count_;
  }
  std::optional<double> Value() const {
    return count_ > 0 ? std::optional<double>(sum_ / count_) : std::nullopt;
  }

 private:
  double sum_ = 0.0;
  int count_ = 0;
};

}  // namespace

Objective ParseObjective(const std::string& name) {
  if (name == "echo") return Objective::kEcho;
  if (name == "double-talk") return Objective::kDoubleTalk;
  if (name == "balanced") return Objective::kBalanced;
  throw UsageError("--objective takes echo, double-talk or balanced, not '" + name + "'");
}

const char* ObjectiveName(Objective objective) {
  switch (objective) {
    case Objective::kEcho:
      return "echo";
    case Objective::kDoubleTalk:
      return "double-talk";
    case Objective::kBalanced:
      return "balanced";
  }
  return "?";
}

Summary Summarise(const std::vector<Result>& results, const std::string& label) {
  Mean erle, snr, change, cpu;
  Summary summary;
  for (const Result& result : results) {
    if (result.configuration != label) continue;
    ++summary.scenarios;
    const metrics::EchoMetrics& m = result.metrics;
    if (m.mean_erle_db) erle.Add(*m.mean_erle_db);
    if (m.double_talk_snr_db) snr.Add(*m.double_talk_snr_db);
    if (result.path_change_s) {
      change.Add(m.after_change_20_db_s ? *m.after_change_20_db_s
                                        : std::max(0.0, result.seconds - *result.path_change_s));
    }
    cpu.Add(result.cpu_us_per_frame);
  }
  summary.mean_erle_db = erle.Value();
  summary.double_talk_snr_db = snr.Value();
  summary.change_20_db_s = change.Value();
  summary.cpu_us_per_frame = cpu.Value().value_or(0.0);
  return summary;
}

double Score(Objective objective, const Summary& summary) {
  const double e = summary.mean_erle_db.value_or(0.0);
  const double d = summary.double_talk_snr_db.value_or(0.0);
  const double t = summary.change_20_db_s.value_or(0.0);
  // A floor applies only where some scenario measures double talk.
  auto shortfall = [&](double floor) {
    return summary.double_talk_snr_db ? std::max(0.0, floor - d) : 0.0;
  };
  auto overrun = [&](double ceiling) { return std::max(0.0, t - ceiling); };
  switch (objective) {
    case Objective::kEcho:
      return e - t - 2.0 * shortfall(kEchoObjectiveSnrFloorDb) -
             2.0 * overrun(kEchoObjectiveChangeCeilingS);
    case Objective::kDoubleTalk:
      return d + 0.25 * e - 0.25 * t;
    case Objective::kBalanced:
      return 0.5 * e + 0.5 * d - 0.5 * t - 2.0 * shortfall(kBalancedObjectiveSnrFloorDb) -
             2.0 * overrun(kBalancedObjectiveChangeCeilingS);
  }
  return 0.0;
}

}  // namespace aec_tool::evaluation
