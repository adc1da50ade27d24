// What tamvox-aec takes as an input file: audio only from regular files at
// a stated range of rates, and parameter blocks and job lists read no
// further than a valid one goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace aec_tool {

// The sample rates every host of the library takes, here for input files
// and --output-rate alike. Below 8 kHz the conversion to 16 kHz multiplies
// the samples (a 1 Hz file by 16000) for nothing a canceller can use.
inline constexpr int kMinSampleRate = 8000;
inline constexpr int kMaxSampleRate = 384000;

// The largest job list read; a larger file is refused before it is parsed.
inline constexpr std::size_t kMaxListBytes = std::size_t{64} << 20;

// Throws ToolError unless `path` names a readable regular file (links
// followed). Audio is read twice, its length first, so a FIFO or a device
// could give neither.
void CheckAudioInput(const std::filesystem::path& path);

// Throws ToolError for a rate outside kMinSampleRate..kMaxSampleRate.
void CheckSampleRate(const std::filesystem::path& path, int rate);

// The parameter block in `path`, which must hold exactly kParameterBlockBytes;
// at most one byte more is read. Throws ToolError.
std::vector<std::uint8_t> ReadParameterBlockFile(const std::filesystem::path& path);

// The text of a job list, at most kMaxListBytes. Throws ToolError.
std::string ReadListFile(const std::filesystem::path& path);

}  // namespace aec_tool
