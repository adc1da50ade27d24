// Cost of the echo-cancellation engine: one whole 10 ms frame with the
// default parameters on noise input, and the three heaviest parts of a frame
// on their own (filterbank, echo estimate, coefficient update), each given
// per frame. The "rtf" counter is the real-time factor: seconds of audio
// processed per second of computing time (10 ms divided by the time per
// frame).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "bench_signals.h"
#include "engine/default_parameters.h"
#include "engine/engine.h"

namespace {

using namespace tamvox::engine;
using bench_signals::kFrames;
using bench_signals::noise;
using bench_signals::Signals;

std::vector<std::int16_t> default_words() {
  const tamvox::engine::test::ParameterWords w = tamvox::engine::test::default_parameter_words();
  return {w.begin(), w.end()};
}

class Engine {
 public:
  explicit Engine(const std::vector<std::int16_t>& words) : state_(create_engine()) {
    if (state_ == nullptr) throw std::runtime_error("engine allocation failed");
    apply_engine_parameters(state_, words.data());
    reset_engine(state_);
  }
  ~Engine() { release_engine(state_); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  AecEngineState* operator->() const { return state_; }
  AecEngineState* get() const { return state_; }

 private:
  AecEngineState* state_;
};

void set_rate(benchmark::State& state) {
  state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * 0.010,
                                             benchmark::Counter::kIsRate);
}

void run_frames(benchmark::State& state, const std::vector<std::int16_t>& words) {
  static const Signals signals;
  Engine engine(words);
  std::vector<float> output(kFrameSamples);
  int frame = 0;
  for (auto _ : state) {
    engine->reference_cursor = signals.reference.data() + frame * kFrameSamples;
    engine->capture_cursor = signals.capture.data() + frame * kFrameSamples;
    engine->output_cursor = output.data();
    process_engine_frame(engine.get());
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
    frame = frame + 1 == kFrames ? 0 : frame + 1;
  }
  set_rate(state);
}

void BM_ProcessEngineFrame(benchmark::State& state) {
  run_frames(state, default_words());
}
BENCHMARK(BM_ProcessEngineFrame);

// Per-sub-block update with the detector: the costliest setting.
void BM_ProcessEngineFrameBlockLength1Detector(benchmark::State& state) {
  std::vector<std::int16_t> words = default_words();
  words[tamvox::engine::test::kWordSwFlag] = static_cast<std::int16_t>(
      kFlagPerBandThresholds | kFlagDoubleTalkDetector | kFlagBandRatioMean);
  words[tamvox::engine::test::kWordBLen] = 1;
  run_frames(state, words);
}
BENCHMARK(BM_ProcessEngineFrameBlockLength1Detector);

// The filterbank's share of a frame: 40 analyses and 20 syntheses.
void BM_FilterbankPerFrame(benchmark::State& state) {
  static const Signals signals;
  Engine engine(default_words());
  Filterbank* bank = engine->filterbank;
  FilterbankScratch* scratch = bank->scratch;
  AecBandState* bands = engine->band_state;
  std::vector<float> output(kFrameSamples);
  int frame = 0;
  for (auto _ : state) {
    const float* ref = signals.reference.data() + frame * kFrameSamples;
    const float* cap = signals.capture.data() + frame * kFrameSamples;
    for (int j = 0; j < kSubBlocksPerFrame; ++j) {
      scratch->ring = bands->ref_ring;
      scratch->ring_pos = bands->ref_ring_pos;
      analyse_sub_block(bank, ref + j * kSubBlockSamples);
      bands->ref_ring_pos = scratch->ring_pos;
      scratch->ring = bands->cap_ring;
      scratch->ring_pos = bands->cap_ring_pos;
      analyse_sub_block(bank, cap + j * kSubBlockSamples);
      bands->cap_ring_pos = scratch->ring_pos;
      synthesise_sub_block(bank, output.data() + j * kSubBlockSamples);
    }
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
    frame = frame + 1 == kFrames ? 0 : frame + 1;
  }
  set_rate(state);
}
BENCHMARK(BM_FilterbankPerFrame);

// Fills every delay line and coefficient with noise and the work area's
// block buffers with small residuals.
void fill_engine(AecEngineState* engine) {
  AecBandState* bands = engine->band_state;
  const std::vector<float> line = noise(kLineStoreSize, 0.3f, 3);
  const std::vector<float> coef = noise(kCoefStoreSize, 0.05f, 4);
  const std::vector<float> error = noise(kBlockBufferSize, 0.001f, 5);
  std::copy(line.begin(), line.end(), bands->line_store);
  std::copy(coef.begin(), coef.end(), bands->coef_store);
  std::copy(error.begin(), error.end(), engine->work->error_blk);
}

// The echo estimates of a frame: 20 sub-blocks over all bands, with the
// end-of-frame rebase of the delay lines.
void BM_EchoEstimatePerFrame(benchmark::State& state) {
  Engine engine(default_words());
  fill_engine(engine.get());
  AecWorkArea* work = engine->work;
  const int block_len = engine->b_len;
  const int offsets[kGroupCount] = {
      0, block_len * engine->active_bands[0],
      block_len * engine->active_bands[0] + 2 * block_len * engine->active_bands[1]};
  for (auto _ : state) {
    for (int j = 0; j < kSubBlocksPerFrame; ++j) {
      if (j % block_len == 0) {
        for (int g = 0; g < kGroupCount; ++g) work->echo_cur.group[g] = work->echo_blk + offsets[g];
      }
      compute_echo_estimate(engine.get());
    }
    rebase_delay_lines(engine.get());
    benchmark::DoNotOptimize(work->echo_blk);
    benchmark::ClobberMemory();
  }
  set_rate(state);
}
BENCHMARK(BM_EchoEstimatePerFrame);

// The coefficient updates of a frame: 20 / L blocks (5 with the defaults).
void BM_CoefficientUpdatePerFrame(benchmark::State& state) {
  Engine engine(default_words());
  fill_engine(engine.get());
  AecBandState* bands = engine->band_state;
  const int block_count = kSubBlocksPerFrame / engine->b_len;
  const int active = engine->active_bands[0] + engine->active_bands[1];
  // As after the last block of a frame: the whole frame lies before line_pos.
  for (int i = 0; i < active; ++i) bands->line_pos[i] += (i == 0 ? 1 : 2) * kSubBlocksPerFrame;
  for (int i = 0; i < active; ++i) engine->work->mean_step[i] = 0.01f;
  for (auto _ : state) {
    for (int b = 0; b < block_count; ++b) update_coefficients(engine.get());
    benchmark::DoNotOptimize(bands->coef_store);
    benchmark::ClobberMemory();
  }
  set_rate(state);
}
BENCHMARK(BM_CoefficientUpdatePerFrame);

}  // namespace

BENCHMARK_MAIN();
