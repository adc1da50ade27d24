/*
 * Cancels echo on several capture channels by splitting interleaved frames into one single-channel
 * canceller each and interleaving their outputs again. Process picks the reference source, fills
 * the channels' own frame buffers, lets RunChannels run the engines and copies the results out. In
 * separate mode the reference channels are also split into referenceFrames, which every capture
 * channel reads through its own row of filters. The constructor obtains all memory, and
 * ReleaseChannels undoes it from any partly built state. Most methods do nothing or answer a
 * neutral value until `initialized` is set.
 */
#include "modules/kea_aec.h"

#include <cstring>
#include <new>
#include <string>

#include "engine/engine.h"
#include "engine/engine_state.h"
#include "modules/locked_memory.h"
#include "tuning_framework/tunable_module.h"

namespace tamvox {

KeaAEC::KeaAEC(const tunable::TunableModule& tree, int captureChannels, int referenceChannels)
    : captureChannels(captureChannels), referenceChannels(referenceChannels) {
  bool allInitialized = true;
  try {
    for (int c = 0; c < captureChannels; ++c) {
      channels[c] = CreateKeaSingleChannelAEC(tree);
      if (!channels[c]->IsInitialized()) {
        allInitialized = false;
        // The remaining entries stay null, which ReleaseChannels allows for; CreateKeaAEC then
        // sees IsInitialized() false and discards the module.
        break;
      }
    }
  } catch (...) {
    // No destructor runs for a constructor that throws; the caller frees
    // this object's own block.
    ReleaseChannels();
    throw;
  }
  // One reference channel is its own mean, so separate mode would gain nothing and gets no memory.
  // With 2 capture and 3 reference channels this makes 6 filter sets and 480 floats.
  if (allInitialized && referenceChannels >= 2) {
    try {
      referenceFrames = static_cast<float*>(AllocateLockedMemory(
          sizeof(float) * kModuleFrameSize * static_cast<std::size_t>(referenceChannels)));
    } catch (...) {
      ReleaseChannels();
      throw;
    }
    for (int c = 0; c < captureChannels && allInitialized; ++c) {
      const engine::AecEngineState* lead = channels[c]->Engine();
      for (int r = 0; r < referenceChannels && allInitialized; ++r) {
        referenceFilters[c][r] = engine::create_reference_filters(lead->filterbank);
        if (referenceFilters[c][r] == nullptr) allInitialized = false;
      }
    }
  }
  initialized = allInitialized;
  // Needs every channel and filter set in place, since it reads each channel's engine and writes
  // each set.
  if (initialized) RestartReferenceFilters();
  UpdateEnabled();
}

KeaAEC::~KeaAEC() {
  ReleaseChannels();
}

void KeaAEC::ReleaseChannels() {
  // Walks the whole 8 by 8 table, unused null entries included. Pointers are cleared as they are
  // released, so a second call finds nothing left to free.
  for (auto& row : referenceFilters) {
    for (engine::AecEngineState*& filters : row) {
      engine::release_reference_filters(filters);
      filters = nullptr;
    }
  }
  FreeLockedMemory(referenceFrames);
  referenceFrames = nullptr;
  for (int c = 0; c < captureChannels; ++c) {
    if (channels[c] != nullptr) {
      // A channel sits in a locked block of its own, so it goes through Release and not through
      // delete.
      channels[c]->Release();
      channels[c] = nullptr;
    }
  }
}

void KeaAEC::Release() {
  // The object was constructed in place, so the destructor is called by hand, and it must come
  // first because it still reads the members. No member may be touched after the block is freed.
  this->~KeaAEC();
  FreeLockedMemory(this);
}

// The module counts as enabled as soon as one channel is.
void KeaAEC::UpdateEnabled() {
  enabled = false;
  if (!initialized) return;
  for (int c = 0; c < captureChannels; ++c) {
    if (channels[c]->IsEnabled()) enabled = true;
  }
}

int KeaAEC::SetParameters(const std::int16_t* block, std::uint64_t size) {
  if (!initialized) return kModuleNotInitialized;
  int result = kModuleOk;
  for (int c = 0; c < captureChannels && result == kModuleOk; ++c) {
    result = channels[c]->SetParameters(block, size);
  }
  // Also after a failure: channels before the failing one have already taken the block and may
  // have switched on or off.
  UpdateEnabled();
  if (result == kModuleOk) RestartReferenceFilters();
  return result;
}

bool KeaAEC::RunsSeparate() const {
  return referenceMode == ReferenceMode::separate && referenceChannels >= 2;
}

void KeaAEC::RestartReferenceFilters() {
  // A null referenceFrames means that no filter sets were built, as with a single reference
  // channel.
  if (referenceFrames == nullptr) return;
  for (int c = 0; c < captureChannels; ++c) {
    const engine::AecEngineState* lead = channels[c]->Engine();
    for (int r = 0; r < referenceChannels; ++r) {
      engine::restart_reference_filters(lead, referenceFilters[c][r], referenceChannels);
    }
  }
}

void KeaAEC::SetReferenceMode(ReferenceMode mode) {
  if (!initialized || mode == referenceMode) return;
  referenceMode = mode;
  // The mode is already stored, so GetReferenceMode reports it even though a single reference
  // channel leaves nothing to restart.
  if (referenceChannels < 2) return;
  for (int c = 0; c < captureChannels; ++c) channels[c]->Reset();
  RestartReferenceFilters();
}

void KeaAEC::Reset() {
  if (!initialized) return;
  for (int c = 0; c < captureChannels; ++c) channels[c]->Reset();
  // Comes after the channels' reset because the filters restart from each channel's engine. The
  // reference mode and the provider are kept.
  RestartReferenceFilters();
  // As right after construction: no frame has run yet.
  statistics[0] = 0.0f;
  statistics[1] = 0.0f;
}

std::uint32_t KeaAEC::RecoveryCount() const {
  if (!initialized) return 0;
  std::uint32_t sum = 0;
  for (int c = 0; c < captureChannels; ++c) sum += channels[c]->RecoveryCount();
  return sum;
}

const KeaSingleChannelAEC* KeaAEC::Channel(int c) const {
  if (!initialized || c < 0 || c >= captureChannels) return nullptr;
  return channels[c];
}

KeaSingleChannelAEC* KeaAEC::Channel(int c) {
  if (!initialized || c < 0 || c >= captureChannels) return nullptr;
  return channels[c];
}

const float* KeaAEC::GetStatistics() const {
  return initialized ? statistics : nullptr;
}

void KeaAEC::SetReferenceProvider(ReferenceProvider* provider) {
  if (!initialized) return;
  referenceProvider = provider;
  for (int c = 0; c < captureChannels; ++c) channels[c]->SetReferenceProvider(provider);
}

float KeaAEC::GetLatency(bool flag) const {
  // The first channel answers for all of them, as they were built from the same tree.
  return initialized ? channels[0]->GetLatency(flag) : 0.0f;
}

int KeaAEC::Process(const float* capture, const float* reference, float* output, int* count) {
  if (count == nullptr) return kModuleInvalidArgument;
  *count = 0;
  if (capture == nullptr || output == nullptr) return kModuleInvalidArgument;
  // The mixing below reads `reference` whenever useExternalReference is false, so it relies on
  // canRun having excluded a null one.
  const bool canRun = ChooseReferenceSource(referenceProvider, reference, useExternalReference);
  // Pass-through still counts as a full frame and succeeds: with 2 capture channels 320 floats are
  // copied and `count` is 160.
  if (!(initialized && enabled && canRun)) {
    std::memcpy(output, capture, sizeof(float) * captureChannels * frameSize);
    *count = frameSize;
    return kModuleOk;
  }

  // Locals throughout: a store through a float pointer could otherwise be
  // taken to change the channel pointers or the sizes, and every sample
  // would reload them.
  const int n = frameSize;
  const int captures = captureChannels;
  const std::size_t frameBytes = sizeof(float) * static_cast<std::size_t>(n);
  if (captures == 1) {
    std::memcpy(channels[0]->CaptureFrame(), capture, frameBytes);
  } else {
    for (int c = 0; c < captures; ++c) {
      float* frame = channels[c]->CaptureFrame();
      // For 2 channels, sample 3 of channel 1 is read from capture[2 * 3 + 1], index 7.
      for (int i = 0; i < n; ++i) frame[i] = capture[captures * i + c];
    }
  }
  if (!useExternalReference) {
    // The mean goes to the first channel and is copied to the others.
    float* mean = channels[0]->ReferenceFrame();
    const int references = referenceChannels;
    if (references == 1) {
      // The sum of one term, 0 + x, turns -0 into +0; the division by 1 is
      // exact.
      for (int i = 0; i < n; ++i) mean[i] = 0.0f + reference[i];
    } else {
      const float divisor = static_cast<float>(references);
      for (int i = 0; i < n; ++i) {
        float sum = 0.0f;
        for (int k = 0; k < references; ++k) sum += reference[references * i + k];
        // Dividing by the channel count keeps the mix within the range of its inputs: 0.5 and 0.25
        // give 0.375.
        mean[i] = sum / divisor;
      }
    }
    for (int c = 1; c < captures; ++c) std::memcpy(channels[c]->ReferenceFrame(), mean, frameBytes);
    // The split comes on top of the mean, which the channels receive in both modes. Reference r's
    // samples become contiguous from r * 160, where RunChannels points its filters.
    if (RunsSeparate()) {
      for (int r = 0; r < references; ++r) {
        float* frame = referenceFrames + r * n;
        for (int i = 0; i < n; ++i) frame[i] = reference[references * i + r];
      }
    }
  }
  const int result = RunChannels();
  // Interleaved whatever the run answered: channels that did not run hold
  // their previous output.
  if (captures == 1) {
    std::memcpy(output, channels[0]->OutputFrame(), frameBytes);
  } else {
    for (int c = 0; c < captures; ++c) {
      const float* frame = channels[c]->OutputFrame();
      for (int i = 0; i < n; ++i) output[captures * i + c] = frame[i];
    }
  }
  *count = frameSize;
  return result;
}

int KeaAEC::ProcessBuffers(wave_io::AudioBuffer& capture, wave_io::AudioBuffer& reference,
                           wave_io::AudioBuffer& output, int* count) {
  if (reference.fill != 0 && referenceChannels != captureChannels) return kModuleInvalidArgument;
  return IDualInputAudioModule::ProcessBuffers(capture, reference, output, count);
}

int KeaAEC::RunChannels() {
  if (!initialized) return kModuleNotInitialized;
  if (!enabled) return kModuleNotEnabled;
  double farNear = 0.0;
  double bandRatio = 0.0;
  for (int c = 0; c < captureChannels; ++c) {
    channels[c]->SetUseExternalReference(useExternalReference);
    // A provider's frame is one mono frame: separate mode needs the caller's
    // channels.
    int result;
    if (RunsSeparate() && !useExternalReference) {
      engine::AecEngineState* const* filters = referenceFilters[c];
      for (int r = 0; r < referenceChannels; ++r) {
        // Set again for each capture channel, because every row has its own filter states although
        // all rows read the same samples.
        filters[r]->reference_cursor = referenceFrames + r * frameSize;
      }
      result = channels[c]->RunEngineSeparate(filters, referenceChannels);
    } else {
      result = channels[c]->RunEngine();
    }
    // The first failing channel ends the run: later channels are not run for this frame, and the
    // statistics keep the values of the last complete one.
    if (result != kModuleOk) return result;
    const engine::AecBandState* bands = channels[c]->EngineBands();
    farNear += static_cast<double>(bands->far_near_ld);
    bandRatio += static_cast<double>(bands->band_ratio_mean);
  }
  // Averaged over the capture channels: far_near_ld values of 2 and 4 are reported as 3.
  statistics[0] = static_cast<float>(farNear / captureChannels);
  statistics[1] = static_cast<float>(bandRatio / captureChannels);
  return kModuleOk;
}

KeaAEC* CreateKeaAEC(const tunable::TunableModule* tree, int captureChannels,
                     int referenceChannels) {
  if (tree == nullptr || tree->GetTypeName() != "KeaAEC") return nullptr;
  // The upper limit matches the fixed member arrays, which the constructor indexes without a check
  // of its own.
  if (captureChannels <= 0 || captureChannels > kMaxChannels) return nullptr;
  if (referenceChannels <= 0 || referenceChannels > kMaxChannels) return nullptr;
  void* block = AllocateLockedMemory(sizeof(KeaAEC));
  KeaAEC* module;
  try {
    module = new (block) KeaAEC(*tree, captureChannels, referenceChannels);
  } catch (...) {
    // The constructor has already released its channels, so just the raw block is left to free.
    FreeLockedMemory(block);
    throw;
  }
  if (module->IsInitialized()) return module;
  // Release destroys the module and frees its block, so the pointer is dead from here on.
  module->Release();
  return nullptr;
}

}  // namespace tamvox
