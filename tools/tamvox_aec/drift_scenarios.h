// Scenarios of devices that do not share a clock or a buffer: the echo's
// clock drifting against the reference's (50 and 200 ppm, 60 s long in a set of 20 s scenarios, the
// loudspeaker's signal resampled with a band-limited interpolator), echoes
// far later than the filters reach (120 to 400 ms) and an echo path that
// moves gradually over several seconds; each with a double-talk twin that
// has the same far end and path.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scenario_set.h"

namespace aec_tool::scenario {

// What these scenarios take from the set they join.
struct TalkerSource {
  // One talker's speech from the set's pool, `length` samples, its choices
  // drawn from `seed`; not the voice `avoid` (SIZE_MAX: any). Sets `voice`
  // and a line describing it.
  std::function<std::vector<float>(std::uint32_t seed, std::size_t length, std::size_t avoid,
                                   std::size_t* voice, std::string* text)>
      speech;
  // The seed of the set's next stream of random choices.
  std::function<std::uint32_t()> next_stream_seed;
};

// The drift scenarios are this many times as long as the set's others: 60 s
// at the default 20 s.
inline constexpr double kDriftLengthFactor = 3.0;

// Appends drift_50ppm, drift_200ppm, long_delay_near, long_delay_far and
// moving_path, each followed by its <name>_double_talk twin.
void AddDriftScenarios(const ScenarioSetOptions& options, const TalkerSource& talkers,
                       ScenarioSet& set);

// `signal` read at positions m * ratio (m = 0 .. length - 1) between its
// samples: a Kaiser-windowed sinc of 64 taps a side, cut off below the lower
// of the two Nyquist frequencies. Silence past either end.
std::vector<float> ReadAtRate(const std::vector<float>& signal, double ratio, std::size_t length);

}  // namespace aec_tool::scenario
