// Band-limited interpolation of a sampled signal between its samples: the
// fractional-delay kernel of the clock-skew stage. A Kaiser-windowed sinc of
// kFractionalTaps taps is tabulated at kFractionalPhases + 1 fractions of a
// sample (both ends included) when the stream is created; a value between two
// tabulated fractions blends the two kernels' results linearly, so the frame
// path needs no trigonometry and allocates nothing.
#pragma once

namespace tamvox::clock_skew {

inline constexpr int kFractionalTaps = 16;
// Samples the kernel reaches on each side of the position it evaluates.
inline constexpr int kFractionalReach = kFractionalTaps / 2;
inline constexpr int kFractionalPhases = 128;

struct FractionalKernel {
  // Row p is the kernel for fraction p / kFractionalPhases; tap i weighs the
  // sample kFractionalReach - 1 - i before the integer part of the position.
  float taps[kFractionalPhases + 1][kFractionalTaps];
};

// Fills the table: a sinc cut off at 0.45 of the sample rate (7.2 kHz at
// 16 kHz), Kaiser window beta 6, every row scaled to unit gain at DC.
void build_fractional_kernel(FractionalKernel& kernel);

// The signal at `whole` + `fraction` (0 <= fraction < 1) from its samples
// around it: reads x[whole - kFractionalReach + 1 .. whole + kFractionalReach].
float interpolate_at(const FractionalKernel& kernel, const float* x, long whole, double fraction);

// `count` values of the signal, the first at `whole` + `fraction` and each
// one 1 + `step` after the one before (|step| < 1), written `stride` floats
// apart: what interpolate_at gives at those positions, in one call.
void interpolate_run(const FractionalKernel& kernel, const float* x, long whole, double fraction,
                     double step, int count, float* out, int stride);

}  // namespace tamvox::clock_skew
