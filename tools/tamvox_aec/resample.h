// Sample-rate conversion of interleaved float audio through libsoxr.
#pragma once

#include "audio_file.h"

namespace aec_tool {

// Returns `audio` at `target_rate` (high quality, linear phase, delay
// removed, length scaled by the rate ratio). Audio already at the rate is
// returned as it is.
AudioData Resample(const AudioData& audio, int target_rate);

}  // namespace aec_tool
