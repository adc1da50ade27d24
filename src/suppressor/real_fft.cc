#include "suppressor/real_fft.h"

#include <cmath>
#include <numbers>

namespace tamvox::suppressor {
namespace {

// In-place complex FFT of length M (bit-reversed order in, natural order out
// after the permutation below): iterative decimation in time.
void complex_fft(RealFftTables& t) {
  const int m = t.half;
  float* re = t.work_re;
  float* im = t.work_im;
  for (int i = 0; i < m; ++i) {
    const int j = t.bit_reverse[i];
    if (j > i) {
      const float r = re[i];
      re[i] = re[j];
      re[j] = r;
      const float s = im[i];
      im[i] = im[j];
      im[j] = s;
    }
  }
  for (int span = 1; span < m; span *= 2) {
    const int stride = m / (2 * span);  // twiddle index step at this stage
    for (int start = 0; start < m; start += 2 * span) {
      for (int k = 0; k < span; ++k) {
        const float wr = t.twiddle_re[k * stride];
        const float wi = t.twiddle_im[k * stride];
        const int a = start + k;
        const int b = a + span;
        const float br = re[b] * wr - im[b] * wi;
        const float bi = re[b] * wi + im[b] * wr;
        re[b] = re[a] - br;
        im[b] = im[a] - bi;
        re[a] = re[a] + br;
        im[a] = im[a] + bi;
      }
    }
  }
}

}  // namespace

bool build_real_fft(RealFftTables* tables, int size) {
  if (size < 4 || size > kMaxFftSize || (size & (size - 1)) != 0) return false;
  RealFftTables& t = *tables;
  t.size = size;
  t.half = size / 2;
  int bits = 0;
  while ((1 << bits) < t.half) ++bits;
  for (int i = 0; i < t.half; ++i) {
    int r = 0;
    for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
    t.bit_reverse[i] = static_cast<std::int16_t>(r);
  }
  // Angles in double, rounded once, so that every table entry is the float
  // nearest to the exact value whatever the platform's float functions do.
  const double pi = std::numbers::pi;
  for (int j = 0; j < t.half / 2; ++j) {
    const double angle = 2.0 * pi * j / t.half;
    t.twiddle_re[j] = static_cast<float>(std::cos(angle));
    t.twiddle_im[j] = static_cast<float>(-std::sin(angle));
  }
  for (int k = 0; k < t.half; ++k) {
    const double angle = 2.0 * pi * k / size;
    t.split_re[k] = static_cast<float>(std::cos(angle));
    t.split_im[k] = static_cast<float>(-std::sin(angle));
  }
  return true;
}

void forward_real_fft(RealFftTables* tables, const float* x, float* re, float* im) {
  RealFftTables& t = *tables;
  const int m = t.half;
  for (int n = 0; n < m; ++n) {
    t.work_re[n] = x[2 * n];
    t.work_im[n] = x[2 * n + 1];
  }
  complex_fft(t);
  // Z[k] = E[k] + i O[k] with E, O the transforms of the even and the odd
  // samples; X[k] = E[k] + W^k O[k], W = exp(-2 pi i / N).
  re[0] = t.work_re[0] + t.work_im[0];
  im[0] = 0.0f;
  re[m] = t.work_re[0] - t.work_im[0];
  im[m] = 0.0f;
  for (int k = 1; k < m; ++k) {
    const float zr = t.work_re[k];
    const float zi = t.work_im[k];
    const float cr = t.work_re[m - k];  // conj(Z[M - k]) = (cr, -ci)
    const float ci = t.work_im[m - k];
    const float er = 0.5f * (zr + cr);
    const float ei = 0.5f * (zi - ci);
    // O = (Z - conj(Z[M - k])) / (2i)
    const float or_ = 0.5f * (zi + ci);
    const float oi = -0.5f * (zr - cr);
    const float wr = t.split_re[k];
    const float wi = t.split_im[k];
    re[k] = er + (wr * or_ - wi * oi);
    im[k] = ei + (wr * oi + wi * or_);
  }
}

void inverse_real_fft(RealFftTables* tables, const float* re, const float* im, float* x) {
  RealFftTables& t = *tables;
  const int m = t.half;
  // E[k] = (X[k] + conj(X[M - k])) / 2, O[k] = (X[k] - conj(X[M - k])) W^-k / 2,
  // Z[k] = E[k] + i O[k]; the inverse transform is taken as the conjugate of
  // the forward transform of the conjugate.
  for (int k = 0; k < m; ++k) {
    const float xr = re[k];
    const float xi = k == 0 ? 0.0f : im[k];
    const float cr = re[m - k];
    const float ci = k == 0 ? 0.0f : -im[m - k];
    const float er = 0.5f * (xr + cr);
    const float ei = 0.5f * (xi + ci);
    const float dr = 0.5f * (xr - cr);
    const float di = 0.5f * (xi - ci);
    const float wr = t.split_re[k];
    const float wi = -t.split_im[k];  // W^-k
    const float or_ = dr * wr - di * wi;
    const float oi = dr * wi + di * wr;
    t.work_re[k] = er - oi;
    t.work_im[k] = -(ei + or_);
  }
  complex_fft(t);
  const float scale = 1.0f / static_cast<float>(m);
  for (int n = 0; n < m; ++n) {
    x[2 * n] = t.work_re[n] * scale;
    x[2 * n + 1] = -t.work_im[n] * scale;
  }
}

}  // namespace tamvox::suppressor
