// The "process" command: cancels the echo in recorded files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace aec_tool {

struct ProcessCommandOptions {
  std::string input;  // one interleaved file (with capture_channels)
  std::string mic;    // or separate capture and reference files
  std::string ref;
  std::string list;  // or a list of jobs
  std::string output;
  std::optional<int> capture_channels;
  std::string output_rate = "16000";  // a rate in Hz or "input"
  std::string ref_delay;              // milliseconds, "auto", or empty
  double ref_delay_window = 60.0;     // seconds the delay is estimated from
  std::string delay_tracking = "on";  // the library's delay tracker: on or off
  std::string clock_skew = "auto";    // ppm, or auto: the library's skew tracker
  bool compensate_delay = false;
  std::string params;
  std::string preset;             // a library preset's name, or empty
  std::uint32_t suppression = 0;  // residual-echo suppression level, 0..3
  std::string ref_mode;           // "mix", "separate", or empty (the default)
  std::string stats;
  std::string report;
  bool quiet = false;
  int jobs = 1;
  bool jobs_given = false;  // --jobs was on the command line
  bool progress_on_terminal = true;
};

// Returns the exit status; reports errors itself.
int RunProcessCommand(const ProcessCommandOptions& options);

}  // namespace aec_tool
