/*
 * Runs a capture and a reference through the canceller frame by frame and hands the output, the
 * capture's channel mean and a record of levels to a sink. A Track pulls a source in blocks into a
 * FrameFifo addressed by absolute frame number, so a delay is just a shift of the index. The start
 * of both signals is also kept as a mean for the delay estimate, which auto mode needs before the
 * frame loop and the other modes take during or after it. Settings reach the canceller before its
 * latency is read, since the latency can decide how much output is skipped.
 */
#include "run_canceller.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>

#include "audio_file.h"
#include "tamvox/preproc_control.h"
#include "tool_error.h"

namespace aec_tool {
namespace {

// Takes a double so that whole and fractional sample counts both fit; at 16 kHz, 1088 samples give
// "68.0 ms".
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

// A mean square of 1e-12 is exactly -120 dB, so the floor joins the curve without a jump and log10
// never sees zero. No samples count as silence. A constant 0.1 has a mean square of 0.01 and gives
// -20 dBFS.
float LevelDbfs(const float* samples, std::size_t count) {
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  const double mean = count > 0 ? sum / static_cast<double>(count) : 0.0;
  return mean > 1e-12 ? static_cast<float>(10.0 * std::log10(mean)) : -120.0f;
}

// Dividing by 32768 puts 16-bit samples on the scale of the float overload, so that the output
// level can be subtracted from the capture level.
float LevelDbfs(const std::int16_t* samples, std::size_t count) {
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double x = samples[i] / 32768.0;
    sum += x * x;
  }
  const double mean = count > 0 ? sum / static_cast<double>(count) : 0.0;
  return mean > 1e-12 ? static_cast<float>(10.0 * std::log10(mean)) : -120.0f;
}

namespace {

// Frames held by absolute index: appended at the end, dropped from the front.
class FrameFifo {
 public:
  explicit FrameFifo(int channels) : channels_(static_cast<std::size_t>(channels)) {}
  // The index must be one still held: nothing is checked here. The pointer lasts until the next
  // Append or DropBefore, either of which may move the data.
  const float* at(std::int64_t index) const {
    return data_.data() + offset_ + static_cast<std::size_t>(index - base_) * channels_;
  }
  void Append(const float* frames, std::size_t count) {
    data_.insert(data_.end(), frames, frames + count * channels_);
  }
  void DropBefore(std::int64_t index) {
    const std::int64_t held = static_cast<std::int64_t>((data_.size() - offset_) / channels_);
    // The clamp lets callers pass an index before the held range (nothing is dropped) or past its
    // end (everything is). base_ then stops at the end of what was appended, so frames appended
    // later keep their true index.
    const std::int64_t drop = std::clamp<std::int64_t>(index - base_, 0, held);
    offset_ += static_cast<std::size_t>(drop) * channels_;
    base_ += drop;
    // Dropping normally just moves offset_. The dead front is erased once it has 65536 samples and
    // is more than half of the buffer, so the cost of moving the rest stays small per sample.
    // base_ belongs to the frame at offset_ and needs no change.
    if (offset_ >= 65536 && offset_ > data_.size() / 2) {
      data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(offset_));
      offset_ = 0;
    }
  }

 private:
  std::size_t channels_;
  std::vector<float> data_;
  std::size_t offset_ = 0;  // in samples
  std::int64_t base_ = 0;   // absolute index of the frame at offset_
};

// One source read block by block into a FIFO, its channel mean kept for the
// first `window` frames.
struct Track {
  // The source is held by reference and must outlive the track. fifo is built from the member
  // channels, which therefore has to stay declared before it.
  Track(FrameSource& source, std::size_t window)
      : source(source), channels(source.channels()), fifo(channels), window(window) {}

  // Reads until `upto` frames have been read or the source ends.
  void ReadTo(std::int64_t upto, FrameFifo* mix_fifo) {
    // Whole blocks are read, so `read` may pass `upto`. An `upto` of zero or less reads nothing.
    while (!ended && read < upto) {
      block.clear();
      const std::size_t count = source.Read(kReadBlockFrames, block);
      // A short block marks the end, so a source must fill its blocks until it runs out. If its
      // length is an exact multiple of the block, one more read returning 0 frames sets the flag.
      if (count < kReadBlockFrames) ended = true;
      fifo.Append(block.data(), count);
      for (std::size_t n = 0; n < count; ++n) {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c) sum += block[n * channels + c];
        const float mean = sum / static_cast<float>(channels);
        if (mix_fifo != nullptr) mix_fifo->Append(&mean, 1);
        if (collecting && start_mix.size() < window) start_mix.push_back(mean);
      }
      read += static_cast<std::int64_t>(count);
    }
  }

  FrameSource& source;
  int channels;
  FrameFifo fifo;
  std::size_t window;
  std::vector<float> start_mix;  // the mean of the channels over the window
  // Cleared once the estimate is made, so that the freed start_mix is not filled again.
  bool collecting = true;
  std::vector<float> block;
  // Frames read so far, which is also the absolute index of the next one.
  std::int64_t read = 0;
  bool ended = false;
};

}  // namespace

std::uint32_t DefaultReferenceMode(int reference_channels) {
  return reference_channels >= 2 ? TAMVOX_PREPROC_REFERENCE_SEPARATE : TAMVOX_PREPROC_REFERENCE_MIX;
}

RunSummary RunCancellerStream(FrameSource& capture_source, FrameSource& reference_source,
                              const ExpectedLengths& expected, const RunOptions& options,
                              const FrameSink& sink) {
  const auto started = std::chrono::steady_clock::now();
  const int cm = capture_source.channels();
  const int cr = reference_source.channels();
  // The expected lengths serve these warnings alone. The padding and cutting in the frame loop go
  // by the frames really read.
  if (expected.reference < expected.capture) {
    Warn(options, "the reference is shorter than the capture (" + Seconds(expected.reference) +
                      " against " + Seconds(expected.capture) + "); padded with silence");
  } else if (expected.reference > expected.capture) {
    Warn(options, "the reference is longer than the capture (" + Seconds(expected.reference) +
                      " against " + Seconds(expected.capture) + "); cut to the capture's length");
  }

  const std::size_t window = static_cast<std::size_t>(
      std::max(1.0, std::round(options.delay_window_seconds * kSampleRate)));
  Track capture(capture_source, window);
  Track reference(reference_source, window);
  FrameFifo mix(1);  // the capture's channel mean, for the levels

  RunSummary result;
  std::int64_t applied = 0;
  // Positive values delay the reference, negative ones the capture: 20 ms at 16 kHz is 320
  // samples. Auto mode sets `applied` further down, after its estimate.
  if (options.delay_mode == DelayMode::kFixed) {
    applied = std::llround(options.ref_delay_ms * kSampleRate / 1000.0);
  }
  bool estimated = false;
  // Bulk delay of the echo over the window, to align or at least to warn
  // about; `final` forces it with what there is.
  auto estimate_when_ready = [&](bool final) {
    if (estimated) return;
    // Without `final`, wait until the capture's window is full or the capture has ended.
    if (!capture.ended && capture.start_mix.size() < window && !final) return;
    const std::size_t span = capture.start_mix.size();
    // With a delayed reference the frame loop reads less of it than of the capture, so the final
    // call may have to fetch the missing part itself.
    if (!reference.ended && reference.start_mix.size() < span) {
      if (!final) return;
      reference.ReadTo(static_cast<std::int64_t>(span), nullptr);
    }
    std::vector<float> padded_reference(
        reference.start_mix.begin(),
        reference.start_mix.begin() +
            static_cast<std::ptrdiff_t>(std::min(reference.start_mix.size(), span)));
    // Both signals go into the estimate with the same length: a longer reference was cut to `span`
    // above, a shorter one gets zeros here.
    padded_reference.resize(span, 0.0f);
    const DelayEstimate estimate =
        EstimateDelay(capture.start_mix, padded_reference, kSampleRate / 4, kSampleRate);
    if (estimate.reliable) result.estimate = estimate;
    estimated = true;
    for (Track* track : {&capture, &reference}) {
      track->collecting = false;
      // Swapping with an empty vector gives the memory back, which clear() would not do.
      std::vector<float>().swap(track->start_mix);
    }
    // The library's tracker takes care of a delay beyond the filters.
    if (options.delay_mode != DelayMode::kAuto && !options.delay_tracking && result.estimate) {
      // The part of the delay left for the filters after the fixed shift. An estimate of 1500
      // samples with 800 applied leaves 700, within the reach of 1088; with nothing applied, 1500
      // draws the warning.
      const std::int64_t residual = result.estimate->delay_samples - applied;
      if (residual < 0 || residual > kFilterReachSamples) {
        Warn(options,
             "the estimated echo delay (" + Milliseconds(result.estimate->delay_samples) +
                 (applied != 0
                      ? ", " + Milliseconds(static_cast<double>(residual)) + " after --ref-delay"
                      : std::string()) +
                 ") lies beyond the filters' reach (0 to " + Milliseconds(kFilterReachSamples) +
                 "); try --ref-delay auto or --delay-tracking on");
      }
    }
  };

  if (options.delay_mode == DelayMode::kAuto) {
    // The alignment needs the estimate first: read the window ahead.
    capture.ReadTo(static_cast<std::int64_t>(window), &mix);
    // A capture shorter than the window sets the span, so no more of the reference is read than
    // the estimate will use.
    reference.ReadTo(static_cast<std::int64_t>(capture.start_mix.size()), nullptr);
    estimate_when_ready(true);
    if (result.estimate) {
      // The shift is applied to every reliable estimate, while the warning below is kept for
      // delays outside the reach. An estimate of 1600 samples delays the reference by 1536; one of
      // 40 gives -24, so the capture is delayed by 24 instead.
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
  // At most one of the two is above zero. Neither signal is ever advanced, as that would need
  // frames from before its start.
  const std::int64_t reference_delay = applied >= 0 ? applied : 0;  // samples
  const std::int64_t capture_delay = applied < 0 ? -applied : 0;
  result.applied_delay_ms = static_cast<double>(applied) * 1000.0 / kSampleRate;

  Canceller canceller(cm, cr);
  // A setting is passed on only when the options ask for it, and otherwise the canceller keeps its
  // own default.
  if (!options.preset.empty()) canceller.SetPreset(options.preset);
  if (options.parameters != nullptr) canceller.SetParameters(*options.parameters);
  if (options.suppression_level != 0) canceller.SetSuppression(options.suppression_level);
  result.reference_channels = cr;
  result.reference_mode_defaulted = !options.reference_mode.has_value();
  result.reference_mode = options.reference_mode.value_or(DefaultReferenceMode(cr));
  if (result.reference_mode != TAMVOX_PREPROC_REFERENCE_MIX) {
    canceller.SetReferenceMode(result.reference_mode);
  }
  if (options.delay_tracking) canceller.SetDelayTracking(true);
  if (options.clock_skew_ppm) canceller.SetClockSkew(*options.clock_skew_ppm);
  if (options.skew_tracking) canceller.SetSkewTracking(true);
  // Read after the settings above, so that the compensation matches the canceller as configured.
  result.latency_ms = canceller.LatencyMs();
  if (options.compensate_delay) {
    result.compensated_samples =
        static_cast<int>(std::lround(result.latency_ms * kSampleRate / 1000.0f));
  }

  // Processed timeline: [capture delay][capture][latency tail], whole frames;
  // the output is the capture's length from `skip` on.
  const std::int64_t skip = capture_delay + result.compensated_samples;
  // Interleaved with the cm capture channels first and the cr reference channels after them, in
  // each sample frame.
  std::vector<std::int16_t> frame(static_cast<std::size_t>(kFrameSamples * (cm + cr)));
  std::vector<std::int16_t> processed(kFrameSamples);
  std::vector<float> reference_mix(kFrameSamples);
  std::vector<std::int16_t> output_frame;
  output_frame.reserve(kFrameSamples);
  std::int64_t output_done = 0;  // output samples handed on
  std::int64_t progress_reported = 0;
  double reduction_sum = 0.0;
  std::int64_t active_frames = 0;
  for (std::int64_t f = 0;; ++f) {
    // Reading the capture through the frame's end tells whether the
    // capture (and so the output) goes on past it.
    capture.ReadTo((f + 1) * kFrameSamples, &mix);
    // The loop runs past the capture's end by `skip` to flush the tail. For 1000 frames and a skip
    // of 184 the timeline is 1184 long, so frames 0 to 7 run and frame 8 stops.
    if (capture.ended && f * kFrameSamples >= capture.read + skip) break;
    reference.ReadTo((f + 1) * kFrameSamples - reference_delay, nullptr);
    // Cuts the reference to the capture's length. While the capture goes on this limit does not
    // bite, since the capture has been read through the end of this frame.
    const std::int64_t usable_reference = std::min(reference.read, capture.read);
    for (int i = 0; i < kFrameSamples; ++i) {
      const std::int64_t n = f * kFrameSamples + i;
      std::int16_t* sample_frame = frame.data() + static_cast<std::ptrdiff_t>(i) * (cm + cr);
      const std::int64_t capture_index = n - capture_delay;
      // Zeros stand in before a delayed capture starts and after it ends; the reference is treated
      // likewise below.
      const bool has_capture = capture_index >= 0 && capture_index < capture.read;
      const float* capture_frame = has_capture ? capture.fifo.at(capture_index) : nullptr;
      for (int c = 0; c < cm; ++c) {
        sample_frame[c] = has_capture ? FloatToPcm16(capture_frame[c]) : 0;
      }
      const std::int64_t reference_index = n - reference_delay;
      const bool has_reference = reference_index >= 0 && reference_index < usable_reference;
      const float* reference_frame = has_reference ? reference.fifo.at(reference_index) : nullptr;
      float reference_sum = 0.0f;
      for (int c = 0; c < cr; ++c) {
        sample_frame[cm + c] = has_reference ? FloatToPcm16(reference_frame[c]) : 0;
        reference_sum += has_reference ? reference_frame[c] : 0.0f;
      }
      reference_mix[static_cast<std::size_t>(i)] = reference_sum / static_cast<float>(cr);
    }
    const float reference_dbfs = LevelDbfs(reference_mix.data(), reference_mix.size());
    const auto frame_started = std::chrono::steady_clock::now();
    canceller.ProcessFrame(frame.data(), processed.data());
    result.frame_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - frame_started).count();
    // The next frame starts at (f + 1) * kFrameSamples, so with the delay taken off this is the
    // oldest index still needed. It is negative while the delay lasts, which drops nothing.
    capture.fifo.DropBefore((f + 1) * kFrameSamples - capture_delay);
    reference.fifo.DropBefore((f + 1) * kFrameSamples - reference_delay);

    for (int i = 0; i < kFrameSamples; ++i) {
      // Position in the output. Negative values are the skipped lead, and values from capture.read
      // on are surplus tail.
      const std::int64_t o = f * kFrameSamples + i - skip;
      if (o < 0) continue;
      if (capture.ended && o >= capture.read) break;
      output_frame.push_back(processed[static_cast<std::size_t>(i)]);
      const bool last = capture.ended && o + 1 == capture.read;
      // An output frame can span two processed frames. With a skip of 184 and frames of 160, the
      // first output frame starts at sample 24 of frame 1 and is full at sample 23 of frame 2.
      if (output_frame.size() < static_cast<std::size_t>(kFrameSamples) && !last) continue;
      // A whole output frame: its record takes the statistics after the
      // frame that produced its last sample, this one.
      const std::size_t count = output_frame.size();
      FrameRecord record;
      record.statistics = canceller.Statistics();
      record.capture_dbfs = LevelDbfs(mix.at(output_done), count);
      record.output_dbfs = LevelDbfs(output_frame.data(), count);
      record.reference_dbfs = reference_dbfs;
      // Quiet frames are left out, since their level difference says little about the echo
      // removed.
      if (record.capture_dbfs > kActiveFrameDbfs) {
        reduction_sum += record.capture_dbfs - record.output_dbfs;
        ++active_frames;
      }
      // Both pointers are good for this call only: the mix is dropped and output_frame cleared
      // right after, so a sink must copy what it keeps.
      if (sink) sink(mix.at(output_done), output_frame.data(), count, record);
      output_done += static_cast<std::int64_t>(count);
      mix.DropBefore(output_done);
      output_frame.clear();
    }
    if (options.progress != nullptr) {
      const std::int64_t done = std::min<std::int64_t>((f + 1) * kFrameSamples, capture.read);
      // Adds just the increase since the last frame, so several runs can share one counter. In the
      // tail `done` stays at capture.read and adds 0.
      options.progress->fetch_add(done - progress_reported, std::memory_order_relaxed);
      progress_reported = done;
    }
    estimate_when_ready(false);
  }
  // Covers recordings that ended before the estimate could be made in the loop; it returns at once
  // if there is one already.
  estimate_when_ready(true);

  result.length = capture.read;
  result.mean_reduction_db =
      active_frames > 0 ? reduction_sum / static_cast<double>(active_frames) : 0.0;
  result.processing_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return result;
}

RunResult RunCanceller(const CancellerInput& input, const RunOptions& options) {
  MemorySource capture(input.capture, input.capture_channels);
  MemorySource reference(input.reference, input.reference_channels);
  ExpectedLengths expected;
  // Sizes count interleaved samples, so the channel counts must not be zero.
  expected.capture = static_cast<std::int64_t>(input.capture.size()) / input.capture_channels;
  expected.reference = static_cast<std::int64_t>(input.reference.size()) / input.reference_channels;
  RunResult result;
  result.output.reserve(static_cast<std::size_t>(expected.capture));
  result.capture_mix.reserve(static_cast<std::size_t>(expected.capture));
  auto collect = [&result](const float* capture_mix, const std::int16_t* output, std::size_t count,
                           const FrameRecord& record) {
    result.capture_mix.insert(result.capture_mix.end(), capture_mix, capture_mix + count);
    result.output.insert(result.output.end(), output, output + count);
    result.frames.push_back(record);
  };
  // Assigns the summary part alone. The vectors that `collect` filled during the call belong to
  // RunResult and are left untouched.
  static_cast<RunSummary&>(result) =
      RunCancellerStream(capture, reference, expected, options, collect);
  return result;
}

}  // namespace aec_tool
