// Online estimate of the delay between the loudspeaker reference and its echo
// in the capture, for the reference delay line.
//
// Both signals are reduced to one bit per 1 ms block (16 samples): whether
// the block's energy rose against the block before. An echo repeats the far
// end's pattern of rises and falls after the path's delay, so the delay is
// the lag at which the capture's bits disagree least with the reference's.
// For each lag of 0..500 ms the disagreements over blocks where the far end
// is active are averaged with a forgetting factor (about one second). The
// lags are visited in 16 interleaved groups, one group a frame, each over
// the last 160 blocks, so every bit pair is compared exactly once while a
// frame costs about 32 lags x 3 word compares.
//
// The estimate moves only on a clear, persistent change: a new best lag
// must beat the current one by a margin in several rounds running.
#pragma once

#include <cstdint>

namespace tamvox {

inline constexpr std::uint32_t kDelayBlockSamples = 16;   // 1 ms
inline constexpr std::uint32_t kDelayMaxLagBlocks = 500;  // 500 ms
inline constexpr std::uint32_t kDelayLagGroups = 16;      // frames per round
inline constexpr std::uint32_t kDelayHistoryBits = 1024;  // ring of block bits
inline constexpr std::int32_t kNoDelayEstimate = -1;

struct DelayEstimator {
  std::uint64_t farRises[kDelayHistoryBits / 64];   // ring: far block rose
  std::uint64_t farActive[kDelayHistoryBits / 64];  // ring: far block carries signal
  std::uint64_t nearRises[kDelayHistoryBits / 64];  // ring: capture block rose
  std::uint64_t blocks;                             // blocks seen
  float lastFarEnergy;
  float lastNearEnergy;
  float disagreements[kDelayMaxLagBlocks + 1];  // forgetting sums per lag
  float comparisons[kDelayMaxLagBlocks + 1];
  std::uint32_t frames;           // frames seen
  std::int32_t estimate;          // lag in blocks, kNoDelayEstimate at first
  std::int32_t candidate;         // the lag that is trying to replace it
  std::uint32_t candidateRounds;  // rounds running it has won
};

void reset_delay_estimator(DelayEstimator& estimator);

// One 10 ms frame: the mono reference and the mono capture, 160 samples
// each, as floats at full scale 1.
void update_delay_estimator(DelayEstimator& estimator, const float* reference,
                            const float* capture);

// The estimated delay in 16 kHz samples, or kNoDelayEstimate.
std::int32_t delay_estimate_samples(const DelayEstimator& estimator);

}  // namespace tamvox
