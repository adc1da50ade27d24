// Input shared by the engine benchmarks: a noise reference and a capture
// holding its echo through a short decaying path, so that the filters adapt
// as they would in use and every band stays active.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/engine.h"

namespace bench_signals {

constexpr int kFrames = 200;  // 2 s of input, played in a loop

// Xorshift noise, uniform in [-scale, scale).
inline std::vector<float> noise(std::size_t samples, float scale, std::uint32_t seed) {
  std::vector<float> x(samples);
  for (float& v : x) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    v = scale * static_cast<float>(static_cast<std::int32_t>(seed)) * 0x1p-31f;
  }
  return x;
}

struct Signals {
  std::vector<float> reference = noise(kFrames * tamvox::engine::kFrameSamples, 0.2f, 1);
  std::vector<float> capture;
  Signals() {
    const std::vector<float> taps = noise(200, 0.1f, 2);
    capture.assign(reference.size(), 0.0f);
    for (std::size_t n = 0; n < reference.size(); ++n) {
      float acc = 0.0f;
      for (std::size_t k = 0; k < taps.size() && k <= n; ++k) {
        acc = acc + taps[k] * (1.0f - static_cast<float>(k) / 200.0f) * reference[n - k];
      }
      capture[n] = acc;
    }
  }
};

}  // namespace bench_signals
