// Portable kernels of the optimised path: the plain arithmetic, arranged per
// band so that the batched driver can run on any CPU.
#include <cmath>
#include <initializer_list>

#include "engine/coefficient_step.h"
#include "engine/engine.h"
#include "engine/fast_kernels.h"
#include "engine/filterbank_tables.h"
#include "engine/simd/planar_kernels.h"

namespace tamvox::engine {
namespace {

void estimate_real(const float* coef, const float* first, int n, int count, float* out) {
  for (int j = 0; j < count; ++j) {
    const float* x = first + j;
    float y = 0.0f;
    for (int k = 0; k < n; ++k) y = y + coef[k] * x[-k];
    out[j] = y;
  }
}

void estimate_complex(const float* coef, const float* first, int n, int count, float* out) {
  for (int j = 0; j < count; ++j) {
    const float* x = first + 2 * j;
    float yr = 0.0f;
    float yi = 0.0f;
    for (int k = 0; k < n; ++k) {
      const float wr = coef[2 * k];
      const float wi = coef[2 * k + 1];
      const float xr = x[-2 * k];
      const float xi = x[-2 * k + 1];
      yr = yr + (wr * xr - wi * xi);
      yi = yi + (wr * xi + wi * xr);
    }
    out[2 * j] = yr;
    out[2 * j + 1] = yi;
  }
}

void estimate(const EstimateJob& job) {
  if (job.has_real)
    estimate_real(job.real.coef, job.real.first, job.real.n, job.count, job.real.out);
  for (int b = 0; b < job.complex_count; ++b) {
    const EstimateBand& band = job.complex[b];
    estimate_complex(band.coef, band.first, band.n, job.count, band.out);
  }
}

float max_abs(const float* values, int count) {
  float m = 0.0f;
  for (int k = 0; k < count; ++k) {
    const float a = std::fabs(values[k]);
    if (a > m) m = a;
  }
  return m;
}

void scale(float* values, int count, float factor) {
  for (int k = 0; k < count; ++k) values[k] = values[k] * factor;
}

constexpr FastKernels kPortable = {
    "portable",
    estimate,
    step_real_band,
    step_complex_band,
    max_abs,
    scale,
    analyse_sub_block,
    synthesise_sub_block,
    planar::estimate,
    planar::step_only,
    planar::step_then_estimate,
};

}  // namespace

const FastKernels& portable_kernels() {
  return kPortable;
}

const FastKernels* avx2_kernels() {
#if defined(TAMVOX_HAVE_AVX2_KERNELS)
  static const bool supported = __builtin_cpu_supports("avx2") != 0;
  return supported ? &avx2_kernel_table() : nullptr;
#else
  return nullptr;
#endif
}

const FastKernels* avx512_kernels() {
#if defined(TAMVOX_HAVE_AVX512_KERNELS)
  static const bool supported = avx2_kernels() != nullptr && __builtin_cpu_supports("avx512f") != 0;
  static const FastKernels table = [] {
    FastKernels kernels = avx2_kernel_table();
    kernels.name = "avx512";
    use_avx512_planar_kernels(kernels);
    return kernels;
  }();
  return supported ? &table : nullptr;
#else
  return nullptr;
#endif
}

const FastKernels* sse2_kernels() {
#if defined(TAMVOX_HAVE_SSE2_KERNELS)
  return &sse2_kernel_table();
#else
  return nullptr;
#endif
}

const FastKernels* neon_kernels() {
#if defined(TAMVOX_HAVE_NEON_KERNELS)
  return &neon_kernel_table();
#else
  return nullptr;
#endif
}

const FastKernels& best_kernels() {
  for (const FastKernels* set :
       {avx512_kernels(), avx2_kernels(), sse2_kernels(), neon_kernels()}) {
    if (set != nullptr) return *set;
  }
  return portable_kernels();
}

bool fast_filterbank_usable(const Filterbank& bank) {
  const FilterbankSetup& setup = *bank.setup;
  return setup.proto == kPrototypeFilter && setup.twiddles == kTwiddles &&
         setup.transform_len == kTransformLength && setup.taps == kPrototypeTapsPerBranch &&
         setup.hop == kSubBlockSamples && setup.synth_pos >= 0 && setup.synth_pos < kRingSize &&
         setup.synth_pos % kSubBlockSamples == 0;
}

}  // namespace tamvox::engine
