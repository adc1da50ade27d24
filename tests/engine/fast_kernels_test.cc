// The kernel sets on the inputs the whole-engine comparison in
// optimised_path_test.cc seldom meets: NaN among the values whose largest
// magnitude the block scaling takes, and negative-zero accumulator cells
// that the synthesis must leave alone where the prototype has no tap, and
// one-sub-block echo estimates over band counts and lengths the shipped
// configurations do not all reach, and analyses from ring positions the
// engine never starts from, alone and paired.
#include "engine/fast_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/default_parameters.h"
#include "engine/engine.h"
#include "engine/engine_state.h"

namespace tamvox::engine {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::vector<const FastKernels*> simd_sets() {
  std::vector<const FastKernels*> sets;
  for (const FastKernels* set : {avx2_kernels(), sse2_kernels(), neon_kernels()}) {
    if (set != nullptr) sets.push_back(set);
  }
  return sets;
}

std::vector<const FastKernels*> all_sets() {
  std::vector<const FastKernels*> sets = simd_sets();
  sets.push_back(&portable_kernels());
  return sets;
}

// The plain rule: the largest |x| over the values that are not NaN, from 0.
float largest_magnitude(const std::vector<float>& values) {
  float m = 0.0f;
  for (const float v : values) {
    if (!std::isnan(v)) m = std::max(m, std::fabs(v));
  }
  return m;
}

TEST(FastKernels, MaxAbsSkipsNaNAsThePlainComparisonDoes) {
  // A NaN early in a lane, then larger values in the same and other lanes,
  // over two vector widths plus a tail.
  const std::vector<std::vector<float>> cases = {
      {kNaN, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, -9.0f, 10.0f, 11.0f, 12.0f, 13.0f,
       14.0f, 15.0f, -16.0f, 17.0f, 0.5f},
      {1.0f, kNaN, 0.0f, 0.0f, 0.0f, -30.0f, 0.0f, 0.0f, 0.0f, 40.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
       0.0f, 0.0f, 0.0f, kNaN},
      {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, -2.0f, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN,
       kNaN, kNaN},
      {-0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f},
  };
  for (const FastKernels* set : simd_sets()) {
    for (std::size_t c = 0; c < cases.size(); ++c) {
      const std::vector<float>& v = cases[c];
      const float got = set->max_abs(v.data(), static_cast<int>(v.size()));
      const float expected = largest_magnitude(v);
      EXPECT_EQ(std::memcmp(&got, &expected, sizeof(float)), 0)
          << set->name << ", case " << c << ": " << got << " against " << expected;
    }
  }
}

// The plain echo estimate of one band for its newest sample at x: the sums
// of compute_echo_estimate, term by term in its order.
void plain_estimate(const float* coef, const float* x, int n, bool complex, float* out) {
  if (!complex) {
    float y = 0.0f;
    for (int k = 0; k < n; ++k) y = y + coef[k] * x[-k];
    out[0] = y;
    return;
  }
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
  out[0] = yr;
  out[1] = yi;
}

TEST(FastKernels, OneSubBlockEstimateEqualsThePlainSumsForEveryBandShape) {
  // Complex band lengths (and the real band's, -1 for none): the shortest
  // band first, last or in the middle, a band of length 0, more than four
  // complex bands, with and without the real band.
  struct Case {
    std::vector<int> complex_lengths;
    int real_length;
  };
  const std::vector<Case> cases = {
      {{200, 200, 192, 180, 170}, 190},
      {{7, 30, 31, 33, 29}, 40},
      {{30, 31, 33, 29, 3}, 2},
      {{12, 0, 9, 14, 11}, 13},
      {{25, 26, 27, 28}, 24},
      {{25, 26, 27, 28}, -1},
      {{19, 18, 17, 16, 15}, -1},
      {{40, 41, 42}, 43},
      {{5}, 0},
      {{}, 21},
  };
  std::uint32_t seed = 7;
  auto random = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    // Values with full significands and a spread of exponents, so that a
    // changed order of terms shows in the low bits.
    return static_cast<float>(static_cast<std::int32_t>(seed)) * 0x1p-31f *
           std::ldexp(1.0f, static_cast<int>(seed >> 28) - 8);
  };
  for (const FastKernels* set : all_sets()) {
    for (std::size_t c = 0; c < cases.size(); ++c) {
      const Case& shape = cases[c];
      const int bands = static_cast<int>(shape.complex_lengths.size());
      std::vector<std::vector<float>> coef(bands + 1);
      std::vector<std::vector<float>> line(bands + 1);
      EstimateJob job{};
      job.count = 1;
      job.complex_count = bands;
      std::vector<float> out(2 * (bands + 1), kNaN);
      for (int b = 0; b <= bands; ++b) {
        const bool complex = b < bands;
        if (!complex && shape.real_length < 0) break;
        const int n = complex ? shape.complex_lengths[b] : shape.real_length;
        const int f = complex ? 2 : 1;
        coef[b].resize(static_cast<std::size_t>(f * n + 2));
        line[b].resize(static_cast<std::size_t>(f * n + 2));
        for (float& v : coef[b]) v = random();
        for (float& v : line[b]) v = random();
        // The newest sample (pair) is the last whole one of the line.
        const EstimateBand band{coef[b].data(), line[b].data() + f * n, n, out.data() + 2 * b};
        if (complex) {
          job.complex[b] = band;
        } else {
          job.has_real = true;
          job.real = band;
        }
      }
      set->estimate(job);
      for (int b = 0; b <= bands; ++b) {
        const bool complex = b < bands;
        if (!complex && !job.has_real) break;
        float expected[2] = {kNaN, kNaN};
        const int n = complex ? shape.complex_lengths[b] : shape.real_length;
        plain_estimate(coef[b].data(), line[b].data() + (complex ? 2 : 1) * n, n, complex,
                       expected);
        EXPECT_EQ(std::memcmp(out.data() + 2 * b, expected, (complex ? 2 : 1) * sizeof(float)), 0)
            << set->name << ", case " << c << ", band " << b << ": " << out[2 * b] << " against "
            << expected[0];
      }
    }
  }
}

TEST(FastKernels, AnalysisEqualsThePlainOneFromEveryRingPosition) {
  // From the reset on the ring position is a multiple of 8 and the kernels
  // fold with every position fixed when compiling; the other positions take
  // their general path. Both against the plain analysis, from every start.
  AecEngineState* plain = create_engine();
  AecEngineState* fast = create_engine();
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(fast, nullptr);
  std::uint32_t seed = 11;
  auto random = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<std::int32_t>(seed)) * 0x1p-31f *
           std::ldexp(1.0f, static_cast<int>(seed >> 28) - 8);
  };
  for (const FastKernels* set : all_sets()) {
    for (AecEngineState* s : {plain, fast}) {
      apply_engine_parameters(s, test::default_parameter_words().data());
      reset_engine(s);
    }
    ASSERT_TRUE(fast_filterbank_usable(*fast->filterbank));
    for (int start = 0; start < kRingSize; ++start) {
      float plain_ring[kRingSize];
      float fast_ring[kRingSize];
      float input[kSubBlockSamples];
      for (float& v : plain_ring) v = random();
      for (float& v : input) v = random();
      std::memcpy(fast_ring, plain_ring, sizeof fast_ring);
      FilterbankScratch& p = *plain->filterbank->scratch;
      FilterbankScratch& f = *fast->filterbank->scratch;
      p.ring = plain_ring;
      f.ring = fast_ring;
      p.ring_pos = f.ring_pos = static_cast<std::int16_t>(start);
      analyse_sub_block(plain->filterbank, input);
      set->analyse(fast->filterbank, input);
      const std::string where = std::string(set->name) + ", ring position " + std::to_string(start);
      EXPECT_EQ(f.ring_pos, p.ring_pos) << where;
      EXPECT_EQ(std::memcmp(fast_ring, plain_ring, sizeof fast_ring), 0) << where << ": ring";
      EXPECT_EQ(std::memcmp(f.folded, p.folded, sizeof f.folded), 0) << where << ": folded";
      EXPECT_EQ(std::memcmp(f.subband, p.subband, sizeof f.subband), 0) << where << ": subband";
      p.ring = nullptr;
      f.ring = nullptr;
    }
  }
  release_engine(plain);
  release_engine(fast);
}

TEST(FastKernels, PairedAnalysisEqualsTwoPlainOnesFromEveryPairOfRingPositions) {
  // The reference's analysis, then the capture's on the same scratch: the
  // paired kernel must leave both rings, both positions and the scratch as
  // the two plain calls do and hand back the first subband vector. The
  // engine's rings share a position that is a multiple of 8; every other
  // pair takes the kernel's general path.
  std::vector<const FastKernels*> sets;
  for (const FastKernels* set :
       {avx512_kernels(), avx2_kernels(), sse2_kernels(), neon_kernels(), &portable_kernels()}) {
    if (set != nullptr && set->analyse_pair != nullptr) sets.push_back(set);
  }
  if (sets.empty()) GTEST_SKIP() << "no kernel set of this build and CPU has a paired analysis";
  AecEngineState* plain = create_engine();
  AecEngineState* fast = create_engine();
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(fast, nullptr);
  std::uint32_t seed = 29;
  auto random = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<std::int32_t>(seed)) * 0x1p-31f *
           std::ldexp(1.0f, static_cast<int>(seed >> 28) - 8);
  };
  for (const FastKernels* set : sets) {
    for (AecEngineState* s : {plain, fast}) {
      apply_engine_parameters(s, test::default_parameter_words().data());
      reset_engine(s);
    }
    ASSERT_TRUE(fast_filterbank_usable(*fast->filterbank));
    FilterbankScratch& p = *plain->filterbank->scratch;
    FilterbankScratch& f = *fast->filterbank->scratch;
    for (int first_start = 0; first_start < kRingSize; ++first_start) {
      for (int second_start = 0; second_start < kRingSize; ++second_start) {
        float plain_rings[2][kRingSize];
        float fast_rings[2][kRingSize];
        float inputs[2][kSubBlockSamples];
        for (auto& ring : plain_rings) {
          for (float& v : ring) v = random();
        }
        for (auto& input : inputs) {
          for (float& v : input) v = random();
        }
        std::memcpy(fast_rings, plain_rings, sizeof fast_rings);
        const std::int16_t starts[2] = {static_cast<std::int16_t>(first_start),
                                        static_cast<std::int16_t>(second_start)};
        // Whatever the scratch held before must not matter.
        for (FilterbankScratch* scratch : {&p, &f}) {
          scratch->ring = nullptr;
          scratch->ring_pos = -1;
          std::fill(std::begin(scratch->folded), std::end(scratch->folded), kNaN);
          std::fill(std::begin(scratch->subband), std::end(scratch->subband), kNaN);
        }

        std::int16_t plain_pos[2];
        float plain_first[kSubbandVectorSize];
        for (int r = 0; r < 2; ++r) {
          p.ring = plain_rings[r];
          p.ring_pos = starts[r];
          analyse_sub_block(plain->filterbank, inputs[r]);
          plain_pos[r] = p.ring_pos;
          if (r == 0) std::memcpy(plain_first, p.subband, sizeof plain_first);
        }

        std::int16_t fast_pos[2] = {starts[0], starts[1]};
        float fast_first[kSubbandVectorSize];
        set->analyse_pair(fast->filterbank, {fast_rings[0], &fast_pos[0], inputs[0]},
                          {fast_rings[1], &fast_pos[1], inputs[1]}, fast_first);

        const std::string where = std::string(set->name) + ", ring positions " +
                                  std::to_string(first_start) + " and " +
                                  std::to_string(second_start);
        EXPECT_EQ(fast_pos[0], plain_pos[0]) << where << ": first position";
        EXPECT_EQ(fast_pos[1], plain_pos[1]) << where << ": second position";
        EXPECT_EQ(f.ring, fast_rings[1]) << where << ": scratch ring";
        EXPECT_EQ(f.ring_pos, p.ring_pos) << where << ": scratch position";
        EXPECT_EQ(std::memcmp(fast_rings, plain_rings, sizeof fast_rings), 0) << where << ": rings";
        EXPECT_EQ(std::memcmp(fast_first, plain_first, sizeof fast_first), 0)
            << where << ": first subband";
        EXPECT_EQ(std::memcmp(f.folded, p.folded, sizeof f.folded), 0) << where << ": folded";
        EXPECT_EQ(std::memcmp(f.subband, p.subband, sizeof f.subband), 0) << where << ": subband";
        if (testing::Test::HasFailure()) break;
      }
      if (testing::Test::HasFailure()) break;
    }
    p.ring = nullptr;
    f.ring = nullptr;
  }
  release_engine(plain);
  release_engine(fast);
}

TEST(FastKernels, SynthesisLeavesTheCellsOfMissingTapsAlone) {
  AecEngineState* plain = create_engine();
  AecEngineState* fast = create_engine();
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(fast, nullptr);
  for (const FastKernels* set : all_sets()) {
    for (AecEngineState* s : {plain, fast}) {
      apply_engine_parameters(s, test::default_parameter_words().data());
      reset_engine(s);
      std::fill(std::begin(s->filterbank->setup->synth_acc),
                std::end(s->filterbank->setup->synth_acc), -0.0f);
      std::fill(std::begin(s->filterbank->scratch->subband),
                std::end(s->filterbank->scratch->subband), 0.0f);
    }
    ASSERT_TRUE(fast_filterbank_usable(*fast->filterbank));
    float plain_out[kSubBlockSamples];
    float fast_out[kSubBlockSamples];
    for (int sub = 0; sub < 12; ++sub) {
      synthesise_sub_block(plain->filterbank, plain_out);
      set->synthesise(fast->filterbank, fast_out);
      EXPECT_EQ(std::memcmp(plain_out, fast_out, sizeof plain_out), 0)
          << set->name << ", sub-block " << sub;
      EXPECT_EQ(std::memcmp(plain->filterbank->setup->synth_acc, fast->filterbank->setup->synth_acc,
                            sizeof(float) * kRingSize),
                0)
          << set->name << ", accumulator after sub-block " << sub;
    }
  }
  release_engine(plain);
  release_engine(fast);
}

}  // namespace
}  // namespace tamvox::engine
