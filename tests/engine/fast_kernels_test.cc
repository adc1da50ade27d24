// The kernel sets on the inputs the whole-engine comparison in
// optimised_path_test.cc seldom meets: NaN among the values whose largest
// magnitude the block scaling takes, and negative-zero accumulator cells
// that the synthesis must leave alone where the prototype has no tap, and
// analyses from ring positions the engine never starts from, alone and
// paired. kernel_sets_test.cc compares the other kernels, echo estimates
// over every band shape among them.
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
#include "engine/kernel_registry.h"

namespace tamvox::engine {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The registry's sets that this CPU runs.
std::vector<const FastKernels*> runnable_sets() {
  std::vector<const FastKernels*> sets;
  for (const KernelSet& set : kernel_sets()) {
    if (set.cpu_runs()) sets.push_back(&set.kernels());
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
  for (const FastKernels* set : runnable_sets()) {
    for (std::size_t c = 0; c < cases.size(); ++c) {
      const std::vector<float>& v = cases[c];
      const float got = set->max_abs(v.data(), static_cast<int>(v.size()));
      const float expected = largest_magnitude(v);
      EXPECT_EQ(std::memcmp(&got, &expected, sizeof(float)), 0)
          << set->name << ", case " << c << ": " << got << " against " << expected;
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
  for (const FastKernels* set : runnable_sets()) {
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
  for (const FastKernels* set : runnable_sets()) {
    if (set->analyse_pair != nullptr) sets.push_back(set);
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
  for (const FastKernels* set : runnable_sets()) {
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
