// Portable kernels of the optimised path: the plain arithmetic, arranged per
// band so that the batched driver can run on any CPU.
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "engine/coefficient_step.h"
#include "engine/complex_tap.h"
#include "engine/engine.h"
#include "engine/fast_kernels.h"
#include "engine/fast_sub_block_chain.h"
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
      add_product(yr, yi, wr, wi, xr, xi);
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

// The filterbank with the standard configuration, the plain sums in the
// plain order, only cheaper: the twiddles from a table instead of an angle
// reduced per term, the positions wrapped by a compare instead of a
// remainder, and the independent sums of the branches, bins and outputs side
// by side.
constexpr int kBranches = kTransformLength;  // 11
constexpr int kBins = 5;

struct Twiddles {
  // cos and sin of the angle index k (i + 1), k = 1..5, i = 0..10.
  float cos[kBins + 1][kBranches];
  float sin[kBins + 1][kBranches];
};

Twiddles build_twiddles() {
  Twiddles t{};
  for (int k = 1; k <= kBins; ++k) {
    for (int i = 0; i < kBranches; ++i) {
      const int a = k * (i + 1);
      t.cos[k][i] = kTwiddles[2 * ((a - 1) % kBranches)];
      t.sin[k][i] = kTwiddles[2 * ((a - 1) % kBranches) + 1];
    }
  }
  return t;
}

const Twiddles& twiddles() {
  static const Twiddles t = build_twiddles();
  return t;
}

void analyse(Filterbank* bank, const float* input) {
  const FilterbankSetup& setup = *bank->setup;
  FilterbankScratch& scratch = *bank->scratch;
  const Twiddles& t = twiddles();
  float* ring = scratch.ring;

  // Samples go in at descending positions.
  int pos = scratch.ring_pos;
  for (int k = 0; k < kSubBlockSamples; ++k) {
    ring[pos] = input[k];
    pos = pos == 0 ? kRingSize - 1 : pos - 1;
  }
  scratch.ring_pos = static_cast<std::int16_t>(pos);

  // Polyphase folding, taps upward, the 11 branches side by side; position
  // (newest + d) mod 80 holds the sample d steps older.
  const int newest = pos + 1 == kRingSize ? 0 : pos + 1;
  float u[kBranches] = {};
  for (int tap = 0; tap < kPrototypeTapsPerBranch; ++tap) {
    const int d = kBranches * tap;
    const float* h = setup.proto + d;
    int start = newest + d;
    if (start >= kRingSize) start -= kRingSize;
    if (start + kBranches <= kRingSize) {
      const float* x = ring + start;
      for (int i = 0; i < kBranches; ++i) u[i] = u[i] + x[i] * h[i];
    } else {
      for (int i = 0; i < kBranches; ++i) {
        int p = start + i;
        if (p >= kRingSize) p -= kRingSize;
        u[i] = u[i] + ring[p] * h[i];
      }
    }
  }
  for (int i = 0; i < kBranches; ++i) scratch.folded[kBranches - 1 - i] = u[i];

  // Forward transform, inputs m upward, Z0 and the bins side by side.
  float sum = 0.0f;
  float re[kBins + 1] = {};
  float im[kBins + 1] = {};
  for (int m = 0; m < kBranches; ++m) {
    const float v = scratch.folded[m];
    sum = sum + v;
    for (int k = 1; k <= kBins; ++k) {
      re[k] = re[k] + (v * t.cos[k][m]) / 16.0f;
      im[k] = im[k] + (v * t.sin[k][m]) / 16.0f;
    }
  }
  const float gain = setup.gain;
  scratch.subband[0] = ((sum / 16.0f) * gain) * 16.0f;
  for (int k = 1; k <= kBins; ++k) {
    scratch.subband[2 * k - 1] = (re[k] * gain) * 16.0f;
    scratch.subband[2 * k] = (-im[k] * gain) * 16.0f;
  }
}

void synthesise(Filterbank* bank, float* output) {
  FilterbankSetup& setup = *bank->setup;
  FilterbankScratch& scratch = *bank->scratch;
  const Twiddles& t = twiddles();
  scratch.subband_ptr = scratch.subband;
  const float* z = scratch.subband;

  // Inverse transform, bins k upward, the outputs side by side; output 10
  // with the exact twiddle (1, 0).
  float a[kBranches - 1] = {};
  float real_sum = 0.0f;
  for (int k = 1; k <= kBins; ++k) {
    const float re = z[2 * k - 1];
    const float im = z[2 * k];
    for (int n = 0; n < kBranches - 1; ++n) a[n] = (re * t.cos[k][n] + a[n]) - im * t.sin[k][n];
    real_sum = real_sum + re;
  }
  for (int n = 0; n < kBranches - 1; ++n) scratch.inverse[n] = 2.0f * a[n] + z[0];
  scratch.inverse[kBranches - 1] = 2.0f * real_sum + z[0];

  // Overlap-add with the time-reversed prototype, the transform output
  // repeated over its taps.
  int p = setup.synth_pos;
  int n = 0;
  for (int l = 0; l < kPrototypeLength; ++l) {
    setup.synth_acc[p] =
        setup.proto[kPrototypeLength - 1 - l] * scratch.inverse[n] + setup.synth_acc[p];
    if (++p == kRingSize) p = 0;
    if (++n == kBranches) n = 0;
  }
  p = setup.synth_pos;
  for (int k = 0; k < kSubBlockSamples; ++k) {
    output[k] = setup.synth_acc[p];
    setup.synth_acc[p] = 0.0f;
    if (++p == kRingSize) p = 0;
  }
  setup.synth_pos = static_cast<std::int16_t>(p);
}

constexpr FastKernels kPortable = {
    "portable",
    estimate,
    step_real_band,
    step_complex_band,
    max_abs,
    scale,
    analyse,
    synthesise,
    planar::estimate,
    planar::step_only,
    planar::step_then_estimate,
    run_sub_block_chain,
    nullptr,
};

}  // namespace

const FastKernels& portable_kernels() {
  return kPortable;
}

bool fast_filterbank_usable(const Filterbank& bank) {
  const FilterbankSetup& setup = *bank.setup;
  return setup.proto == kPrototypeFilter && setup.twiddles == kTwiddles &&
         setup.transform_len == kTransformLength && setup.taps == kPrototypeTapsPerBranch &&
         setup.hop == kSubBlockSamples && setup.synth_pos >= 0 && setup.synth_pos < kRingSize &&
         setup.synth_pos % kSubBlockSamples == 0;
}

}  // namespace tamvox::engine
