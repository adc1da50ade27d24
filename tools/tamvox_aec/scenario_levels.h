// Levels and texts the scenario kinds share: the active-speech RMS a level
// is set from, and the numbers and rooms of their descriptions.
#ifndef TAMVOX_TOOLS_AEC_SCENARIO_LEVELS_H
#define TAMVOX_TOOLS_AEC_SCENARIO_LEVELS_H

#include <string>
#include <vector>

#include "scenario_set.h"

namespace aec_tool::scenario {

// RMS over the samples above 1e-5 (the pauses left out); 0 for none.
double ActiveRms(const std::vector<float>& signal);

// Scales `signal` so that its active RMS is `dbfs` (dB full scale); a
// silent signal stays as it is.
void ScaleToActiveDbfs(std::vector<float>& signal, double dbfs);

// `value` with `digits` decimals, for descriptions.
std::string Fixed(double value, int digits);

// "path ... ms, RT60 ... ms, bulk delay ... ms, DRR ... dB".
std::string RoomText(const RoomModel& room);

}  // namespace aec_tool::scenario

#endif  // TAMVOX_TOOLS_AEC_SCENARIO_LEVELS_H
