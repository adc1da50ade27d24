#include "suppressor/real_fft.h"

#include <cmath>
#include <numbers>

namespace tamvox::suppressor {
namespace {

// One stage of the transform for a span known at compile time: the short
// butterfly runs of the early stages written out, so that each group goes as
// whole vectors. The same operations in the same order as the general stage
// below.
template <int kSpan>
void fixed_span_stage(RealFftTables& t) {
  float* re = t.work_re;
  float* im = t.work_im;
  const float* wr = t.twiddle_re + kSpan - 1;
  const float* wi = t.twiddle_im + kSpan - 1;
  for (int start = 0; start < t.half; start += 2 * kSpan) {
    float* __restrict ar = re + start;
    float* __restrict ai = im + start;
    float* __restrict br = ar + kSpan;
    float* __restrict bi = ai + kSpan;
    float xr[kSpan];
    float xi[kSpan];
    for (int k = 0; k < kSpan; ++k) {
      xr[k] = br[k] * wr[k] - bi[k] * wi[k];
      xi[k] = br[k] * wi[k] + bi[k] * wr[k];
    }
    for (int k = 0; k < kSpan; ++k) {
      br[k] = ar[k] - xr[k];
      bi[k] = ai[k] - xi[k];
      ar[k] = ar[k] + xr[k];
      ai[k] = ai[k] + xi[k];
    }
  }
}

// In-place complex FFT of length M: bit-reversal permutation, then
// iterative decimation in time. The first two stages, whose twiddles are 1
// and -i, are done without multiplications.
void complex_fft(RealFftTables& t) {
  const int m = t.half;
  float* re = t.work_re;
  float* im = t.work_im;
  for (int p = 0; p < t.swap_count; ++p) {
    const int i = t.swap_first[p];
    const int j = t.swap_second[p];
    const float r = re[i];
    re[i] = re[j];
    re[j] = r;
    const float s = im[i];
    im[i] = im[j];
    im[j] = s;
  }
  for (int a = 0; a < m; a += 2) {
    const float br = re[a + 1];
    const float bi = im[a + 1];
    re[a + 1] = re[a] - br;
    im[a + 1] = im[a] - bi;
    re[a] = re[a] + br;
    im[a] = im[a] + bi;
  }
  if (m >= 4) {
    for (int a = 0; a < m; a += 4) {
      const float br = re[a + 2];
      const float bi = im[a + 2];
      re[a + 2] = re[a] - br;
      im[a + 2] = im[a] - bi;
      re[a] = re[a] + br;
      im[a] = im[a] + bi;
      // times -i
      const float cr = im[a + 3];
      const float ci = -re[a + 3];
      re[a + 3] = re[a + 1] - cr;
      im[a + 3] = im[a + 1] - ci;
      re[a + 1] = re[a + 1] + cr;
      im[a + 1] = im[a + 1] + ci;
    }
  }
  if (m >= 8) fixed_span_stage<4>(t);
  if (m >= 16) fixed_span_stage<8>(t);
  if (m >= 32) fixed_span_stage<16>(t);
  for (int span = 32; span < m; span *= 2) {
    const float* wr = t.twiddle_re + span - 1;
    const float* wi = t.twiddle_im + span - 1;
    for (int start = 0; start < m; start += 2 * span) {
      // Four disjoint runs: restrict lets the compiler do several k at once
      // (each butterfly's arithmetic and its order are unchanged).
      float* __restrict ar = re + start;
      float* __restrict ai = im + start;
      float* __restrict br = ar + span;
      float* __restrict bi = ai + span;
      for (int k = 0; k < span; ++k) {
        const float xr = br[k] * wr[k] - bi[k] * wi[k];
        const float xi = br[k] * wi[k] + bi[k] * wr[k];
        br[k] = ar[k] - xr;
        bi[k] = ai[k] - xi;
        ar[k] = ar[k] + xr;
        ai[k] = ai[k] + xi;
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
  t.swap_count = 0;
  for (int i = 0; i < t.half; ++i) {
    int r = 0;
    for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
    if (r > i) {
      t.swap_first[t.swap_count] = static_cast<std::int16_t>(i);
      t.swap_second[t.swap_count] = static_cast<std::int16_t>(r);
      ++t.swap_count;
    }
  }
  // Angles in double, rounded once, so that every table entry is the float
  // nearest to the exact value whatever the platform's float functions do.
  const double pi = std::numbers::pi;
  for (int span = 1; span < t.half; span *= 2) {
    for (int j = 0; j < span; ++j) {
      const double angle = pi * j / span;
      t.twiddle_re[span - 1 + j] = static_cast<float>(std::cos(angle));
      t.twiddle_im[span - 1 + j] = static_cast<float>(-std::sin(angle));
    }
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
