// Reading and writing audio files through libsndfile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "pending_output.h"

namespace aec_tool {

// Interleaved samples at full scale +-1.0.
struct AudioData {
  int sample_rate = 0;
  int channels = 0;
  std::vector<float> samples;

  std::int64_t frames() const {
    return channels > 0 ? static_cast<std::int64_t>(samples.size()) / channels : 0;
  }
};

// Reads any file libsndfile reads, in any sample format; throws ToolError for
// a missing or unreadable file and for one that is not audio.
AudioData ReadAudio(const std::filesystem::path& path);

// Writes mono 16-bit samples into the pending file, in the container that the
// target's extension names.
void WriteMono16(PendingOutput& output, const std::vector<std::int16_t>& samples, int sample_rate);

// Writes interleaved float samples as 16-bit, same choice of container.
void WriteAudio16(PendingOutput& output, const AudioData& audio);

// The libsndfile format (container and 16-bit encoding) for an output path,
// chosen by its extension (WAV for one that names none; the process command
// refuses such paths before it gets here).
int OutputFormat(const std::filesystem::path& path);

// Float at full scale +-1.0 to 16-bit: round to nearest, clamp.
std::int16_t FloatToPcm16(float value);

}  // namespace aec_tool
