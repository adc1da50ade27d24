#include "interface/echo_reduction_meter.h"

#include <cmath>
#include <limits>

namespace tamvox {
namespace {

// Keeps a silent output (or capture) from giving an infinite ratio: -100 dB.
constexpr double kLevelFloor = 1e-10;
constexpr int kFrameSamples = 160;

}  // namespace

void EchoReductionMeter::AddFrame(double captureMeanSquare, double referenceMeanSquare,
                                  double outputMeanSquare, std::uint32_t latencySamples) noexcept {
  for (int k = kHistoryFrames - 1; k > 0; --k) captureHistory[k] = captureHistory[k - 1];
  captureHistory[0] = captureMeanSquare;
  // Written so that a NaN reference counts as silence.
  if (!(referenceMeanSquare >= kFarEndMeanSquare)) {
    // A second without far end ends the estimate; the next far end starts
    // a new one.
    if (quietFrames < kSpanFrames && ++quietFrames == kSpanFrames) filled = next = 0;
    return;
  }
  quietFrames = 0;
  // The output frame's samples came in `latency` samples before it: the end
  // of the capture frame `whole` frames back and the start of the one after
  // it, in the shares `part` and 1 - part.
  const std::uint32_t latest = (kHistoryFrames - 1) * kFrameSamples - 1;
  const std::uint32_t latency = latencySamples < latest ? latencySamples : latest;
  const int whole = static_cast<int>(latency / kFrameSamples);
  const double part = static_cast<double>(latency % kFrameSamples) / kFrameSamples;
  const double aligned =
      part == 0.0 ? captureHistory[whole]
                  : (1.0 - part) * captureHistory[whole] + part * captureHistory[whole + 1];
  // A non-finite capture or output frame leaves the estimate as it was.
  if (!std::isfinite(aligned) || !std::isfinite(outputMeanSquare)) return;
  captureSpan[next] = aligned;
  outputSpan[next] = outputMeanSquare;
  next = (next + 1) % kSpanFrames;
  if (filled < kSpanFrames) ++filled;
}

float EchoReductionMeter::ReductionDb() const noexcept {
  if (quietFrames >= kSpanFrames || filled == 0) return std::numeric_limits<float>::quiet_NaN();
  // Summed afresh in ring order each time: no running sum to drift.
  double capture = 0.0;
  double output = 0.0;
  for (int k = 0; k < filled; ++k) {
    capture += captureSpan[k];
    output += outputSpan[k];
  }
  capture /= filled;
  output /= filled;
  return static_cast<float>(10.0 * std::log10((capture + kLevelFloor) / (output + kLevelFloor)));
}

double MeanSquare(const float* samples, int count) noexcept {
  if (count <= 0) return 0.0;
  // Eight running sums in a fixed order: the same result every time, without
  // one long chain of dependent additions in the frame loop.
  constexpr int kLanes = 8;
  double lanes[kLanes] = {};
  int i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    for (int k = 0; k < kLanes; ++k) {
      lanes[k] += static_cast<double>(samples[i + k]) * samples[i + k];
    }
  }
  for (; i < count; ++i) lanes[0] += static_cast<double>(samples[i]) * samples[i];
  double sum = 0.0;
  for (const double lane : lanes) sum += lane;
  return sum / count;
}

}  // namespace tamvox
