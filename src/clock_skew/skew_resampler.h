// Resampling of the loudspeaker reference by the ratio between its clock and
// the capture's: the reference is read at a position that advances by
// 1 + skew per capture sample, between its samples by the fractional-delay
// kernel. The reading lags the newest reference sample by a delay that the
// skew moves slowly; it is held between kSkewMinDelay (the kernel's reach:
// nothing is read before it arrives) and kSkewMinDelay + kSkewSlipSamples by
// jumps of kSkewSlipSamples, which is eight filterbank hops, so that the
// canceller's learnt state can be shifted by exactly that much at a jump.
#pragma once

#include <cstdint>

#include "clock_skew/fractional_delay.h"

namespace tamvox::clock_skew {

inline constexpr int kSkewFrame = 160;
inline constexpr std::int32_t kSkewSlipSamples = 64;
inline constexpr double kSkewMinDelay = kFractionalReach;
// Where the delay starts: the middle of its range.
inline constexpr double kSkewStartDelay = kSkewMinDelay + kSkewSlipSamples / 2.0;
// Samples each channel keeps from earlier frames: the longest delay plus the
// kernel's reach, rounded up.
inline constexpr int kSkewHistory = 128;
static_assert(kSkewMinDelay + kSkewSlipSamples + kFractionalReach + 1 <= kSkewHistory);

struct SkewResampler {
  float* lines;            // per channel kSkewHistory + kSkewFrame samples, oldest first
  std::uint32_t channels;  // interleaved channels of the frames
  double delay;            // samples the output lags the input, at the next sample
  std::int32_t lastSlip;   // samples the delay jumped at the last frame: 0 or +-kSkewSlipSamples
};

// Floats of line memory for `channels` channels.
std::uint64_t skew_line_floats(std::uint32_t channels);

// Over `lines` (skew_line_floats long): silent history, the start delay.
void reset_skew_resampler(SkewResampler& resampler, float* lines, std::uint32_t channels);

// Resamples one frame of kSkewFrame interleaved sample frames in place: the
// reference read `skew` (ratio - 1, |skew| <= 1e-3) faster than it arrives.
void resample_frame(SkewResampler& resampler, const FractionalKernel& kernel, double skew,
                    float* frame);

}  // namespace tamvox::clock_skew
