/*
 * Turns the options of the process command into cancellation jobs, runs them and prints the
 * results. RunProcessCommand checks the options, builds the job list and one Settings that the
 * jobs share, and passes RunJob to RunJobs, which gives back an error text per job, empty on
 * success. RunJob streams capture and reference through RunCancellerStream, whose sink writes the
 * audio, the statistics and the report trace as frames arrive, and commits its outputs last. Usage
 * errors are thrown before the first job starts, so they leave no output.
 */
#include "process_command.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

#include "audio_file.h"
#include "audio_reader.h"
#include "audio_writer.h"
#include "console.h"
#include "distinct_files.h"
#include "frame_source.h"
#include "input_files.h"
#include "job_pool.h"
#include "output_format.h"
#include "parameter_block_check.h"
#include "pending_output.h"
#include "progress_bar.h"
#include "report_file.h"
#include "report_svg.h"
#include "run_canceller.h"
#include "tamvox/preproc_control.h"
#include "tool_error.h"
#include "tracking_timeline.h"

namespace aec_tool {
namespace {

namespace fs = std::filesystem;

// Upper limit for the capture and for the reference, each on its own. The messages spell out "1 to
// 8" and have to change with it.
constexpr int kMaxChannels = 8;

// Has two forms: mic and ref name separate files, or ref is empty and mic holds the capture
// channels followed by the reference channels. The second form must have capture_channels set,
// because RunJob reads it without a test.
struct Job {
  fs::path mic;  // the interleaved input when ref is empty
  fs::path ref;
  fs::path output;
  std::optional<int> capture_channels;
};

// Shared by jobs that may run at the same time, so it is complete before RunJobs starts and only
// read afterwards. ParseSettings fills most fields; RunProcessCommand adds the parameter block,
// preset, suppression and label_messages.
struct Settings {
  DelayMode delay_mode = DelayMode::kNone;
  double ref_delay_ms = 0.0;
  bool compensate_delay = false;
  std::optional<int> output_rate;  // empty: the capture's own rate
  // Empty without --params. RunJob passes on a pointer to this vector, so it must outlive the
  // jobs.
  std::optional<std::vector<std::uint8_t>> parameters;
  std::string preset;
  std::uint32_t suppression = 0;
  std::optional<std::uint32_t> reference_mode;  // empty: DefaultReferenceMode
  fs::path stats;
  fs::path report;
  double delay_window_seconds = kDefaultDelayWindowSeconds;
  bool delay_tracking = true;
  std::optional<float> clock_skew_ppm;  // none: tracked
  // Set when a list gives more than one job, so that warnings and errors name their output.
  bool label_messages = false;
};

struct JobOutcome {
  bool ok = false;
  double seconds = 0.0;
  RunSummary result;
  TrackingTimeline tracking;
};

std::string Quoted(const fs::path& path) {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a literal
  // added to a temporary string at -O3.
  std::string quoted = "'";
  quoted += path.string();
  quoted += '\'';
  return quoted;
}

// What is wrong with an output path, or nothing.
std::string OutputProblem(const fs::path& output) {
  // With the error code form, a path that cannot be examined counts as no directory instead of
  // throwing.
  std::error_code error;
  const std::string text = output.string();
  // Tested on the text, because is_directory says no to "out/" while that directory does not
  // exist.
  if (!text.empty() && text.back() == '/')
    return "the output " + Quoted(output) + " names a directory";
  if (fs::is_directory(output, error)) return "the output " + Quoted(output) + " is a directory";
  // The refusal is turned into text so that ReadJobList can collect it with the problems of other
  // lines.
  try {
    CheckOutputExtension(output);
  } catch (const UsageError& refusal) {
    return refusal.what();
  }
  return {};
}

void CheckOutput(const fs::path& output) {
  const std::string problem = OutputProblem(output);
  if (!problem.empty()) throw UsageError(problem);
}

// A list's paths are taken relative to the list's own folder.
fs::path FromList(const fs::path& list, const std::string& word) {
  const fs::path path(word);
  if (path.is_absolute()) return path;
  return list.parent_path() / path;
}

// Reads one job per line, with fields separated by white space, so a path in a list cannot contain
// a space. Bad lines are gathered instead of stopping the loop, and a single one is enough to
// refuse the whole list.
std::vector<Job> ReadJobList(const fs::path& list, const std::optional<int>& capture_channels) {
  std::istringstream file(ReadListFile(list));
  std::vector<Job> jobs;
  std::vector<std::string> problems;
  std::string line;
  // Blank and comment lines are counted too, so the number in a message matches the line in the
  // file.
  for (int number = 1; std::getline(file, line); ++number) {
    // A '#' starts a comment anywhere in the line: "m.wav r.wav o.wav # take 2" is cut down to
    // three fields.
    const std::size_t comment = line.find('#');
    if (comment != std::string::npos) line.resize(comment);
    std::istringstream fields(line);
    std::vector<std::string> words{std::istream_iterator<std::string>(fields), {}};
    if (words.empty()) continue;
    const std::string where = Quoted(list) + " line " + std::to_string(number) + ": ";
    Job job;
    // The number of fields picks the form line by line, so with --capture-channels a list may mix
    // both; a three-field line does not use the channel count.
    if (words.size() == 3) {
      job = Job{FromList(list, words[0]), FromList(list, words[1]), FromList(list, words[2]),
                std::nullopt};
    } else if (words.size() == 2 && capture_channels) {
      job = Job{FromList(list, words[0]), {}, FromList(list, words[1]), capture_channels};
    } else {
      problems.push_back(
          where + "expected 'MIC REF OUT'" +
          (capture_channels ? " or 'IN OUT'" : " (or 'IN OUT' with --capture-channels)") +
          ", found " + std::to_string(words.size()) + " fields");
      continue;
    }
    const std::string problem = OutputProblem(job.output);
    if (!problem.empty()) {
      problems.push_back(where + problem);
      continue;
    }
    jobs.push_back(job);
  }
  if (!problems.empty()) {
    // Every bad line at once, so one round of fixes is enough.
    for (const std::string& problem : problems) PrintError(problem);
    throw UsageError(Quoted(list) + " has " + std::to_string(problems.size()) + " bad line" +
                     (problems.size() == 1 ? "" : "s") + "; nothing was processed");
  }
  if (jobs.empty()) throw UsageError("the list " + Quoted(list) + " names no files");
  return jobs;
}

// Called once for all jobs, before any of them runs, so a bad block stops the command before an
// output is created.
std::vector<std::uint8_t> ReadParameterBlock(const fs::path& path) {
  std::vector<std::uint8_t> block = ReadParameterBlockFile(path);
  CheckSwitchWord(path, block);
  return block;
}

// `what` opens the last clause of the message: "'m.wav' has 9 channels; the capture takes 1 to 8".
void CheckChannels(const fs::path& path, int channels, const char* what) {
  if (channels < 1 || channels > kMaxChannels) {
    throw ToolError(Quoted(path) + " has " + std::to_string(channels) + " channels; " + what +
                    " takes 1 to 8");
  }
}

// Duration of an audio file in samples at 16 kHz, from its header; 0 if unknown.
// Only a regular file is opened: opening a FIFO would take what the job's
// own reading needs (and the job refuses it).
std::int64_t ProbeSamples(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return 0;
  // libsndfile wants the format field zero when it opens a file for reading.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return 0;
  sf_close(file);
  if (info.samplerate <= 0) return 0;
  // 441000 frames at 44100 Hz make 160000 samples. The fraction is dropped, which is enough for
  // the progress total, the one use of this value.
  return static_cast<std::int64_t>(static_cast<double>(info.frames) * kSampleRate /
                                   info.samplerate);
}

// Length at 16 kHz of `frames` at `rate`, as the resampler gives it.
std::int64_t ResampledLength(std::int64_t frames, int rate) {
  // Rounds to the nearest sample: 1001 frames at 48000 Hz are 333.67 samples and give 334.
  if (rate == kSampleRate) return frames;
  return std::llround(static_cast<double>(frames) * kSampleRate / rate);
}

// Text for a pending file, written out in large pieces as it grows.
class TextStream {
 public:
  // The output is held by reference and must outlive the stream. There is no flush on destruction,
  // so text still in the buffer is lost unless the owner calls Flush.
  explicit TextStream(PendingOutput& output) : output_(output) {}
  void Append(const char* text, std::size_t size) {
    buffer_.append(text, size);
    if (buffer_.size() >= 65536) Flush();
  }
  void Flush() {
    WriteText(output_, buffer_);
    buffer_.clear();
  }

 private:
  PendingOutput& output_;
  std::string buffer_;
};

// The time column is the start of the frame, so frame 0 is at 0.00.
void AppendStatisticsRow(TextStream& csv, std::int64_t k, const FrameRecord& frame) {
  char line[160];
  const int used = std::snprintf(
      line, sizeof line, "%lld,%.2f,%.6g,%.6g,%.2f,%.2f\n", static_cast<long long>(k),
      static_cast<double>(k * kFrameSamples) / kSampleRate,
      static_cast<double>(frame.statistics.far_near_ld),
      static_cast<double>(frame.statistics.band_ratio_mean),
      static_cast<double>(frame.capture_dbfs), static_cast<double>(frame.output_dbfs));
  // snprintf returns a negative count on an error, in which case nothing is appended.
  csv.Append(line, static_cast<std::size_t>(std::max(used, 0)));
}

// The column order must match the format in AppendStatisticsRow.
constexpr char kStatisticsHeader[] =
    "frame,time_s,far_near_ld,band_ratio_mean,capture_dbfs,output_dbfs\n";

// Processes one job from opening its files to committing its outputs, and reports failure by
// throwing. The pending outputs are declared first and so destroyed last, after the writer and the
// text stream that refer to them; when an exception passes through, their destructors remove the
// temporary files.
JobOutcome RunJob(const Job& job, const Settings& settings, std::atomic<std::int64_t>* progress) {
  const std::string label = settings.label_messages ? job.output.string() + ": " : std::string();
  // Temporary outputs first, so an unwritable destination fails before the work.
  PendingOutput output(job.output);
  std::unique_ptr<PendingOutput> stats, report;
  if (!settings.stats.empty()) stats = std::make_unique<PendingOutput>(settings.stats);
  if (!settings.report.empty()) report = std::make_unique<PendingOutput>(settings.report);
  auto warn = [&label](const std::string& message) { Warn(label + message); };

  // The sources, read and resampled to 16 kHz block by block.
  std::unique_ptr<ChannelSplit> split;
  std::unique_ptr<FrameSource> capture_file, reference_file;
  // Plain pointers into either the split or the two file sources, so the code below need not know
  // which form the job has. The owners above must live until RunCancellerStream returns.
  FrameSource* capture = nullptr;
  FrameSource* reference = nullptr;
  ExpectedLengths expected;
  int capture_rate = 0;
  if (job.ref.empty()) {
    auto reader = std::make_unique<AudioReader>(job.mic);
    const int capture_channels = *job.capture_channels;
    // At least one channel must be left over: with --capture-channels 2, a file of three channels
    // has one reference channel and a file of two is refused.
    if (reader->channels() <= capture_channels) {
      throw ToolError(Quoted(job.mic) + " has " + std::to_string(reader->channels()) +
                      " channels; with --capture-channels " + std::to_string(capture_channels) +
                      " it holds no reference channel");
    }
    CheckChannels(job.mic, reader->channels() - capture_channels, "the reference");
    capture_rate = reader->sample_rate();
    // Both signals come from the same file and so have the same length.
    expected.capture = expected.reference = ResampledLength(reader->frames(), capture_rate);
    // Worked out before the reader is moved into its source. Six channels with --capture-channels
    // 4 make groups of 4 and 2, capture first.
    const int reference_channels = reader->channels() - capture_channels;
    split = std::make_unique<ChannelSplit>(
        std::make_unique<FileSource>(std::move(reader), kSampleRate, warn),
        std::vector<int>{capture_channels, reference_channels});
    capture = &split->group(0);
    reference = &split->group(1);
  } else {
    auto mic = std::make_unique<AudioReader>(job.mic);
    auto ref = std::make_unique<AudioReader>(job.ref);
    CheckChannels(job.mic, mic->channels(), "the capture");
    CheckChannels(job.ref, ref->channels(), "the reference");
    // Rates and lengths are taken while the readers are still here; the moves below leave both
    // pointers null.
    capture_rate = mic->sample_rate();
    expected.capture = ResampledLength(mic->frames(), mic->sample_rate());
    expected.reference = ResampledLength(ref->frames(), ref->sample_rate());
    capture_file = std::make_unique<FileSource>(std::move(mic), kSampleRate, warn);
    reference_file = std::make_unique<FileSource>(std::move(ref), kSampleRate, warn);
    capture = capture_file.get();
    reference = reference_file.get();
  }

  // The canceller's output is at 16 kHz, and the file gets the capture's own rate unless
  // --output-rate names another.
  AudioWriter writer(output, kSampleRate, settings.output_rate.value_or(capture_rate));
  std::unique_ptr<TextStream> csv;
  if (stats) {
    csv = std::make_unique<TextStream>(*stats);
    csv->Append(kStatisticsHeader, sizeof kStatisticsHeader - 1);
  }
  std::unique_ptr<ReportTrace> trace;
  // The bin size has to be chosen before any audio arrives, so it comes from the length the file
  // header promises.
  if (report) {
    trace =
        std::make_unique<ReportTrace>(kSampleRate, ReportTrace::BinSamplesFor(expected.capture));
  }

  RunOptions run;
  run.delay_mode = settings.delay_mode;
  run.ref_delay_ms = settings.ref_delay_ms;
  run.compensate_delay = settings.compensate_delay;
  // Null when no parameter block was given.
  run.parameters = settings.parameters ? &*settings.parameters : nullptr;
  run.preset = settings.preset;
  run.suppression_level = settings.suppression;
  run.reference_mode = settings.reference_mode;
  run.warn = warn;
  run.progress = progress;
  run.delay_window_seconds = settings.delay_window_seconds;
  run.delay_tracking = settings.delay_tracking;
  run.clock_skew_ppm = settings.clock_skew_ppm;
  // A given skew switches tracking off, even when it is 0 ppm.
  run.skew_tracking = !settings.clock_skew_ppm;

  JobOutcome outcome;
  std::int64_t frame_number = 0;
  std::int64_t samples_done = 0;
  // Receives the canceller's output block by block. It refers to locals of this function and must
  // not be called after RunCancellerStream has returned.
  auto sink = [&](const float* capture_mix, const std::int16_t* samples, std::size_t count,
                  const FrameRecord& record) {
    writer.Write(samples, count);
    // Advanced before the tracking entry is made, so that entry carries the time at the end of the
    // block, while the statistics row carries the time at its start.
    samples_done += static_cast<std::int64_t>(count);
    outcome.tracking.Add(static_cast<double>(samples_done) / kSampleRate, record.statistics);
    if (csv) AppendStatisticsRow(*csv, frame_number, record);
    if (trace) {
      // The trace takes the reference level as power, not in decibels: -20 dBFS becomes 0.01.
      trace->Add(capture_mix, samples, count,
                 std::pow(10.0, static_cast<double>(record.reference_dbfs) / 10.0));
    }
    ++frame_number;
  };

  outcome.result = RunCancellerStream(*capture, *reference, expected, run, sink);
  outcome.seconds = static_cast<double>(outcome.result.length) / kSampleRate;
  // Audio, statistics and report are all finished before the first Commit, so a failure in any of
  // them leaves every target as it was.
  writer.Finish();
  if (csv) csv->Flush();
  if (report) {
    ReportInput page;
    page.title = "tamvox-aec: " + job.output.filename().string();
    page.trace = trace.get();
    page.shaded = EstimateDoubleTalk(*trace);
    page.shaded_is_estimate = true;
    // A text is empty when there is nothing to tell, and then gets no line on the page.
    for (const std::string& line : {outcome.tracking.DelayText(), outcome.tracking.SkewText()}) {
      if (!line.empty()) page.tracking.push_back(line);
    }
    WriteReport(*report, RenderReportSvg(page));
  }
  // The commits follow one another, audio first. If a later one throws, the targets already
  // renamed stay in place.
  output.Commit();
  if (stats) stats->Commit();
  if (report) report->Commit();
  outcome.ok = true;
  return outcome;
}

// Builds the line printed for a finished job. Duration, speed and level reduction come first; the
// other clauses appear only where the run has something to say on them.
std::string Summary(const Job& job, const JobOutcome& outcome, DelayMode mode) {
  const RunSummary& r = outcome.result;
  char text[512];
  // 60 s of audio processed in 2 s give 30x; a measured time of zero gives 0 instead of a division
  // by zero.
  const double factor = r.processing_seconds > 0 ? outcome.seconds / r.processing_seconds : 0.0;
  int used = std::snprintf(text, sizeof text,
                           "%s: %.2f s of audio in %.2f s (%.0fx real time), mean level reduction "
                           "%.1f dB",
                           job.output.string().c_str(), outcome.seconds, r.processing_seconds,
                           factor, r.mean_reduction_db);
  std::string line(text, static_cast<std::size_t>(std::max(used, 0)));
  if (r.estimate) {
    // The estimate is in samples at 16 kHz, so 800 samples print as 50.0 ms.
    std::snprintf(text, sizeof text, ", echo delay %.1f ms",
                  r.estimate->delay_samples * 1000.0 / kSampleRate);
    line += text;
  }
  if (mode != DelayMode::kNone && r.applied_delay_ms != 0.0) {
    // The sign tells which signal was held back and the number is printed without it: -12.5 reads
    // "capture delayed by 12.5 ms".
    std::snprintf(text, sizeof text, " (%s delayed by %.1f ms)",
                  r.applied_delay_ms > 0 ? "reference" : "capture", std::fabs(r.applied_delay_ms));
    line += text;
  }
  // With a single reference channel, mixing and separate cancelling do not differ, so the mode is
  // left out.
  if (r.reference_channels >= 2) {
    const bool separate = r.reference_mode == TAMVOX_PREPROC_REFERENCE_SEPARATE;
    std::snprintf(text, sizeof text, ", %d reference channels %s%s", r.reference_channels,
                  separate ? "cancelled separately" : "mixed to their mean",
                  r.reference_mode_defaulted ? " (the default; --ref-mode to choose)" : "");
    line += text;
  }
  if (r.compensated_samples > 0) {
    std::snprintf(text, sizeof text, ", latency %.2f ms removed",
                  static_cast<double>(r.latency_ms));
    line += text;
  }
  for (const std::string& part : {outcome.tracking.DelayText(), outcome.tracking.SkewText()}) {
    if (!part.empty()) line += ", " + part;
  }
  return line;
}

// Converts the option texts and throws UsageError at the first one that does not fit. Numbers must
// use up their whole text, which is what the comparisons of `used` with the size check.
Settings ParseSettings(const ProcessCommandOptions& options) {
  Settings settings;
  if (options.ref_delay == "auto") {
    settings.delay_mode = DelayMode::kAuto;
  } else if (!options.ref_delay.empty()) {
    std::size_t used = 0;
    try {
      settings.ref_delay_ms = std::stod(options.ref_delay, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    // "12ms" stops after 2 of 4 characters and is refused. A failed conversion leaves used at 0,
    // which cannot match because the text is not empty here. stod also accepts "inf" and "nan",
    // hence the isfinite test.
    if (used != options.ref_delay.size() || !std::isfinite(settings.ref_delay_ms) ||
        std::fabs(settings.ref_delay_ms) > 10000.0) {
      throw UsageError("--ref-delay takes milliseconds (-10000 to 10000) or 'auto', not '" +
                       options.ref_delay + "'");
    }
    settings.delay_mode = DelayMode::kFixed;
  }
  if (options.output_rate != "input") {
    std::size_t used = 0;
    int rate = 0;
    try {
      rate = std::stoi(options.output_rate, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    // stoi stops at a decimal point, so "48000.5" uses 5 of 7 characters and is refused.
    if (used != options.output_rate.size() || rate < kMinSampleRate || rate > kMaxSampleRate) {
      throw UsageError("--output-rate takes a rate in Hz (" + std::to_string(kMinSampleRate) +
                       " to " + std::to_string(kMaxSampleRate) + ") or 'input', not '" +
                       options.output_rate + "'");
    }
    settings.output_rate = rate;
  }
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  if (!(options.ref_delay_window >= 1.0 && options.ref_delay_window <= 600.0)) {
    throw UsageError("--ref-delay-window takes 1 to 600 seconds");
  }
  settings.delay_window_seconds = options.ref_delay_window;
  if (options.ref_mode == "mix") {
    settings.reference_mode = TAMVOX_PREPROC_REFERENCE_MIX;
  } else if (options.ref_mode == "separate") {
    // An empty --ref-mode leaves reference_mode unset, and the default is then chosen in the run.
    settings.reference_mode = TAMVOX_PREPROC_REFERENCE_SEPARATE;
  } else if (!options.ref_mode.empty()) {
    throw UsageError("--ref-mode takes 'mix' or 'separate', not '" + options.ref_mode + "'");
  }
  if (options.delay_tracking != "on" && options.delay_tracking != "off") {
    throw UsageError("--delay-tracking takes on or off, not '" + options.delay_tracking + "'");
  }
  // A delay given in milliseconds is the delay: nothing to track.
  settings.delay_tracking =
      options.delay_tracking == "on" && settings.delay_mode != DelayMode::kFixed;
  if (options.clock_skew != "auto") {
    std::size_t used = 0;
    double ppm = 0.0;
    try {
      ppm = std::stod(options.clock_skew, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    // The negated comparison refuses NaN as well as values out of range.
    if (used != options.clock_skew.size() || !(std::fabs(ppm) <= 1000.0)) {
      throw UsageError("--clock-skew takes ppm (-1000 to 1000) or 'auto', not '" +
                       options.clock_skew + "'");
    }
    settings.clock_skew_ppm = static_cast<float>(ppm);
  }
  settings.compensate_delay = options.compensate_delay;
  settings.stats = options.stats;
  settings.report = options.report;
  return settings;
}

}  // namespace

// Returns 0 when all jobs succeeded and kExitFailure when at least one failed. The checks run from
// the form of the command line to the contents of files, so a contradiction in the options is
// reported before anything is read.
int RunProcessCommand(const ProcessCommandOptions& options) {
  // True when either option is given, so that --mic alone gets the message about the missing
  // partner and not the general one about input forms.
  const bool pair = !options.mic.empty() || !options.ref.empty();
  // Counts the input forms used: IN together with --list makes 2, no input makes 0, and both are
  // refused.
  const int forms =
      (!options.input.empty() ? 1 : 0) + (pair ? 1 : 0) + (!options.list.empty() ? 1 : 0);
  if (forms != 1) {
    throw UsageError("give one input form: IN with --capture-channels, --mic and --ref, or --list");
  }
  if (pair && (options.mic.empty() || options.ref.empty())) {
    throw UsageError("--mic and --ref go together");
  }
  if (!options.input.empty() && !options.capture_channels) {
    throw UsageError("an interleaved input needs --capture-channels N");
  }
  if (pair && options.capture_channels) {
    throw UsageError("--capture-channels applies to an interleaved input, not to --mic and --ref");
  }
  if (options.capture_channels &&
      (*options.capture_channels < 1 || *options.capture_channels > kMaxChannels)) {
    throw UsageError("--capture-channels takes 1 to 8, not " +
                     std::to_string(*options.capture_channels));
  }
  if (options.list.empty() && options.output.empty()) throw UsageError("-o OUT is required");
  if (!options.list.empty()) {
    if (!options.output.empty())
      throw UsageError("-o does not go with --list (the list names the outputs)");
    if (!options.stats.empty() || !options.report.empty()) {
      throw UsageError("--stats and --report take one input, not --list");
    }
  }
  if (options.jobs < 1) throw UsageError("--jobs takes 1 or more");
  // jobs_given tells a --jobs on the command line from the default value, which is fine with a
  // single input.
  if (options.jobs_given && options.list.empty()) {
    throw UsageError("--jobs applies to --list; one input is processed by one canceller");
  }
  if (!options.output.empty()) CheckOutput(options.output);
  if (!options.report.empty()) CheckReportExtension(options.report);

  Settings settings = ParseSettings(options);
  std::vector<Job> jobs;
  if (!options.list.empty()) {
    jobs = ReadJobList(options.list, options.capture_channels);
    settings.label_messages = jobs.size() > 1;
  } else if (pair) {
    jobs.push_back(Job{options.mic, options.ref, options.output, std::nullopt});
  } else {
    jobs.push_back(Job{options.input, {}, options.output, options.capture_channels});
  }

  // Collects the files that the command reads and writes, the parameter block and the list
  // included, so that they are compared before the first output is created.
  std::vector<fs::path> inputs, outputs;
  if (!options.params.empty()) inputs.push_back(options.params);
  if (!options.list.empty()) inputs.push_back(options.list);
  for (const Job& job : jobs) {
    inputs.push_back(job.mic);
    if (!job.ref.empty()) inputs.push_back(job.ref);
    outputs.push_back(job.output);
  }
  if (!settings.stats.empty()) outputs.push_back(settings.stats);
  if (!settings.report.empty()) outputs.push_back(settings.report);
  CheckDistinct(inputs, outputs);

  if (!options.params.empty()) settings.parameters = ReadParameterBlock(options.params);
  settings.preset = options.preset;
  settings.suppression = options.suppression;

  // Only the microphone files count towards the total. A length that cannot be read adds 0.
  std::int64_t total = 0;
  for (const Job& job : jobs) total += ProbeSamples(job.mic);
  // The bar goes to standard error, and only when that is a terminal, so it does not end up in a
  // log file.
  const bool show_progress =
      !options.quiet && options.progress_on_terminal && ::isatty(STDERR_FILENO);
  ProgressBar progress(total, kSampleRate, show_progress);

  // Sized in advance so that each job writes its own element and the jobs need no lock between
  // them.
  std::vector<JobOutcome> outcomes(jobs.size());
  std::vector<std::string> errors =
      RunJobs(jobs.size(), static_cast<std::size_t>(options.jobs),
              [&](std::size_t i) { outcomes[i] = RunJob(jobs[i], settings, &progress.counter()); });
  // RunJob labels its warnings itself, but an error leaves it as an exception without the label,
  // which is added here.
  if (settings.label_messages) {
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      if (!errors[i].empty()) errors[i] = jobs[i].output.string() + ": " + errors[i];
    }
  }
  // The bar is ended before the result lines are printed.
  progress.Finish();

  int failures = 0;
  // Results are printed once all jobs are done, in the order of the list and not of completion.
  // --quiet drops the summaries but not the errors.
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (!errors[i].empty()) {
      PrintError(errors[i]);
      ++failures;
    } else if (!options.quiet) {
      std::printf("%s\n", Summary(jobs[i], outcomes[i], settings.delay_mode).c_str());
    }
  }
  if (jobs.size() > 1 && !options.quiet) {
    // With 5 jobs and 2 failures this prints "3 of 5 files processed".
    std::printf("%zu of %zu files processed\n", jobs.size() - failures, jobs.size());
  }
  return failures > 0 ? kExitFailure : 0;
}

}  // namespace aec_tool
