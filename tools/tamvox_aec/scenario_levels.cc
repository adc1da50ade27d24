/*
 * Measures the RMS of a signal's active samples, scales signals to a level by it, and formats the
 * numbers and rooms in scenario descriptions.
 */
#include "scenario_levels.h"

#include <cmath>
#include <sstream>

namespace aec_tool::scenario {

double ActiveRms(const std::vector<float>& signal) {
  double sum = 0.0;
  std::size_t count = 0;
  for (float x : signal) {
    // Leaving out near-zero samples keeps long pauses from lowering the measured speech level.
    if (std::fabs(x) > 1e-5f) {
      sum += static_cast<double>(x) * x;
      ++count;
    }
  }
  return count > 0 ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
}

void ScaleToActiveDbfs(std::vector<float>& signal, double dbfs) {
  const double rms = ActiveRms(signal);
  if (rms <= 0.0) return;
  // For -20 dBFS the target RMS is 0.1, so a signal at 0.05 gets a gain of 2.
  const double gain = std::pow(10.0, dbfs / 20.0) / rms;
  for (float& x : signal) x = static_cast<float>(x * gain);
}

std::string Fixed(double value, int digits) {
  std::ostringstream text;
  text.setf(std::ios::fixed);
  text.precision(digits);
  text << value;
  return text.str();
}

std::string RoomText(const RoomModel& room) {
  return "path " + Fixed(room.length_ms, 0) + " ms, RT60 " + Fixed(room.rt60_ms, 0) +
         " ms, bulk delay " + Fixed(room.bulk_delay_ms, 1) + " ms, DRR " + Fixed(room.drr_db, 1) +
         " dB";
}

}  // namespace aec_tool::scenario
