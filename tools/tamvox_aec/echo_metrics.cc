/*
 * Scores a canceller's output by comparing signal powers over fixed frames, blocks and windows.
 * ComputeEchoMetrics checks the signals, then builds one FarEndOnly, which holds the near-end
 * activity and the echo floor; the ERLE blocks and the TimeToReach searches both ask it whether a
 * stretch counts. The double-talk figures use the opposite frames, those NearActiveFrames marks,
 * and accumulate energies over them. A figure with no material to measure stays nullopt rather
 * than reading as zero.
 */
#include "echo_metrics.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace aec_tool::metrics {
namespace {

// Squares are summed in double, so long ranges do not lose small contributions. An empty range
// gives 0 instead of dividing by zero.
double MeanPower(const std::vector<float>& signal, std::size_t begin, std::size_t end) {
  double sum = 0.0;
  for (std::size_t n = begin; n < end; ++n) sum += static_cast<double>(signal[n]) * signal[n];
  return end > begin ? sum / static_cast<double>(end - begin) : 0.0;
}

double Db(double ratio) {
  return 10.0 * std::log10(ratio);
}

// Ratio in dB with the denominator kept off zero, so an exact cancellation
// reads as a very large, finite number.
double RatioDb(double numerator, double denominator) {
  return Db(std::max(numerator, 1e-30) / std::max(denominator, 1e-30));
}

// Rounds to the nearest sample: 0.01 s is 160 samples at 16000 Hz, and the 110.25 of 11025 Hz
// becomes 110.
std::size_t Samples(double seconds, int sample_rate) {
  return static_cast<std::size_t>(std::llround(seconds * sample_rate));
}

// The stretches where ERLE is measured: no near-end activity and echo power
// within kEchoActiveBelowPeakDb of the loudest 0.5 s block.
class FarEndOnly {
 public:
  // Keeps a reference to `echo`, so that vector must outlive this object. The floor comes from
  // whole blocks: a loudest block of 0.01 and the 30 dB margin put it at 0.00001. An echo shorter
  // than one block leaves the floor at 0.
  FarEndOnly(const MetricsInput& input, const std::vector<float>& echo)
      : echo_(echo),
        frame_(Samples(kActivityFrameSeconds, input.sample_rate)),
        near_active_(NearActiveFrames(input.near_end, input.sample_rate, echo.size())) {
    const std::size_t block = Samples(kBlockSeconds, input.sample_rate);
    double loudest = 0.0;
    for (std::size_t begin = 0; begin + block <= echo.size(); begin += block) {
      loudest = std::max(loudest, MeanPower(echo, begin, begin + block));
    }
    echo_floor_ = loudest * std::pow(10.0, -kEchoActiveBelowPeakDb / 10.0);
  }

  // The echo power of [begin, end) when the window counts, else nullopt.
  std::optional<double> EchoPower(std::size_t begin, std::size_t end) const {
    // One active frame anywhere in the window rejects it. At 16 kHz the window from 1600 to 9600
    // overlaps frames 10 to 59.
    for (std::size_t f = begin / frame_; f * frame_ < end && f < near_active_.size(); ++f) {
      if (near_active_[f]) return std::nullopt;
    }
    const double power = MeanPower(echo_, begin, end);
    // The test against 0 matters when the echo is silent throughout: the floor is then 0 too and
    // would let silence pass.
    if (power <= 0.0 || power < echo_floor_) return std::nullopt;
    return power;
  }

 private:
  const std::vector<float>& echo_;
  std::size_t frame_;
  std::vector<bool> near_active_;
  double echo_floor_ = 0.0;
};

// End of the first window at or after `from` that reaches `target_db`,
// counted from `from`.
std::optional<double> TimeToReach(const FarEndOnly& stretches, const std::vector<float>& output,
                                  std::size_t from, double target_db, int sample_rate) {
  // Windows of 0.5 s advance by 0.1 s and the result is a window's end, so the earliest possible
  // answer is 0.5 s; a window starting 0.3 s after `from` gives 0.8 s.
  const std::size_t window = Samples(kBlockSeconds, sample_rate);
  const std::size_t hop = Samples(kWindowHopSeconds, sample_rate);
  for (std::size_t begin = from; begin + window <= output.size(); begin += hop) {
    const std::optional<double> echo = stretches.EchoPower(begin, begin + window);
    if (!echo) continue;
    if (RatioDb(*echo, MeanPower(output, begin, begin + window)) >= target_db) {
      return static_cast<double>(begin + window - from) / sample_rate;
    }
  }
  return std::nullopt;
}

// Near-end SNR and least-squares gain over the active frames of [first, last).
NearEndFigures WindowFigures(const std::vector<float>& near, const std::vector<float>& output,
                             const std::vector<bool>& active, std::size_t frame, std::size_t first,
                             std::size_t last) {
  NearEndFigures figures;
  double near_energy = 0.0, error_energy = 0.0, cross = 0.0;
  std::size_t frames = 0;
  for (std::size_t f = first; f < std::min(last, active.size()); ++f) {
    if (!active[f]) continue;
    ++frames;
    for (std::size_t n = f * frame; n < std::min(near.size(), (f + 1) * frame); ++n) {
      const double s = near[n], y = output[n];
      near_energy += s * s;
      error_energy += (y - s) * (y - s);
      cross += y * s;
    }
  }
  figures.active_s = static_cast<double>(frames) * kActivityFrameSeconds;
  // The gain is the least-squares fit of the output to the near end. An output of exactly half the
  // talker has gain 0.5, so -6.0 dB, and an SNR of 6.0 dB, as the missing half counts as error. A
  // gain of zero or below has no logarithm and stays nullopt.
  if (near_energy > 0.0) {
    figures.snr_db = RatioDb(near_energy, error_energy);
    const double gain = cross / near_energy;
    if (gain > 0.0) figures.gain_db = 20.0 * std::log10(gain);
  }
  return figures;
}

}  // namespace

std::vector<bool> NearActiveFrames(const std::vector<float>* near_end, int sample_rate,
                                   std::size_t length) {
  const std::size_t frame = Samples(kActivityFrameSeconds, sample_rate);
  // Rounds up so that a partial last frame has an entry: 16100 samples in frames of 160 make 101.
  const std::size_t frames = (length + frame - 1) / frame;
  std::vector<bool> active(frames, false);
  if (near_end == nullptr) return active;
  std::vector<double> level(frames, -300.0);
  double peak = -300.0;
  for (std::size_t f = 0; f < frames; ++f) {
    const double power = MeanPower(*near_end, f * frame, std::min(length, (f + 1) * frame));
    level[f] = power > 0.0 ? Db(power) : -300.0;
    peak = std::max(peak, level[f]);
  }
  // A peak frame at -10 dB puts the threshold at -50 dB; one at -30 dB would put it at -70 dB, so
  // the -60 dB floor takes over. Silent frames sit at -300 dB and cannot pass.
  const double threshold = std::max(kNearActiveFloorDbfs, peak - kNearActiveBelowPeakDb);
  const std::size_t guard = Samples(kNearActiveGuardSeconds, sample_rate) / frame;
  for (std::size_t f = 0; f < frames; ++f) {
    if (level[f] <= threshold) continue;
    // The comparison comes before the subtraction because the indices are unsigned: with a guard
    // of 5 frames, 2 - 5 would wrap to a huge index.
    const std::size_t first = f >= guard ? f - guard : 0;
    const std::size_t last = std::min(frames - 1, f + guard);
    for (std::size_t g = first; g <= last; ++g) active[g] = true;
  }
  return active;
}

EchoMetrics ComputeEchoMetrics(const MetricsInput& input) {
  if (input.capture == nullptr || input.output == nullptr) {
    throw std::invalid_argument("metrics need the capture and the output");
  }
  const std::size_t length = input.capture->size();
  // The loops below index the output and near end with positions taken from the capture's length,
  // so unequal sizes would read out of bounds. Absent optional signals are skipped.
  for (const std::vector<float>* signal : {input.output, input.echo, input.near_end}) {
    if (signal != nullptr && signal->size() != length) {
      throw std::invalid_argument("metrics need signals of one length");
    }
  }
  const int rate = input.sample_rate;
  const std::vector<float>& echo = input.echo != nullptr ? *input.echo : *input.capture;
  const std::vector<float>& output = *input.output;
  const FarEndOnly stretches(input, echo);
  EchoMetrics metrics;

  const std::size_t block = Samples(kBlockSeconds, rate);
  double sum = 0.0;
  int counted = 0;
  for (std::size_t begin = 0; begin + block <= length; begin += block) {
    const std::optional<double> power = stretches.EchoPower(begin, begin + block);
    if (!power) continue;
    ErleBlock value{static_cast<double>(begin) / rate,
                    RatioDb(*power, MeanPower(output, begin, begin + block))};
    metrics.blocks.push_back(value);
    // Earlier blocks are still listed but stay out of the mean. The small tolerance keeps a start
    // time of 3 s from being lost to rounding.
    if (value.start_s >= kSettleSeconds - 1e-9) {
      sum += value.erle_db;
      ++counted;
    }
  }
  if (counted > 0) metrics.mean_erle_db = sum / counted;

  metrics.time_to_10_db_s = TimeToReach(stretches, output, 0, 10.0, rate);
  metrics.time_to_20_db_s = TimeToReach(stretches, output, 0, 20.0, rate);
  if (input.path_change_s) {
    // The search starts at the change itself, so no window mixes samples from before and after it.
    const std::size_t change = Samples(*input.path_change_s, rate);
    metrics.after_change_10_db_s = TimeToReach(stretches, output, change, 10.0, rate);
    metrics.after_change_20_db_s = TimeToReach(stretches, output, change, 20.0, rate);
  }

  if (input.near_end != nullptr) {
    const std::vector<float>& near = *input.near_end;
    const std::vector<bool> active = NearActiveFrames(input.near_end, rate, length);
    const std::size_t frame = Samples(kActivityFrameSeconds, rate);
    const std::size_t early_frames = Samples(kEarlyWindowSeconds, rate) / frame;
    metrics.early = WindowFigures(near, output, active, frame, 0, early_frames);
    metrics.late = WindowFigures(near, output, active, frame, early_frames, active.size());
    double near_energy = 0.0, error_energy = 0.0, cross = 0.0;
    std::size_t active_frames = 0;
    // Shared by two passes over the same samples: the residual can be summed only once the gain is
    // known from the first.
    auto for_active_samples = [&](auto&& visit) {
      for (std::size_t f = 0; f < active.size(); ++f) {
        if (!active[f]) continue;
        for (std::size_t n = f * frame; n < std::min(length, (f + 1) * frame); ++n) visit(n);
      }
    };
    for (std::size_t f = 0; f < active.size(); ++f) active_frames += active[f] ? 1 : 0;
    for_active_samples([&](std::size_t n) {
      const double s = near[n], y = output[n];
      near_energy += s * s;
      error_energy += (y - s) * (y - s);
      cross += y * s;
    });
    metrics.near_active_s = static_cast<double>(active_frames) * kActivityFrameSeconds;
    if (near_energy > 0.0) {
      metrics.double_talk_snr_db = RatioDb(near_energy, error_energy);
      const double gain = cross / near_energy;
      double residual = 0.0;
      for_active_samples([&](std::size_t n) {
        const double e = output[n] - gain * near[n];
        residual += e * e;
      });
      // Scaling the talker first removes a plain level change from the error, so this figure shows
      // distortion and leftover echo that double_talk_snr_db mixes with attenuation.
      metrics.snr_after_gain_db = RatioDb(gain * gain * near_energy, residual);
      if (gain > 0.0) metrics.near_gain_db = 20.0 * std::log10(gain);
    }
  }
  return metrics;
}

}  // namespace aec_tool::metrics
