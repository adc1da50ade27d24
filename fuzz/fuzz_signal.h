// Finite test frames for the canceller fuzzers, shaped by the fuzz input:
// silence, noise at a chosen level, full-scale squares, sines or raw 16-bit
// samples, with the capture an echo of the reference plus near-end sound.
#pragma once

#include "fuzz_support.h"

namespace tamvox::fuzz {

// Fills 160 interleaved sample frames of `referenceChannels` floats at
// `reference` and of `captureChannels` floats at `capture`. Every sample is
// finite and within [-1, 1].
void FillEchoFrame(FuzzInput& input, float* capture, int captureChannels, float* reference,
                   int referenceChannels);

}  // namespace tamvox::fuzz
