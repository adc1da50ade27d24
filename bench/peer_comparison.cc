// Side-by-side comparison of this library's echo canceller with two
// established ones, on the same generated scenarios in one process:
//   - Tamvox PreProc through its exported interface (optimised and plain
//     engine path),
//   - SpeexDSP's echo canceller with filters of 1024 and 2048 samples,
//   - WebRTC audio processing 0.3 with echo_cancellation enabled, stream
//     delay 0.
// Frame by frame the cancellers take turns (in an order that rotates every
// frame), so that drift in the machine's speed hits all of them alike. Every
// call is timed on its own. The tables give microseconds per 10 ms frame
// (median, 10th and 90th percentile), the real-time factor (10 ms over the
// median) and the echo return loss enhancement over the far-end-only
// segments, all printed as Markdown.
//
// A last table puts two reference channels (different far ends through
// rooms of their own) through Tamvox's two reference modes, one reference
// channel as the baseline, and SpeexDSP's two-speaker canceller
// (speex_echo_state_init_mc).
//
// With --streams N every canceller has N handles, each on its own copy of
// the scenario, the way a host with N calls runs them: in a frame, handle 0
// of every canceller (in the rotating order), then handle 1 of every
// canceller, and so on, so that between two frames of one handle the caches
// have held the state of all the others. The times are still per handle and
// frame. --streams 1 is the single-stream figure of earlier runs.
//
// Usage: peer_comparison [--streams N] [seconds per scenario]
//   (defaults: 8 streams, 20 s)
#include <speex/speex_echo.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "canceller.h"
#include "engine/kernel_mode.h"
#include "scenario.h"
#include "tamvox/preproc_control.h"

namespace {

// At this rate a frame of 160 samples lasts 10 ms. The cancellers' buffers, the split into frames
// and the conversion of segment times to sample indices depend on these two values, so they have
// to change together.
constexpr int kRate = 16000;
constexpr int kFrame = 160;
constexpr int kTamvoxDelay = 69;       // the filterbank's delay, in samples
constexpr int kSuppressorDelay = 160;  // what the residual-echo suppressor adds

// Full scale 1.0 maps to 32768, one more than the type holds, so the clamp has to come before the
// cast: 1.0 becomes 32767 and -1.0 becomes -32768. Converting an out-of-range float to an integer
// would be undefined.
std::int16_t to_pcm(float x) {
  const float scaled = std::nearbyint(x * 32768.0f);
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

// One canceller: 160 capture and 160 sample frames of reference channels
// (interleaved) in, 160 out.
class Canceller {
 public:
  // Needs to be virtual, since run() destroys the cancellers through pointers to this base class.
  virtual ~Canceller() = default;
  virtual std::string name() const = 0;
  // Number of samples by which the output lags the microphone. erle_db() shifts the output back by
  // it, so a wrong value compares samples that do not belong together. The Speex and WebRTC
  // classes keep the 0.
  virtual int delay() const { return 0; }
  virtual void process(const std::int16_t* capture, const std::int16_t* reference,
                       std::int16_t* output) = 0;
};

class TamvoxCanceller : public Canceller {
 public:
  // suppression: the residual-echo suppression level (0 off), which adds
  // 160 samples to the delay; preset: a built-in preset's name, or empty.
  // references, reference_mode: the reference channels and how they are
  // cancelled (TAMVOX_PREPROC_REFERENCE_MIX or _SEPARATE). tracking: the
  // delay tracker and the clock-skew tracker on, the latter started from
  // 1 ppm so that its resampler runs from the first frame (on these
  // scenarios, which have no skew, it would otherwise wait).
  TamvoxCanceller(int capture_channels, tamvox::engine::KernelMode mode,
                  std::uint32_t suppression = 0, const std::string& preset = "", int references = 1,
                  std::uint32_t reference_mode = 0, bool tracking = false)
      : channels_(capture_channels),
        references_(references),
        reference_mode_(reference_mode),
        mode_(mode),
        suppression_(suppression),
        preset_(preset),
        tracking_(tracking),
        stream_(capture_channels, references) {
    interleaved_.resize(static_cast<std::size_t>(kFrame * (capture_channels + references)));
    if (!preset.empty()) stream_.SetPreset(preset);
    if (suppression != 0) stream_.SetSuppression(suppression);
    if (reference_mode != 0) stream_.SetReferenceMode(reference_mode);
    if (tracking) {
      stream_.SetDelayTracking(true);
      stream_.SetClockSkew(1.0f);
      stream_.SetSkewTracking(true);
    }
  }

  std::string name() const override {
    const bool plain = mode_ == tamvox::engine::KernelMode::plain;
    std::string n = "Tamvox PreProc";
    if (channels_ > 1) n += ", " + std::to_string(channels_) + " capture channels";
    if (references_ > 1) {
      n += ", " + std::to_string(references_) + " references " +
           (reference_mode_ == TAMVOX_PREPROC_REFERENCE_SEPARATE ? "separate" : "mixed");
    }
    if (!preset_.empty()) n += ", preset " + preset_;
    // The set's name from the registry, and the better sets passed over.
    const std::string best = tamvox::engine::optimised_kernel_name();
    std::string kernels = tamvox::engine::kernel_mode_name(mode_);
    if (kernels != best) kernels += ", " + best + " switched off";
    n += plain ? " (plain path)" : " (optimised, " + kernels + ")";
    if (suppression_ != 0) n += " + suppressor level " + std::to_string(suppression_);
    if (tracking_) n += " + delay and clock-skew tracking";
    return n;
  }
  int delay() const override { return kTamvoxDelay + (suppression_ != 0 ? kSuppressorDelay : 0); }

  // Every capture channel hears the same microphone signal.
  void process(const std::int16_t* capture, const std::int16_t* reference,
               std::int16_t* output) override {
    const int stride = channels_ + references_;
    for (int n = 0; n < kFrame; ++n) {
      for (int c = 0; c < channels_; ++c) interleaved_[n * stride + c] = capture[n];
      for (int r = 0; r < references_; ++r) {
        interleaved_[n * stride + channels_ + r] = reference[n * references_ + r];
      }
    }
    tamvox::engine::set_kernel_mode(mode_);
    stream_.ProcessFrame(interleaved_.data(), output);
  }

 private:
  int channels_;
  int references_;
  std::uint32_t reference_mode_;
  tamvox::engine::KernelMode mode_;
  std::uint32_t suppression_;
  std::string preset_;
  bool tracking_;
  aec_tool::Canceller stream_;  // the tool's stream through the exported interface
  std::vector<std::int16_t> interleaved_;
};

class SpeexCanceller : public Canceller {
 public:
  // speakers: reference channels, each with its own filter
  // (speex_echo_state_init_mc) when more than one.
  explicit SpeexCanceller(int filter_length, int speakers = 1)
      : filter_length_(filter_length),
        speakers_(speakers),
        state_(speex_echo_state_init_mc(kFrame, filter_length, 1, speakers)) {
    int rate = kRate;
    speex_echo_ctl(state_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  }
  ~SpeexCanceller() override { speex_echo_state_destroy(state_); }
  std::string name() const override {
    return "SpeexDSP echo canceller, " + std::to_string(filter_length_) + "-sample filter" +
           (speakers_ > 1 ? ", " + std::to_string(speakers_) + " speakers" : "");
  }
  void process(const std::int16_t* capture, const std::int16_t* reference,
               std::int16_t* output) override {
    speex_echo_cancellation(state_, capture, reference, output);
  }

 private:
  int filter_length_;
  int speakers_;
  SpeexEchoState* state_;
};

class WebRtcCanceller : public Canceller {
 public:
  WebRtcCanceller() : apm_(webrtc::AudioProcessing::Create()) {
    // With the other stages off, the timed calls cover mainly the echo canceller, and the output
    // level is not altered by a gain stage, which would distort the ERLE figure.
    apm_->high_pass_filter()->Enable(false);
    apm_->noise_suppression()->Enable(false);
    apm_->gain_control()->Enable(false);
    apm_->voice_detection()->Enable(false);
    apm_->level_estimator()->Enable(false);
    // With drift compensation on, the library would also expect a drift value ahead of each
    // capture frame.
    apm_->echo_cancellation()->enable_drift_compensation(false);
    apm_->echo_cancellation()->Enable(true);
    // The format stays the same for the whole run, so it is set once and process() only replaces
    // the samples.
    for (webrtc::AudioFrame* f : {&far_, &near_}) {
      f->sample_rate_hz_ = kRate;
      f->num_channels_ = 1;
      f->samples_per_channel_ = kFrame;
    }
  }
  std::string name() const override { return "WebRTC audio processing 0.3, echo_cancellation"; }
  void process(const std::int16_t* capture, const std::int16_t* reference,
               std::int16_t* output) override {
    // Both signals are copied because ProcessStream() works in place: near_ holds the microphone
    // before the call and the result after it.
    std::copy(reference, reference + kFrame, far_.data_);
    std::copy(capture, capture + kFrame, near_.data_);
    // The reference goes in before the capture frame that contains its echo. An error from either
    // call throws, which ends the whole comparison through the handler in main().
    if (apm_->ProcessReverseStream(&far_) != 0) throw std::runtime_error("ProcessReverseStream");
    // Has to be repeated for each frame: with echo cancellation enabled, the library expects a
    // delay to be set before every ProcessStream() call.
    apm_->set_stream_delay_ms(0);
    if (apm_->ProcessStream(&near_) != 0) throw std::runtime_error("ProcessStream");
    std::copy(near_.data_, near_.data_ + kFrame, output);
  }

 private:
  std::unique_ptr<webrtc::AudioProcessing> apm_;
  webrtc::AudioFrame far_;
  webrtc::AudioFrame near_;
};

struct Scenario {
  std::string name;
  std::vector<std::int16_t> mic;
  std::vector<std::int16_t> far;  // interleaved, `references` channels
  int references = 1;
  std::vector<aec_tool::scenario::Segment> far_end_only;
};

Scenario make_scenario(const std::string& name, double seconds, bool double_talk, float noise_dbfs,
                       std::uint32_t seed) {
  aec_tool::scenario::EchoScenarioOptions options;
  options.seconds = seconds;
  options.source = aec_tool::scenario::SpeechSource::kBuiltin;
  options.seed = seed;
  options.noise_rms_dbfs = noise_dbfs;
  if (double_talk) {
    // For 20 s the near-end talker is active from 10 s to 13.5 s.
    options.near_end_active = {seconds * 0.5, seconds * 0.5 + 3.5};
  } else {
    // An interval that starts and ends at the end of the signal is empty, which leaves the near
    // end silent.
    options.near_end_active = {seconds, seconds};
  }
  const aec_tool::scenario::EchoScenario built = aec_tool::scenario::BuildEchoScenario(options);
  Scenario s;
  s.name = name;
  // The integer division drops an incomplete last frame: 96080 samples give 600 frames, or 96000
  // samples. run() relies on this when it steps through the signals by whole frames.
  const std::size_t frames = built.mic.size() / kFrame;
  for (std::size_t n = 0; n < frames * kFrame; ++n) {
    s.mic.push_back(to_pcm(built.mic[n]));
    s.far.push_back(to_pcm(built.far_end[n]));
  }
  s.far_end_only = built.far_end_only;
  return s;
}

// Two far ends (different talkers, rooms and seeds), one a reference
// channel, their echoes summed at the microphone.
Scenario make_stereo_scenario(const std::string& name, double seconds, std::uint32_t seed) {
  const Scenario left = make_scenario(name, seconds, false, -66.0f, seed);
  const Scenario right = make_scenario(name, seconds, false, -66.0f, seed + 100);
  Scenario s;
  s.name = name;
  s.references = 2;
  s.far_end_only = left.far_end_only;
  for (std::size_t n = 0; n < left.mic.size() && n < right.mic.size(); ++n) {
    s.mic.push_back(static_cast<std::int16_t>(
        std::clamp(static_cast<int>(left.mic[n]) + right.mic[n], -32768, 32767)));
    s.far.push_back(left.far[n]);
    s.far.push_back(right.far[n]);
  }
  return s;
}

// The same scenario with its first reference channel alone (the echo of
// both still in the microphone): what one reference costs.
Scenario first_channel(const Scenario& stereo) {
  Scenario s = stereo;
  s.references = 1;
  s.far.clear();
  for (std::size_t n = 0; n < stereo.far.size(); n += 2) s.far.push_back(stereo.far[n]);
  return s;
}

// Figures for one canceller, pooled over all scenarios. Three scenarios of 20 s give 6000 times,
// so the percentiles describe the pool and not a single scenario.
struct Result {
  std::vector<double> micros;  // one entry per frame
  double erle_sum = 0.0;       // over the scenarios
  int erle_count = 0;
};

// Takes a copy, so sorting leaves the caller's frame order alone. It picks the nearest entry
// without interpolating: with 6000 entries, p = 0.5 gives index 3000 and p = 0.1 gives 600. The
// vector must not be empty, as size() - 1 would wrap around.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5));
  return v[k];
}

// Echo return loss enhancement over the far-end-only windows that start
// after the first 4 s (time to converge): microphone power over output
// power, the output taken `delay` samples later.
double erle_db(const Scenario& s, const std::vector<std::int16_t>& out, int delay) {
  double mic = 0.0;
  double res = 0.0;
  for (const auto& w : s.far_end_only) {
    // A window that begins earlier is skipped as a whole, even if it extends past 4 s.
    if (w.start_s < 4.0) continue;
    const auto begin = static_cast<std::size_t>(w.start_s * kRate);
    // Stops early enough that out[n + delay] stays within the output: with 320000 samples and a
    // delay of 69, n ends before 319931.
    const auto end = std::min(static_cast<std::size_t>(w.end_s * kRate), s.mic.size() - delay);
    for (std::size_t n = begin; n < end; ++n) {
      mic += static_cast<double>(s.mic[n]) * s.mic[n];
      res += static_cast<double>(out[n + delay]) * out[n + delay];
    }
  }
  // Powers are summed over all windows before the ratio is taken, so longer and louder windows
  // weigh more. A ratio of 1000 gives 30 dB. The small constants prevent a division by zero and a
  // logarithm of zero; with no usable window the result is 0 dB.
  return 10.0 * std::log10((mic + 1e-9) / (res + 1e-9));
}

// One handle of a canceller with its own copy of the input and its output.
struct Handle {
  std::unique_ptr<Canceller> canceller;
  std::vector<std::int16_t> mic;
  std::vector<std::int16_t> far;
  std::vector<std::int16_t> output;
};

// Runs `streams` handles of every canceller over every scenario, interleaved
// frame by frame; a fresh set of cancellers for each scenario.
template <typename Factory>
std::vector<Result> run(const std::vector<Scenario>& scenarios, int streams, const Factory& make,
                        std::vector<std::string>& names) {
  std::vector<Result> results;
  for (const Scenario& s : scenarios) {
    // handles[k][c]: stream k of canceller c. Each stream copies the input,
    // so that no two handles read the same lines of memory.
    std::vector<std::vector<Handle>> handles(static_cast<std::size_t>(streams));
    for (std::vector<Handle>& stream : handles) {
      for (std::unique_ptr<Canceller>& c : make()) {
        stream.push_back({std::move(c), s.mic, s.far, std::vector<std::int16_t>(s.mic.size())});
      }
    }
    const std::size_t count = handles[0].size();
    if (results.empty()) {
      results.resize(count);
      names.clear();
      for (const Handle& h : handles[0]) names.push_back(h.canceller->name());
    }
    const std::size_t frames = s.mic.size() / kFrame;
    for (std::size_t f = 0; f < frames; ++f) {
      const std::size_t at = f * kFrame;
      for (std::vector<Handle>& stream : handles) {
        for (std::size_t turn = 0; turn < count; ++turn) {
          const std::size_t c = (f + turn) % count;
          Handle& h = stream[c];
          const auto t0 = std::chrono::steady_clock::now();
          h.canceller->process(h.mic.data() + at, h.far.data() + at * s.references,
                               h.output.data() + at);
          const auto t1 = std::chrono::steady_clock::now();
          results[c].micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
      }
    }
    for (const std::vector<Handle>& stream : handles) {
      for (std::size_t c = 0; c < count; ++c) {
        results[c].erle_sum += erle_db(s, stream[c].output, stream[c].canceller->delay());
        results[c].erle_count += 1;
      }
    }
  }
  return results;
}

struct Options {
  double seconds = 20.0;
  int streams = 8;
};

int parse_count(const std::string& text) {
  std::size_t used = 0;
  const int n = std::stoi(text, &used);
  if (used != text.size() || n < 1) throw std::invalid_argument(text);
  return n;
}

Options parse_options(int argc, char** argv) {
  Options o;
  bool have_seconds = false;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    try {
      if (arg == "--streams" && k + 1 < argc) {
        o.streams = parse_count(argv[++k]);
      } else if (arg.rfind("--streams=", 0) == 0) {
        o.streams = parse_count(arg.substr(10));
      } else if (arg.rfind("-", 0) != 0 && !have_seconds) {
        o.seconds = std::atof(arg.c_str());
        have_seconds = true;
      } else {
        throw std::invalid_argument(arg);
      }
    } catch (const std::logic_error&) {
      throw std::runtime_error("usage: peer_comparison [--streams N] [seconds per scenario]");
    }
  }
  if (!(o.seconds >= 6.0)) throw std::runtime_error("give at least 6 seconds per scenario");
  return o;
}

// Reads the first "model name" line and skips the colon and the space after it. Where the file or
// such a line does not exist, as on some processors, the result is "unknown".
std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) {
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) return line.substr(colon + 2);
    }
  }
  return "unknown";
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = parse_options(argc, argv);
    const double seconds = options.seconds;
    const int streams = options.streams;
    using tamvox::engine::KernelMode;

    const std::vector<Scenario> scenarios = {
        make_scenario("far end only", seconds, false, -66.0f, 11),
        make_scenario("double talk", seconds, true, -66.0f, 12),
        make_scenario("double talk, noise -45 dBFS", seconds, true, -45.0f, 13),
    };

    char date[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&now));
    std::printf("CPU: %s; date %s; compiler %s\n", cpu_model().c_str(), date, __VERSION__);
    std::printf("Scenarios: %zu x %.0f s (", scenarios.size(), seconds);
    for (std::size_t k = 0; k < scenarios.size(); ++k) {
      std::printf("%s%s", k ? "; " : "", scenarios[k].name.c_str());
    }
    std::printf("); every call timed, cancellers interleaved frame by frame.\n");
    std::printf("Streams: %d handle%s of every canceller, each on its own copy of the input.\n\n",
                streams, streams == 1 ? "" : "s");

    std::vector<std::string> names;
    const std::vector<Result> peers = run(
        scenarios, streams,
        [] {
          std::vector<std::unique_ptr<Canceller>> c;
          c.push_back(std::make_unique<TamvoxCanceller>(1, KernelMode::optimised));
          c.push_back(std::make_unique<TamvoxCanceller>(1, KernelMode::plain));
          c.push_back(std::make_unique<TamvoxCanceller>(1, KernelMode::optimised, 2));
          c.push_back(std::make_unique<TamvoxCanceller>(1, KernelMode::optimised, 0, "", 1, 0, true));
          // Every built-in preset beyond the default, on the optimised path.
          for (const std::string& preset : aec_tool::PresetNames()) {
            if (preset == "default") continue;
            c.push_back(std::make_unique<TamvoxCanceller>(1, KernelMode::optimised, 0, preset));
          }
          // The presets on the AVX2 set, as on an x86-64 processor without
          // AVX-512.
          if (std::string(tamvox::engine::optimised_kernel_name()) == "avx512" &&
              tamvox::engine::kernel_mode_available(KernelMode::optimised_avx2)) {
            for (const std::string& preset : aec_tool::PresetNames()) {
              if (preset == "default") continue;
              c.push_back(
                  std::make_unique<TamvoxCanceller>(1, KernelMode::optimised_avx2, 0, preset));
            }
          }
          // The SSE2 set, as on an x86-64 processor without AVX2.
          if (tamvox::engine::kernel_mode_available(KernelMode::optimised_sse2) &&
              std::string(tamvox::engine::optimised_kernel_name()) != "sse2") {
            c.push_back(std::make_unique<TamvoxCanceller>(1, KernelMode::optimised_sse2));
          }
          c.push_back(std::make_unique<SpeexCanceller>(1024));
          c.push_back(std::make_unique<SpeexCanceller>(2048));
          c.push_back(std::make_unique<WebRtcCanceller>());
          return c;
        },
        names);

    std::printf(
        "| canceller | µs per 10 ms frame, median | 10th–90th percentile | real-time factor | "
        "ERLE, far end only |\n");
    std::printf("|---|---|---|---|---|\n");
    double fastest_peer = 1e30;
    double sse2 = 0.0;
    double suppressed = 0.0;
    double webrtc = 0.0;
    double tracked = 0.0;
    for (std::size_t c = 0; c < peers.size(); ++c) {
      const double median = percentile(peers[c].micros, 0.5);
      if (names[c].find("clock-skew tracking") != std::string::npos) tracked = median;
      if (names[c].find("suppressor level 2") != std::string::npos) suppressed = median;
      if (names[c].rfind("WebRTC", 0) == 0) webrtc = median;
      if (names[c].rfind("Tamvox PreProc", 0) != 0) fastest_peer = std::min(fastest_peer, median);
      if (names[c].find("AVX2 switched off") != std::string::npos) sse2 = median;
      std::printf("| %s | %.1f | %.1f–%.1f | %.0f | %.1f dB |\n", names[c].c_str(), median,
                  percentile(peers[c].micros, 0.1), percentile(peers[c].micros, 0.9),
                  10000.0 / median, peers[c].erle_sum / peers[c].erle_count);
    }
    const double ours = percentile(peers[0].micros, 0.5);
    std::printf("\nTamvox (optimised) against the fastest peer: %.2f of its time per frame.\n",
                ours / fastest_peer);
    if (suppressed > 0.0 && webrtc > 0.0) {
      std::printf(
          "Tamvox (optimised) with its suppressor at level 2 against WebRTC's canceller with its "
          "own suppression: %.2f.\n",
          suppressed / webrtc);
    }
    for (std::size_t c = 0; c < peers.size(); ++c) {
      const std::size_t at = names[c].find(", preset ");
      if (names[c].rfind("Tamvox PreProc", 0) != 0 || at == std::string::npos) continue;
      const bool avx2 = names[c].find("AVX-512 switched off") != std::string::npos;
      std::printf("Tamvox preset %s%s against the fastest peer: %.2f.\n",
                  names[c].substr(at + 9, names[c].find(' ', at + 9) - at - 9).c_str(),
                  avx2 ? " (AVX2, AVX-512 switched off)" : "",
                  percentile(peers[c].micros, 0.5) / fastest_peer);
    }
    if (sse2 > 0.0) {
      std::printf("Tamvox (SSE2, AVX2 switched off) against the fastest peer: %.2f.\n",
                  sse2 / fastest_peer);
    }
    if (tracked > 0.0) {
      std::printf(
          "Delay and clock-skew tracking with the resampler running, on top of the canceller: "
          "%.2f µs per frame.\n",
          tracked - ours);
    }
    std::printf("\n");

    // Cost against the number of capture channels: one mixdown of the
    // reference, one engine per channel.
    const std::vector<Result> channels = run(
        scenarios, streams,
        [] {
          std::vector<std::unique_ptr<Canceller>> c;
          for (int n : {1, 2, 4, 8}) {
            c.push_back(std::make_unique<TamvoxCanceller>(n, KernelMode::optimised));
          }
          return c;
        },
        names);
    std::printf(
        "| capture channels | µs per 10 ms frame, median | µs per channel | 10th–90th percentile "
        "|\n");
    std::printf("|---|---|---|---|\n");
    const int counts[] = {1, 2, 4, 8};
    for (std::size_t c = 0; c < channels.size(); ++c) {
      const double median = percentile(channels[c].micros, 0.5);
      std::printf("| %d | %.1f | %.1f | %.1f–%.1f |\n", counts[c], median, median / counts[c],
                  percentile(channels[c].micros, 0.1), percentile(channels[c].micros, 0.9));
    }

    // Two reference channels: Tamvox's modes on the default parameters and
    // SpeexDSP's two-speaker canceller on the stereo scenario; Tamvox with
    // one reference channel (the first) for the cost of one reference.
    const std::vector<Scenario> stereo = {make_stereo_scenario("two talkers", seconds, 21),
                                          make_stereo_scenario("two talkers", seconds, 22)};
    std::vector<Scenario> mono;
    for (const Scenario& s : stereo) mono.push_back(first_channel(s));
    const std::vector<Result> one = run(
        mono, streams,
        [] {
          std::vector<std::unique_ptr<Canceller>> c;
          c.push_back(std::make_unique<TamvoxCanceller>(1, KernelMode::optimised));
          return c;
        },
        names);
    const std::string one_name = names[0] + ", first reference alone";
    const std::vector<Result> two = run(
        stereo, streams,
        [] {
          std::vector<std::unique_ptr<Canceller>> c;
          c.push_back(std::make_unique<TamvoxCanceller>(1, KernelMode::optimised, 0, "", 2,
                                                        TAMVOX_PREPROC_REFERENCE_SEPARATE));
          c.push_back(std::make_unique<TamvoxCanceller>(1, KernelMode::optimised, 0, "", 2,
                                                        TAMVOX_PREPROC_REFERENCE_MIX));
          c.push_back(std::make_unique<SpeexCanceller>(1024, 2));
          c.push_back(std::make_unique<SpeexCanceller>(2048, 2));
          return c;
        },
        names);
    std::printf(
        "\n| two reference channels | µs per 10 ms frame, median | 10th–90th percentile | "
        "ERLE, far end only |\n");
    std::printf("|---|---|---|---|\n");
    const auto row = [](const std::string& name, const Result& r) {
      std::printf("| %s | %.1f | %.1f–%.1f | %.1f dB |\n", name.c_str(), percentile(r.micros, 0.5),
                  percentile(r.micros, 0.1), percentile(r.micros, 0.9), r.erle_sum / r.erle_count);
    };
    row(one_name, one[0]);
    for (std::size_t c = 0; c < two.size(); ++c) row(names[c], two[c]);
    const double separate = percentile(two[0].micros, 0.5);
    std::printf(
        "\nTwo references separate against one reference: %.2f; against SpeexDSP-1024 "
        "with two speakers: %.2f.\n",
        separate / percentile(one[0].micros, 0.5), separate / percentile(two[2].micros, 0.5));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "peer_comparison: %s\n", e.what());
    return 1;
  }
}
