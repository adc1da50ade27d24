// The fuzz entry functions. Each takes one fuzz input of any size, never
// fails on it in an orderly way (a finding aborts) and returns 0. The same
// functions run under libFuzzer (libfuzzer_main.cc) and in the replay test
// that reads the committed corpus and regression inputs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamvox::fuzz {

// Parameter blocks through KeaAEC / KeaSingleChannelAEC::SetParameters, and
// cancellers built from a tree deserialised from the input; a few frames are
// processed after each change and their output must be finite.
int FuzzParameterBlock(const std::uint8_t* data, std::size_t size);

// Deserialize of the default tree from the input, then Serialize, ToText and
// ToXml.
int FuzzTuningTree(const std::uint8_t* data, std::size_t size);

// Recode, RecodeBuffer and CompareFormats with arbitrary formats and counts.
int FuzzRecode(const std::uint8_t* data, std::size_t size);

// The exported interface: stream descriptions, channel layouts and
// framesPerCall, then TamvoxPreProcProcess on matching buffers.
int FuzzInterface(const std::uint8_t* data, std::size_t size);

}  // namespace tamvox::fuzz
