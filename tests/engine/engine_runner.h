// A whole engine built from parameter words, run frame by frame, and the
// deterministic test signals that the frame-level engine tests share.
#pragma once

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "default_parameters.h"
#include "engine/engine.h"

namespace tamvox::engine::testing {

class EngineRunner {
 public:
  explicit EngineRunner(const test::ParameterWords& words = test::default_parameter_words())
      : state_(create_engine()) {
    if (state_ == nullptr) throw std::runtime_error("engine allocation failed");
    apply_engine_parameters(state_, words.data());
    reset_engine(state_);
  }
  ~EngineRunner() { release_engine(state_); }
  EngineRunner(const EngineRunner&) = delete;
  EngineRunner& operator=(const EngineRunner&) = delete;

  // One frame of 160 samples each.
  void frame(const float* reference, const float* capture, float* output) {
    state_->reference_cursor = reference;
    state_->capture_cursor = capture;
    state_->output_cursor = output;
    if (process_engine_frame(state_)) ++recoveries_;
  }

  // Whole signals, a multiple of 160 samples long.
  std::vector<float> run(const std::vector<float>& reference, const std::vector<float>& capture) {
    std::vector<float> output(capture.size());
    for (std::size_t k = 0; k + kFrameSamples <= capture.size(); k += kFrameSamples) {
      frame(reference.data() + k, capture.data() + k, output.data() + k);
    }
    return output;
  }

  AecEngineState* state() { return state_; }
  AecBandState* bands() { return state_->band_state; }
  AecWorkArea* work() { return state_->work; }
  // Frames so far in which the frame driver met a non-finite value and reset
  // the engine. Finite input must never need that: the recovery hides the
  // fault from the output.
  int recoveries() const { return recoveries_; }

 private:
  AecEngineState* state_;
  int recoveries_ = 0;
};

// xorshift32: a generator whose output depends on nothing but the seed.
class Noise {
 public:
  explicit Noise(std::uint32_t seed) : state_(seed != 0 ? seed : 1u) {}
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // Uniform in [-1, 1).
  float uniform() { return static_cast<float>(static_cast<std::int32_t>(next())) * 0x1p-31f; }
  // Sum of four uniforms: near-Gaussian, variance 4/3.
  float gaussianish() { return (uniform() + uniform() + uniform() + uniform()) * 0.8660254f; }

 private:
  std::uint32_t state_;
};

// cos and exp of a float, evaluated in double and rounded once: the C
// libraries' float functions differ in the last bit between systems (and so
// would every output made from these signals), their double ones rounded to
// float practically never.
inline float cos_float(float x) {
  return static_cast<float>(std::cos(static_cast<double>(x)));
}
inline float exp_float(float x) {
  return static_cast<float>(std::exp(static_cast<double>(x)));
}

// White noise with the given r.m.s.
inline std::vector<float> white_noise(std::size_t samples, float rms, std::uint32_t seed) {
  Noise noise(seed);
  std::vector<float> x(samples);
  for (float& v : x) v = rms * noise.gaussianish();
  return x;
}

// Noise shaped like speech: a one-pole low-pass tilt and a syllabic envelope
// (about 4 syllables a second, with pauses between phrases).
inline std::vector<float> speech_like(std::size_t samples, float rms, std::uint32_t seed) {
  Noise noise(seed);
  std::vector<float> x(samples);
  float lowpass = 0.0f;
  for (std::size_t n = 0; n < samples; ++n) {
    const float t = static_cast<float>(n) / 16000.0f;
    const float syllable = 0.5f - 0.5f * cos_float(2.0f * 3.14159265f * 4.0f * t);
    const float phrase = std::fmod(t, 2.5f) < 2.0f ? 1.0f : 0.05f;
    lowpass = 0.7f * lowpass + noise.gaussianish();
    x[n] = lowpass * syllable * syllable * phrase;
  }
  double sum = 0.0;
  for (const float v : x) sum += double{v} * v;
  const float scale = rms / static_cast<float>(std::sqrt(sum / static_cast<double>(samples)));
  for (float& v : x) v *= scale;
  return x;
}

// A loudspeaker-to-microphone path: bulk delay, then a decaying random FIR.
inline std::vector<float> echo_path(int bulk_delay, int taps, float decay_taps, float gain,
                                    std::uint32_t seed) {
  Noise noise(seed);
  std::vector<float> h(static_cast<std::size_t>(bulk_delay + taps), 0.0f);
  for (int k = 0; k < taps; ++k) {
    h[static_cast<std::size_t>(bulk_delay + k)] =
        gain * exp_float(-static_cast<float>(k) / decay_taps) * noise.gaussianish();
  }
  return h;
}

inline std::vector<float> convolve(const std::vector<float>& x, const std::vector<float>& h) {
  std::vector<float> y(x.size(), 0.0f);
  for (std::size_t n = 0; n < x.size(); ++n) {
    float acc = 0.0f;
    for (std::size_t k = 0; k < h.size() && k <= n; ++k) acc = acc + h[k] * x[n - k];
    y[n] = acc;
  }
  return y;
}

inline double power(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t n = from; n < to; ++n) sum += double{x[n]} * x[n];
  return sum / static_cast<double>(to - from);
}

}  // namespace tamvox::engine::testing
