// The running echo-reduction estimate of the statistics: the capture level
// against the output level over the last second of frames that carry
// far-end signal, the output lined up with the capture it came from.
#pragma once

#include <cstdint>

namespace tamvox {

// Mean square of a reference frame from which on it counts as far-end
// signal: -60 dB against a full-scale square wave (samples are s / 32768).
inline constexpr double kFarEndMeanSquare = 1e-6;

class EchoReductionMeter {
 public:
  // Far-end frames (10 ms) the estimate spans, and frames without far end
  // after which it is NaN.
  static constexpr int kSpanFrames = 100;

  // One frame's mean squares of the capture (all channels), the reference
  // (all channels) and the output, and the output's latency behind the
  // capture in 16 kHz samples (up to kHistoryFrames - 1 frames; more is
  // taken as that). Only frames whose reference reaches kFarEndMeanSquare
  // enter the estimate.
  void AddFrame(double captureMeanSquare, double referenceMeanSquare, double outputMeanSquare,
                std::uint32_t latencySamples) noexcept;

  // 10 log10(capture level / output level) over the far-end frames of the
  // span, NaN while no frame of the last kSpanFrames carried far-end signal
  // (the span then starts empty again).
  float ReductionDb() const noexcept;

  void Restart() noexcept { *this = EchoReductionMeter{}; }

 private:
  static constexpr int kHistoryFrames = 4;
  // Capture mean squares of this frame and the ones before it, newest first:
  // the output's frame holds the capture of `latency` samples earlier.
  double captureHistory[kHistoryFrames] = {};
  // The last kSpanFrames far-end frames: the capture aligned with the
  // output, and the output; a ring with `next` the oldest once full.
  double captureSpan[kSpanFrames] = {};
  double outputSpan[kSpanFrames] = {};
  int filled = 0;
  int next = 0;
  // Frames since the last far-end frame, up to kSpanFrames; kSpanFrames
  // before the first.
  int quietFrames = kSpanFrames;
};

// Mean of the squares of `count` floats; 0 for none.
double MeanSquare(const float* samples, int count) noexcept;

}  // namespace tamvox
