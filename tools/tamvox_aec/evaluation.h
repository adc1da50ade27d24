// Runs canceller configurations over scenarios and measures them: the core of
// `tamvox-aec evaluate`, shared with the tuner of tamvox-tune.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "echo_metrics.h"

namespace aec_tool::evaluation {

// A way to run the canceller: the default parameters, a built-in preset or a
// parameter block, with a residual-echo suppression level, and the library's
// delay and clock-skew tracking (off unless asked for, so that figures
// compare with earlier ones).
struct Configuration {
  std::string label;
  std::string preset;                // empty, or a preset name
  std::filesystem::path block_file;  // empty, or the file the block came from
  std::vector<std::uint8_t> block;   // empty: the library's defaults
  std::uint32_t suppression = 0;
  // TAMVOX_PREPROC_REFERENCE_MIX or _SEPARATE; empty: the tools' default
  // (separate for two or more reference channels).
  std::optional<std::uint32_t> reference_mode;
  bool delay_tracking = false;
  std::optional<float> clock_skew_ppm;  // a fixed skew
  bool skew_tracking = false;           // clock_skew=auto
};

// Reads "KEY=VALUE[,KEY=VALUE...]" with the keys preset, block (a file),
// suppression, reference_mode (mix|separate), delay_tracking (on|off),
// clock_skew (PPM|auto) and label; a
// bare word is a preset name. The block of a preset comes from the library.
// Throws UsageError or ToolError.
Configuration ParseConfiguration(const std::string& text);

// The signals of one scenario, loaded once for all configurations.
struct Scenario {
  std::string name;
  std::string kind;
  std::string description;
  int capture_channels = 1;
  int reference_channels = 1;
  std::vector<float> capture;    // interleaved, 16 kHz
  std::vector<float> reference;  // interleaved, 16 kHz
  std::vector<float> capture_mix;
  std::optional<std::vector<float>> echo;      // mono, the capture's length
  std::optional<std::vector<float>> near_end;  // mono, the capture's length
  std::optional<double> path_change_s;
};

struct ScenarioFiles {
  std::string name;
  std::string kind;
  std::string description;
  std::filesystem::path capture, reference, near_end, echo;  // near_end, echo may be empty
  std::optional<double> path_change_s;
};

// Reads the files (any rate, resampled to 16 kHz); echo and near end must be
// mono and are cut or padded to the capture's length. Throws ToolError.
Scenario LoadScenario(const ScenarioFiles& files);

// Every scenario a directory's manifest lists.
std::vector<Scenario> LoadScenarioDirectory(const std::filesystem::path& directory);

struct Result {
  std::string scenario;
  std::string kind;
  std::string configuration;
  double seconds = 0.0;
  std::optional<double> path_change_s;
  metrics::EchoMetrics metrics;
  double cpu_us_per_frame = 0.0;  // time inside the library's frame calls
  // With delay or skew tracking on, once a second: the time, the library's
  // reference delay (ms), the skew applied (ppm) and the skew estimate (ppm,
  // NaN while none).
  struct TrackingPoint {
    double time_s = 0.0;
    double delay_ms = 0.0;
    double skew_ppm = 0.0;
    double skew_estimate_ppm = 0.0;
  };
  std::vector<TrackingPoint> tracking;
};

// One scenario through one configuration, the output aligned by the
// canceller's latency.
Result Evaluate(const Scenario& scenario, const Configuration& configuration);

// Every configuration on every scenario, on up to `jobs` threads; results in
// scenario-major order. `done` is called (from any thread, serialised) after
// each run with the count finished so far.
std::vector<Result> EvaluateAll(const std::vector<Scenario>& scenarios,
                                const std::vector<Configuration>& configurations, int jobs,
                                const std::function<void(std::size_t done)>& done = {});

// Results as CSV (one row per scenario and configuration) and as JSON (the
// same plus the ERLE blocks). Missing values are empty in CSV, null in JSON.
std::string ResultsCsv(const std::vector<Result>& results);
std::string ResultsJson(const std::vector<Result>& results);

}  // namespace aec_tool::evaluation
