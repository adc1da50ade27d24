#include "clock_skew/skew_estimator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace tamvox::clock_skew {
namespace {

using engine::AecEngineState;

// A band counts when its taps kept their shape: the normalised inner
// product of the two copies is at least this.
constexpr double kMinShapeMatch = 0.9;
// Share of the remaining skew taken in each interval: a time constant of
// about 25 intervals (1 s). Slower loops lock later, and the filters that
// chased the echo meanwhile take longer to settle than the estimate gains in
// steadiness (measured at 50 and 200 ppm).
constexpr double kLoopGain = 0.04;
// The largest delay change an interval may show: beyond it the angle of the
// top band would wrap (1000 ppm moves 0.64 samples in four frames).
constexpr double kMaxIntervalDelay = 1.0;

struct BandSpan {
  int offset;  // first float of the band's taps in coef_store
  int floats;
  int band;  // the band's index in the filterbank, 1..5
};

// The complex bands' taps in coef_store (the complex group follows the real
// band 0 when that is active).
int complex_spans(const AecEngineState& s, BandSpan* spans) {
  int offset = 0;
  int i = 0;
  for (; i < s.active_bands[0]; ++i) offset += s.nr_coeffs[i] > 0 ? s.nr_coeffs[i] : 0;
  int count = 0;
  for (int b = 0; b < s.active_bands[1]; ++b, ++i) {
    const int floats = 2 * (s.nr_coeffs[i] > 0 ? s.nr_coeffs[i] : 0);
    spans[count++] = BandSpan{offset, floats, 1 + b};
    offset += floats;
  }
  return count;
}

}  // namespace

void reset_skew_estimator(SkewEstimator& estimator, double skew, bool engaged) {
  std::memset(&estimator, 0, sizeof estimator);
  estimator.skew = skew;
  estimator.engaged = engaged;
}

void forget_filter_copy(SkewEstimator& estimator) {
  estimator.tapFloats = 0;
  estimator.frames = 0;
}

bool skew_estimated(const SkewEstimator& estimator) {
  return estimator.intervals >= kSkewFirstIntervals;
}

void observe_filters(SkewEstimator& e, const AecEngineState& filters) {
  if (++e.frames < kSkewIntervalFrames && e.tapFloats != 0) return;
  e.frames = 0;
  BandSpan spans[engine::kBandCount];
  const int count = complex_spans(filters, spans);
  const float* taps = filters.band_state->coef_store;
  const int total = count == 0 ? 0 : spans[count - 1].offset + spans[count - 1].floats;
  const int first = count == 0 ? 0 : spans[0].offset;
  const bool comparable = e.tapFloats == static_cast<std::uint32_t>(total - first) && total > first;

  if (comparable) {
    // Least squares over the bands: angle_b = -w_b d, weighed by each
    // band's correlation.
    double weighedAngle = 0.0;
    double weighedSquare = 0.0;
    for (int k = 0; k < count; ++k) {
      const float* now = taps + spans[k].offset;
      const float* before = e.taps + (spans[k].offset - first);
      double re = 0.0, im = 0.0, nowEnergy = 0.0, beforeEnergy = 0.0;
      for (int j = 0; j < spans[k].floats; j += 2) {
        // now * conj(before)
        re += static_cast<double>(now[j]) * before[j] +
              static_cast<double>(now[j + 1]) * before[j + 1];
        im += static_cast<double>(now[j + 1]) * before[j] -
              static_cast<double>(now[j]) * before[j + 1];
        nowEnergy +=
            static_cast<double>(now[j]) * now[j] + static_cast<double>(now[j + 1]) * now[j + 1];
        beforeEnergy += static_cast<double>(before[j]) * before[j] +
                        static_cast<double>(before[j + 1]) * before[j + 1];
      }
      const double magnitude = std::sqrt(re * re + im * im);
      if (nowEnergy <= 0.0 || beforeEnergy <= 0.0 ||
          magnitude < kMinShapeMatch * std::sqrt(nowEnergy * beforeEnergy)) {
        continue;
      }
      const double w = 2.0 * std::numbers::pi * spans[k].band / 11.0;
      weighedAngle += magnitude * w * std::atan2(im, re);
      weighedSquare += magnitude * w * w;
    }
    if (weighedSquare > 0.0) {
      // The taps turned by -w d: the echo moved d samples later.
      const double moved = -weighedAngle / weighedSquare;
      if (std::fabs(moved) <= kMaxIntervalDelay) {
        // Moving later means the reference is read too fast.
        const double remainder = -moved / (kSkewIntervalFrames * 160.0);
        if (e.engaged) {
          e.skew = std::clamp(e.skew + kLoopGain * remainder, -kSkewLimit, kSkewLimit);
        } else {
          // Nothing compensates yet: the remainder is the skew itself.
          e.skew = std::clamp(e.skew + kLoopGain * (remainder - e.skew), -kSkewLimit, kSkewLimit);
          e.engaged = e.intervals >= kSkewFirstIntervals && std::fabs(e.skew) >= kEngageSkew;
        }
        ++e.intervals;
      }
    }
  }
  std::memcpy(e.taps, taps + first, sizeof(float) * static_cast<std::size_t>(total - first));
  e.tapFloats = static_cast<std::uint32_t>(total - first);
}

}  // namespace tamvox::clock_skew
