#include "run_canceller.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>

#include "audio_file.h"
#include "tool_error.h"

namespace aec_tool {
namespace {

std::vector<float> MixDown(const std::vector<float>& interleaved, int channels,
                           std::size_t frames) {
  std::vector<float> mono(frames, 0.0f);
  const std::size_t available = interleaved.size() / static_cast<std::size_t>(channels);
  for (std::size_t n = 0; n < std::min(frames, available); ++n) {
    float sum = 0.0f;
    for (int c = 0; c < channels; ++c) sum += interleaved[n * channels + c];
    mono[n] = sum / static_cast<float>(channels);
  }
  return mono;
}

std::string Milliseconds(double samples) {
  std::ostringstream text;
  text.setf(std::ios::fixed);
  text.precision(1);
  text << samples * 1000.0 / kSampleRate << " ms";
  return text.str();
}

std::string Seconds(std::int64_t samples) {
  std::ostringstream text;
  text.setf(std::ios::fixed);
  text.precision(2);
  text << static_cast<double>(samples) / kSampleRate << " s";
  return text.str();
}

void Warn(const RunOptions& options, const std::string& message) {
  if (options.warn) options.warn(message);
}

}  // namespace

float LevelDbfs(const float* samples, std::size_t count) {
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  const double mean = count > 0 ? sum / static_cast<double>(count) : 0.0;
  return mean > 1e-12 ? static_cast<float>(10.0 * std::log10(mean)) : -120.0f;
}

float LevelDbfs(const std::int16_t* samples, std::size_t count) {
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double x = samples[i] / 32768.0;
    sum += x * x;
  }
  const double mean = count > 0 ? sum / static_cast<double>(count) : 0.0;
  return mean > 1e-12 ? static_cast<float>(10.0 * std::log10(mean)) : -120.0f;
}

RunResult RunCanceller(const CancellerInput& input, const RunOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  const int cm = input.capture_channels;
  const int cr = input.reference_channels;
  const std::int64_t length = static_cast<std::int64_t>(input.capture.size()) / cm;
  const std::int64_t reference_length = static_cast<std::int64_t>(input.reference.size()) / cr;
  if (reference_length < length) {
    Warn(options, "the reference is shorter than the capture (" + Seconds(reference_length) +
                      " against " + Seconds(length) + "); padded with silence");
  } else if (reference_length > length) {
    Warn(options, "the reference is longer than the capture (" + Seconds(reference_length) +
                      " against " + Seconds(length) + "); cut to the capture's length");
  }
  const std::int64_t usable_reference = std::min(reference_length, length);

  RunResult result;
  result.capture_mix = MixDown(input.capture, cm, static_cast<std::size_t>(length));

  // Bulk delay of the echo, to align or at least to warn about.
  {
    const std::vector<float> reference_mix =
        MixDown(input.reference, cr, static_cast<std::size_t>(usable_reference));
    std::vector<float> padded_reference = reference_mix;
    padded_reference.resize(static_cast<std::size_t>(length), 0.0f);
    const DelayEstimate estimate =
        EstimateDelay(result.capture_mix, padded_reference, kSampleRate / 4, kSampleRate);
    if (estimate.reliable) result.estimate = estimate;
  }

  std::int64_t reference_delay = 0;  // samples the reference is delayed by
  std::int64_t capture_delay = 0;    // samples the capture is delayed by
  std::int64_t applied = 0;
  if (options.delay_mode == DelayMode::kFixed) {
    applied = std::llround(options.ref_delay_ms * kSampleRate / 1000.0);
  } else if (options.delay_mode == DelayMode::kAuto) {
    if (result.estimate) {
      applied = result.estimate->delay_samples - kAutoDelayMarginSamples;
      const int delay = result.estimate->delay_samples;
      if (delay < 0 || delay > kFilterReachSamples) {
        Warn(options, "the echo delay (" + Milliseconds(delay) +
                          ") lies beyond the filters' reach (0 to " +
                          Milliseconds(kFilterReachSamples) + "); compensated by delaying the " +
                          (applied >= 0 ? "reference" : "capture") + " by " +
                          Milliseconds(static_cast<double>(std::llabs(applied))));
      }
    } else {
      Warn(options, "no clear echo delay found; the reference is not delayed");
    }
  }
  if (applied >= 0) {
    reference_delay = applied;
  } else {
    capture_delay = -applied;
  }
  result.applied_delay_ms = static_cast<double>(applied) * 1000.0 / kSampleRate;
  if (options.delay_mode != DelayMode::kAuto && result.estimate) {
    const std::int64_t residual = result.estimate->delay_samples - applied;
    if (residual < 0 || residual > kFilterReachSamples) {
      Warn(options, "the estimated echo delay (" + Milliseconds(result.estimate->delay_samples) +
                        (applied != 0 ? ", " + Milliseconds(static_cast<double>(residual)) +
                                            " after --ref-delay"
                                      : std::string()) +
                        ") lies beyond the filters' reach (0 to " +
                        Milliseconds(kFilterReachSamples) + "); try --ref-delay auto");
    }
  }

  Canceller canceller(cm, cr);
  if (options.parameters != nullptr) canceller.SetParameters(*options.parameters);
  result.latency_ms = canceller.LatencyMs();
  if (options.compensate_delay) {
    result.compensated_samples =
        static_cast<int>(std::lround(result.latency_ms * kSampleRate / 1000.0f));
  }

  // Processed timeline: [capture delay][capture][latency tail], whole frames.
  const std::int64_t skip = capture_delay + result.compensated_samples;
  const std::int64_t needed = length + skip;
  const std::int64_t frame_count = (needed + kFrameSamples - 1) / kFrameSamples;
  std::vector<std::int16_t> processed(static_cast<std::size_t>(frame_count * kFrameSamples));
  std::vector<CancellerStatistics> statistics(static_cast<std::size_t>(frame_count));
  std::vector<std::int16_t> frame(static_cast<std::size_t>(kFrameSamples * (cm + cr)));
  std::int64_t progress_reported = 0;
  for (std::int64_t f = 0; f < frame_count; ++f) {
    for (int i = 0; i < kFrameSamples; ++i) {
      const std::int64_t n = f * kFrameSamples + i;
      std::int16_t* sample_frame = frame.data() + static_cast<std::ptrdiff_t>(i) * (cm + cr);
      const std::int64_t capture_index = n - capture_delay;
      const bool has_capture = capture_index >= 0 && capture_index < length;
      for (int c = 0; c < cm; ++c) {
        sample_frame[c] = has_capture ? FloatToPcm16(input.capture[capture_index * cm + c]) : 0;
      }
      const std::int64_t reference_index = n - reference_delay;
      const bool has_reference = reference_index >= 0 && reference_index < usable_reference;
      for (int c = 0; c < cr; ++c) {
        sample_frame[cm + c] =
            has_reference ? FloatToPcm16(input.reference[reference_index * cr + c]) : 0;
      }
    }
    canceller.ProcessFrame(frame.data(), processed.data() + f * kFrameSamples);
    statistics[static_cast<std::size_t>(f)] = canceller.Statistics();
    if (options.progress != nullptr) {
      const std::int64_t done = std::min<std::int64_t>((f + 1) * kFrameSamples, length);
      options.progress->fetch_add(done - progress_reported, std::memory_order_relaxed);
      progress_reported = done;
    }
  }

  result.output.assign(processed.begin() + skip, processed.begin() + skip + length);

  const std::int64_t output_frames = (length + kFrameSamples - 1) / kFrameSamples;
  result.frames.resize(static_cast<std::size_t>(output_frames));
  double reduction_sum = 0.0;
  std::int64_t active_frames = 0;
  for (std::int64_t k = 0; k < output_frames; ++k) {
    const std::int64_t begin = k * kFrameSamples;
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::int64_t>(kFrameSamples, length - begin));
    FrameRecord& record = result.frames[static_cast<std::size_t>(k)];
    // The statistics after the frame that produced this frame's last sample.
    const std::int64_t source =
        (begin + static_cast<std::int64_t>(count) - 1 + skip) / kFrameSamples;
    record.statistics = statistics[static_cast<std::size_t>(source)];
    record.capture_dbfs = LevelDbfs(result.capture_mix.data() + begin, count);
    record.output_dbfs = LevelDbfs(result.output.data() + begin, count);
    if (record.capture_dbfs > kActiveFrameDbfs) {
      reduction_sum += record.capture_dbfs - record.output_dbfs;
      ++active_frames;
    }
  }
  result.mean_reduction_db =
      active_frames > 0 ? reduction_sum / static_cast<double>(active_frames) : 0.0;
  result.processing_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return result;
}

}  // namespace aec_tool
