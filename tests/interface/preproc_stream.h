// A host's view of a stream for the interface tests: the stream description
// with its two wave formats, interleaved 16-bit input built from per-channel
// signals, and a run through the exported functions.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "tamvox/preproc.h"

namespace preproc_test {

constexpr int kFrame = 160;

struct Stream {
  PreProcWaveFormat input{};
  PreProcWaveFormat output{};
  PreProcStreamDesc desc{};

  Stream(int captureChannels, int referenceChannels, int framesPerCall = 1) {
    input = {1, static_cast<std::uint16_t>(captureChannels + referenceChannels), 16000, 0, 0, 16,
             0};
    output = {1, 1, 16000, 32000, 2, 16, 0};
    desc.inputFormat = &input;
    desc.outputFormat = &output;
    desc.captureChannels = static_cast<std::uint32_t>(captureChannels);
    desc.framesPerCall = framesPerCall;
    desc.validationWord = 1;
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
};

using Signal = std::vector<std::int16_t>;

// Uniform 16-bit noise of the given peak, fixed seed.
inline Signal Noise(std::size_t samples, unsigned seed, int peak) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> dist(-peak, peak);
  Signal out(samples);
  for (auto& s : out) s = static_cast<std::int16_t>(dist(rng));
  return out;
}

// Sample frames of capture channels followed by reference channels.
inline Signal Interleave(const std::vector<Signal>& capture, const std::vector<Signal>& reference) {
  Signal out;
  const std::size_t n = capture.at(0).size();
  out.reserve(n * (capture.size() + reference.size()));
  for (std::size_t i = 0; i < n; ++i) {
    for (const Signal& c : capture) out.push_back(c[i]);
    for (const Signal& r : reference) out.push_back(r[i]);
  }
  return out;
}

// Initialises a library-allocated handle, runs all whole calls of `input`
// through it and releases it. Returns the output; fails the test on any
// non-zero result.
Signal RunStream(int captureChannels, int referenceChannels, const Signal& input,
                 int framesPerCall = 1);

}  // namespace preproc_test
