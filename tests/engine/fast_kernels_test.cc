// The SIMD kernel sets on the inputs the whole-engine comparison in
// optimised_path_test.cc seldom meets: NaN among the values whose largest
// magnitude the block scaling takes, and negative-zero accumulator cells
// that the synthesis must leave alone where the prototype has no tap.
#include "engine/fast_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

TEST(FastKernels, SynthesisLeavesTheCellsOfMissingTapsAlone) {
  AecEngineState* plain = create_engine();
  AecEngineState* fast = create_engine();
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(fast, nullptr);
  for (const FastKernels* set : simd_sets()) {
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
