// The residual-echo suppressor as the frame loop's later stage: owns one
// suppressor (its state in locked memory) and hands it the mono frame, the
// capture and the reference. Built at Initialize whatever the level, so that
// switching it on allocates nothing.
#pragma once

#include <cstdint>

#include "interface/later_stage.h"

namespace tamvox {

namespace suppressor {
struct SuppressorState;
}

class SuppressorStage final : public LaterStage {
 public:
  // Throws std::bad_alloc when the locked block cannot be had.
  SuppressorStage();
  ~SuppressorStage();

  void ProcessFrame(const LaterStageFrame& frame) noexcept override;
  // As a stage just built and given the current level.
  void Reset() noexcept override;
  std::uint32_t LatencySamples() const noexcept override;

  // 0..3; false for another level (nothing changed).
  bool SetLevel(std::uint32_t level) noexcept;
  // True while frames must go through the stage: a level is on, or a switch
  // to or from 0 is still fading.
  bool Running() const noexcept;
  // True while the stage judged the last frame double talk; false while no
  // level is in effect.
  bool DoubleTalk() const noexcept;

 private:
  suppressor::SuppressorState* state;
};

}  // namespace tamvox
