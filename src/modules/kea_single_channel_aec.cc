/*
 * Runs one engine on 160-sample frames, copying the caller's audio into the channel's own frames,
 * pointing the engine's cursors at them and copying the result back out. The constructor and
 * SetParameters both load settings through ParseParameterBlock, whose sink also sets the enabled
 * flag. When the channel is uninitialised, disabled or without a usable reference, Process passes
 * the capture through unchanged. Channels are built in locked memory by CreateKeaSingleChannelAEC
 * and must end with Release, which undoes both steps.
 */
#include "modules/kea_single_channel_aec.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/engine.h"
#include "modules/locked_memory.h"
#include "tuning_framework/tunable_module.h"

namespace tamvox {
namespace {

// Room for the serialised tree at construction.
constexpr std::size_t kConstructionBlockBytes = 6000;
// The engine's analysis-synthesis delay, 69 samples at 16 kHz, to two decimals.
constexpr float kEngineLatencyMs = 4.31f;

void CopyFrame(const float* from, float* to) {
  std::memcpy(to, from, sizeof(float) * kModuleFrameSize);
}

}  // namespace

// The records hold pointers into this same object, so a bytewise copy or move would leave them
// aimed at the old frames.
KeaSingleChannelAEC::KeaSingleChannelAEC(const tunable::TunableModule& tree)
    : captureRecord{captureFrame, kModuleFrameSize},
      referenceRecord{referenceFrame, kModuleFrameSize},
      outputRecord{outputFrame, kModuleFrameSize} {
  engine = engine::create_engine();
  if (engine == nullptr) return;
  initialized = true;
  try {
    std::int16_t block[kConstructionBlockBytes / 2] = {};
    tree.Serialize(block, sizeof block);  // a failure shows up as a bad record below
    const std::uint64_t size = tree.GetSize();
    // Caps the readable words at the local block: a tree of 8000 bytes still gives 3000 words, so
    // the parser's end never passes the array.
    const std::size_t words = std::min<std::uint64_t>(size, sizeof block) / 2;
    // Leaves out the record's id and length words: 646 bytes make 323 words, less 2 is 321, the
    // count SetParameters passes.
    const auto payloadWords = static_cast<std::int16_t>(static_cast<std::uint16_t>(size) / 2 - 2);
    ParseParameterBlock(block, words, payloadWords);
  } catch (...) {
    // The destructor does not run for a constructor that throws.
    engine::release_engine(engine);
    throw;
  }
}

KeaSingleChannelAEC::~KeaSingleChannelAEC() {
  if (engine != nullptr) engine::release_engine(engine);
}

void KeaSingleChannelAEC::Release() {
  this->~KeaSingleChannelAEC();
  FreeLockedMemory(this);
}

int KeaSingleChannelAEC::ParseParameterBlock(const std::int16_t* block, std::size_t words,
                                             std::int16_t remaining) {
  struct Sink final : EchoCancellerRecordSink {
    explicit Sink(KeaSingleChannelAEC& channel) : channel(channel) {}
    void OnEchoCancellerRecord(std::int16_t switchWord, const std::int16_t* engineWords) override {
      // Any switch word other than 3 only turns the channel off; the engine keeps the parameters
      // it had.
      if (switchWord == kSwitchWordOn) {
        engine::apply_engine_parameters(channel.engine, engineWords);
        channel.enabled = true;
      } else {
        channel.enabled = false;
      }
    }
    KeaSingleChannelAEC& channel;
  } sink(*this);

  ParameterBlockCursor cursor{0, remaining, block, block + words};
  const int result = tamvox::ParseParameterBlock(cursor, sink);
  // Runs after the whole parse, so the engine restarts with the final parameters; after an error
  // its running state is left as it was.
  if (result == 0 && enabled) engine::reset_engine(engine);
  return result;
}

int KeaSingleChannelAEC::SetParameters(const std::int16_t* block, std::uint64_t size) {
  if (block == nullptr || size != kParameterBlockBytes) return kModuleInvalidArgument;
  if (!initialized) return kModuleNotInitialized;
  // A bad record is reported, not hidden: what came before it stays applied.
  return ParseParameterBlock(block, kParameterBlockBytes / 2, kEchoCancellerPayloadWords);
}

void KeaSingleChannelAEC::Reset() {
  if (initialized && enabled) engine::reset_engine(engine);
}

const float* KeaSingleChannelAEC::GetStatistics() const {
  if (!initialized) return nullptr;
  // Points into the live engine state, so the values change as frames are processed and the
  // pointer must not outlive the channel.
  return &engine->band_state->far_near_ld;
}

const engine::AecBandState* KeaSingleChannelAEC::EngineBands() const {
  return initialized ? engine->band_state : nullptr;
}

void KeaSingleChannelAEC::SetReferenceProvider(ReferenceProvider* provider) {
  if (initialized) referenceProvider = provider;
}

int KeaSingleChannelAEC::Process(const float* capture, const float* reference, float* output,
                                 int* count) {
  // The count is zeroed before the other checks because ProcessBuffers adds it to the output's
  // fill even when an error comes back.
  if (count == nullptr) return kModuleInvalidArgument;
  *count = 0;
  if (capture == nullptr || output == nullptr) return kModuleInvalidArgument;
  // Decided afresh on every call, overwriting what SetUseExternalReference last stored.
  const bool canRun = ChooseReferenceSource(referenceProvider, reference, useExternalReference);
  if (initialized && enabled && canRun) {
    CopyFrame(capture, captureFrame);
    if (!useExternalReference) CopyFrame(reference, referenceFrame);
    const int result = RunEngine();
    CopyFrame(outputFrame, output);
    *count = frameSize;
    return result;
  }
  // Still delivers a full frame of 160, even with the no-reference code; a disabled channel given
  // a reference answers 0.
  CopyFrame(capture, output);
  *count = frameSize;
  return reference == nullptr ? kModuleNoReference : kModuleOk;
}

int KeaSingleChannelAEC::RunEngine() {
  if (!initialized) return kModuleNotInitialized;
  if (!enabled) return kModuleNotEnabled;
  const float* external = useExternalReference && referenceProvider != nullptr
                              ? referenceProvider->GetReferenceFrame()
                              : nullptr;
  // A provider that lost its frame since Process looked falls back to ours.
  engine->reference_cursor = external != nullptr ? external : referenceRecord.frame;
  engine->capture_cursor = captureRecord.frame;
  engine->output_cursor = outputRecord.frame;
  // Wraps after 2^32 recoveries, far beyond any stream's length.
  if (engine::process_engine_frame(engine)) ++recoveries;
  return kModuleOk;
}

int KeaSingleChannelAEC::RunEngineSeparate(engine::AecEngineState* const* filters, int references) {
  if (!initialized) return kModuleNotInitialized;
  if (!enabled) return kModuleNotEnabled;
  // Always the channel's own reference frame here: the external-reference flag and the provider
  // play no part in separate mode.
  engine->reference_cursor = referenceRecord.frame;
  engine->capture_cursor = captureRecord.frame;
  engine->output_cursor = outputRecord.frame;
  if (engine::process_separate_frame(engine, filters, references)) ++recoveries;
  return kModuleOk;
}

float KeaSingleChannelAEC::GetLatency(bool flag) const {
  // 69 / 16 is 4.3125 ms, kept as 4.31. A disabled channel copies its input straight through and
  // so adds no delay.
  return initialized && enabled && flag ? kEngineLatencyMs : 0.0f;
}

KeaSingleChannelAEC* CreateKeaSingleChannelAEC(const tunable::TunableModule& tree) {
  // Stays outside the try: if this throws there is no block to free yet.
  void* block = AllocateLockedMemory(sizeof(KeaSingleChannelAEC));
  try {
    return new (block) KeaSingleChannelAEC(tree);
  } catch (...) {
    FreeLockedMemory(block);
    throw;
  }
}

}  // namespace tamvox
