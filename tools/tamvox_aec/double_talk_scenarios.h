// Double-talk twins of a set's single-talk scenarios: the same far end, echo
// and noise with a near-end talker added, so that a configuration's double
// talk can be read against how far its linear stage converges on the twin
// alone. Also a stream that starts in double talk and one whose echo comes
// later than the linear stage can reach.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scenario_set.h"

namespace aec_tool::scenario {

// Speech of one talker of the set, `length` samples, drawn from `seed`;
// `voice` is set to the voice's text ("en-gb+f1 at 160 wpm").
using TalkerSpeech =
    std::function<std::vector<float>(std::uint32_t seed, std::size_t length, std::string* voice)>;

// Appends to `set` the twins of room_150ms, laptop, background_noise and
// soft_clipping, double_talk_start (the 150 ms room with the near end
// talking from 0 s) and double_talk_late (its echo 124 ms late). Every
// random choice comes from `seed`.
void AddDoubleTalkScenarios(const ScenarioSetOptions& options, std::uint32_t seed,
                            const TalkerSpeech& speech, ScenarioSet& set);

}  // namespace aec_tool::scenario
