// Single-channel echo canceller: the shell around one subband engine. It
// owns the engine, holds the three 160-float frames the engine reads and
// writes, loads its parameters from a parameter block and switches itself on
// or off by the block's switch word.
#pragma once

#include <cstdint>

#include "engine/engine_state.h"
#include "modules/audio_module.h"
#include "modules/parameter_block_parser.h"

namespace tunable {
class TunableModule;
}

namespace tamvox {

inline constexpr int kModuleFrameSize = 160;
inline constexpr std::uint64_t kParameterBlockBytes = 646;

class KeaSingleChannelAEC final : public IDualInputAudioModule {
 public:
  struct FrameRecord {
    float* frame;
    std::int32_t length;
  };

  // Obtains the engine and loads the tree's parameters into it. Without
  // engine memory the object is left uninitialised.
  explicit KeaSingleChannelAEC(const tunable::TunableModule& tree);

  // Takes exactly one 646-byte block. 20 for a null block or another size,
  // 26 when uninitialised, the record error (30..49) when the parse stops at
  // a bad record, else 0.
  int SetParameters(const std::int16_t* block, std::uint64_t size) override;
  void Release() override;
  void Reset() override;
  bool IsInitialized() const override { return initialized; }
  bool IsEnabled() const override { return enabled; }
  int GetInputFrameSize() const override { return frameSize; }
  int GetOutputFrameSize() const override { return frameSize; }
  int GetInputChannelCount() const override { return 0; }
  int GetOutputChannelCount() const override { return 0; }
  const float* GetStatistics() const override;
  void SetReferenceProvider(ReferenceProvider* provider) override;
  int Process(const float* capture, const float* reference, float* output, int* count) override;
  float GetLatency(bool flag) const override;

  // One engine run on the frames already in place: 26 uninitialised, 23 not
  // enabled, else 0.
  int RunEngine();
  // The same in separate reference mode: this channel's engine meters the
  // mean in ReferenceFrame(), and filters[r] cancels reference r, whose
  // reference_cursor the caller has set (references >= 2).
  int RunEngineSeparate(engine::AecEngineState* const* filters, int references);

  // Parses `remaining` payload words from the block [block, block + words);
  // resets the engine when the parse succeeds and left the canceller on.
  int ParseParameterBlock(const std::int16_t* block, std::size_t words, std::int16_t remaining);

  // Direct access for the multi-channel canceller.
  float* CaptureFrame() { return captureFrame; }
  float* ReferenceFrame() { return referenceFrame; }
  const float* OutputFrame() const { return outputFrame; }
  void SetUseExternalReference(bool use) { useExternalReference = use; }
  bool UsesExternalReference() const { return useExternalReference; }
  // The engine's far_near_ld and band_ratio_mean; null when uninitialised.
  const engine::AecBandState* EngineBands() const;
  // The engine itself, for a later stage that reads its echo estimate; null
  // when uninitialised.
  const engine::AecEngineState* Engine() const { return initialized ? engine : nullptr; }
  engine::AecEngineState* Engine() { return initialized ? engine : nullptr; }
  // Frames since construction in which the engine met a non-finite result
  // and reset itself; neither Reset nor a parameter block clears it.
  std::uint32_t RecoveryCount() const { return recoveries; }

 private:
  ~KeaSingleChannelAEC() override;

  bool initialized = false;
  bool enabled = false;
  bool useExternalReference = false;
  std::int32_t frameSize = kModuleFrameSize;
  ReferenceProvider* referenceProvider = nullptr;
  engine::AecEngineState* engine = nullptr;
  std::uint32_t recoveries = 0;
  FrameRecord captureRecord;
  FrameRecord referenceRecord;
  FrameRecord outputRecord;
  float captureFrame[kModuleFrameSize];
  float referenceFrame[kModuleFrameSize];
  float outputFrame[kModuleFrameSize];
};

// Places a channel object in its own locked block, constructed from `tree`.
// Throws std::bad_alloc when the block cannot be had (nothing is left
// allocated then).
KeaSingleChannelAEC* CreateKeaSingleChannelAEC(const tunable::TunableModule& tree);

}  // namespace tamvox
