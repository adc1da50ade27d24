// The filterbank's constant vectors for the vector kernels
// (fast_kernels_simd.h) and the AVX-512 paired analysis, built once from the
// shared tables (filterbank_tables.h).
#pragma once

#include "engine/engine_state.h"
#include "engine/filterbank_tables.h"

namespace tamvox::engine::simd {

struct FilterbankVectorTables {
  // Forward transform, per input m: the multiplier of v[m] for each entry
  // of the subband vector (1 for Z0, then cos, sin of bins 1..5).
  alignas(32) float forward[kTransformLength][16];
  // Per-term scale: 1 for Z0 (summed unscaled), 1/16 for the bins.
  alignas(32) float term_scale[12];
  // Final scale before the gain: 1/16 for Z0, 1 for Re, -1 for Im.
  alignas(32) float final_scale[12];
  // Inverse transform, per bin k = 1..5: cos and sin for outputs n = 0..9.
  alignas(32) float inverse_cos[5][16];
  alignas(32) float inverse_sin[5][16];
  // Time-reversed prototype, zero beyond its 77 taps.
  alignas(32) float reversed_proto[kRingSize];
};

// Static: the vector units include this (see engine_math.h).
static inline FilterbankVectorTables build_filterbank_vector_tables() {
  constexpr int kBranches = kTransformLength;
  constexpr int kBins = 5;
  FilterbankVectorTables t{};
  const auto cosine = [](int a) { return kTwiddles[2 * ((a - 1) % kBranches)]; };
  const auto sine = [](int a) { return kTwiddles[2 * ((a - 1) % kBranches) + 1]; };
  for (int m = 0; m < kBranches; ++m) {
    t.forward[m][0] = 1.0f;
    for (int k = 1; k <= kBins; ++k) {
      t.forward[m][2 * k - 1] = cosine(k * (m + 1));
      t.forward[m][2 * k] = sine(k * (m + 1));
    }
  }
  t.term_scale[0] = 1.0f;
  t.final_scale[0] = 1.0f / 16.0f;
  for (int s = 1; s < kSubbandVectorSize; ++s) {
    t.term_scale[s] = 1.0f / 16.0f;
    t.final_scale[s] = s % 2 == 1 ? 1.0f : -1.0f;
  }
  for (int k = 1; k <= kBins; ++k) {
    for (int n = 0; n < kBranches - 1; ++n) {
      t.inverse_cos[k - 1][n] = cosine(k * (n + 1));
      t.inverse_sin[k - 1][n] = sine(k * (n + 1));
    }
  }
  for (int l = 0; l < kPrototypeLength; ++l) {
    t.reversed_proto[l] = kPrototypeFilter[kPrototypeLength - 1 - l];
  }
  return t;
}

}  // namespace tamvox::engine::simd
