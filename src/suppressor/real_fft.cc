#include "suppressor/real_fft.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace tamvox::suppressor {
namespace {

// Four lanes of the compiler's generic vectors (GCC and Clang): each lane
// does what one butterfly of the plain loop does, in the same order, so the
// results are those of one butterfly at a time.
typedef float Lanes __attribute__((vector_size(16)));
constexpr int kLanes = 4;

Lanes load(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void store(float* p, Lanes v) {
  std::memcpy(p, &v, sizeof v);
}

// The bit-reversal permutation and the first two stages (twiddles 1 and -i,
// no multiplications) in one pass, from `re`, `im` (elements `stride` floats
// apart) into the work arrays: four outputs at a time, each stage's
// operations as in the textbook order.
void first_stages(RealFftTables& t, const float* re, const float* im, int stride) {
  const int m = t.half;
  for (int a = 0; a < m; a += 4) {
    const int i0 = stride * t.reversed[a];
    const int i1 = stride * t.reversed[a + 1];
    const int i2 = stride * t.reversed[a + 2];
    const int i3 = stride * t.reversed[a + 3];
    // Span 1.
    const float r0 = re[i0] + re[i1];
    const float j0 = im[i0] + im[i1];
    const float r1 = re[i0] - re[i1];
    const float j1 = im[i0] - im[i1];
    const float r2 = re[i2] + re[i3];
    const float j2 = im[i2] + im[i3];
    const float r3 = re[i2] - re[i3];
    const float j3 = im[i2] - im[i3];
    // Span 2; the second pair's twiddle is -i.
    t.work_re[a + 2] = r0 - r2;
    t.work_im[a + 2] = j0 - j2;
    t.work_re[a] = r0 + r2;
    t.work_im[a] = j0 + j2;
    const float cr = j3;
    const float ci = -r3;
    t.work_re[a + 3] = r1 - cr;
    t.work_im[a + 3] = j1 - ci;
    t.work_re[a + 1] = r1 + cr;
    t.work_im[a + 1] = j1 + ci;
  }
}

// The stages of span 4 and up, a lane per butterfly.
void later_stages(RealFftTables& t) {
  const int m = t.half;
  float* re = t.work_re;
  float* im = t.work_im;
  for (int span = 4; span < m; span *= 2) {
    const float* wr = t.twiddle_re + span - 1;
    const float* wi = t.twiddle_im + span - 1;
    for (int start = 0; start < m; start += 2 * span) {
      float* ar = re + start;
      float* ai = im + start;
      float* br = ar + span;
      float* bi = ai + span;
      for (int k = 0; k < span; k += kLanes) {
        const Lanes vbr = load(br + k);
        const Lanes vbi = load(bi + k);
        const Lanes vwr = load(wr + k);
        const Lanes vwi = load(wi + k);
        const Lanes var = load(ar + k);
        const Lanes vai = load(ai + k);
        const Lanes xr = vbr * vwr - vbi * vwi;
        const Lanes xi = vbr * vwi + vbi * vwr;
        store(br + k, var - xr);
        store(bi + k, vai - xi);
        store(ar + k, var + xr);
        store(ai + k, vai + xi);
      }
    }
  }
}

// Complex FFT of length M = t.half (at least 2) from `re`, `im` into the
// work arrays. Length 2 has a single stage.
void complex_fft(RealFftTables& t, const float* re, const float* im, int stride) {
  if (t.half == 2) {
    t.work_re[0] = re[0] + re[stride];
    t.work_im[0] = im[0] + im[stride];
    t.work_re[1] = re[0] - re[stride];
    t.work_im[1] = im[0] - im[stride];
    return;
  }
  first_stages(t, re, im, stride);
  later_stages(t);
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
    t.reversed[i] = static_cast<std::int16_t>(r);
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
  // Even samples as real parts, odd ones as imaginary parts.
  complex_fft(t, x, x + 1, 2);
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
  // the forward transform of the conjugate. conj(Z) waits in x, interleaved,
  // until the complex transform takes it.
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
    x[2 * k] = er - oi;
    x[2 * k + 1] = -(ei + or_);
  }
  complex_fft(t, x, x + 1, 2);
  const float scale = 1.0f / static_cast<float>(m);
  for (int n = 0; n < m; ++n) {
    x[2 * n] = t.work_re[n] * scale;
    x[2 * n + 1] = -t.work_im[n] * scale;
  }
}

}  // namespace tamvox::suppressor
