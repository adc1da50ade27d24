/*
 * Finds the shift between two signals from the phase of their summed cross-spectrum. Blocks of
 * both signals are transformed, multiplied and accumulated, each bin is reduced to unit magnitude,
 * and the inverse transform gives a correlation whose highest value in the search range is the
 * delay. Empty or silent input returns the default estimate, which is not reliable.
 */
#include "delay_estimate.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace aec_tool {
namespace {

constexpr float kReliablePeakRatio = 9.0f;

struct FftrConfig {
  kiss_fftr_cfg config;
  FftrConfig(int size, bool inverse)
      : config(kiss_fftr_alloc(size, inverse ? 1 : 0, nullptr, nullptr)) {}
  ~FftrConfig() { kiss_fftr_free(config); }
  FftrConfig(const FftrConfig&) = delete;
  FftrConfig& operator=(const FftrConfig&) = delete;
};

// Returns a power of two, at least 1024, that is also even as kiss_fftr requires. With a widest
// lag of 8000 and 160000 samples, wanted is 32000 and the size 32768; with 3000 samples the limit
// is 6000 and the size 8192, which holds the signal and its padding in one block.
int BlockSizeFor(int max_lead, int max_lag, std::size_t length) {
  // A block four times the widest lag keeps most of each block overlapping.
  const std::size_t wanted =
      std::max<std::size_t>(4 * static_cast<std::size_t>(std::max(max_lead, max_lag)), 1024);
  const std::size_t whole = 2 * length;  // a short signal in one zero-padded block
  std::size_t size = 1024;
  while (size < std::min(wanted, std::max<std::size_t>(whole, 1024))) size *= 2;
  return static_cast<int>(size);
}

}  // namespace

DelayEstimate EstimateDelay(const std::vector<float>& capture, const std::vector<float>& reference,
                            int max_lead, int max_lag) {
  DelayEstimate estimate;
  const std::size_t length = std::min(capture.size(), reference.size());
  if (length == 0) return estimate;
  const int size = BlockSizeFor(max_lead, max_lag, length);
  const int bins = size / 2 + 1;
  // Short signals fit one block with zero padding; longer ones are cut into
  // half-overlapping windowed blocks.
  const bool single_block = 2 * length <= static_cast<std::size_t>(size);
  const std::size_t hop = static_cast<std::size_t>(size / 2);
  std::vector<float> window(static_cast<std::size_t>(size), 1.0f);
  if (!single_block) {
    for (int i = 0; i < size; ++i) {
      window[i] = 0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * i / size);
    }
  }

  FftrConfig forward(size, false);
  FftrConfig inverse(size, true);
  std::vector<float> block_capture(size), block_reference(size);
  std::vector<kiss_fft_cpx> spectrum_capture(bins), spectrum_reference(bins);
  std::vector<std::complex<double>> cross(bins, 0.0);

  for (std::size_t start = 0;; start += hop) {
    for (int i = 0; i < size; ++i) {
      const std::size_t n = start + static_cast<std::size_t>(i);
      const bool inside = n < length && (single_block || i < size);
      block_capture[i] = inside ? capture[n] * window[i] : 0.0f;
      block_reference[i] = inside ? reference[n] * window[i] : 0.0f;
    }
    kiss_fftr(forward.config, block_capture.data(), spectrum_capture.data());
    kiss_fftr(forward.config, block_reference.data(), spectrum_reference.data());
    for (int k = 0; k < bins; ++k) {
      const std::complex<double> c(spectrum_capture[k].r, spectrum_capture[k].i);
      const std::complex<double> r(spectrum_reference[k].r, spectrum_reference[k].i);
      // Conjugating the reference makes a late capture peak at a positive index: a capture 40
      // samples behind the reference peaks at 40.
      cross[k] += c * std::conj(r);
    }
    if (single_block || start + static_cast<std::size_t>(size) >= length) break;
  }

  double largest = 0.0;
  for (const auto& value : cross) largest = std::max(largest, std::abs(value));
  if (largest <= 0.0) return estimate;
  std::vector<kiss_fft_cpx> weighted(bins);
  // Bins below a millionth of the largest are zeroed, because the division would otherwise lift
  // their rounding noise to the same weight as real signal.
  const double floor = largest * 1e-6;
  for (int k = 0; k < bins; ++k) {
    const double magnitude = std::abs(cross[k]);
    const std::complex<double> w = magnitude > floor ? cross[k] / magnitude : 0.0;
    weighted[k].r = static_cast<float>(w.real());
    weighted[k].i = static_cast<float>(w.imag());
  }
  weighted[0].r = weighted[0].i = 0.0f;  // the mean says nothing about delay
  std::vector<float> correlation(size);
  kiss_fftri(inverse.config, weighted.data(), correlation.data());

  // The cap keeps leads and lags in separate halves of the circular result: with size 1024, leads
  // use indices 513 to 1023 and lags 0 to 511.
  const int lead = std::min(max_lead, size / 2 - 1);
  const int lag = std::min(max_lag, size / 2 - 1);
  float best = -1.0f;
  double sum_squares = 0.0;
  int count = 0;
  for (int d = -lead; d <= lag; ++d) {
    // Negative lags wrap to the end of the array, so d = -3 with size 1024 reads index 1021.
    const float value = correlation[(d + size) % size];
    sum_squares += static_cast<double>(value) * value;
    ++count;
    if (value > best) {
      best = value;
      estimate.delay_samples = d;
    }
  }
  // The peak is part of this RMS, so the ratio cannot exceed the square root of count; a range of
  // fewer than 81 lags cannot reach 9. The unscaled inverse transform does not matter, since its
  // factor cancels in the ratio.
  const double spread = std::sqrt(sum_squares / std::max(count, 1));
  estimate.peak_ratio = spread > 0.0 ? static_cast<float>(best / spread) : 0.0f;
  estimate.reliable = estimate.peak_ratio >= kReliablePeakRatio;
  return estimate;
}

}  // namespace aec_tool
