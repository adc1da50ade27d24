// The running echo-reduction estimate of the statistics: the capture level
// against the output level, each smoothed over about one second of frames
// that carry far-end signal.
#pragma once

#include <cstdint>

namespace tamvox {

// Mean square of a reference frame from which on it counts as far-end
// signal: -60 dB against a full-scale square wave (samples are s / 32768).
inline constexpr double kFarEndMeanSquare = 1e-6;

class EchoReductionMeter {
 public:
  // Frames (10 ms) the smoothing spans, and that a value is held after the
  // far end falls silent.
  static constexpr int kSpanFrames = 100;

  // One frame's mean squares of the capture (all channels), the reference
  // (all channels) and the output. Only frames whose reference reaches
  // kFarEndMeanSquare move the levels.
  void AddFrame(double captureMeanSquare, double referenceMeanSquare,
                double outputMeanSquare) noexcept;

  // 10 log10(capture level / output level), NaN while no frame of the last
  // kSpanFrames carried far-end signal.
  float ReductionDb() const noexcept;

  void Restart() noexcept { *this = EchoReductionMeter{}; }

 private:
  double captureLevel = 0.0;
  double outputLevel = 0.0;
  // Frames since the last far-end frame, up to kSpanFrames; kSpanFrames
  // before the first.
  int quietFrames = kSpanFrames;
};

// Mean of the squares of `count` floats; 0 for none.
double MeanSquare(const float* samples, int count) noexcept;

}  // namespace tamvox
