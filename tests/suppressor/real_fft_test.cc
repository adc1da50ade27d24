// The real FFT against a direct DFT in double precision, and bit for bit
// against the plain transform that takes one butterfly at a time.
#include "suppressor/real_fft.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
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

// The plain transform: bit-reversal swaps, then stage by stage one butterfly
// at a time (twiddles 1 and -i of the first two stages taken exactly), and
// the split of the real spectrum. The library's transform reorders the work
// (permutation folded into the first stages, several butterflies at once)
// but must give the same float results.
struct PlainFft {
  int n, m;
  std::vector<double> angles;
  std::vector<float> re, im;

  explicit PlainFft(int size) : n(size), m(size / 2), re(size / 2), im(size / 2) {}

  static float Cos(double a) { return static_cast<float>(std::cos(a)); }
  static float NegSin(double a) { return static_cast<float>(-std::sin(a)); }

  void Complex() {
    int bits = 0;
    while ((1 << bits) < m) ++bits;
    for (int i = 0; i < m; ++i) {
      int r = 0;
      for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
      if (r > i) {
        std::swap(re[i], re[r]);
        std::swap(im[i], im[r]);
      }
    }
    for (int span = 1; span < m; span *= 2) {
      for (int start = 0; start < m; start += 2 * span) {
        for (int j = 0; j < span; ++j) {
          const int a = start + j;
          const int b = a + span;
          float xr, xi;
          if (span == 1 || j == 0) {
            xr = re[b];
            xi = im[b];
          } else if (span == 2) {  // j == 1: times -i
            xr = im[b];
            xi = -re[b];
          } else {
            const double angle = std::numbers::pi * j / span;
            const float wr = Cos(angle), wi = NegSin(angle);
            xr = re[b] * wr - im[b] * wi;
            xi = re[b] * wi + im[b] * wr;
          }
          re[b] = re[a] - xr;
          im[b] = im[a] - xi;
          re[a] = re[a] + xr;
          im[a] = im[a] + xi;
        }
      }
    }
  }

  void Forward(const std::vector<float>& x, std::vector<float>& xr, std::vector<float>& xi) {
    for (int k = 0; k < m; ++k) {
      re[k] = x[2 * k];
      im[k] = x[2 * k + 1];
    }
    Complex();
    xr[0] = re[0] + im[0];
    xi[0] = 0.0f;
    xr[m] = re[0] - im[0];
    xi[m] = 0.0f;
    for (int k = 1; k < m; ++k) {
      const float er = 0.5f * (re[k] + re[m - k]);
      const float ei = 0.5f * (im[k] - im[m - k]);
      const float or_ = 0.5f * (im[k] + im[m - k]);
      const float oi = -0.5f * (re[k] - re[m - k]);
      const double angle = 2.0 * std::numbers::pi * k / n;
      const float wr = Cos(angle), wi = NegSin(angle);
      xr[k] = er + (wr * or_ - wi * oi);
      xi[k] = ei + (wr * oi + wi * or_);
    }
  }

  void Inverse(const std::vector<float>& xr, const std::vector<float>& xi, std::vector<float>& x) {
    for (int k = 0; k < m; ++k) {
      const float ar = xr[k];
      const float ai = k == 0 ? 0.0f : xi[k];
      const float cr = xr[m - k];
      const float ci = k == 0 ? 0.0f : -xi[m - k];
      const float er = 0.5f * (ar + cr);
      const float ei = 0.5f * (ai + ci);
      const float dr = 0.5f * (ar - cr);
      const float di = 0.5f * (ai - ci);
      const double angle = 2.0 * std::numbers::pi * k / n;
      const float wr = Cos(angle), wi = -NegSin(angle);
      const float or_ = dr * wr - di * wi;
      const float oi = dr * wi + di * wr;
      re[k] = er - oi;
      im[k] = -(ei + or_);
    }
    Complex();
    const float scale = 1.0f / static_cast<float>(m);
    for (int k = 0; k < m; ++k) {
      x[2 * k] = re[k] * scale;
      x[2 * k + 1] = -im[k] * scale;
    }
  }
};

// Random values with signed zeros, subnormals and large values mixed in:
// where an optimisation changed an operation or its order, some of them
// round differently.
std::vector<float> AwkwardSignal(int n, unsigned seed) {
  std::vector<float> x = RandomSignal(n, seed);
  std::mt19937 rng(seed + 1);
  const float specials[] = {0.0f, -0.0f, 1e-40f, -3e-39f, 3e7f, -1e-30f, 1.0f};
  for (int k = 0; k < n; k += 3) x[k] = specials[rng() % std::size(specials)] * (x[k] < 0 ? -1 : 1);
  return x;
}

void ExpectSameBits(const std::vector<float>& got, const std::vector<float>& want,
                    const char* what) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(got[k]), std::bit_cast<std::uint32_t>(want[k]))
        << what << " element " << k << ": " << got[k] << " against " << want[k];
  }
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

TEST_P(RealFftSizes, BitForBitThePlainTransform) {
  const int n = GetParam();
  RealFftTables tables{};
  ASSERT_TRUE(build_real_fft(&tables, n));
  PlainFft plain(n);
  for (unsigned seed = 1; seed <= 20; ++seed) {
    const std::vector<float> x = seed % 2 ? RandomSignal(n, seed) : AwkwardSignal(n, seed);
    std::vector<float> re(n / 2 + 1), im(n / 2 + 1), want_re(n / 2 + 1), want_im(n / 2 + 1);
    forward_real_fft(&tables, x.data(), re.data(), im.data());
    plain.Forward(x, want_re, want_im);
    ExpectSameBits(re, want_re, "forward re");
    ExpectSameBits(im, want_im, "forward im");
    // A spectrum with non-zero imaginary parts at bins 0 and N/2 too.
    const std::vector<float> yr = AwkwardSignal(n / 2 + 1, seed + 100);
    const std::vector<float> yi = RandomSignal(n / 2 + 1, seed + 200);
    std::vector<float> y(n), want_y(n);
    inverse_real_fft(&tables, yr.data(), yi.data(), y.data());
    plain.Inverse(yr, yi, want_y);
    ExpectSameBits(y, want_y, "inverse");
  }
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, RealFftSizes, ::testing::Values(4, 8, 16, 32, 64, 128, 256),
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
