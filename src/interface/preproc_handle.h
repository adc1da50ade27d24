// The preprocessing handle behind the opaque PreProcHandle of the public
// header: the tuning tree, the multi-channel canceller built from it, and the
// five frame buffers of the frame loop. Tools reach the module through it.
#pragma once

#include <cstdint>

#include "modules/audio_module.h"
#include "sample_format/audio_buffer.h"
#include "sample_format/sample_format.h"
#include "tamvox/preproc.h"

namespace tunable {
class TunableModule;
}

struct PreProcHandle {
  bool ownsMemory;                             // the library allocated the handle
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
  std::int32_t framesPerCall;  // set by a successful Initialize, else 0
};

// A caller may supply exactly the size GetSize reports.
static_assert(sizeof(PreProcHandle) <= TAMVOX_PREPROC_HANDLE_SIZE);
static_assert(alignof(PreProcHandle) <= 8);

namespace tamvox {

// Constructs an empty handle in `memory` (at least the handle size, 8-byte
// aligned), overwriting whatever it held: no tree, no module, no buffers,
// framesPerCall 0, the six formats at their defaults with channel counts 0
// except the mono host output.
PreProcHandle* ConstructHandle(void* memory, bool ownsMemory) noexcept;

// Releases the module, destroys the tree and frees the five buffers, clearing
// each pointer. framesPerCall is left alone. Returns ownsMemory.
bool TearDownHandle(PreProcHandle& handle) noexcept;

}  // namespace tamvox
