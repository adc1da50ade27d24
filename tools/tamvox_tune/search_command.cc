/*
 * Runs the search subcommand from its command-line options to the written result. AddSearchCommand
 * binds the options to the parser; after parsing, RunSearchCommand resolves the start block, loads
 * the scenarios and hands both to SearchParameters. Listing the start and best blocks as text then
 * yields the changed items, which go both to the JSON file beside the block and to the terminal.
 * Progress goes to stderr and the final summary to stdout, so the two can be redirected
 * separately.
 */
#include "search_command.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "evaluation.h"
#include "objectives.h"
#include "parameter_search.h"
#include "tamvox/preproc_control.h"
#include "tamvox/preproc_tuning.h"
#include "tool_error.h"
#include "tune_files.h"

namespace tamvox_tune {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The block's "PATH = value" lines, as tamvox-tune show prints them.
std::vector<std::string> Listing(const std::vector<std::uint8_t>& block) {
  char* listing = nullptr;
  tamvox_tuning_read_block(block.data(), static_cast<std::uint32_t>(block.size()), &listing,
                           nullptr);
  std::vector<std::string> lines;
  // The stream copies the text, so the library's buffer can be freed before the lines are read. A
  // null listing gives no lines.
  std::istringstream text(listing != nullptr ? listing : "");
  tamvox_tuning_free(listing);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

std::vector<std::uint8_t> StartBlock(const std::string& start) {
  std::error_code error;
  // A file is tried first, so it wins over a preset of the same name. The error_code overload
  // returns false instead of throwing when the path cannot be examined, and the text is then taken
  // as a preset name.
  if (fs::is_regular_file(start, error)) {
    return ReadBlockFile(start, TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES);
  }
  std::uint32_t bytes = 0;
  // Called without a buffer to learn the size. Only an invalid argument is taken as an unknown
  // name here; any other failure shows up in the second call, which must return PreProcOk.
  if (TamvoxPreProcGetPresetBlock(start.c_str(), nullptr, 0, &bytes) == PreProcInvalidArgument) {
    throw TuneError("--start: '" + start + "' is neither a block file nor a preset");
  }
  std::vector<std::uint8_t> block(bytes);
  if (TamvoxPreProcGetPresetBlock(start.c_str(), block.data(), bytes, &bytes) != PreProcOk) {
    throw TuneError("--start: cannot read the block of preset '" + start + "'");
  }
  return block;
}

// A missing measurement becomes JSON null, which keeps it apart from a measured 0. Others are
// rounded to three decimals: 12.34567 gives 12.346.
Json OptionalNumber(const std::optional<double>& value) {
  return value ? Json(std::round(*value * 1000.0) / 1000.0) : Json();
}

Json SummaryJson(const aec_tool::evaluation::Summary& summary, double score) {
  return {{"score", std::round(score * 1000.0) / 1000.0},
          {"mean_erle_db", OptionalNumber(summary.mean_erle_db)},
          {"double_talk_snr_db", OptionalNumber(summary.double_talk_snr_db)},
          {"change_20_db_s", OptionalNumber(summary.change_20_db_s)},
          {"cpu_us_per_frame", std::round(summary.cpu_us_per_frame * 10.0) / 10.0}};
}

// The terminal form of an optional measurement: 12.34 gives 12.3, and a missing one gives a dash.
std::string Cell(const std::optional<double>& value) {
  if (!value) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", *value);
  return text;
}

}  // namespace

// The parser keeps references to the fields of `options` and fills them while parsing, so
// `options` must live until then. The defaults shown in the help are captured here, so they have
// to be set before this call.
CLI::App* AddSearchCommand(CLI::App& app, SearchCommandOptions& options) {
  CLI::App* command = app.add_subcommand(
      "search",
      "Tune a parameter block on a scenario directory ('tamvox-aec scenarios', or a manifest of "
      "your own recordings) by a derivative-free compass search over the block's words");
  command->add_option("--scenarios", options.scenarios, "Scenario directory with manifest.json")
      ->type_name("DIR")
      ->required();
  command
      ->add_option("--objective", options.objective,
                   "What to maximise: echo, double-talk or balanced (docs/evaluation.md)")
      ->type_name("echo|double-talk|balanced")
      ->check(CLI::IsMember({"echo", "double-talk", "balanced"}))
      ->capture_default_str();
  command->add_option("--start", options.start, "Preset name or block file to start from")
      ->type_name("PRESET|FILE")
      ->capture_default_str();
  command
      ->add_option("--budget", options.budget, "Configurations to evaluate, each on every scenario")
      ->type_name("N")
      ->check(CLI::Range(1, 1000000))
      ->capture_default_str();
  // There is no range check, as zero or less selects the number of cores in RunSearchCommand.
  command->add_option("-j,--jobs", options.jobs, "Worker threads (default: one per core)")
      ->type_name("N");
  command
      ->add_option("-o,--output", options.output,
                   "Block file to write (646 bytes); its scores go beside it as FILE.json")
      ->type_name("FILE")
      ->required();
  command->add_flag("-q,--quiet", options.quiet, "No progress lines");
  return command;
}

int RunSearchCommand(const SearchCommandOptions& options) {
  // Repeats the parser's lower limit for callers that fill the options themselves.
  if (options.budget < 1) throw TuneError("--budget must be at least 1");
  SearchOptions search;
  // An error of the evaluation code is rethrown as TuneError with its message kept; loading the
  // scenarios below does the same.
  try {
    search.objective = aec_tool::evaluation::ParseObjective(options.objective);
  } catch (const aec_tool::ToolError& error) {
    throw TuneError(error.what());
  }
  search.budget = options.budget;
  // hardware_concurrency may return 0 when the number is unknown, hence the minimum of one worker.
  search.jobs = options.jobs > 0
                    ? options.jobs
                    : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const std::vector<std::uint8_t> start = StartBlock(options.start);
  std::vector<aec_tool::evaluation::Scenario> scenarios;
  try {
    scenarios = aec_tool::evaluation::LoadScenarioDirectory(options.scenarios);
  } catch (const aec_tool::ToolError& error) {
    throw TuneError(error.what());
  }
  if (!options.quiet) {
    search.progress = [](const SearchProgress& progress) {
      // Rounds that only shrank steps report no improvement and an empty change, and print
      // nothing. The first report is no improvement either, but carries the text "start" and so is
      // printed.
      if (!progress.improved && progress.change.empty()) return;
      std::fprintf(stderr, "tamvox-tune: search: %4d/%d evaluations, best %.3f%s%s\n",
                   progress.evaluations, progress.budget, progress.best_score,
                   progress.change.empty() ? "" : ": ", progress.change.c_str());
    };
  }
  const std::vector<SearchDimension> dimensions = DefaultSearchSpace();
  const SearchOutcome outcome = SearchParameters(scenarios, start, dimensions, search);

  // The changed items in the tree's own notation.
  Json changes = Json::object();
  std::vector<std::string> lines;
  const std::vector<std::string> before = Listing(start), after = Listing(outcome.best_block);
  // Lines are compared by position, which relies on both listings giving the same items in the
  // same order. If the search found nothing better, no line differs and `changes` stays an empty
  // object.
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (i < before.size() && before[i] == after[i]) continue;
    const std::size_t equals = after[i].find(" = ");
    if (equals == std::string::npos) continue;
    // The separator is three characters long, so the value starts at equals + 3. It is stored as
    // text, just as the listing shows it.
    changes[after[i].substr(0, equals)] = after[i].substr(equals + 3);
    lines.push_back(after[i]);
  }
  // The evaluations can end up below the budget, since the search also stops once no step can
  // shrink further.
  const Json scores = {{"objective", aec_tool::evaluation::ObjectiveName(search.objective)},
                       {"scenarios", options.scenarios},
                       {"start", options.start},
                       {"budget", options.budget},
                       {"evaluations", outcome.evaluations},
                       {"start_scores", SummaryJson(outcome.start_summary, outcome.start_score)},
                       {"best_scores", SummaryJson(outcome.best_summary, outcome.best_score)},
                       {"changes", changes}};
  fs::path json_path = options.output;
  json_path.replace_extension(".json");
  // An output named tuned.bin gets its scores in tuned.json. If the output is itself tuned.json,
  // the two paths would be the same and the scores would collide with the block, so they go to
  // tuned.json.json.
  if (json_path == fs::path(options.output)) json_path += ".json";
  // Both files are handed over in one call, after the search and the listings, so an exception in
  // those leaves an existing output untouched.
  WriteFilesAtomically(
      {{options.output, std::string(outcome.best_block.begin(), outcome.best_block.end())},
       {json_path.string(), scores.dump(2) + "\n"}});

  const aec_tool::evaluation::Summary& s = outcome.best_summary;
  std::printf("%s objective: %.3f from %.3f after %d evaluations\n",
              aec_tool::evaluation::ObjectiveName(search.objective), outcome.best_score,
              outcome.start_score, outcome.evaluations);
  std::printf("mean ERLE %s dB, double-talk SNR %s dB, 20 dB after a change in %s s\n",
              Cell(s.mean_erle_db).c_str(), Cell(s.double_talk_snr_db).c_str(),
              Cell(s.change_20_db_s).c_str());
  for (const std::string& line : lines) std::printf("  %s\n", line.c_str());
  std::printf("wrote %s and %s\n", options.output.c_str(), json_path.string().c_str());
  return 0;
}

}  // namespace tamvox_tune
