// The fractional-delay kernel and the skew resampler against an exact
// reference: a sum of sinusoids, which is band-limited, evaluated
// analytically at the positions the resampler reads.
#include "clock_skew/fractional_delay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "clock_skew/skew_resampler.h"

namespace tamvox::clock_skew {
namespace {

// A band-limited test signal: components at drawn frequencies up to `top`
// (fraction of the sample rate), drawn phases, equal amplitudes.
class Tones {
 public:
  Tones(double top, std::uint32_t seed) {
    std::mt19937 draw(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int k = 0; k < 12; ++k) {
      frequency_.push_back(2.0 * std::numbers::pi * (0.005 + (top - 0.005) * unit(draw)));
      phase_.push_back(2.0 * std::numbers::pi * unit(draw));
    }
  }
  double operator()(double t) const {
    double sum = 0.0;
    for (std::size_t k = 0; k < frequency_.size(); ++k) {
      sum += 0.05 * std::sin(frequency_[k] * t + phase_[k]);
    }
    return sum;
  }

 private:
  std::vector<double> frequency_;
  std::vector<double> phase_;
};

double snr_db(double signal, double error) {
  return 10.0 * std::log10(signal / error);
}

struct BandCase {
  double top;         // highest component, fraction of the sample rate
  double min_snr_db;  // bound on the interpolation error
};

class FractionalDelayBand : public ::testing::TestWithParam<BandCase> {};

// Everywhere between the samples, the interpolated value is within the bound
// of the exact one: 4 kHz (speech's energy) and 6.4 kHz (the band the
// canceller's upper bands carry).
TEST_P(FractionalDelayBand, MatchesTheExactSignalBetweenSamples) {
  const BandCase band = GetParam();
  auto kernel = std::make_unique<FractionalKernel>();
  build_fractional_kernel(*kernel);
  const Tones tones(band.top, 7);
  std::vector<float> x(4096);
  for (std::size_t n = 0; n < x.size(); ++n)
    x[n] = static_cast<float>(tones(static_cast<double>(n)));

  std::mt19937 draw(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  double signal = 0.0;
  double error = 0.0;
  for (int trial = 0; trial < 20000; ++trial) {
    const long whole = 100 + static_cast<long>(unit(draw) * 3800);
    const double fraction = unit(draw);
    const double exact = tones(static_cast<double>(whole) + fraction);
    const double got = interpolate_at(*kernel, x.data(), whole, fraction);
    signal += exact * exact;
    error += (got - exact) * (got - exact);
  }
  EXPECT_GE(snr_db(signal, error), band.min_snr_db) << "top " << band.top;
}

INSTANTIATE_TEST_SUITE_P(Bands, FractionalDelayBand,
                         ::testing::Values(BandCase{0.25, 60.0}, BandCase{0.4, 27.0}));

struct SkewCase {
  double ppm;
  std::uint32_t channels;
};

class SkewResamplerRun : public ::testing::TestWithParam<SkewCase> {};

// A stream read `ppm` fast: every output sample is the exact signal at a
// position 1 + skew after the one before, except at the delay's jumps, which
// come at frame starts, are reported and keep the delay in its range. Each
// channel carries its own signal.
TEST_P(SkewResamplerRun, ReadsTheStreamAtTheSkewedRate) {
  const SkewCase run = GetParam();
  const double skew = run.ppm * 1e-6;
  auto kernel = std::make_unique<FractionalKernel>();
  build_fractional_kernel(*kernel);
  std::vector<float> lines(skew_line_floats(run.channels));
  SkewResampler resampler{};
  reset_skew_resampler(resampler, lines.data(), run.channels);

  std::vector<Tones> tones;
  for (std::uint32_t c = 0; c < run.channels; ++c) tones.emplace_back(0.25, 20 + c);
  const int frames = 600;              // 6 s: at 1000 ppm over 9 samples of drift, a jump
  double position = -kSkewStartDelay;  // where the first output sample reads
  int slips = 0;
  double signal = 0.0;
  double error = 0.0;
  std::vector<float> frame(kSkewFrame * run.channels);
  for (int f = 0; f < frames; ++f) {
    for (int i = 0; i < kSkewFrame; ++i) {
      for (std::uint32_t c = 0; c < run.channels; ++c) {
        frame[i * run.channels + c] = static_cast<float>(tones[c](f * kSkewFrame + i));
      }
    }
    resample_frame(resampler, *kernel, skew, frame.data());
    position -= resampler.lastSlip;
    if (resampler.lastSlip != 0) ++slips;
    for (int i = 0; i < kSkewFrame; ++i) {
      const double now = f * kSkewFrame + i;
      const double lag = now - position;
      ASSERT_GE(lag, kSkewMinDelay - 1e-9) << "frame " << f;
      ASSERT_LE(lag, kSkewMinDelay + kSkewSlipSamples + 1e-9) << "frame " << f;
      // Before the stream began the line held silence; judge from 10 ms on.
      for (std::uint32_t c = 0; c < run.channels && f > 0; ++c) {
        const double exact = tones[c](position);
        const double got = frame[i * run.channels + c];
        signal += exact * exact;
        error += (got - exact) * (got - exact);
      }
      position += 1.0 + skew;
    }
  }
  EXPECT_GE(snr_db(signal, error), 58.0);
  // 600 frames drift by 0.096 * |ppm| samples; the first jump comes once the
  // delay has moved half its range from the start.
  const double drift = 0.096 * std::fabs(run.ppm);
  const int expected = drift < kSkewSlipSamples / 2.0 ? 0 : 1;
  EXPECT_EQ(slips, expected);
}

INSTANTIATE_TEST_SUITE_P(Skews, SkewResamplerRun,
                         ::testing::Values(SkewCase{0.0, 1}, SkewCase{200.0, 1},
                                           SkewCase{-200.0, 2}, SkewCase{1000.0, 1},
                                           SkewCase{-1000.0, 2}));

}  // namespace
}  // namespace tamvox::clock_skew
