#include "interface/echo_reduction_meter.h"

#include <cmath>
#include <limits>

namespace tamvox {
namespace {

// One-pole smoothing with a time constant of kSpanFrames frames. Both levels
// start at 0 with the same weight, so their ratio needs no start-up fix.
constexpr double kSmoothing = 1.0 / EchoReductionMeter::kSpanFrames;
// Keeps a silent output (or capture) from giving an infinite ratio: -100 dB.
constexpr double kLevelFloor = 1e-10;

}  // namespace

void EchoReductionMeter::AddFrame(double captureMeanSquare, double referenceMeanSquare,
                                  double outputMeanSquare) noexcept {
  // Written so that a NaN reference counts as silence.
  if (!(referenceMeanSquare >= kFarEndMeanSquare)) {
    if (quietFrames < kSpanFrames) ++quietFrames;
    return;
  }
  // A non-finite capture or output frame leaves the levels as they were.
  if (std::isfinite(captureMeanSquare) && std::isfinite(outputMeanSquare)) {
    captureLevel += kSmoothing * (captureMeanSquare - captureLevel);
    outputLevel += kSmoothing * (outputMeanSquare - outputLevel);
  }
  quietFrames = 0;
}

float EchoReductionMeter::ReductionDb() const noexcept {
  if (quietFrames >= kSpanFrames) return std::numeric_limits<float>::quiet_NaN();
  return static_cast<float>(10.0 *
                            std::log10((captureLevel + kLevelFloor) / (outputLevel + kLevelFloor)));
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
