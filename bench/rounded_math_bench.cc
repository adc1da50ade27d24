// The engine's log2_rounded and exp2_rounded, one call at a time: "latency"
// feeds each result into the next call's input (as the per-sub-block chain of
// meters and step control does), "throughput" makes independent calls. The
// "per_call" counter is the time a call. The inputs are spread the way the engine's
// are: levels over many octaves for log2, negative level differences for
// 2^x. "Chain" is the feedback (a float add and multiply) without a call, to
// subtract from the latency figures.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/rounded_math.h"

namespace {

constexpr int kInputs = 1024;

std::uint32_t next(std::uint32_t* seed) {
  *seed ^= *seed << 13;
  *seed ^= *seed >> 17;
  *seed ^= *seed << 5;
  return *seed;
}

// Uniform in [low, high).
std::vector<float> uniform(float low, float high, std::uint32_t seed) {
  std::vector<float> v(kInputs);
  for (float& x : v) x = low + (high - low) * static_cast<float>(next(&seed) >> 8) * 0x1p-24f;
  return v;
}

// Levels from 2^-40 to 2^16, log-uniform.
const std::vector<float>& log2_inputs() {
  static const std::vector<float> v = [] {
    std::vector<float> e = uniform(-40.0f, 16.0f, 7);
    for (float& x : e) x = tamvox::engine::exp2_rounded(x);
    return e;
  }();
  return v;
}

const std::vector<float>& exp2_inputs() {
  static const std::vector<float> v = uniform(-24.0f, 0.0f, 11);
  return v;
}

void set_time_per_call(benchmark::State& state) {
  state.counters["per_call"] = benchmark::Counter(
      kInputs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// x + 0 * f(x) is x for every finite f(x), but the next input has to wait
// for f(x): the compiler may not drop a product with zero.
template <float (*F)(float)>
void latency(benchmark::State& state, const std::vector<float>& inputs) {
  for (auto _ : state) {
    float dependency = 0.0f;
    for (const float x : inputs) dependency = F(x + dependency) * 0.0f;
    benchmark::DoNotOptimize(dependency);
  }
  set_time_per_call(state);
}

template <float (*F)(float)>
void throughput(benchmark::State& state, const std::vector<float>& inputs) {
  for (auto _ : state) {
    for (const float x : inputs) {
      float y = F(x);
      benchmark::DoNotOptimize(y);
    }
  }
  set_time_per_call(state);
}

// An out-of-line call, as the engine's functions are, that the compiler may
// not see through.
[[gnu::noipa]] float identity(float x) {
  return x;
}

void BM_Log2Latency(benchmark::State& s) {
  latency<tamvox::engine::log2_rounded>(s, log2_inputs());
}
void BM_Exp2Latency(benchmark::State& s) {
  latency<tamvox::engine::exp2_rounded>(s, exp2_inputs());
}
void BM_ChainLatency(benchmark::State& s) {
  latency<identity>(s, exp2_inputs());
}
void BM_Log2Throughput(benchmark::State& s) {
  throughput<tamvox::engine::log2_rounded>(s, log2_inputs());
}
void BM_Exp2Throughput(benchmark::State& s) {
  throughput<tamvox::engine::exp2_rounded>(s, exp2_inputs());
}

BENCHMARK(BM_Log2Latency);
BENCHMARK(BM_Exp2Latency);
BENCHMARK(BM_ChainLatency);
BENCHMARK(BM_Log2Throughput);
BENCHMARK(BM_Exp2Throughput);

}  // namespace

BENCHMARK_MAIN();
