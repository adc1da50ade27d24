// Real-input FFT of a power-of-two size up to kMaxFftSize, for the
// suppressor's short-time spectra. Written here rather than taken from a
// package so that the library keeps depending on the C++ standard library
// alone; its tests hold it against a direct DFT.
//
// A real sequence of N samples is transformed as N/2 complex samples
// (even samples as real parts, odd ones as imaginary parts) by an iterative
// radix-2 FFT, and the N/2 + 1 bins of the real spectrum are split out of
// that. Tables are built once, at set-up; the transforms allocate nothing.
#pragma once

#include <cstdint>

namespace tamvox::suppressor {

inline constexpr int kMaxFftSize = 256;
inline constexpr int kMaxFftBins = kMaxFftSize / 2 + 1;

struct RealFftTables {
  std::int32_t size;  // N
  std::int32_t half;  // M = N / 2, the complex transform's length
  // The M-point transform's bit-reversal permutation: element i of the
  // first stage's input comes from element reversed[i] of the data.
  std::int16_t reversed[kMaxFftSize / 2];
  // Twiddles stage by stage: the stage joining pairs of length `span` uses
  // exp(-i pi j / span), j < span, stored from index span - 1.
  float twiddle_re[kMaxFftSize / 2];
  float twiddle_im[kMaxFftSize / 2];
  float split_re[kMaxFftSize / 2];  // cos(2 pi k / N), k < M
  float split_im[kMaxFftSize / 2];  // -sin(2 pi k / N)
  float work_re[kMaxFftSize / 2];   // the complex transform's data
  float work_im[kMaxFftSize / 2];
};

// size: a power of two from 4 to kMaxFftSize; anything else is refused
// (false, tables untouched).
bool build_real_fft(RealFftTables* tables, int size);

// X[k] = sum_n x[n] exp(-2 pi i k n / N) for k = 0..N/2: N/2 + 1 bins into
// re and im (imaginary parts of bins 0 and N/2 are 0).
void forward_real_fft(RealFftTables* tables, const float* x, float* re, float* im);

// The inverse: N real samples from N/2 + 1 bins, scaled by 1/N, so that
// inverse(forward(x)) = x up to rounding. The imaginary parts of bins 0 and
// N/2 are ignored (a real signal has none). x is also the transform's
// scratch: it must not overlap re or im.
void inverse_real_fft(RealFftTables* tables, const float* re, const float* im, float* x);

}  // namespace tamvox::suppressor
