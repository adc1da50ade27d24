/*
 * Builds a synthetic echo scene, runs its microphone signal through the canceller once with the
 * default suppression setting and once for each level from 1 to 3, then writes the signals and a
 * report and prints two tables. The output files are set up before the processing starts and are
 * committed together after the last write. A directory guard covers the time in between, so a
 * failed run can take back a directory it made. The tables are computed from the float signals in
 * memory, not read back from the files.
 */
#include "demo_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio_file.h"
#include "pending_output.h"
#include "report_svg.h"
#include "run_canceller.h"
#include "scenario.h"
#include "tool_error.h"

namespace aec_tool {
namespace {

namespace fs = std::filesystem;

// The created flag separates a directory made by this run from one that was already there; only
// the former may be removed on failure.
struct DemoDirectory {
  fs::path path;
  bool created = false;
};

// A requested directory may already exist and is then reused. Without a request the names
// tamvox-aec-demo, tamvox-aec-demo-2 and so on up to -999 are tried, so an earlier demo's files
// are not overwritten.
DemoDirectory ChooseDirectory(const std::string& requested) {
  std::error_code error;
  if (!requested.empty()) {
    // This has to be asked before the directory is created, or a new directory would look like an
    // old one and the guard would leave it behind. The next call overwrites error, so only the
    // creation's result is tested.
    const bool existed = fs::is_directory(requested, error);
    fs::create_directories(requested, error);
    if (error || !fs::is_directory(requested)) {
      throw ToolError("cannot create the directory '" + requested + "'" +
                      (error ? ": " + error.message() : std::string()));
    }
    return {requested, !existed};
  }
  for (int n = 1; n < 1000; ++n) {
    const fs::path candidate =
        n == 1 ? fs::path("tamvox-aec-demo") : fs::path("tamvox-aec-demo-" + std::to_string(n));
    // Creating and testing in one step means two runs started together cannot both take the same
    // name. An existing directory gives false without an error, and the loop moves on to the next
    // number.
    if (fs::create_directory(candidate, error)) return {candidate, true};
    if (error) throw ToolError("cannot create '" + candidate.string() + "': " + error.message());
  }
  throw ToolError("cannot find a free name for the demo directory");
}

// Removes a directory this run created if the run fails before filling it.
class DirectoryGuard {
 public:
  explicit DirectoryGuard(const DemoDirectory& directory) : directory_(directory) {}
  ~DirectoryGuard() {
    if (directory_.created && !kept_) {
      std::error_code ignored;
      // The error_code overload reports failure without throwing a filesystem error, which matters
      // in a destructor that may run while another exception is unwinding.
      fs::remove(directory_.path, ignored);  // only if still empty
    }
  }
  void Keep() { kept_ = true; }

 private:
  DemoDirectory directory_;
  bool kept_ = false;
};

// Both levels are in dB, so their difference is the power ratio: -20 for the numerator and -45 for
// the denominator give 25 dB.
double EnergyRatioDb(const std::vector<float>& numerator, const std::vector<float>& denominator,
                     std::size_t begin, std::size_t end) {
  return scenario::LevelDbfs(numerator, begin, end) - scenario::LevelDbfs(denominator, begin, end);
}

std::vector<std::int16_t> ToPcm16(const std::vector<float>& samples) {
  std::vector<std::int16_t> out(samples.size());
  for (std::size_t n = 0; n < samples.size(); ++n) out[n] = FloatToPcm16(samples[n]);
  return out;
}

}  // namespace

int RunDemoCommand(const DemoCommandOptions& options) {
  scenario::EchoScenarioOptions setup;
  // The option is checked before any directory is made, so a misspelt value leaves nothing on
  // disk. The value auto keeps the scenario's own default source.
  if (options.speech == "espeak") {
    setup.source = scenario::SpeechSource::kEspeak;
  } else if (options.speech == "builtin") {
    setup.source = scenario::SpeechSource::kBuiltin;
  } else if (options.speech != "auto") {
    throw UsageError("--speech takes auto, espeak or builtin, not '" + options.speech + "'");
  }
  const DemoDirectory chosen = ChooseDirectory(options.directory);
  // Declared before the output files so that it is destroyed after them; its removal of the
  // directory is the last step of a failed run.
  DirectoryGuard guard(chosen);
  const fs::path& directory = chosen.path;
  PendingOutput mic_file(directory / "mic.wav");
  PendingOutput ref_file(directory / "ref.wav");
  PendingOutput out_file(directory / "out.wav");
  PendingOutput near_file(directory / "near.wav");
  PendingOutput echo_file(directory / "echo.wav");
  PendingOutput report_file(directory / "report.svg");
  // The same microphone through each residual-echo suppression level.
  constexpr int kSuppressionLevels = 3;
  std::vector<std::unique_ptr<PendingOutput>> suppressed_files;
  for (int level = 1; level <= kSuppressionLevels; ++level) {
    suppressed_files.push_back(std::make_unique<PendingOutput>(
        directory / ("out_suppression" + std::to_string(level) + ".wav")));
  }

  const scenario::EchoScenario scene = scenario::BuildEchoScenario(setup);
  const int rate = scene.sample_rate;

  CancellerInput input;
  input.capture = scene.mic;
  input.reference = scene.far_end;
  RunOptions run;
  run.compensate_delay = true;  // so out.wav lines up with mic.wav
  const RunResult result = RunCanceller(input, run);

  std::vector<float> output(result.output.size());
  for (std::size_t n = 0; n < output.size(); ++n) output[n] = result.output[n] / 32768.0f;
  std::vector<std::vector<float>> suppressed;
  for (int level = 1; level <= kSuppressionLevels; ++level) {
    RunOptions with_suppression = run;
    with_suppression.suppression_level = static_cast<std::uint32_t>(level);
    const RunResult level_result = RunCanceller(input, with_suppression);
    // Levels count from 1 and the vector from 0, so level 1 goes to element 0, the file
    // out_suppression1.wav.
    WriteMono16(*suppressed_files[static_cast<std::size_t>(level - 1)], level_result.output, rate);
    std::vector<float> samples(level_result.output.size());
    for (std::size_t n = 0; n < samples.size(); ++n) samples[n] = level_result.output[n] / 32768.0f;
    suppressed.push_back(std::move(samples));
  }

  WriteMono16(mic_file, ToPcm16(scene.mic), rate);
  WriteMono16(ref_file, ToPcm16(scene.far_end), rate);
  WriteMono16(out_file, result.output, rate);
  // The microphone's clean parts, so that the figures below can be checked
  // from the files alone.
  WriteMono16(near_file, ToPcm16(scene.near_end), rate);
  WriteMono16(echo_file, ToPcm16(scene.echo), rate);
  ReportInput page;
  page.title = "tamvox-aec demo: far-end echo in a small room, double talk shaded";
  page.sample_rate = rate;
  page.capture = &scene.mic;
  page.output = &result.output;
  page.shaded.push_back({scene.double_talk.start_s, scene.double_talk.end_s, "double talk"});
  WriteText(report_file, RenderReportSvg(page));
  // Commits start only after every file has been written, so an exception in the processing, the
  // rendering or a write leaves before the first of them.
  mic_file.Commit();
  ref_file.Commit();
  out_file.Commit();
  near_file.Commit();
  echo_file.Commit();
  report_file.Commit();
  for (const auto& file : suppressed_files) file->Commit();
  guard.Keep();

  // Quiet mode skips only the printed tables; the files are complete by now.
  if (options.quiet) return 0;
  const double seconds = static_cast<double>(scene.mic.size()) / rate;
  std::printf(
      "tamvox-aec demo: %.1f s, far-end speech %s, echo after %.0f ms with a %.0f ms decay tail\n",
      seconds, scene.espeak_used ? "from espeak-ng" : "from the built-in synthesiser",
      setup.room.bulk_delay_ms, setup.room.tail_decay_ms);
  std::printf("\n  %-13s  %-14s  %s\n", "time (s)", "segment", "echo reduction (ERLE)");
  // Rows in time order: far-end-only windows and the double talk.
  std::vector<std::pair<double, std::string>> rows;
  char line[256];
  // Energies are summed over the segments and divided once, so loud segments weigh more than in a
  // mean of dB values. Microphone energies of 10 and 1 against outputs of 0.1 each give 17.4 dB,
  // while the mean of 20 and 10 dB would be 15.
  double settled_mic = 0.0, settled_out = 0.0;
  for (const scenario::Segment& segment : scene.far_end_only) {
    const std::size_t begin = static_cast<std::size_t>(segment.start_s * rate);
    const std::size_t end = static_cast<std::size_t>(segment.end_s * rate);
    const double erle = EnergyRatioDb(scene.mic, output, begin, end);
    std::snprintf(line, sizeof line, "  %5.1f - %5.1f  %-14s  %5.1f dB\n", segment.start_s,
                  segment.end_s, "far end only", erle);
    rows.emplace_back(segment.start_s, line);
    // The start decides for the whole segment: one from 1.5 to 3.0 s is left out completely, even
    // the part after 2 s.
    if (segment.start_s >= 2.0) {
      for (std::size_t n = begin; n < end; ++n) {
        settled_mic += static_cast<double>(scene.mic[n]) * scene.mic[n];
        settled_out += static_cast<double>(output[n]) * output[n];
      }
    }
  }
  const std::size_t talk_begin = static_cast<std::size_t>(scene.double_talk.start_s * rate);
  const std::size_t talk_end = static_cast<std::size_t>(scene.double_talk.end_s * rate);
  // The clean near end is the yardstick for the double talk: at -25.0 dBFS here, an output at
  // -26.5 is printed as -1.5 dB.
  const double near_level = scenario::LevelDbfs(scene.near_end, talk_begin, talk_end);
  const double out_level = scenario::LevelDbfs(output, talk_begin, talk_end);
  const double mic_level = scenario::LevelDbfs(scene.mic, talk_begin, talk_end);
  std::snprintf(line, sizeof line,
                "  %5.1f - %5.1f  %-14s  near end %.1f dBFS, microphone %.1f dBFS, output %.1f "
                "dBFS (%+.1f dB against the near end)\n",
                scene.double_talk.start_s, scene.double_talk.end_s, "double talk", near_level,
                mic_level, out_level, out_level - near_level);
  rows.emplace_back(scene.double_talk.start_s, line);
  // The double-talk row was added last, so sorting by start time puts it among the others; equal
  // starts fall back to comparing the text.
  std::sort(rows.begin(), rows.end());
  for (const auto& row : rows) std::fputs(row.second.c_str(), stdout);
  if (settled_out > 0.0 && settled_mic > 0.0) {
    std::printf("\necho reduction after the first 2 s: %.1f dB\n",
                10.0 * std::log10(settled_mic / settled_out));
  }

  // One row per suppression level: the figures above for each output.
  static const char* const kLevelNames[] = {"0 off", "1 moderate", "2 strong",
                                            "3 strong + comfort noise"};
  std::printf("\n  %-26s  %-24s  %s\n", "suppression level", "ERLE after the first 2 s",
              "double talk: output against the near end");
  for (int level = 0; level <= kSuppressionLevels; ++level) {
    // Level 0 reuses the first run's output, so its ERLE repeats the figure printed above the
    // table. Both branches are lvalues of one type, so the reference binds without a copy.
    const std::vector<float>& y =
        level == 0 ? output : suppressed[static_cast<std::size_t>(level - 1)];
    double mic_power = 0.0, out_power = 0.0;
    for (const scenario::Segment& segment : scene.far_end_only) {
      if (segment.start_s < 2.0) continue;
      const std::size_t begin = static_cast<std::size_t>(segment.start_s * rate);
      const std::size_t end = static_cast<std::size_t>(segment.end_s * rate);
      for (std::size_t n = begin; n < end; ++n) {
        mic_power += static_cast<double>(scene.mic[n]) * scene.mic[n];
        out_power += static_cast<double>(y[n]) * y[n];
      }
    }
    // Without a settled segment both sums are zero, and the test gives 0.0 dB in place of a
    // division by zero.
    const double erle = out_power > 0.0 ? 10.0 * std::log10(mic_power / out_power) : 0.0;
    const double talk_level = scenario::LevelDbfs(y, talk_begin, talk_end) - near_level;
    std::printf("  %-26s  %21.1f dB  %+.1f dB\n", kLevelNames[level], erle, talk_level);
  }
  std::printf(
      "files: %s (mic.wav, ref.wav, out.wav, near.wav, echo.wav, report.svg, "
      "out_suppression1.wav to out_suppression3.wav)\n",
      directory.string().c_str());
  return 0;
}

}  // namespace aec_tool
