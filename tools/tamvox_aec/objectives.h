// What a tuner maximises: one number per configuration from its results over
// a set of scenarios. docs/evaluation.md gives the formulas.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "evaluation.h"

namespace aec_tool::evaluation {

enum class Objective { kEcho, kDoubleTalk, kBalanced };

// Throws UsageError for a name other than echo, double-talk or balanced.
Objective ParseObjective(const std::string& name);
const char* ObjectiveName(Objective objective);

// One configuration's results over a set of scenarios.
struct Summary {
  std::optional<double> mean_erle_db;        // mean over the scenarios that have one
  std::optional<double> double_talk_snr_db;  // mean over the scenarios with near-end activity
  // Mean time to 20 dB after the path change over the scenarios that mark
  // one; a change never recovered from counts as the rest of its file.
  std::optional<double> change_20_db_s;
  double cpu_us_per_frame = 0.0;  // mean over the scenarios
  std::size_t scenarios = 0;
};

// Summarises the results whose configuration is `label`.
Summary Summarise(const std::vector<Result>& results, const std::string& label);

// Higher is better.
double Score(Objective objective, const Summary& summary);

}  // namespace aec_tool::evaluation
