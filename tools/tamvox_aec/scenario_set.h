// Sets of synthetic echo scenarios for evaluation and tuning: rooms, a laptop
// path, double talk, an echo-path change, background noise, loudspeaker
// clipping and a white-noise far end. Each scenario is written as capture,
// reference, near-end and echo WAV files and listed in a manifest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scenario.h"

namespace aec_tool::scenario {

// The two sets draw every random choice (sentences, voices, speeds, rooms,
// levels, seeds) from separate pools and streams, so nothing chosen for the
// `check` set was seen while tuning on the `tune` set.
enum class SetName { kTune, kCheck };

struct ScenarioSetOptions {
  SetName set = SetName::kTune;
  std::uint32_t seed = 1;
  SpeechSource source = SpeechSource::kAuto;
  double seconds = 20.0;  // length of every scenario
  bool stereo = false;    // the stereo kinds (stereo_scenarios.h) instead
};

struct GeneratedScenario {
  std::string name;         // file-name safe: room_150ms, double_talk, ...
  std::string kind;         // room, laptop, double_talk, path_change, noise, clipping, white_noise
  std::string description;  // one line with the drawn choices
  std::vector<float> capture;
  std::vector<float> reference;  // interleaved, reference_channels of them
  int reference_channels = 1;
  std::vector<float> near_end;
  std::vector<float> echo;
  std::optional<double> path_change_s;
};

struct ScenarioSet {
  std::vector<GeneratedScenario> scenarios;
  bool espeak_used = false;
};

// Builds every scenario of the set; the same options give the same samples.
ScenarioSet BuildScenarioSet(const ScenarioSetOptions& options);

// The room model of the sets: a direct path after `bulk_delay_ms`, a tail of
// exponentially decaying noise reaching -60 dB after `rt60_ms`, the tail's
// energy `drr_db` below the direct path's, and a 5 ms fade at the end.
struct RoomModel {
  double bulk_delay_ms = 5.0;
  double rt60_ms = 150.0;
  double length_ms = 150.0;  // of the whole response
  float drr_db = 3.0f;
};
std::vector<float> SetRoomResponse(const RoomModel& room, int sample_rate, std::uint32_t seed);

// A * tanh(x / A) with A found so that the signal-to-distortion ratio,
// sum x^2 / sum (y - x)^2, is `sdr_db` (within 0.1 dB).
std::vector<float> SoftClip(const std::vector<float>& signal, double sdr_db);

// What a scenario directory's manifest.json lists.
struct ManifestEntry {
  std::string name;
  std::string kind;
  std::string description;
  std::filesystem::path capture, reference, near_end, echo;  // empty when absent
  std::optional<double> path_change_s;
};

struct Manifest {
  std::string set;
  std::uint32_t seed = 0;
  std::string speech;
  std::vector<ManifestEntry> scenarios;
};

// Writes DIR/<name>/{capture,reference,near,echo}.wav and DIR/manifest.json.
void WriteScenarioSet(const std::filesystem::path& directory, const ScenarioSet& set,
                      const ScenarioSetOptions& options);

// Reads DIR/manifest.json; paths come back joined to DIR. Throws ToolError.
Manifest ReadManifest(const std::filesystem::path& directory);

}  // namespace aec_tool::scenario
