// The preprocessing handle behind the opaque PreProcHandle of the public
// header: the tuning tree, the multi-channel canceller built from it, the
// five frame buffers of the frame loop and the stream's control block. Its
// size is fixed by the public header (a caller may supply the memory), so
// everything that came after the first interface lives in the control block.
#pragma once

#include <cstdint>

#include "modules/audio_module.h"
#include "sample_format/audio_buffer.h"
#include "sample_format/sample_format.h"
#include "tamvox/preproc.h"

namespace tunable {
class TunableModule;
}

namespace tamvox {
class StreamControl;
}

struct PreProcHandle {
  bool ownsMemory;                             // the library allocated the handle
  std::int32_t framesPerCall;                  // set by a successful Initialize, else 0
  tunable::TunableModule* tuningTree;          // the "default" tree; null when absent
  tamvox::IDualInputAudioModule* module;       // the multi-channel canceller; null when absent
  wave_io::SampleFormat captureFormat;         // 16-bit, capture channels
  wave_io::SampleFormat referenceFormat;       // 16-bit, reference channels
  wave_io::SampleFormat hostOutputFormat;      // 16-bit mono
  wave_io::SampleFormat captureFloatFormat;    // float, capture channels
  wave_io::SampleFormat referenceFloatFormat;  // float, reference channels
  wave_io::SampleFormat moduleOutputFormat;    // float, capture channels
  wave_io::AudioBuffer* captureBuffer;         // owned, one frame each
  wave_io::AudioBuffer* referenceBuffer;
  wave_io::AudioBuffer* captureFloatBuffer;
  wave_io::AudioBuffer* referenceFloatBuffer;
  wave_io::AudioBuffer* moduleOutputBuffer;
  tamvox::StreamControl* control;  // owned; statistics, suppression, later stages
};

// A caller may supply exactly the size GetSize reports.
static_assert(sizeof(PreProcHandle) <= TAMVOX_PREPROC_HANDLE_SIZE);
static_assert(alignof(PreProcHandle) <= 8);

namespace tamvox {

// Constructs an empty handle in `memory` (at least the handle size, 8-byte
// aligned), overwriting whatever it held: no tree, no module, no buffers, no
// control block, framesPerCall 0, the six formats at their defaults with
// channel counts 0 except the mono host output.
PreProcHandle* ConstructHandle(void* memory, bool ownsMemory) noexcept;

// Releases the module, destroys the tree, frees the five buffers and the
// control block, clearing each pointer. framesPerCall is left alone. Returns
// ownsMemory.
bool TearDownHandle(PreProcHandle& handle) noexcept;

// True for a handle whose Initialize returned PreProcOk and that has not been
// torn down since: everything the frame loop and the control functions use
// is there.
bool IsReady(const PreProcHandle* handle) noexcept;

}  // namespace tamvox
