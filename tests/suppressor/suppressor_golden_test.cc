// Golden outputs of the suppressor: a fixed, generated input (echo alone,
// double talk, a silent far end, a frame with a NaN) straight into the stage,
// reduced to an FNV-1a hash over the bits of every output sample. The hashes
// were taken from the stage before its vector work and taken anew when the
// double-talk rules changed (backing off where the linear stage has not
// converged); any change of its arithmetic or of the order of its
// operations changes one, so an optimisation must leave them all.
//
// The input is made with integer arithmetic and single IEEE float
// operations, and the stage uses nothing else (its one square root is
// correctly rounded), so the hashes hold on every platform.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

#include "float_hash.h"
#include "suppressor/suppressor.h"

namespace tamvox::suppressor {
namespace {

using tamvox_test::Fnv1a;

// Uniform in [-1, 1) from a 32-bit linear congruential generator.
class Noise {
 public:
  explicit Noise(std::uint32_t seed) : seed_(seed) {}
  float next() {
    seed_ = seed_ * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<std::int32_t>(seed_)) * (1.0f / 2147483648.0f);
  }

 private:
  std::uint32_t seed_;
};

struct Case {
  const char* name;
  int channels;  // capture channels
  int reference_channels;
  int level;      // level from the first frame
  bool switches;  // 3 at frame 400, 0 at 800, 2 at 900
  std::uint64_t hash;
  // Share of the echo the canceller leaves: 0.05 for one that has
  // converged, 0.9 for one that has not (the stage backs off in double talk).
  float echo_left = 0.05f;
};

constexpr int kFrames = 1200;
constexpr int kNanFrame = 1000;

std::uint64_t run(const Case& c) {
  SuppressorState* s = create_suppressor();
  EXPECT_NE(s, nullptr);
  if (s == nullptr) return 0;
  set_suppression_level(s, c.level);
  Noise far(0x5eed0001u);
  Noise near(0x5eed0002u);
  Noise floor(0x5eed0003u);
  float echo_state = 0.0f;
  float near_state = 0.0f;
  std::vector<float> reference(kFrameSamples * c.reference_channels);
  std::vector<float> capture(kFrameSamples * c.channels);
  float output[kFrameSamples];
  Fnv1a hash;
  for (int f = 0; f < kFrames; ++f) {
    if (c.switches && f == 400) set_suppression_level(s, 3);
    if (c.switches && f == 800) set_suppression_level(s, 0);
    if (c.switches && f == 900) set_suppression_level(s, 2);
    const bool talker = f >= 300 && f < 600;  // double talk from 3 s to 6 s
    const bool far_on = f < 700 || f >= 850;  // the far end silent from 7 s to 8.5 s
    for (int n = 0; n < kFrameSamples; ++n) {
      const float x = far_on ? 0.3f * far.next() : 0.0f;
      for (int r = 0; r < c.reference_channels; ++r) reference[c.reference_channels * n + r] = x;
      echo_state = 0.9f * echo_state + 0.1f * x;
      near_state = 0.7f * near_state + (talker ? 0.1f * near.next() : 0.0f);
      const float background = 1e-4f * floor.next();
      for (int m = 0; m < c.channels; ++m) {
        capture[c.channels * n + m] = echo_state * (1.0f + 0.1f * m) + near_state + background;
      }
      // What a canceller that removed most of the echo would leave.
      output[n] = c.echo_left * echo_state + near_state + background;
    }
    if (f == kNanFrame) output[17] = std::numeric_limits<float>::quiet_NaN();
    suppress_frame(s, output, capture.data(), c.channels, reference.data(), c.reference_channels);
    for (float v : output) hash.add(v);
  }
  release_suppressor(s);
  return hash.value();
}

TEST(SuppressorGolden, OutputsKeepTheirHashes) {
  const Case cases[] = {
      {"level 1", 1, 1, 1, false, 0xb47fe7988afa9737ull},
      {"level 2", 1, 1, 2, false, 0xea033450313e915aull},
      {"level 3", 1, 1, 3, false, 0xebf0457b76e6273eull},
      {"level 2, two capture and two reference channels", 2, 2, 2, false, 0xe65c23e5146020b8ull},
      {"level 1, then 3, 0 and 2", 1, 1, 1, true, 0x4872f59d00dce8e8ull},
      {"level 2, the linear stage not converged", 1, 1, 2, false, 0xf4cf5debe1e877daull, 0.9f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c), c.hash) << c.name << ": 0x" << std::hex << run(c);
  }
}

}  // namespace
}  // namespace tamvox::suppressor
