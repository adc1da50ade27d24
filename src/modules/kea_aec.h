// Multi-channel echo canceller: one single-channel canceller per capture
// channel, all cancelling against the mono mix of the reference channels
// (mix mode, the default) or against each reference channel with filters of
// its own (separate mode, for two or more reference channels). Interleaved
// frames in, interleaved frames out.
#pragma once

#include <cstdint>

#include "engine/engine_state.h"
#include "modules/audio_module.h"
#include "modules/kea_single_channel_aec.h"

namespace tunable {
class TunableModule;
}

namespace tamvox {

inline constexpr int kMaxChannels = 8;

// How the reference channels are cancelled.
enum class ReferenceMode : std::uint32_t {
  mix = 0,       // their mean, through one set of filters per capture channel
  separate = 1,  // each through its own filters, the estimates summed
};

class KeaAEC final : public IDualInputAudioModule {
 public:
  // Builds one channel object per capture channel, each in its own locked
  // block. Stops at the first channel without engine memory. When a locked
  // block cannot be had, everything built so far is released before
  // std::bad_alloc goes on.
  // With two or more reference channels, separate mode's filters (one
  // locked block per reference and capture channel) and the per-reference
  // frames are obtained here as well, whichever the mode.
  KeaAEC(const tunable::TunableModule& tree, int captureChannels, int referenceChannels);

  // Switches the reference mode; a change restarts every channel's
  // adaptation (as a parameter block does), the same mode changes nothing.
  // With one reference channel both modes run the same filters: the mode is
  // kept and nothing restarts. Allocates nothing.
  void SetReferenceMode(ReferenceMode mode);
  ReferenceMode GetReferenceMode() const { return referenceMode; }

  // Forwards to every channel, stopping at the first non-zero answer, which
  // it returns; 26 when not initialised.
  int SetParameters(const std::int16_t* block, std::uint64_t size) override;
  void Release() override;
  void Reset() override;
  bool IsInitialized() const override { return initialized; }
  bool IsEnabled() const override { return enabled; }
  int GetInputFrameSize() const override { return frameSize; }
  int GetOutputFrameSize() const override { return frameSize; }
  int GetInputChannelCount() const override { return captureChannels; }
  int GetOutputChannelCount() const override { return captureChannels; }
  // Channel averages of far_near_ld and band_ratio_mean after the last frame
  // in which every channel ran; null when not initialised.
  const float* GetStatistics() const override;
  void SetReferenceProvider(ReferenceProvider* provider) override;
  // `capture`: captureChannels interleaved floats per sample frame;
  // `reference`: referenceChannels interleaved floats, or null; `output`:
  // captureChannels interleaved floats.
  int Process(const float* capture, const float* reference, float* output, int* count) override;
  // The shared buffer-based entry, which hands the reference buffer over in
  // the capture's layout. With another number of reference channels Process
  // would read past that buffer, so a non-empty reference is refused (20).
  int ProcessBuffers(wave_io::AudioBuffer& capture, wave_io::AudioBuffer& reference,
                     wave_io::AudioBuffer& output, int* count) override;
  float GetLatency(bool flag) const override;

  // The sum over the channels of their RecoveryCount: frames since
  // construction in which a channel met a non-finite result and reset its
  // engine. 0 when not initialised.
  std::uint32_t RecoveryCount() const;
  // Channel `c`'s canceller (0 <= c < captureChannels), for a later stage
  // that reads the engine's state; null when not initialised or out of range.
  const KeaSingleChannelAEC* Channel(int c) const;
  // The same for a stage in front of the canceller that shifts its state.
  KeaSingleChannelAEC* Channel(int c);

 private:
  ~KeaAEC() override;
  void ReleaseChannels();
  void UpdateEnabled();
  int RunChannels();
  // Separate mode runs with two or more reference channels.
  bool RunsSeparate() const;
  // Separate mode's filters back to their start with the channels' current
  // parameters, after the channels' own reset.
  void RestartReferenceFilters();

  bool initialized = false;
  bool enabled = false;
  bool useExternalReference = false;
  std::int32_t frameSize = kModuleFrameSize;
  std::int32_t captureChannels;
  std::int32_t referenceChannels;
  ReferenceProvider* referenceProvider = nullptr;
  KeaSingleChannelAEC* channels[kMaxChannels] = {};
  ReferenceMode referenceMode = ReferenceMode::mix;
  // Separate mode, with two or more reference channels: the filters of
  // reference r for capture channel c at [c][r], and referenceChannels
  // frames of 160 floats, reference r's samples at r * 160.
  engine::AecEngineState* referenceFilters[kMaxChannels][kMaxChannels] = {};
  float* referenceFrames = nullptr;
  float statistics[2] = {0.0f, 0.0f};
};

// The module for a tree of type "KeaAEC" and 1..8 channels on each side, or
// null (wrong tree, counts out of range, a channel without engine memory).
// A locked block that cannot be had raises std::bad_alloc, with nothing left
// allocated.
KeaAEC* CreateKeaAEC(const tunable::TunableModule* tree, int captureChannels,
                     int referenceChannels);

}  // namespace tamvox
