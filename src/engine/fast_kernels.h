// Kernels of the optimised engine path. Each equals its plain counterpart bit
// for bit: every sum keeps its own order of terms, and vector lanes hold
// independent sums (sub-blocks of one band, coefficients, filterbank
// branches and bins), never parts of one sum.
#pragma once

#include <cstdint>

#include "engine/engine_state.h"

namespace tamvox::engine {

struct BandLayout;     // fast_sub_block_chain.h
struct SubBlockChain;  // fast_sub_block_chain.h

// One band of the block's echo estimates: n coefficients; `first` is the
// delay-line sample of the block's first sub-block, sub-block j's newest
// sample lies j samples later and older samples lie below; `out` receives
// one float (real band) or pair (complex band) per sub-block.
struct EstimateBand {
  const float* coef;
  const float* first;
  int n;
  float* out;
};

// The bands' sums are independent, so a kernel may interleave them.
struct EstimateJob {
  int count;  // sub-blocks, 1 to 5
  bool has_real;
  EstimateBand real;
  int complex_count;
  EstimateBand complex[kBandCount];
};

// One-sub-block adaptation (b_len 1) over a lane-per-band copy of the
// filters. Every array holds entries of kPlanarLanes floats, lane b for one
// band: `coef_re` and `coef_im` hold the real and imaginary parts of tap k at
// entry k; `line_re` and `line_im` hold delay-line samples newest first,
// sub-block s's tap k at entry first - s + k for every band. A real band
// sits in a lane whose imaginary samples and coefficients are +0 and whose
// imaginary residual is -0 (so that its steps are exactly u * x, and its
// imaginary coefficients stay +0). The bands' lengths,
// ascending and without repeats, are the stops: after the last tap of stop
// i, the sums of every lane go to entry 2i (real parts) and 2i + 1
// (imaginary parts) of `sums`. Every length is even (the parameters make
// it so), and the arrays are aligned to 64 bytes.
inline constexpr int kPlanarLanes = 8;

struct PlanarJob {
  float* coef_re;
  float* coef_im;
  const float* line_re;
  const float* line_im;
  int first;
  int stop_count;
  int stops[kBandCount];
  float* sums;
};

// One signal's ring for FastKernels::analyse_pair: its samples, its position
// (read and advanced) and the sub-block to put in.
struct AnalysisRing {
  float* ring;
  std::int16_t* ring_pos;
  const float* input;
};

struct FastKernels {
  const char* name;
  // Echo estimates of `count` consecutive sub-blocks of every active band,
  // all with the band's current coefficients (see EstimateJob).
  void (*estimate)(const EstimateJob& job);
  // One block LMS step of n coefficients against the delay line whose newest
  // sample is at `newest`, with the block's L normalised residuals u.
  void (*step_real)(float* w, const float* u, const float* newest, int n, int block_len);
  void (*step_complex)(float* w, const float* u, const float* newest, int n, int block_len);
  // Largest absolute value of count floats, starting from 0; NaN is skipped.
  float (*max_abs)(const float* values, int count);
  // Multiplies count floats by the exact power of two `factor` (0.5 or 2).
  void (*scale)(float* values, int count, float factor);
  // The filterbank with the standard configuration (11 channels, 7 taps,
  // hop 8, the shared tables); see fast_filterbank_usable().
  void (*analyse)(Filterbank* bank, const float* input);
  void (*synthesise)(Filterbank* bank, float* output);
  // See PlanarJob: the sums of sub-block s; the coefficient step with
  // sub-block s's window and normalised residuals u (two entries: real
  // parts, then imaginary parts); the same step followed by sub-block
  // s + 1's sums.
  void (*planar_estimate)(const PlanarJob& job, int s);
  void (*planar_step)(const PlanarJob& job, int s, const float* u);
  void (*planar_step_then_estimate)(const PlanarJob& job, int s, const float* u);
  // run_sub_block_chain() (fast_sub_block_chain.h); the sets with 8-float
  // vectors take the bands in lanes (simd/sub_block_chain_lanes.h).
  void (*sub_block_chain)(AecEngineState* state, const BandLayout& layout,
                          const SubBlockChain& chain, const float* reference_vector, int j,
                          bool last);
  // Two analyses in one call, as analyse() on `first`'s ring and then on
  // `second`'s: the scratch is left on the second's ring with its position,
  // folded branches and subband vector; both positions advance, and the
  // first's subband vector goes to first_subband. Null in the sets that
  // have none; only for the configuration analyse() takes.
  void (*analyse_pair)(Filterbank* bank, const AnalysisRing& first, const AnalysisRing& second,
                       float* first_subband);
};

// The sets' tables (kernel_registry.cc lists them). Each exists only in the
// builds that have the set, and only the registry calls them, after its CPU
// check.
const FastKernels& portable_kernels();
const FastKernels& avx2_kernel_table();
const FastKernels& avx512_kernel_table();
const FastKernels& sse2_kernel_table();
const FastKernels& neon_kernel_table();

// Whether the filterbank kernels apply to this configuration.
bool fast_filterbank_usable(const Filterbank& bank);

// Runs the frame on the optimised path unless KernelMode::plain is selected
// or the configuration is outside what the batched driver handles; false
// when the caller is to run the plain driver (kernel_mode.cc).
bool run_optimised_frame(AecEngineState* state);
// The same for a frame in separate reference mode (process_separate_frame).
bool run_optimised_separate_frame(AecEngineState* lead, AecEngineState* const* filters,
                                  int references);

}  // namespace tamvox::engine
