// The stereo kinds of the scenario sets: two loudspeakers, each through a
// room of its own, and the reference as their two channels. Three far ends,
// each also with a near-end twin in double talk:
//   stereo_different   different talkers left and right;
//   stereo_one_source  one talker in both, the right channel 0.5 ms late and
//                      a little quieter (the channels nearly one signal);
//   stereo_moving      one talker panned from left to right mid-stream.
// The capture holds a noise floor 60 dB below the echo.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scenario_set.h"

namespace aec_tool::scenario {

// A talker's speech of `length` samples from the set's pools, drawn from
// `seed`; `avoid` is a voice index not to take. Sets *voice and *text.
using StereoSpeech =
    std::function<std::vector<float>(std::uint32_t seed, std::size_t length, std::size_t avoid,
                                     std::size_t* voice, std::string* text)>;

// Appends the six stereo scenarios to `set` (reference_channels 2).
void BuildStereoScenarios(const ScenarioSetOptions& options, const StereoSpeech& speech,
                          ScenarioSet& set);

}  // namespace aec_tool::scenario
