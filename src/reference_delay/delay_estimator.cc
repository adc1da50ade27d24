#include "reference_delay/delay_estimator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tamvox {
namespace {

constexpr std::uint32_t kBlocksPerFrame = 160 / kDelayBlockSamples;         // 10
constexpr std::uint32_t kWindowBlocks = kBlocksPerFrame * kDelayLagGroups;  // 160
constexpr std::uint32_t kRingMask = kDelayHistoryBits - 1;
static_assert(kWindowBlocks + kDelayMaxLagBlocks < kDelayHistoryBits);
static_assert(kWindowBlocks % 32 == 0);
// The window as 64-bit words, the last one partly used.
constexpr std::uint32_t kWindowWords = (kWindowBlocks + 63) / 64;

// Energy of a 1 ms block from which on the far end counts as active: an RMS
// of -60 dB against full scale.
constexpr float kActiveBlockEnergy = kDelayBlockSamples * 1e-6f;
// Forgetting factor per round (16 frames): a time constant of about 1 s.
constexpr float kForget = 0.85f;
// A lag needs this many comparisons in its sums before it can win.
constexpr float kMinComparisons = 100.0f;
// The best lag must disagree less than the mean over all lags by this much,
// and by four standard deviations of chance (unrelated lags disagree half
// the time, give or take 0.5 / sqrt(comparisons)), to be believed at all.
constexpr float kBelievedContrast = 0.06f;
constexpr float kChanceDeviations = 4.0f;
// To replace the estimate, a lag must disagree less by this much ...
constexpr float kSwitchMargin = 0.04f;
// ... in this many rounds running (about 0.5 s); a first estimate needs
// fewer.
constexpr std::uint32_t kSwitchRounds = 3;
constexpr std::uint32_t kFirstRounds = 2;

void set_bit(std::uint64_t* ring, std::uint64_t position, bool value) {
  const std::uint32_t at = static_cast<std::uint32_t>(position) & kRingMask;
  const std::uint64_t mask = std::uint64_t{1} << (at & 63);
  ring[at >> 6] = value ? (ring[at >> 6] | mask) : (ring[at >> 6] & ~mask);
}

// 64 ring bits from `position` on (oldest in bit 0).
std::uint64_t bits64(const std::uint64_t* ring, std::uint64_t position) {
  const std::uint32_t at = static_cast<std::uint32_t>(position) & kRingMask;
  const std::uint32_t shift = at & 63;
  const std::uint64_t low = ring[at >> 6] >> shift;
  const std::uint64_t high =
      shift == 0 ? 0 : ring[((at >> 6) + 1) & (kDelayHistoryBits / 64 - 1)] << (64 - shift);
  return low | high;
}

// Set bits of a word, by pairs, nibbles and bytes: without a population
// count instruction in the baseline instruction set, std::popcount is a
// library call, which cost more than the rest of a lag's work.
int count_bits(std::uint64_t v) {
  v = v - ((v >> 1) & 0x5555555555555555u);
  v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int>((v * 0x0101010101010101u) >> 56);
}

float block_energy(const float* x) {
  float energy = 0.0f;
  for (std::uint32_t i = 0; i < kDelayBlockSamples; ++i) energy += x[i] * x[i];
  return energy;
}

float disagreement(const DelayEstimator& e, std::uint32_t lag) {
  return e.disagreements[lag] / e.comparisons[lag];
}

// After a full round every lag's sums cover the same blocks: find the best.
void decide(DelayEstimator& e) {
  std::int32_t best = kNoDelayEstimate;
  float bestScore = 1.0f;
  float sum = 0.0f;
  std::uint32_t eligible = 0;
  for (std::uint32_t lag = 0; lag <= kDelayMaxLagBlocks; ++lag) {
    if (e.comparisons[lag] < kMinComparisons) continue;
    const float score = disagreement(e, lag);
    sum += score;
    ++eligible;
    if (score < bestScore) {
      bestScore = score;
      best = static_cast<std::int32_t>(lag);
    }
  }
  const float chance =
      eligible == 0 ? 1.0f : kChanceDeviations * 0.5f / std::sqrt(e.comparisons[best]);
  if (eligible == 0 ||
      bestScore > sum / static_cast<float>(eligible) - std::max(kBelievedContrast, chance)) {
    e.candidateRounds = 0;
    return;
  }
  if (e.estimate != kNoDelayEstimate) {
    const std::int32_t step = best - e.estimate;
    // A neighbouring lag is the same path seen through 1 ms blocks.
    if (step >= -1 && step <= 1) {
      e.candidateRounds = 0;
      return;
    }
    if (e.comparisons[e.estimate] >= kMinComparisons &&
        bestScore > disagreement(e, static_cast<std::uint32_t>(e.estimate)) - kSwitchMargin) {
      e.candidateRounds = 0;
      return;
    }
  }
  const std::int32_t step = best - e.candidate;
  if (e.candidateRounds > 0 && step >= -1 && step <= 1) {
    ++e.candidateRounds;
  } else {
    e.candidate = best;
    e.candidateRounds = 1;
  }
  if (e.candidateRounds >= (e.estimate == kNoDelayEstimate ? kFirstRounds : kSwitchRounds)) {
    e.estimate = e.candidate;
    e.candidateRounds = 0;
  }
}

}  // namespace

void reset_delay_estimator(DelayEstimator& estimator) {
  std::memset(&estimator, 0, sizeof estimator);
  estimator.estimate = kNoDelayEstimate;
  estimator.candidate = kNoDelayEstimate;
}

void update_delay_estimator(DelayEstimator& e, const float* reference, const float* capture) {
  for (std::uint32_t b = 0; b < kBlocksPerFrame; ++b) {
    const float far = block_energy(reference + b * kDelayBlockSamples);
    const float near = block_energy(capture + b * kDelayBlockSamples);
    set_bit(e.farRises, e.blocks, far > e.lastFarEnergy);
    set_bit(e.farActive, e.blocks, far > kActiveBlockEnergy);
    set_bit(e.nearRises, e.blocks, near > e.lastNearEnergy);
    e.lastFarEnergy = far;
    e.lastNearEnergy = near;
    ++e.blocks;
  }
  ++e.frames;
  if (e.blocks < kWindowBlocks) return;

  const std::uint32_t group = e.frames % kDelayLagGroups;
  const std::uint64_t windowStart = e.blocks - kWindowBlocks;
  // The capture's bits of the window are the same for every lag.
  std::uint64_t near[kWindowWords];
  std::uint64_t used[kWindowWords];
  for (std::uint32_t word = 0; word < kWindowWords; ++word) {
    near[word] = bits64(e.nearRises, windowStart + 64 * word);
    const std::uint32_t bits = std::min<std::uint32_t>(64, kWindowBlocks - 64 * word);
    used[word] = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
  }
  // Lags whose window would reach before the stream began wait their turn.
  for (std::uint32_t lag = group; lag <= kDelayMaxLagBlocks && lag <= windowStart;
       lag += kDelayLagGroups) {
    std::uint32_t differ = 0;
    std::uint32_t compared = 0;
    for (std::uint32_t word = 0; word < kWindowWords; ++word) {
      const std::uint64_t farAt = windowStart + 64 * word - lag;
      const std::uint64_t active = bits64(e.farActive, farAt) & used[word];
      differ += count_bits((near[word] ^ bits64(e.farRises, farAt)) & active);
      compared += count_bits(active);
    }
    e.disagreements[lag] = e.disagreements[lag] * kForget + static_cast<float>(differ);
    e.comparisons[lag] = e.comparisons[lag] * kForget + static_cast<float>(compared);
  }
  if (group == kDelayLagGroups - 1) decide(e);
}

std::int32_t delay_estimate_samples(const DelayEstimator& estimator) {
  return estimator.estimate == kNoDelayEstimate
             ? kNoDelayEstimate
             : estimator.estimate * static_cast<std::int32_t>(kDelayBlockSamples);
}

}  // namespace tamvox
