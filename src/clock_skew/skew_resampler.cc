/*
 * Appends each frame to its channel's kept history, reads it back at one fractional position
 * shared by the channels, and keeps the newest samples for the next frame. The delay carried
 * between calls keeps the reading continuous, so a reset must come before the first frame.
 */
#include "clock_skew/skew_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tamvox::clock_skew {
namespace {

constexpr int kLineLength = kSkewHistory + kSkewFrame;

}  // namespace

std::uint64_t skew_line_floats(std::uint32_t channels) {
  return std::uint64_t{channels} * kLineLength;
}

void reset_skew_resampler(SkewResampler& resampler, float* lines, std::uint32_t channels) {
  resampler.lines = lines;
  resampler.channels = channels;
  std::fill(lines, lines + skew_line_floats(channels), 0.0f);
  resampler.delay = kSkewStartDelay;
  resampler.lastSlip = 0;
}

void resample_frame(SkewResampler& r, const FractionalKernel& kernel, double skew, float* frame) {
  const std::uint32_t channels = r.channels;
  // The whole frame is copied out first, since the interpolation below writes over it.
  for (std::uint32_t c = 0; c < channels; ++c) {
    float* line = r.lines + std::size_t{c} * kLineLength;
    for (int i = 0; i < kSkewFrame; ++i) line[kSkewHistory + i] = frame[i * channels + c];
  }
  // A jump, when the delay would leave its range during this frame, comes
  // at the frame's start so that the whole frame sees one alignment.
  const double end = r.delay - skew * kSkewFrame;
  r.lastSlip = 0;
  // An end 0.1 below the minimum becomes 63.9 above it, back inside the range.
  if (end < kSkewMinDelay) {
    r.lastSlip = kSkewSlipSamples;
  } else if (end > kSkewMinDelay + kSkewSlipSamples) {
    r.lastSlip = -kSkewSlipSamples;
  }
  r.delay += r.lastSlip;
  const double position = static_cast<double>(kSkewHistory) - r.delay;
  const double whole = std::floor(position);
  for (std::uint32_t c = 0; c < channels; ++c) {
    interpolate_run(kernel, r.lines + std::size_t{c} * kLineLength, static_cast<long>(whole),
                    position - whole, skew, kSkewFrame, frame + c, static_cast<int>(channels));
  }
  // Reading advances 160 * (1 + skew) samples while the line moves by 160: at skew 1e-3 the delay
  // shrinks by 0.16 a frame.
  r.delay -= skew * kSkewFrame;
  for (std::uint32_t c = 0; c < channels; ++c) {
    float* line = r.lines + std::size_t{c} * kLineLength;
    std::memmove(line, line + kSkewFrame, sizeof(float) * kSkewHistory);
  }
}

}  // namespace tamvox::clock_skew
