/*
 * Adapts the suppressor's functions to the later-stage interface. The constructor obtains one
 * state, each method passes it on, and the destructor gives it back; the level and the fade live
 * in that state, not in this class.
 */
#include "interface/suppressor_stage.h"

#include <new>

#include "modules/kea_aec.h"
#include "suppressor/suppressor.h"

namespace tamvox {

SuppressorStage::SuppressorStage() : state(suppressor::create_suppressor()) {
  // The destructor does not run after this throw, and with a null state there is nothing to give
  // back.
  if (state == nullptr) throw std::bad_alloc();
}

SuppressorStage::~SuppressorStage() {
  suppressor::release_suppressor(state);
}

void SuppressorStage::ProcessFrame(const LaterStageFrame& frame) noexcept {
  // A canceller switched off by its parameters passes the capture through:
  // there is no echo estimate then.
  const bool cancelled = frame.canceller != nullptr && frame.canceller->IsEnabled();
  suppressor::suppress_frame(state, frame.output, cancelled ? frame.capture : nullptr,
                             frame.captureChannels, frame.reference, frame.referenceChannels);
}

void SuppressorStage::Reset() noexcept {
  suppressor::restart_suppressor(state);
}

std::uint32_t SuppressorStage::LatencySamples() const noexcept {
  return static_cast<std::uint32_t>(suppressor::suppressor_delay(state));
}

bool SuppressorStage::SetLevel(std::uint32_t level) noexcept {
  // Compared while still unsigned: a level of 4294967295 is refused here, whereas cast to int
  // first it would arrive as -1.
  if (level > static_cast<std::uint32_t>(suppressor::kMaxLevel)) return false;
  return suppressor::set_suppression_level(state, static_cast<int>(level));
}

bool SuppressorStage::DoubleTalk() const noexcept {
  return suppressor::suppressor_double_talk(state);
}

bool SuppressorStage::Running() const noexcept {
  return suppressor::suppressor_running(state);
}

}  // namespace tamvox
