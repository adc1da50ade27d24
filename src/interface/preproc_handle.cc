/*
 * Places an empty handle in given memory, releases what a handle holds, and tells whether one is
 * usable. Initialize fills the fields in between. Teardown nulls each pointer it releases, and the
 * readiness check relies on those nulls.
 */
#include "interface/preproc_handle.h"

#include <new>

#include "interface/stream_control.h"
#include "tuning_framework/tunable_module.h"

namespace tamvox {
namespace {

constexpr std::uint32_t kStreamRate = 16000;

constexpr wave_io::SampleFormat Pcm16(std::uint16_t channels) {
  return {kStreamRate, channels, 2, 2, wave_io::kFormatTagPcm, true};
}

constexpr wave_io::SampleFormat Float32(std::uint16_t channels) {
  return {kStreamRate, channels, 4, 4, wave_io::kFormatTagFloat, true};
}

void ReleaseBuffer(wave_io::AudioBuffer*& buffer) noexcept {
  wave_io::AudioBuffer* released = buffer;
  buffer = nullptr;
  wave_io::ReleaseAudioBuffer(released);
}

}  // namespace

PreProcHandle* ConstructHandle(void* memory, bool ownsMemory) noexcept {
  // The initialisers are positional and must follow the field order of PreProcHandle. Channel
  // counts of 0 are filled in by BuildHandle.
  return new (memory) PreProcHandle{
      ownsMemory, 0,          nullptr, nullptr, Pcm16(0), Pcm16(0), Pcm16(1), Float32(0),
      Float32(0), Float32(0), nullptr, nullptr, nullptr,  nullptr,  nullptr,  nullptr};
}

bool TearDownHandle(PreProcHandle& handle) noexcept {
  // First: it refers to the module.
  delete handle.control;
  handle.control = nullptr;
  if (handle.module != nullptr) {
    // The module was created from the tuning tree, so it goes before the tree.
    handle.module->Release();
    handle.module = nullptr;
  }
  if (handle.tuningTree != nullptr) {
    handle.tuningTree->Destroy();
    handle.tuningTree = nullptr;
  }
  ReleaseBuffer(handle.captureBuffer);
  ReleaseBuffer(handle.referenceBuffer);
  ReleaseBuffer(handle.captureFloatBuffer);
  ReleaseBuffer(handle.referenceFloatBuffer);
  ReleaseBuffer(handle.moduleOutputBuffer);
  // The handle's own memory is still allocated here.
  return handle.ownsMemory;
}

bool IsReady(const PreProcHandle* handle) noexcept {
  // BuildHandle sets framesPerCall last, so 0 marks an unfinished build. Teardown leaves it set,
  // so only the pointer tests catch a torn-down handle.
  return handle != nullptr && handle->framesPerCall != 0 && handle->module != nullptr &&
         handle->control != nullptr && handle->captureBuffer != nullptr &&
         handle->referenceBuffer != nullptr && handle->captureFloatBuffer != nullptr &&
         handle->referenceFloatBuffer != nullptr && handle->moduleOutputBuffer != nullptr;
}

}  // namespace tamvox
