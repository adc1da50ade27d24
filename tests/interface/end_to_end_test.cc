// End to end through the exported functions: echo is removed, and the 16-bit
// output is the engine's float output converted as the frame loop converts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "engine/engine.h"
#include "preproc_stream.h"
#include "tamvox/preproc.h"
#include "tuning_definitions/create_tuning.h"
#include "tuning_framework/tunable_module.h"

namespace preproc_test {
namespace {

constexpr int kRate = 16000;

// A room-like echo path: a pure delay, then a decaying tail of random taps.
std::vector<float> EchoPath(unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> tap(0.0f, 1.0f);
  std::vector<float> h(40 + 400, 0.0f);
  for (std::size_t k = 40; k < h.size(); ++k) {
    h[k] = 0.12f * tap(rng) * std::exp(-static_cast<float>(k - 40) / 60.0f);
  }
  return h;
}

Signal Convolve(const Signal& x, const std::vector<float>& h, const Signal& near) {
  Signal y(x.size());
  for (std::size_t n = 0; n < x.size(); ++n) {
    double acc = near[n];
    for (std::size_t k = 0; k < h.size() && k <= n; ++k) acc += h[k] * x[n - k];
    y[n] = static_cast<std::int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, acc))));
  }
  return y;
}

double Energy(const Signal& s, std::size_t first, std::size_t last) {
  double e = 0;
  for (std::size_t i = first; i < last; ++i) e += double(s[i]) * s[i];
  return e;
}

TEST(EndToEnd, EchoOfTheReferenceIsRemoved) {
  constexpr int kSeconds = 10;
  const Signal reference = Noise(kSeconds * kRate, 1234, 8000);
  const Signal near = Noise(kSeconds * kRate, 1235, 20);
  const Signal capture = Convolve(reference, EchoPath(1236), near);
  const Signal output = RunStream(1, 1, Interleave({capture}, {reference}));
  ASSERT_EQ(output.size(), capture.size());

  // Echo return loss enhancement over the last three seconds, after the
  // filters have converged.
  const std::size_t first = (kSeconds - 3) * kRate;
  const double erle = 10.0 * std::log10(Energy(capture, first, capture.size()) /
                                        Energy(output, first, output.size()));
  std::printf("echo reduction over the last 3 s: %.1f dB\n", erle);
  EXPECT_GT(erle, 30.0);  // measured 40.1 dB
}

// The same single-channel stream fed straight into an engine set up as a
// channel sets it up (default block, reset), its float output converted with
// trunc(32768 x + 0.5) clamped to 16 bits.
TEST(EndToEnd, OutputIsTheEngineOutputConverted) {
  constexpr int kFrames = 200;
  const Signal reference = Noise(kFrames * kFrame, 77, 9000);
  const Signal capture = Convolve(reference, EchoPath(78), Noise(kFrames * kFrame, 79, 200));
  const Signal output = RunStream(1, 1, Interleave({capture}, {reference}));

  tunable::TunableModule* tree = tunable::CreateTuning("default");
  std::vector<std::int16_t> block(323);
  ASSERT_EQ(tree->Serialize(block.data(), 646), 0);
  tree->Destroy();
  tamvox::engine::AecEngineState* engine = tamvox::engine::create_engine();
  ASSERT_NE(engine, nullptr);
  tamvox::engine::apply_engine_parameters(engine, block.data() + 3);
  tamvox::engine::reset_engine(engine);

  Signal expected;
  float in[kFrame], ref[kFrame], out[kFrame];
  for (int f = 0; f < kFrames; ++f) {
    for (int i = 0; i < kFrame; ++i) {
      in[i] = capture[f * kFrame + i] / 32768.0f;
      ref[i] = reference[f * kFrame + i] / 32768.0f;
    }
    engine->capture_cursor = in;
    engine->reference_cursor = ref;
    engine->output_cursor = out;
    tamvox::engine::process_engine_frame(engine);
    for (float x : out) {
      const auto y = static_cast<std::int64_t>(x * 32768.0f + 0.5f);
      expected.push_back(static_cast<std::int16_t>(y < -32768 ? -32768 : y > 32767 ? 32767 : y));
    }
  }
  tamvox::engine::release_engine(engine);

  ASSERT_EQ(output.size(), expected.size());
  for (std::size_t i = 0; i < output.size(); ++i) {
    ASSERT_EQ(output[i], expected[i]) << "sample " << i;
  }
}

}  // namespace
}  // namespace preproc_test
