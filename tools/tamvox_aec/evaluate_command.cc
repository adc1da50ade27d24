/*
 * Turns the command line into an evaluation run and writes its reports. AddEvaluateCommand binds
 * the options, and RunEvaluateCommand then checks them, loads the configurations and scenarios,
 * creates the output directory and hands the work to EvaluateAll. The finished results go to the
 * CSV and JSON files, to one SVG page per scenario and, unless quiet, to two tables on standard
 * output. Bad input ends the run by exception before the measuring starts.
 */
#include "evaluate_command.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "console.h"
#include "evaluation.h"
#include "objectives.h"
#include "pending_output.h"
#include "report_svg.h"
#include "tool_error.h"

namespace aec_tool {
namespace {

namespace fs = std::filesystem;
using evaluation::Result;

// A missing figure prints as a dash, which keeps it apart from a measured 0.0.
std::string Cell(const std::optional<double>& value, int digits) {
  if (!value) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", digits, *value);
  return text;
}

// Prints one row per result, then one summary row per configuration. The summary picks its results
// by label, so labels must differ between configurations. The strings from Cell are temporaries
// that live until their printf call ends, which is long enough for c_str().
void PrintTable(const std::vector<Result>& results,
                const std::vector<evaluation::Configuration>& configurations) {
  // The near-end figures also over the first 5 s and the rest (<5s, >5s).
  std::printf("%-28s %-20s %8s %7s %7s %8s %8s %7s %8s %8s %7s %8s %7s %8s\n", "scenario",
              "configuration", "ERLE dB", "10dB s", "20dB s", "chg20 s", "DT SNR", "gain dB",
              "SNR@g", "SNR<5s", "g<5s", "SNR>5s", "g>5s", "us/frame");
  for (const Result& r : results) {
    const metrics::EchoMetrics& m = r.metrics;
    std::printf("%-28s %-20s %8s %7s %7s %8s %8s %7s %8s %8s %7s %8s %7s %8.1f\n",
                r.scenario.c_str(), r.configuration.c_str(), Cell(m.mean_erle_db, 1).c_str(),
                Cell(m.time_to_10_db_s, 1).c_str(), Cell(m.time_to_20_db_s, 1).c_str(),
                Cell(m.after_change_20_db_s, 1).c_str(), Cell(m.double_talk_snr_db, 1).c_str(),
                Cell(m.near_gain_db, 1).c_str(), Cell(m.snr_after_gain_db, 1).c_str(),
                Cell(m.early.snr_db, 1).c_str(), Cell(m.early.gain_db, 1).c_str(),
                Cell(m.late.snr_db, 1).c_str(), Cell(m.late.gain_db, 1).c_str(),
                r.cpu_us_per_frame);
  }
  std::printf("\n%-20s %9s %9s %9s %8s %8s %11s %9s\n", "configuration", "mean ERLE", "DT SNR",
              "chg20 s", "echo", "dbl-talk", "balanced", "us/frame");
  for (const evaluation::Configuration& configuration : configurations) {
    const evaluation::Summary s = evaluation::Summarise(results, configuration.label);
    std::printf("%-20s %9s %9s %9s %8.2f %8.2f %11.2f %9.1f\n", configuration.label.c_str(),
                Cell(s.mean_erle_db, 1).c_str(), Cell(s.double_talk_snr_db, 1).c_str(),
                Cell(s.change_20_db_s, 1).c_str(), Score(evaluation::Objective::kEcho, s),
                Score(evaluation::Objective::kDoubleTalk, s),
                Score(evaluation::Objective::kBalanced, s), s.cpu_us_per_frame);
  }
}

// Makes a scenario name usable within a file name: "room 1/a" becomes "room_1_a", so a slash
// cannot point into another directory. The cast is needed because std::isalnum is undefined for
// negative char values.
std::string SafeName(const std::string& name) {
  std::string out;
  for (char c : name) out += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
  return out;
}

// Collects the curves of this scenario from the results of the whole run, one for each
// configuration, and adds near-end activity as shaded spans and the path change as a marker.
void WriteCurves(const fs::path& directory, const evaluation::Scenario& scenario,
                 const std::vector<Result>& results) {
  ErleCurvesInput page;
  page.title = "ERLE: " + scenario.name + (scenario.kind.empty() ? "" : " (" + scenario.kind + ")");
  page.seconds = static_cast<double>(scenario.capture_mix.size()) / 16000.0;
  // Points of neighbouring blocks lie 0.5 s apart; a wider step in a curve means that blocks in
  // between did not count.
  page.max_step_s = metrics::kBlockSeconds;
  for (const Result& r : results) {
    if (r.scenario != scenario.name) continue;
    ErleCurve curve;
    curve.label = r.configuration + ": mean " + Cell(r.metrics.mean_erle_db, 1) + " dB";
    for (const metrics::ErleBlock& block : r.metrics.blocks) {
      // Each value is placed at the middle of its block, so the block starting at 3.0 s is drawn
      // at 3.25 s.
      curve.points.emplace_back(block.start_s + metrics::kBlockSeconds / 2.0, block.erle_db);
    }
    page.curves.push_back(std::move(curve));
  }
  if (scenario.near_end) {
    const std::vector<bool> active =
        metrics::NearActiveFrames(&*scenario.near_end, 16000, scenario.capture_mix.size());
    // Joins neighbouring active frames into one span: frames 100 to 249 become a single span from
    // 1.0 to 2.5 s. `end` moves at least one frame past `f`, so the loop makes progress.
    for (std::size_t f = 0; f < active.size();) {
      if (!active[f]) {
        ++f;
        continue;
      }
      std::size_t end = f;
      while (end < active.size() && active[end]) ++end;
      page.shaded.push_back(
          {f * metrics::kActivityFrameSeconds, end * metrics::kActivityFrameSeconds, ""});
      f = end;
    }
  }
  if (scenario.path_change_s) page.markers_s.push_back(*scenario.path_change_s);
  PendingOutput file(directory / ("erle_" + SafeName(scenario.name) + ".svg"));
  WriteText(file, RenderErleCurvesSvg(page));
  file.Commit();
}

}  // namespace

// The options are bound by reference and filled when the app parses, so `options` must outlive the
// parsing.
CLI::App* AddEvaluateCommand(CLI::App& app, EvaluateCommandOptions& options) {
  CLI::App* command = app.add_subcommand(
      "evaluate",
      "Measure echo removal (ERLE, convergence, double talk, CPU time) of one or more "
      "configurations on a scenario directory or on one recording.");
  command
      ->add_option("DIR", options.directory,
                   "Scenario directory with manifest.json (as 'tamvox-aec scenarios' writes)")
      ->type_name("DIR");
  command->add_option("--mic", options.mic, "Capture of one recording (instead of DIR)")
      ->type_name("MIC");
  command->add_option("--ref", options.ref, "Reference (loudspeaker) of the recording")
      ->type_name("REF");
  command->add_option("--near", options.near_end, "Near-end talker alone, mono, when known")
      ->type_name("NEAR");
  command
      ->add_option("--echo", options.echo,
                   "Echo alone, mono, when known (else the capture stands in for it)")
      ->type_name("ECHO");
  command->add_option("--change-at", options.change_at_s, "Time of an echo-path change")
      ->type_name("SECONDS");
  // Without allow_extra_args(false) this vector option would take several values after one -c and
  // could swallow the DIR argument that follows.
  command
      ->add_option("-c,--config", options.configurations,
                   "A configuration: a preset name, or KEY=VALUE,... with preset=NAME, "
                   "block=FILE, suppression=LEVEL, reference_mode=mix|separate, "
                   "delay_tracking=on|off, clock_skew=PPM|auto (both off by default), "
                   "label=TEXT (repeatable; default: default)")
      ->type_name("CONFIG")
      ->allow_extra_args(false);
  command
      ->add_option("-o,--output", options.output,
                   "Directory for evaluation.csv, evaluation.json and erle_<scenario>.svg")
      ->type_name("DIR")
      ->capture_default_str();
  command->add_option("-j,--jobs", options.jobs, "Worker threads (default: one per core)")
      ->type_name("N");
  command->add_flag("-q,--quiet", options.quiet, "No table and no progress");
  return command;
}

// Checks run from cheap to costly: option combinations, configurations and labels come before
// audio is read, and the output directory is created once the scenarios have loaded. Returns 0 on
// success; failures leave as exceptions.
int RunEvaluateCommand(const EvaluateCommandOptions& options) {
  const bool recording = !options.mic.empty() || !options.ref.empty();
  // The two sides are equal in exactly the two wrong cases: a recording together with a directory
  // (true and true), and neither of them (false and false).
  if (recording == !options.directory.empty()) {
    throw UsageError("give a scenario directory or --mic and --ref, not both or neither");
  }
  if (recording && (options.mic.empty() || options.ref.empty())) {
    throw UsageError("a recording needs both --mic and --ref");
  }
  if (!recording &&
      (!options.near_end.empty() || !options.echo.empty() || options.change_at_s >= 0.0)) {
    throw UsageError("--near, --echo and --change-at describe a recording given by --mic/--ref");
  }
  std::vector<evaluation::Configuration> configurations;
  for (const std::string& text : options.configurations) {
    configurations.push_back(evaluation::ParseConfiguration(text));
  }
  if (configurations.empty()) configurations.push_back(evaluation::ParseConfiguration("default"));
  // Labels identify configurations in the tables, curves and files, and the summary looks results
  // up by them, so a duplicate would merge two configurations.
  for (std::size_t i = 0; i < configurations.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (configurations[i].label == configurations[j].label) {
        throw UsageError("two configurations are labelled '" + configurations[i].label +
                         "'; give one a label=");
      }
    }
  }

  std::vector<evaluation::Scenario> scenarios;
  if (recording) {
    evaluation::ScenarioFiles files;
    files.name = fs::path(options.mic).stem().string();
    files.capture = options.mic;
    files.reference = options.ref;
    files.near_end = options.near_end;
    files.echo = options.echo;
    // The option's default of -1 means that no change is marked, while 0 is a valid time.
    if (options.change_at_s >= 0.0) files.path_change_s = options.change_at_s;
    scenarios.push_back(evaluation::LoadScenario(files));
  } else {
    scenarios = evaluation::LoadScenarioDirectory(options.directory);
  }

  std::error_code error;
  // The error_code overload reports failure without throwing; the directory test also covers a
  // path that exists as something else.
  fs::create_directories(options.output, error);
  if (error || !fs::is_directory(options.output)) {
    throw ToolError("cannot create the directory '" + options.output + "'" +
                    (error ? ": " + error.message() : std::string()));
  }
  // hardware_concurrency may return 0 when the count is unknown, hence the minimum of one.
  const int jobs = options.jobs > 0
                       ? options.jobs
                       : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const std::size_t total = scenarios.size() * configurations.size();
  // Progress is shown on a terminal alone, so redirected error output is not filled with status
  // lines.
  const bool show = !options.quiet && ::isatty(STDERR_FILENO);
  // EvaluateAll makes these calls under its lock, so two workers cannot write the status line at
  // once.
  const std::vector<Result> results =
      evaluation::EvaluateAll(scenarios, configurations, jobs, [&](std::size_t done) {
        if (show) {
          ShowStatusLine("evaluating: " + std::to_string(done) + " of " + std::to_string(total));
        }
      });
  if (show) ClearStatusLine();

  const fs::path directory = options.output;
  // Both texts are written before either file is committed, so an exception while writing the JSON
  // comes before the CSV's commit.
  PendingOutput csv(directory / "evaluation.csv");
  WriteText(csv, evaluation::ResultsCsv(results));
  PendingOutput json(directory / "evaluation.json");
  WriteText(json, evaluation::ResultsJson(results));
  csv.Commit();
  json.Commit();
  for (const evaluation::Scenario& scenario : scenarios) WriteCurves(directory, scenario, results);
  if (!options.quiet) {
    PrintTable(results, configurations);
    std::printf("\nfiles: %s (evaluation.csv, evaluation.json, erle_*.svg)\n",
                directory.string().c_str());
  }
  return 0;
}

}  // namespace aec_tool
