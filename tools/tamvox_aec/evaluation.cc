/*
 * Runs each configuration over each scenario and renders the results as CSV and JSON.
 * ParseConfiguration and LoadScenario prepare the inputs: a parameter block with its settings and
 * label, and audio at one rate with a mono capture mix. Evaluate sends one pair through the
 * canceller and passes the output to ComputeEchoMetrics, while EvaluateAll spreads the pairs over
 * threads and keeps their order. Scenarios and configurations are read-only during that stage; the
 * workers share a job counter and a lock for progress and the first failure.
 */
#include "evaluation.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "audio_file.h"
#include "canceller.h"
#include "input_files.h"
#include "resample.h"
#include "run_canceller.h"
#include "scenario_set.h"
#include "tamvox/preproc_control.h"
#include "tool_error.h"

namespace aec_tool::evaluation {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Asks for the block in two calls: the first passes no buffer and learns the size, the second
// fills a vector of that size. An invalid-argument answer to the first is taken as an unknown name
// and reported with the list of presets.
std::vector<std::uint8_t> PresetBlock(const std::string& name) {
  std::uint32_t bytes = 0;
  if (TamvoxPreProcGetPresetBlock(name.c_str(), nullptr, 0, &bytes) == PreProcInvalidArgument) {
    std::string known;
    for (const std::string& preset : PresetNames()) known += (known.empty() ? "" : ", ") + preset;
    throw UsageError("there is no preset '" + name + "' (presets: " + known + ")");
  }
  std::vector<std::uint8_t> block(bytes);
  if (TamvoxPreProcGetPresetBlock(name.c_str(), block.data(), bytes, &bytes) != PreProcOk) {
    throw ToolError("cannot read the block of preset '" + name + "'");
  }
  return block;
}

// Cuts the signal or pads it with silence to the capture's length, since ComputeEchoMetrics
// refuses signals of different lengths. A track of 15900 samples beside a capture of 16000 gains
// 100 zeros.
std::vector<float> MonoOfLength(const AudioData& audio, std::size_t length, const fs::path& path) {
  if (audio.channels != 1) {
    throw ToolError("'" + path.string() + "' has " + std::to_string(audio.channels) +
                    " channels; it must be mono");
  }
  std::vector<float> mono = audio.samples;
  mono.resize(length, 0.0f);
  return mono;
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// An empty CSV field stands for a figure that could not be measured, which a reader can tell from
// 0.000.
std::string Optional(const std::optional<double>& value) {
  return value ? Number(*value) : std::string();
}

// A missing figure becomes JSON null. Others are rounded to three decimals, so 12.34567 is written
// as 12.346.
Json JsonOptional(const std::optional<double>& value) {
  return value ? Json(std::round(*value * 1000.0) / 1000.0) : Json();
}

}  // namespace

// Reads comma-separated fields from left to right, then loads the parameter block and settles the
// label. For example "default,suppression=2,delay_tracking=on" uses the preset "default" and is
// labelled "default/s2/tracked". Empty text gives the default preset. Except for the bare preset
// name, a repeated key replaces its earlier value.
Configuration ParseConfiguration(const std::string& text) {
  Configuration configuration;
  std::string label;
  std::stringstream fields(text);
  std::string field;
  while (std::getline(fields, field, ',')) {
    const std::size_t equals = field.find('=');
    if (equals == std::string::npos) {
      // A word without "=" is a preset name, accepted while neither a preset nor a block is set:
      // "default,mix" therefore fails at "mix" instead of silently replacing the preset.
      if (!configuration.preset.empty() || !configuration.block_file.empty()) {
        throw UsageError("configuration '" + text + "': '" + field + "' needs a key (preset=, " +
                         "block=, suppression=, reference_mode=, delay_tracking=, " +
                         "clock_skew=, label=)");
      }
      configuration.preset = field;
      continue;
    }
    const std::string key = field.substr(0, equals);
    const std::string value = field.substr(equals + 1);
    if (key == "preset") {
      configuration.preset = value;
    } else if (key == "block") {
      configuration.block_file = value;
    } else if (key == "suppression") {
      std::uint32_t level = 0;
      const auto parsed = std::from_chars(value.data(), value.data() + value.size(), level);
      // from_chars stops at the first character it cannot use and still reports success, so the
      // end pointer is compared too: "2x" would otherwise pass as 2.
      if (value.empty() || parsed.ec != std::errc() || parsed.ptr != value.data() + value.size()) {
        throw UsageError("configuration '" + text + "': suppression takes a level, not '" + value +
                         "'");
      }
      configuration.suppression = level;
    } else if (key == "reference_mode") {
      if (value == "mix") {
        configuration.reference_mode = TAMVOX_PREPROC_REFERENCE_MIX;
      } else if (value == "separate") {
        configuration.reference_mode = TAMVOX_PREPROC_REFERENCE_SEPARATE;
      } else {
        throw UsageError("configuration '" + text +
                         "': reference_mode takes mix or separate, not '" + value + "'");
      }
    } else if (key == "delay_tracking") {
      if (value != "on" && value != "off") {
        throw UsageError("configuration '" + text + "': delay_tracking takes on or off, not '" +
                         value + "'");
      }
      configuration.delay_tracking = value == "on";
    } else if (key == "clock_skew") {
      // Clearing the fixed value first keeps the two forms exclusive: after
      // "clock_skew=50,clock_skew=auto" tracking is on and no fixed skew remains.
      configuration.clock_skew_ppm.reset();
      configuration.skew_tracking = value == "auto";
      if (!configuration.skew_tracking) {
        float ppm = 0.0f;
        const auto parsed = std::from_chars(value.data(), value.data() + value.size(), ppm);
        // The range test is written as a negated <= so that NaN, which from_chars accepts as text,
        // is refused as well; a NaN would slip through a plain > 1000 test.
        if (value.empty() || parsed.ec != std::errc() ||
            parsed.ptr != value.data() + value.size() || !(std::fabs(ppm) <= 1000.0f)) {
          throw UsageError("configuration '" + text +
                           "': clock_skew takes ppm (-1000 to 1000) or auto, not '" + value + "'");
        }
        configuration.clock_skew_ppm = ppm;
      }
    } else if (key == "label") {
      label = value;
    } else {
      throw UsageError("configuration '" + text + "': unknown key '" + key +
                       "' (preset, block, suppression, reference_mode, delay_tracking, " +
                       "clock_skew, label)");
    }
  }
  // Checked after the loop because the two keys may come in either order.
  if (!configuration.preset.empty() && !configuration.block_file.empty()) {
    throw UsageError("configuration '" + text + "': give a preset or a block, not both");
  }
  if (configuration.preset.empty() && configuration.block_file.empty()) {
    configuration.preset = "default";
  }
  if (!configuration.block_file.empty()) {
    configuration.block = ReadParameterBlockFile(configuration.block_file);
  } else {
    configuration.block = PresetBlock(configuration.preset);
  }
  // A label given by the user is taken as it stands. Otherwise it is built from the preset or the
  // block's file name plus a suffix for each setting in use, so variants of one preset stay
  // distinct; suppression=0 adds nothing.
  if (label.empty()) {
    label = configuration.block_file.empty() ? configuration.preset
                                             : configuration.block_file.filename().string();
    if (configuration.suppression != 0) label += "/s" + std::to_string(configuration.suppression);
    if (configuration.reference_mode) {
      label += *configuration.reference_mode == TAMVOX_PREPROC_REFERENCE_MIX ? "/mix" : "/separate";
    }
    if (configuration.delay_tracking) label += "/tracked";
    if (configuration.skew_tracking) label += "/skew=auto";
    if (configuration.clock_skew_ppm) {
      // The stream prints 50 as "50", where std::to_string would give "50.000000" and a clumsy
      // label.
      std::ostringstream ppm;
      ppm << *configuration.clock_skew_ppm;
      label += "/skew=" + ppm.str();
    }
  }
  configuration.label = label;
  return configuration;
}

// Brings every file to kSampleRate before anything is measured in samples. The capture sets the
// length: its mono mix has one value per frame, and the echo and near-end tracks are fitted to it.
// The reference keeps its own length.
Scenario LoadScenario(const ScenarioFiles& files) {
  Scenario scenario;
  scenario.name = files.name;
  scenario.kind = files.kind;
  scenario.description = files.description;
  scenario.path_change_s = files.path_change_s;
  const AudioData capture = Resample(ReadAudio(files.capture), kSampleRate);
  const AudioData reference = Resample(ReadAudio(files.reference), kSampleRate);
  if (capture.channels > 8 || reference.channels > 8) {
    throw ToolError("the canceller takes 1 to 8 capture and reference channels");
  }
  scenario.capture_channels = capture.channels;
  scenario.reference_channels = reference.channels;
  scenario.capture = capture.samples;
  scenario.reference = reference.samples;
  const std::size_t length = static_cast<std::size_t>(capture.frames());
  // An empty capture is refused here, before the mix and the metrics have to deal with zero
  // frames.
  if (length == 0) throw ToolError("'" + files.capture.string() + "' holds no samples");
  scenario.capture_mix.assign(length, 0.0f);
  // Samples are interleaved, so channel c of frame n is at n * channels + c. The mix is the mean,
  // not the sum: 0.2 and 0.4 give 0.3, which keeps the level comparable with a mono capture.
  for (std::size_t n = 0; n < length; ++n) {
    float sum = 0.0f;
    for (int c = 0; c < capture.channels; ++c) sum += capture.samples[n * capture.channels + c];
    scenario.capture_mix[n] = sum / static_cast<float>(capture.channels);
  }
  if (!files.echo.empty()) {
    scenario.echo = MonoOfLength(Resample(ReadAudio(files.echo), kSampleRate), length, files.echo);
  }
  if (!files.near_end.empty()) {
    scenario.near_end =
        MonoOfLength(Resample(ReadAudio(files.near_end), kSampleRate), length, files.near_end);
  }
  return scenario;
}

std::vector<Scenario> LoadScenarioDirectory(const fs::path& directory) {
  const scenario::Manifest manifest = scenario::ReadManifest(directory);
  std::vector<Scenario> scenarios;
  for (const scenario::ManifestEntry& entry : manifest.scenarios) {
    // The fields are filled by position, so their order must follow the declaration of
    // ScenarioFiles; several have like types, and a swap could compile unnoticed.
    scenarios.push_back(
        LoadScenario({entry.name, entry.kind, entry.description, entry.capture, entry.reference,
                      entry.near_end, entry.echo, entry.path_change_s}));
  }
  return scenarios;
}

// Processes one scenario with one configuration and measures the outcome. It changes neither
// argument, which lets EvaluateAll run it on several threads with the same scenarios.
Result Evaluate(const Scenario& scenario, const Configuration& configuration) {
  CancellerInput input;
  input.capture_channels = scenario.capture_channels;
  input.reference_channels = scenario.reference_channels;
  input.capture = scenario.capture;
  input.reference = scenario.reference;
  RunOptions options;
  // The metrics compare output and capture sample for sample, so the canceller's latency has to be
  // taken out of the output.
  options.compensate_delay = true;
  // Points into the configuration rather than copying the block, so the configuration must stay
  // alive during the run.
  options.parameters = configuration.block.empty() ? nullptr : &configuration.block;
  options.suppression_level = configuration.suppression;
  options.reference_mode = configuration.reference_mode;
  options.delay_tracking = configuration.delay_tracking;
  options.clock_skew_ppm = configuration.clock_skew_ppm;
  options.skew_tracking = configuration.skew_tracking;
  const RunResult run = RunCanceller(input, options);

  std::vector<float> output(run.output.size());
  // Brings the output to the +-1 scale of the other signals: 16384 becomes 0.5. Without this the
  // powers would not be comparable.
  for (std::size_t n = 0; n < output.size(); ++n) output[n] = run.output[n] / 32768.0f;
  metrics::MetricsInput measured;
  measured.sample_rate = kSampleRate;
  measured.capture = &scenario.capture_mix;
  measured.output = &output;
  // An absent track is passed as a null pointer; the metrics then use the capture mix for the
  // echo, and leave out the double-talk figures when the near end is missing.
  measured.echo = scenario.echo ? &*scenario.echo : nullptr;
  measured.near_end = scenario.near_end ? &*scenario.near_end : nullptr;
  measured.path_change_s = scenario.path_change_s;

  Result result;
  result.scenario = scenario.name;
  result.kind = scenario.kind;
  result.configuration = configuration.label;
  result.seconds = static_cast<double>(output.size()) / kSampleRate;
  result.path_change_s = scenario.path_change_s;
  result.metrics = metrics::ComputeEchoMetrics(measured);
  const std::size_t frames = run.frames.size();
  // Averages the time over all frames: 0.05 s for 1000 frames is 50 us each. A run without frames
  // reports 0.
  result.cpu_us_per_frame = frames > 0 ? run.frame_seconds * 1e6 / static_cast<double>(frames) : 0;
  if (configuration.delay_tracking || configuration.skew_tracking || configuration.clock_skew_ppm) {
    // Takes one point per 100 frames, beginning with the hundredth, so a shorter run has none. The
    // time is the end of the frame, hence f + 1, and the delay is turned from samples into
    // milliseconds.
    for (std::size_t f = 99; f < frames; f += 100) {
      const CancellerStatistics& st = run.frames[f].statistics;
      result.tracking.push_back({static_cast<double>((f + 1) * kFrameSamples) / kSampleRate,
                                 st.reference_delay * 1000.0 / kSampleRate, st.clock_skew_ppm,
                                 st.clock_skew_estimate_ppm});
    }
  }
  return result;
}

// Workers draw job numbers from a shared counter and write each result to the slot of that number,
// so the order is by scenario and then configuration, whichever thread finishes first. The vector
// is sized beforehand and does not move while they write. `done` runs under the lock and outside
// the try block, so it should be short and must not throw.
std::vector<Result> EvaluateAll(const std::vector<Scenario>& scenarios,
                                const std::vector<Configuration>& configurations, int jobs,
                                const std::function<void(std::size_t done)>& done) {
  const std::size_t total = scenarios.size() * configurations.size();
  std::vector<Result> results(total);
  std::atomic<std::size_t> next{0};
  std::size_t finished = 0;
  std::mutex mutex;
  std::exception_ptr failure;
  auto work = [&] {
    for (std::size_t k = next++; k < total; k = next++) {
      try {
        // With 3 configurations, job 7 is scenario 2 with configuration 1, both counted from 0.
        results[k] = Evaluate(scenarios[k / configurations.size()],
                              configurations[k % configurations.size()]);
      } catch (...) {
        // Keeps the first exception and moves the counter to the end, so no new jobs are handed
        // out; jobs already running on other threads still finish.
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = std::current_exception();
        next = total;
        return;
      }
      // Counting and reporting under one lock gives the callback the values 1, 2, 3 and so on in
      // order.
      std::lock_guard<std::mutex> lock(mutex);
      ++finished;
      if (done) done(finished);
    }
  };
  // Uses at least one thread and no more than there are jobs: 8 requested for 3 jobs gives 3. The
  // inner max keeps the upper bound at 1 when there are no jobs, since std::clamp requires its
  // bounds in order.
  const int threads = static_cast<int>(std::clamp<std::size_t>(
      static_cast<std::size_t>(std::max(jobs, 1)), 1, std::max<std::size_t>(total, 1)));
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread works as well; 3 threads means two in the pool.
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  // Joining comes before the rethrow: destroying a joinable thread ends the program, and once all
  // have finished `failure` can be read without the lock.
  for (std::thread& thread : pool) thread.join();
  if (failure) std::rethrow_exception(failure);
  return results;
}

// Writes one row per result. The values must stay in the order of the header's column names, so a
// new column has to be added in both places.
std::string ResultsCsv(const std::vector<Result>& results) {
  std::ostringstream csv;
  csv << "scenario,kind,configuration,seconds,mean_erle_db,time_to_10_db_s,time_to_20_db_s,"
         "after_change_10_db_s,after_change_20_db_s,near_active_s,double_talk_snr_db,"
         "near_gain_db,snr_after_gain_db,near_active_first_5s_s,double_talk_snr_first_5s_db,"
         "near_gain_first_5s_db,near_active_after_5s_s,double_talk_snr_after_5s_db,"
         "near_gain_after_5s_db,cpu_us_per_frame\n";
  // Quotes text that holds a comma, a quote or a newline and doubles inner quotes, so a label such
  // as a,b stays one field.
  auto quoted = [](const std::string& text) {
    if (text.find_first_of(",\"\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
  };
  for (const Result& r : results) {
    const metrics::EchoMetrics& m = r.metrics;
    csv << quoted(r.scenario) << ',' << quoted(r.kind) << ',' << quoted(r.configuration) << ','
        << Number(r.seconds) << ',' << Optional(m.mean_erle_db) << ','
        << Optional(m.time_to_10_db_s) << ',' << Optional(m.time_to_20_db_s) << ','
        << Optional(m.after_change_10_db_s) << ',' << Optional(m.after_change_20_db_s) << ','
        << Number(m.near_active_s) << ',' << Optional(m.double_talk_snr_db) << ','
        << Optional(m.near_gain_db) << ',' << Optional(m.snr_after_gain_db) << ','
        << Number(m.early.active_s) << ',' << Optional(m.early.snr_db) << ','
        << Optional(m.early.gain_db) << ',' << Number(m.late.active_s) << ','
        << Optional(m.late.snr_db) << ',' << Optional(m.late.gain_db) << ','
        << Number(r.cpu_us_per_frame) << '\n';
  }
  return csv.str();
}

// Builds one object per result with the CSV's figures, and adds the ERLE blocks as pairs of start
// time and dB and, where present, the tracking points.
std::string ResultsJson(const std::vector<Result>& results) {
  Json list = Json::array();
  for (const Result& r : results) {
    const metrics::EchoMetrics& m = r.metrics;
    Json blocks = Json::array();
    for (const metrics::ErleBlock& block : m.blocks) {
      blocks.push_back({block.start_s, std::round(block.erle_db * 1000.0) / 1000.0});
    }
    // The library turns a braced list into an object when each element is a pair that starts with
    // a string, so every entry here must keep that shape.
    list.push_back({{"scenario", r.scenario},
                    {"kind", r.kind},
                    {"configuration", r.configuration},
                    {"seconds", r.seconds},
                    {"mean_erle_db", JsonOptional(m.mean_erle_db)},
                    {"time_to_10_db_s", JsonOptional(m.time_to_10_db_s)},
                    {"time_to_20_db_s", JsonOptional(m.time_to_20_db_s)},
                    {"after_change_10_db_s", JsonOptional(m.after_change_10_db_s)},
                    {"after_change_20_db_s", JsonOptional(m.after_change_20_db_s)},
                    {"near_active_s", m.near_active_s},
                    {"double_talk_snr_db", JsonOptional(m.double_talk_snr_db)},
                    {"near_gain_db", JsonOptional(m.near_gain_db)},
                    {"snr_after_gain_db", JsonOptional(m.snr_after_gain_db)},
                    {"near_active_first_5s_s", m.early.active_s},
                    {"double_talk_snr_first_5s_db", JsonOptional(m.early.snr_db)},
                    {"near_gain_first_5s_db", JsonOptional(m.early.gain_db)},
                    {"near_active_after_5s_s", m.late.active_s},
                    {"double_talk_snr_after_5s_db", JsonOptional(m.late.snr_db)},
                    {"near_gain_after_5s_db", JsonOptional(m.late.gain_db)},
                    {"cpu_us_per_frame", std::round(r.cpu_us_per_frame * 1000.0) / 1000.0},
                    {"erle_blocks", blocks}});
    // The key is left out when no points were recorded, so readers must not expect it in every
    // result.
    if (!r.tracking.empty()) {
      Json points = Json::array();
      for (const Result::TrackingPoint& p : r.tracking) {
        // Each point is an array of time, delay, skew and estimate, in that order. An estimate
        // that is NaN is written as null, as JSON has no NaN.
        points.push_back({p.time_s, p.delay_ms, std::round(p.skew_ppm * 100.0) / 100.0,
                          std::isnan(p.skew_estimate_ppm)
                              ? Json()
                              : Json(std::round(p.skew_estimate_ppm * 100.0) / 100.0)});
      }
      // back() is the object pushed just above, so this has to stay after the push and within the
      // same pass.
      list.back()["tracking"] = points;
    }
  }
  return Json{{"results", list}}.dump(2) + "\n";
}

}  // namespace aec_tool::evaluation
