// Runs a recording through the canceller: reference length and delay
// alignment, bulk-delay estimation, the library's frame loop frame by frame,
// latency compensation, and per-frame levels and statistics. Streams: the
// signals are read and the results handed on block by block, so memory stays
// bounded whatever the length.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "canceller.h"
#include "delay_estimate.h"
#include "frame_source.h"

namespace aec_tool {

// The filters reach 136 taps of 8 samples behind the reference.
inline constexpr int kFilterReachSamples = 136 * 8;

struct CancellerInput {
  int capture_channels = 1;
  int reference_channels = 1;
  std::vector<float> capture;    // interleaved, 16 kHz
  std::vector<float> reference;  // interleaved, 16 kHz, any length
};

inline constexpr double kDefaultDelayWindowSeconds = 60.0;

enum class DelayMode { kNone, kFixed, kAuto };

struct RunOptions {
  DelayMode delay_mode = DelayMode::kNone;
  double ref_delay_ms = 0.0;  // kFixed: positive delays the reference, negative the capture
  bool compensate_delay = false;
  const std::vector<std::uint8_t>* parameters = nullptr;  // a 646-byte block, or none
  std::uint32_t suppression_level = 0;                    // residual-echo suppression
  std::string preset;                                     // a preset's name, or empty
  // TAMVOX_PREPROC_REFERENCE_MIX or _SEPARATE; empty: DefaultReferenceMode.
  std::optional<std::uint32_t> reference_mode;
  std::function<void(const std::string&)> warn;   // receives warnings
  std::atomic<std::int64_t>* progress = nullptr;  // advanced by capture samples done
  // The bulk delay is estimated from this much of the start of the signals.
  double delay_window_seconds = kDefaultDelayWindowSeconds;
  // The library's delay tracker, on the signals as aligned above.
  bool delay_tracking = false;
  // The library's clock-skew stage: a fixed skew in ppm, or tracked.
  std::optional<float> clock_skew_ppm;
  bool skew_tracking = false;
};

struct FrameRecord {
  CancellerStatistics statistics;
  float capture_dbfs = 0.0f;
  float output_dbfs = 0.0f;
  // The reference (mean of its channels, as delayed) fed to the canceller in
  // the frame that produced this frame's last sample.
  float reference_dbfs = -120.0f;
};

struct RunSummary {
  std::int64_t length = 0;                // output samples: the capture's length at 16 kHz
  std::optional<DelayEstimate> estimate;  // only when reliable
  double applied_delay_ms = 0.0;          // positive: reference delayed; negative: capture
  float latency_ms = 0.0f;
  int compensated_samples = 0;
  double mean_reduction_db = 0.0;  // mean over active frames of capture - output level
  double processing_seconds = 0.0;
  double frame_seconds = 0.0;  // of it, inside the library's frame calls
  int reference_channels = 1;
  std::uint32_t reference_mode = 0;      // the mode the canceller ran in
  bool reference_mode_defaulted = true;  // not asked for
};

struct RunResult : RunSummary {
  std::vector<std::int16_t> output;  // capture's length, 16 kHz, aligned as asked
  std::vector<float> capture_mix;    // mean of the capture channels
  std::vector<FrameRecord> frames;   // one per 160 output samples
};

// Receives the output frame by frame: `count` (160, fewer for the last)
// samples of the capture mix and of the output, and the frame's record.
using FrameSink = std::function<void(const float* capture_mix, const std::int16_t* output,
                                     std::size_t count, const FrameRecord& record)>;

// Lengths at 16 kHz the sources are expected to have (from their headers),
// for the warnings about a reference of another length.
struct ExpectedLengths {
  std::int64_t capture = 0;
  std::int64_t reference = 0;
};

// Margin that --ref-delay auto leaves in front of the estimated echo so the
// direct path lands inside the filters.
inline constexpr int kAutoDelayMarginSamples = 64;

// Frames quieter than this in the capture do not count in the mean reduction.
inline constexpr float kActiveFrameDbfs = -60.0f;

// The tools' reference mode when none is asked for: separate for two or
// more reference channels (each loudspeaker's echo cancelled through its
// own filters), mix for one (where the two are the same canceller).
std::uint32_t DefaultReferenceMode(int reference_channels);

// Streams 16 kHz sources through the canceller.
RunSummary RunCancellerStream(FrameSource& capture, FrameSource& reference,
                              const ExpectedLengths& expected, const RunOptions& options,
                              const FrameSink& sink);

// The same on signals in memory, collecting the output.
RunResult RunCanceller(const CancellerInput& input, const RunOptions& options);

// RMS level of 16-bit or float samples in dB relative to full scale (a
// full-scale square wave is 0 dBFS), -120 for silence.
float LevelDbfs(const float* samples, std::size_t count);
float LevelDbfs(const std::int16_t* samples, std::size_t count);

}  // namespace aec_tool
