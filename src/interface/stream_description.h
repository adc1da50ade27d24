// The test a host's stream description must pass before a stream is sized
// or initialised.
#pragma once

#include "tamvox/preproc.h"

namespace tamvox {

// True when the description is usable, tested in this order: reserved0 and
// reserved1 are 0; inputFormat and outputFormat are not null;
// captureChannels, framesPerCall and validationWord are not 0; the input
// format has 16 bits per sample at 16000 Hz; the output format has 16 bits
// per sample at 16000 Hz. Of the wave formats only wBitsPerSample and
// nSamplesPerSec are read; channel counts are checked later, when the module
// is created. The caller maps false to PreProcInvalidStream.
bool CheckStreamDescription(const PreProcStreamDesc& desc) noexcept;

}  // namespace tamvox
