// Running the built tamvox-aec binary as a user would, and the audio files
// its tests feed it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace aec_tool_test {

struct ToolRun {
  int exit_code = -1;
  std::string out;  // stdout
  std::string err;  // stderr
};

// Runs tamvox-aec with `arguments` in `directory`, stdin empty; `launcher`
// (a program from PATH and its arguments) runs the tool when given.
ToolRun RunTool(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
                const std::vector<std::string>& launcher = {});

// Runs `command` (a program from PATH or a path, then its arguments).
ToolRun RunProgram(const std::vector<std::string>& command, const std::filesystem::path& directory);

struct Pcm {
  int sample_rate = 16000;
  int channels = 1;
  std::vector<std::int16_t> samples;  // interleaved

  std::size_t frames() const { return samples.size() / static_cast<std::size_t>(channels); }
};

void WriteWav(const std::filesystem::path& path, const Pcm& audio);
Pcm ReadSound(const std::filesystem::path& path);

// Interleaves channel signals of equal length.
Pcm Interleave(int sample_rate, const std::vector<std::vector<std::int16_t>>& channels);

// A far-end signal with speech-like level changes (seeded noise bursts) and
// a microphone signal holding its echo (two taps inside the filters' reach)
// plus quiet noise. `echo_delay` shifts the whole echo path.
struct EchoPair {
  std::vector<std::int16_t> mic;
  std::vector<std::int16_t> ref;
};
EchoPair MakeEchoPair(std::size_t length, std::uint32_t seed, std::size_t echo_delay = 40);

// Files in `directory` (names only), sorted.
std::vector<std::string> ListDirectory(const std::filesystem::path& directory);

// Whole file as bytes.
std::string ReadBytes(const std::filesystem::path& path);

}  // namespace aec_tool_test
