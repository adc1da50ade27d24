#include "suppressor/real_fft.h"

#include <cmath>
#include <numbers>

#include "suppressor/lanes.h"

namespace tamvox::suppressor {
namespace {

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

// The same for M a multiple of 16, sixteen outputs (four groups of four) at
// a time, a lane per group: the inputs are gathered so that lane i of x[e]
// holds element e of group i, and the results go back to memory transposed.
void first_stages_lanes(RealFftTables& t, const float* re, const float* im, int stride) {
  const int m = t.half;
  for (int a = 0; a < m; a += 4 * kLanes) {
    Lanes xr[4];
    Lanes xi[4];
    for (int e = 0; e < 4; ++e) {
      const int i0 = stride * t.reversed[a + e];
      const int i1 = stride * t.reversed[a + 4 + e];
      const int i2 = stride * t.reversed[a + 8 + e];
      const int i3 = stride * t.reversed[a + 12 + e];
      xr[e] = Lanes{re[i0], re[i1], re[i2], re[i3]};
      xi[e] = Lanes{im[i0], im[i1], im[i2], im[i3]};
    }
    // Span 1.
    const Lanes r0 = xr[0] + xr[1];
    const Lanes j0 = xi[0] + xi[1];
    const Lanes r1 = xr[0] - xr[1];
    const Lanes j1 = xi[0] - xi[1];
    const Lanes r2 = xr[2] + xr[3];
    const Lanes j2 = xi[2] + xi[3];
    const Lanes r3 = xr[2] - xr[3];
    const Lanes j3 = xi[2] - xi[3];
    // Span 2; the second pair's twiddle is -i.
    const Lanes cr = j3;
    const Lanes ci = -r3;
    store_transposed(t.work_re + a, r0 + r2, r1 + cr, r0 - r2, r1 - cr);
    store_transposed(t.work_im + a, j0 + j2, j1 + ci, j0 - j2, j1 - ci);
  }
}

// One butterfly of the stage of span `span` on lanes a (upper) and b (lower)
// with twiddles (wr, wi).
inline void butterfly(Lanes& ar, Lanes& ai, Lanes& br, Lanes& bi, Lanes wr, Lanes wi) {
  const Lanes xr = br * wr - bi * wi;
  const Lanes xi = br * wi + bi * wr;
  br = ar - xr;
  bi = ai - xi;
  ar = ar + xr;
  ai = ai + xi;
}

// The stages of span 4 and up, a lane per butterfly. Two stages at a time
// (spans s and 2 s) while two remain: the four runs of a block of 4 s
// elements stay in registers between them. Every butterfly is the plain
// one, and each stage's butterflies still come after all those of the
// stage before that they depend on.
void later_stages(RealFftTables& t) {
  const int m = t.half;
  float* re = t.work_re;
  float* im = t.work_im;
  int span = 4;
  for (; 4 * span <= m; span *= 4) {
    const float* w1r = t.twiddle_re + span - 1;
    const float* w1i = t.twiddle_im + span - 1;
    const float* w2r = t.twiddle_re + 2 * span - 1;
    const float* w2i = t.twiddle_im + 2 * span - 1;
    for (int start = 0; start < m; start += 4 * span) {
      float* pr = re + start;
      float* pi = im + start;
      for (int k = 0; k < span; k += kLanes) {
        Lanes ar = load_lanes(pr + k);
        Lanes ai = load_lanes(pi + k);
        Lanes br = load_lanes(pr + span + k);
        Lanes bi = load_lanes(pi + span + k);
        Lanes cr = load_lanes(pr + 2 * span + k);
        Lanes ci = load_lanes(pi + 2 * span + k);
        Lanes dr = load_lanes(pr + 3 * span + k);
        Lanes di = load_lanes(pi + 3 * span + k);
        const Lanes v1r = load_lanes(w1r + k);
        const Lanes v1i = load_lanes(w1i + k);
        butterfly(ar, ai, br, bi, v1r, v1i);
        butterfly(cr, ci, dr, di, v1r, v1i);
        butterfly(ar, ai, cr, ci, load_lanes(w2r + k), load_lanes(w2i + k));
        butterfly(br, bi, dr, di, load_lanes(w2r + span + k), load_lanes(w2i + span + k));
        store_lanes(pr + k, ar);
        store_lanes(pi + k, ai);
        store_lanes(pr + span + k, br);
        store_lanes(pi + span + k, bi);
        store_lanes(pr + 2 * span + k, cr);
        store_lanes(pi + 2 * span + k, ci);
        store_lanes(pr + 3 * span + k, dr);
        store_lanes(pi + 3 * span + k, di);
      }
    }
  }
  if (span < m) {  // one stage left
    const float* wr = t.twiddle_re + span - 1;
    const float* wi = t.twiddle_im + span - 1;
    for (int start = 0; start < m; start += 2 * span) {
      float* pr = re + start;
      float* pi = im + start;
      for (int k = 0; k < span; k += kLanes) {
        Lanes ar = load_lanes(pr + k);
        Lanes ai = load_lanes(pi + k);
        Lanes br = load_lanes(pr + span + k);
        Lanes bi = load_lanes(pi + span + k);
        butterfly(ar, ai, br, bi, load_lanes(wr + k), load_lanes(wi + k));
        store_lanes(pr + k, ar);
        store_lanes(pi + k, ai);
        store_lanes(pr + span + k, br);
        store_lanes(pi + span + k, bi);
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
  if (t.half % (4 * kLanes) == 0) {
    first_stages_lanes(t, re, im, stride);
  } else {
    first_stages(t, re, im, stride);
  }
  later_stages(t);
}

// Bins k.. of the real spectrum from the complex transform Z of the even
// and odd samples: Z[k] = E[k] + i O[k] with E, O the transforms of the even
// and the odd samples; X[k] = E[k] + W^k O[k], W = exp(-2 pi i / N). T is one
// bin or a lane of bins (1 <= k, k + lanes <= M).
template <typename T>
void split_bins(const RealFftTables& t, float* re, float* im, int k) {
  const int m = t.half;
  const T zr = load_as<T>(t.work_re + k);
  const T zi = load_as<T>(t.work_im + k);
  const T cr = load_reversed_as<T>(t.work_re + m - k);  // conj(Z[M - k]) = (cr, -ci)
  const T ci = load_reversed_as<T>(t.work_im + m - k);
  const T half = splat_as<T>(0.5f);
  const T er = half * (zr + cr);
  const T ei = half * (zi - ci);
  // O = (Z - conj(Z[M - k])) / (2i)
  const T or_ = half * (zi + ci);
  const T oi = splat_as<T>(-0.5f) * (zr - cr);
  const T wr = load_as<T>(t.split_re + k);
  const T wi = load_as<T>(t.split_im + k);
  store_as(re + k, er + (wr * or_ - wi * oi));
  store_as(im + k, ei + (wr * oi + wi * or_));
}

// Element k.. of conj(Z), Z[k] = E[k] + i O[k], from the bins of a real
// spectrum: the first step of the inverse. Bin 0 goes alone (T = float): its
// imaginary parts count as 0.
template <typename T>
void merge_bins(const RealFftTables& t, const float* re, const float* im, float* z_re, float* z_im,
                int k) {
  const int m = t.half;
  const T xr = load_as<T>(re + k);
  const T xi = k == 0 ? splat_as<T>(0.0f) : load_as<T>(im + k);
  const T cr = load_reversed_as<T>(re + m - k);
  const T ci = k == 0 ? splat_as<T>(0.0f) : -load_reversed_as<T>(im + m - k);
  const T half = splat_as<T>(0.5f);
  const T er = half * (xr + cr);
  const T ei = half * (xi + ci);
  const T dr = half * (xr - cr);
  const T di = half * (xi - ci);
  const T wr = load_as<T>(t.split_re + k);
  const T wi = -load_as<T>(t.split_im + k);  // W^-k
  const T or_ = dr * wr - di * wi;
  const T oi = dr * wi + di * wr;
  store_as(z_re + k, er - oi);
  store_as(z_im + k, -(ei + or_));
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
  int k = 1;
  for (; k + kLanes <= m; k += kLanes) split_bins<Lanes>(t, re, im, k);
  for (; k < m; ++k) split_bins<float>(t, re, im, k);
}

void inverse_real_fft(RealFftTables* tables, const float* re, const float* im, float* x) {
  RealFftTables& t = *tables;
  const int m = t.half;
  // E[k] = (X[k] + conj(X[M - k])) / 2, O[k] = (X[k] - conj(X[M - k])) W^-k / 2,
  // Z[k] = E[k] + i O[k]; the inverse transform is taken as the conjugate of
  // the forward transform of the conjugate. conj(Z) waits in x (real parts,
  // then imaginary parts) until the complex transform takes it.
  float* z_re = x;
  float* z_im = x + m;
  merge_bins<float>(t, re, im, z_re, z_im, 0);
  int k = 1;
  for (; k + kLanes <= m; k += kLanes) merge_bins<Lanes>(t, re, im, z_re, z_im, k);
  for (; k < m; ++k) merge_bins<float>(t, re, im, z_re, z_im, k);
  complex_fft(t, z_re, z_im, 1);
  const float scale = 1.0f / static_cast<float>(m);
  int n = 0;
  for (; n + kLanes <= m; n += kLanes) {
    store_interleaved(x + 2 * n, load_lanes(t.work_re + n) * splat(scale),
                      -load_lanes(t.work_im + n) * splat(scale));
  }
  for (; n < m; ++n) {
    x[2 * n] = t.work_re[n] * scale;
    x[2 * n + 1] = -t.work_im[n] * scale;
  }
}

}  // namespace tamvox::suppressor
