// TamvoxPreProcInitialize: builds a handle, in caller memory or its own, with
// everything a stream needs. No exception leaves it: a failed allocation
// anywhere becomes PreProcCreationFailed after the handle is torn down.
#include <cstdint>
#include <new>

#include "interface/preproc_handle.h"
#include "interface/preset_table.h"
#include "interface/stream_control.h"
#include "interface/stream_description.h"
#include "interface/suppressor_stage.h"
#include "modules/kea_aec.h"
#include "tamvox/preproc.h"
#include "tuning_definitions/create_tuning.h"

namespace {

constexpr int kFrameSamples = TAMVOX_PREPROC_FRAME_SAMPLES;

// Steps after the handle exists; allocation failures propagate as exceptions.
int32_t BuildHandle(PreProcHandle& handle, const PreProcStreamDesc& desc) {
  const auto captureCount = static_cast<std::uint16_t>(desc.captureChannels);
  const auto referenceCount =
      static_cast<std::uint16_t>(desc.inputFormat->nChannels - desc.captureChannels);
  handle.captureFormat.channels = captureCount;
  handle.captureFloatFormat.channels = captureCount;
  handle.moduleOutputFormat.channels = captureCount;
  handle.referenceFormat.channels = referenceCount;
  handle.referenceFloatFormat.channels = referenceCount;

  handle.tuningTree = tunable::CreateTuning("default");
  if (handle.tuningTree == nullptr) return PreProcCreationFailed;

  // The counts the buffers are laid out with, so module and buffers agree.
  tamvox::KeaAEC* canceller = tamvox::CreateKeaAEC(handle.tuningTree, captureCount, referenceCount);
  handle.module = canceller;
  if (handle.module == nullptr) {
    tamvox::TearDownHandle(handle);
    return PreProcCreationFailed;
  }

  const int inputFrames = handle.module->GetInputFrameSize();
  const int outputFrames = handle.module->GetOutputFrameSize();
  if (inputFrames != kFrameSamples || outputFrames != kFrameSamples) return PreProcIncomplete;

  handle.captureBuffer = wave_io::CreateAudioBuffer(handle.captureFormat, inputFrames);
  handle.captureFloatBuffer = wave_io::CreateAudioBuffer(handle.captureFloatFormat, inputFrames);
  handle.referenceBuffer = wave_io::CreateAudioBuffer(handle.referenceFormat, inputFrames);
  handle.referenceFloatBuffer =
      wave_io::CreateAudioBuffer(handle.referenceFloatFormat, inputFrames);
  handle.moduleOutputBuffer = wave_io::CreateAudioBuffer(handle.moduleOutputFormat, outputFrames);
  handle.control = new tamvox::StreamControl(*canceller);
  // Built now, so that switching suppression on later allocates nothing.
  handle.control->suppressorStage = new tamvox::SuppressorStage();
  handle.control->referenceDelay.Allocate(referenceCount);
  handle.control->clockSkew.Allocate(referenceCount);
  // Built once per process, here where allocating is allowed, so that the
  // preset functions need not.
  tamvox::PresetBlocks();

  handle.framesPerCall = desc.framesPerCall;
  return PreProcOk;
}

}  // namespace

extern "C" TAMVOX_EXPORT int32_t TamvoxPreProcInitialize(PreProcHandle** handleVariable,
                                                         const PreProcStreamDesc* desc) {
  if (handleVariable == nullptr || desc == nullptr) return PreProcInvalidArgument;

  PreProcHandle* handle;
  if (*handleVariable != nullptr) {
    // The caller's memory; whatever it held is overwritten, not released.
    handle = tamvox::ConstructHandle(*handleVariable, false);
  } else {
    if (!tamvox::CheckStreamDescription(*desc)) return PreProcInvalidStream;
    void* memory;
    try {
      memory = ::operator new(TAMVOX_PREPROC_HANDLE_SIZE);
    } catch (...) {
      return PreProcCreationFailed;
    }
    *handleVariable = static_cast<PreProcHandle*>(memory);
    handle = tamvox::ConstructHandle(memory, true);
  }

  if (!tamvox::CheckStreamDescription(*desc)) return PreProcInvalidStream;

  try {
    return BuildHandle(*handle, *desc);
  } catch (...) {
    // std::bad_alloc from the heap or from locked memory; everything built so
    // far is owned by the handle or was released where it failed.
    tamvox::TearDownHandle(*handle);
    return PreProcCreationFailed;
  }
}
