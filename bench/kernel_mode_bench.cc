// One 10 ms engine frame on the plain and on the optimised path, side by
// side, for the default parameters and the two extreme block lengths. The
// input is a noise reference with its echo through a decaying path, so every
// band stays active (the costliest case for both paths). The "rtf" counter is
// the real-time factor, 10 ms over the time per frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "bench_signals.h"
#include "engine/default_parameters.h"
#include "engine/engine.h"
#include "engine/kernel_mode.h"

namespace {

using namespace tamvox::engine;
using bench_signals::kFrames;
using bench_signals::Signals;
namespace words = tamvox::engine::test;

words::ParameterWords default_words() {
  return words::default_parameter_words();
}

words::ParameterWords block_length1_detector_words() {
  words::ParameterWords w = words::default_parameter_words();
  w[words::kWordSwFlag] = static_cast<std::int16_t>(kFlagAec13 | kFlagAec15 | kFlagAec16);
  w[words::kWordBLen] = 1;
  return w;
}

words::ParameterWords block_length5_words() {
  words::ParameterWords w = words::default_parameter_words();
  w[words::kWordBLen] = 6;  // a reset makes 5 of it
  return w;
}

void run(benchmark::State& state, KernelMode mode, words::ParameterWords (*make_words)()) {
  static const Signals signals;
  const words::ParameterWords w = make_words();
  AecEngineState* engine = create_engine();
  if (engine == nullptr) throw std::runtime_error("engine allocation failed");
  apply_engine_parameters(engine, w.data());
  reset_engine(engine);
  set_kernel_mode(mode);
  std::vector<float> output(kFrameSamples);
  int frame = 0;
  for (auto _ : state) {
    engine->reference_cursor = signals.reference.data() + frame * kFrameSamples;
    engine->capture_cursor = signals.capture.data() + frame * kFrameSamples;
    engine->output_cursor = output.data();
    process_engine_frame(engine);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
    frame = frame + 1 == kFrames ? 0 : frame + 1;
  }
  set_kernel_mode(KernelMode::optimised);
  release_engine(engine);
  state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * 0.010,
                                             benchmark::Counter::kIsRate);
  const char* label = kernel_mode_name(mode);
  state.SetLabel(label);
}

BENCHMARK_CAPTURE(run, DefaultPlain, KernelMode::plain, default_words);
BENCHMARK_CAPTURE(run, DefaultOptimised, KernelMode::optimised, default_words);
BENCHMARK_CAPTURE(run, DefaultOptimisedPortable, KernelMode::optimised_portable, default_words);
BENCHMARK_CAPTURE(run, DefaultOptimisedSse2, KernelMode::optimised_sse2, default_words);
BENCHMARK_CAPTURE(run, BlockLength1DetectorOptimisedSse2, KernelMode::optimised_sse2,
                  block_length1_detector_words);
BENCHMARK_CAPTURE(run, BlockLength1DetectorPlain, KernelMode::plain, block_length1_detector_words);
BENCHMARK_CAPTURE(run, BlockLength1DetectorOptimised, KernelMode::optimised,
                  block_length1_detector_words);
BENCHMARK_CAPTURE(run, BlockLength5Plain, KernelMode::plain, block_length5_words);
BENCHMARK_CAPTURE(run, BlockLength5Optimised, KernelMode::optimised, block_length5_words);

}  // namespace

BENCHMARK_MAIN();
