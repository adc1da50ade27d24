// `tamvox-tune search`: tunes a parameter block on a scenario directory for
// one objective and writes the best block with its scores.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace tamvox_tune {

struct SearchCommandOptions {
  std::string scenarios;
  std::string objective = "balanced";
  std::string start = "default";
  int budget = 200;
  int jobs = 0;  // 0: one per hardware thread
  std::string output;
  bool quiet = false;
};

CLI::App* AddSearchCommand(CLI::App& app, SearchCommandOptions& options);
int RunSearchCommand(const SearchCommandOptions& options);

}  // namespace tamvox_tune
