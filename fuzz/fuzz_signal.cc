/*
 * Turns fuzz bytes into one frame of reference and capture audio. The reference is filled first
 * because each capture channel then mixes its own signal with an echo of reference channel 0. Both
 * read the same input in turn, so an extra read shifts what follows.
 */
#include "fuzz_signal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tamvox::fuzz {
namespace {

constexpr int kFrame = 160;

class Noise {
 public:
  explicit Noise(std::uint32_t seed) : state_(seed * 2654435761u + 1u) {}
  // Uniform in [-1, 1).
  float Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<std::int32_t>(state_)) / 2147483648.0f;
  }

 private:
  std::uint32_t state_;
};

// One channel of 160 samples of the kind the input chooses.
void FillSignal(FuzzInput& input, float* out, int stride) {
  // Kind, level and seed take four bytes even where the kind ignores them; case 4 takes 320 more.
  const std::uint8_t kind = input.TakeByte();
  // Levels from full scale down to 2^-30 (far below the 16-bit step).
  const float level = std::ldexp(1.0f, -static_cast<int>(input.TakeByte() % 31));
  Noise noise(input.TakeU16());
  for (int i = 0; i < kFrame; ++i) {
    float x = 0.0f;
    switch (kind % 6) {
      case 0:
        break;
      case 1:
        x = level * noise.Next();
        break;
      case 2:
        x = (i & 1) != 0 ? level : -level;
        break;
      case 3:
        // Kind 3 steps 0.05 radians a sample and kind 255 steps 43 * 0.05 = 2.15, still below pi,
        // so no sine aliases.
        x = level * std::sin(0.05f * static_cast<float>(1 + kind / 6) * static_cast<float>(i));
        break;
      case 4:
        x = static_cast<float>(input.TakeI16()) / 32768.0f;
        break;
      default:
        x = i == 0 ? level : 0.0f;  // an impulse
        break;
    }
    out[i * stride] = x;
  }
}

}  // namespace

void FillEchoFrame(FuzzInput& input, float* capture, int captureChannels, float* reference,
                   int referenceChannels) {
  for (int k = 0; k < referenceChannels; ++k) FillSignal(input, reference + k, referenceChannels);
  for (int c = 0; c < captureChannels; ++c) {
    float* channel = capture + c;
    FillSignal(input, channel, captureChannels);  // near-end sound
    // The echo: the first reference channel, delayed and scaled.
    const int delay = input.TakeByte() % 64;
    const float gain = static_cast<float>(input.TakeByte()) / 255.0f;
    for (int i = kFrame - 1; i >= 0; --i) {
      // No reference is kept from the previous frame, so with delay 63 the first 63 samples get no
      // echo.
      const float echo = i >= delay ? gain * reference[(i - delay) * referenceChannels] : 0.0f;
      channel[i * captureChannels] =
          std::clamp(0.5f * channel[i * captureChannels] + 0.5f * echo, -1.0f, 1.0f);
    }
  }
}

}  // namespace tamvox::fuzz
