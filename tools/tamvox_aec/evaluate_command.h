// The "evaluate" command: runs configurations (presets, parameter blocks,
// suppression levels) over a scenario directory or one recording and reports
// ERLE, convergence, double talk and CPU time as a table, CSV, JSON and SVG.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace aec_tool {

struct EvaluateCommandOptions {
  std::string directory;  // a scenario directory with manifest.json
  std::string mic, ref, near_end, echo;
  double change_at_s = -1.0;  // negative: no marked path change
  std::vector<std::string> configurations;
  std::string output = "evaluation";
  int jobs = 0;  // 0: one per hardware thread
  bool quiet = false;
};

CLI::App* AddEvaluateCommand(CLI::App& app, EvaluateCommandOptions& options);
int RunEvaluateCommand(const EvaluateCommandOptions& options);

}  // namespace aec_tool
