// The seam for processing after the echo canceller: an optional stage (the
// residual-echo suppressor, for one) that works in place on the mono float
// frame the frame loop has just mixed down, before it becomes 16-bit output.
#pragma once

#include <cstdint>

namespace tamvox {

class KeaAEC;

// One 10 ms frame as a later stage sees it.
struct LaterStageFrame {
  float* output;           // 160 mono floats, the mean of the cleaned channels; in place
  const float* capture;    // 160 x captureChannels interleaved floats, the canceller's input
  const float* reference;  // 160 x referenceChannels interleaved floats
  int captureChannels;
  int referenceChannels;
  const KeaAEC* canceller;  // per-channel engine state, the echo estimate among it
};

class LaterStage {
 public:
  // Runs on every frame while the stage is enabled; allocates nothing.
  virtual void ProcessFrame(const LaterStageFrame& frame) noexcept = 0;
  // Back to the state right after creation, parameters kept.
  virtual void Reset() noexcept = 0;
  // The delay the stage adds to the output, in 16 kHz samples.
  virtual std::uint32_t LatencySamples() const noexcept = 0;

 protected:
  LaterStage() = default;
  LaterStage(const LaterStage&) = delete;
  LaterStage& operator=(const LaterStage&) = delete;
  ~LaterStage() = default;
};

}  // namespace tamvox
