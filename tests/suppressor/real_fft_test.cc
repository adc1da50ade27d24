// The real FFT against a direct DFT in double precision.
#include "suppressor/real_fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace tamvox::suppressor {
namespace {

struct Spectrum {
  std::vector<double> re, im;
};

Spectrum DirectDft(const std::vector<float>& x) {
  const int n = static_cast<int>(x.size());
  Spectrum out{std::vector<double>(n / 2 + 1), std::vector<double>(n / 2 + 1)};
  for (int k = 0; k <= n / 2; ++k) {
    for (int t = 0; t < n; ++t) {
      const double angle = -2.0 * std::numbers::pi * k * t / n;
      out.re[k] += x[t] * std::cos(angle);
      out.im[k] += x[t] * std::sin(angle);
    }
  }
  return out;
}

std::vector<float> RandomSignal(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (float& v : x) v = dist(rng);
  return x;
}

class RealFftSizes : public ::testing::TestWithParam<int> {};

// Float rounding grows with log2(N); 1e-6 of the signal's L2 norm per bin is
// a few float epsilons and far below any real fault (a wrong twiddle or a
// missed sign moves bins by the order of the norm).
TEST_P(RealFftSizes, ForwardMatchesDirectDft) {
  const int n = GetParam();
  RealFftTables tables{};
  ASSERT_TRUE(build_real_fft(&tables, n));
  for (unsigned seed = 1; seed <= 3; ++seed) {
    const std::vector<float> x = RandomSignal(n, seed);
    std::vector<float> re(n / 2 + 1), im(n / 2 + 1);
    forward_real_fft(&tables, x.data(), re.data(), im.data());
    const Spectrum want = DirectDft(x);
    double norm = 0.0;
    for (float v : x) norm += static_cast<double>(v) * v;
    const double bound = 1e-6 * std::sqrt(norm * n);
    for (int k = 0; k <= n / 2; ++k) {
      EXPECT_NEAR(re[k], want.re[k], bound) << "bin " << k << " seed " << seed;
      EXPECT_NEAR(im[k], want.im[k], bound) << "bin " << k << " seed " << seed;
    }
  }
}

TEST_P(RealFftSizes, InverseRestoresTheSignal) {
  const int n = GetParam();
  RealFftTables tables{};
  ASSERT_TRUE(build_real_fft(&tables, n));
  const std::vector<float> x = RandomSignal(n, 7);
  std::vector<float> re(n / 2 + 1), im(n / 2 + 1), back(n);
  forward_real_fft(&tables, x.data(), re.data(), im.data());
  inverse_real_fft(&tables, re.data(), im.data(), back.data());
  for (int t = 0; t < n; ++t) EXPECT_NEAR(back[t], x[t], 2e-6) << "sample " << t;
}

// A cosine on bin k has N/2 there and nothing elsewhere (closed form).
TEST_P(RealFftSizes, CosineLandsOnItsBin) {
  const int n = GetParam();
  RealFftTables tables{};
  ASSERT_TRUE(build_real_fft(&tables, n));
  const int bin = n / 4;
  std::vector<float> x(n);
  for (int t = 0; t < n; ++t) {
    x[t] = static_cast<float>(std::cos(2.0 * std::numbers::pi * bin * t / n));
  }
  std::vector<float> re(n / 2 + 1), im(n / 2 + 1);
  forward_real_fft(&tables, x.data(), re.data(), im.data());
  for (int k = 0; k <= n / 2; ++k) {
    EXPECT_NEAR(re[k], k == bin ? n / 2.0 : 0.0, 1e-4 * n) << "bin " << k;
    EXPECT_NEAR(im[k], 0.0, 1e-4 * n) << "bin " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, RealFftSizes, ::testing::Values(4, 8, 16, 64, 128, 256),
                         [](const auto& info) { return "N" + std::to_string(info.param); });

TEST(RealFft, RefusesSizesItCannotHold) {
  for (int size : {0, 2, 3, 6, 100, 512, -8}) {
    RealFftTables tables{};
    tables.size = -1;
    EXPECT_FALSE(build_real_fft(&tables, size)) << size;
    EXPECT_EQ(tables.size, -1) << "tables changed for " << size;
  }
}

}  // namespace
}  // namespace tamvox::suppressor
