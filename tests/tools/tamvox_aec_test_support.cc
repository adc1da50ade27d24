/*
 * Starts programs and captures what they print, moves 16-bit audio between memory and sound files,
 * and builds synthetic echo signals. RunTool only assembles a command line; RunProgram does the
 * work, sending the child's output to two temporary files and reading them back through ReadBytes
 * once the child has ended. The audio helpers share the interleaved Pcm layout, so a result of
 * Interleave can go straight to WriteWav. A program that cannot be started or a sound file that
 * cannot be opened throws std::runtime_error.
 */
#include "tamvox_aec_test_support.h"

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

// POSIX leaves this declaration to the program. Passing environ on gives the child this process's
// environment.
extern char** environ;

namespace aec_tool_test {

namespace fs = std::filesystem;

// The launcher goes in front of the binary: {"env", "A=1"} with {"--help"} runs env A=1 BINARY
// --help.
ToolRun RunTool(const std::vector<std::string>& arguments, const fs::path& directory,
                const std::vector<std::string>& launcher) {
  std::vector<std::string> command = launcher;
  command.push_back(TAMVOX_AEC_BINARY);
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunProgram(command, directory);
}

ToolRun RunProgram(const std::vector<std::string>& command, const fs::path& directory) {
  // The process id keeps test processes running in parallel apart. Calls within one process share
  // both names, so they must not overlap.
  const fs::path out_path =
      fs::temp_directory_path() / ("tamvox-aec-test-out-" + std::to_string(::getpid()));
  const fs::path err_path =
      fs::temp_directory_path() / ("tamvox-aec-test-err-" + std::to_string(::getpid()));
  std::vector<std::string> argv_strings = command;
  std::vector<char*> argv;
  for (std::string& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The child performs these actions in the order they were added, so the output files are opened
  // before the directory changes, while a relative program path is looked up after it.
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + argv_strings[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ToolRun run;
  // Death by a signal is reported the way a shell does it: signal 11 becomes 139.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = ReadBytes(out_path);
  run.err = ReadBytes(err_path);
  fs::remove(out_path);
  fs::remove(err_path);
  return run;
}

void WriteWav(const fs::path& path, const Pcm& audio) {
  SF_INFO info{};
  info.samplerate = audio.sample_rate;
  info.channels = audio.channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) throw std::runtime_error("cannot write " + path.string());
  sf_writef_short(file, audio.samples.data(), static_cast<sf_count_t>(audio.frames()));
  sf_close(file);
}

Pcm ReadSound(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) throw std::runtime_error("cannot read " + path.string());
  Pcm audio;
  audio.sample_rate = info.samplerate;
  audio.channels = info.channels;
  audio.samples.resize(static_cast<std::size_t>(info.frames) * info.channels);
  sf_readf_short(file, audio.samples.data(), info.frames);
  sf_close(file);
  return audio;
}

Pcm Interleave(int sample_rate, const std::vector<std::vector<std::int16_t>>& channels) {
  Pcm audio;
  audio.sample_rate = sample_rate;
  audio.channels = static_cast<int>(channels.size());
  // The first channel sets the length, so there must be at least one channel and no other may be
  // shorter.
  const std::size_t length = channels.front().size();
  audio.samples.resize(length * channels.size());
  for (std::size_t n = 0; n < length; ++n) {
    for (std::size_t c = 0; c < channels.size(); ++c) {
      audio.samples[n * channels.size() + c] = channels[c][n];
    }
  }
  return audio;
}

EchoPair MakeEchoPair(std::size_t length, std::uint32_t seed, std::size_t echo_delay) {
  std::mt19937 random(seed);
  // The top 24 bits of a draw fit a float exactly, which gives values from -0.5 up to but not
  // including 0.5.
  auto uniform = [&random] { return static_cast<float>(random() >> 8) / 16777216.0f - 0.5f; };
  std::vector<float> far(length, 0.0f);
  float smooth = 0.0f;
  for (std::size_t n = 0; n < length; ++n) {
    // Bursts of about 300 ms with gaps, like words.
    const float envelope = std::max(0.0f, std::sin(6.283185f * static_cast<float>(n) / 9600.0f));
    smooth += 0.3f * (uniform() - smooth);
    far[n] = 0.6f * envelope * smooth;
  }
  EchoPair pair;
  pair.ref.resize(length);
  pair.mic.resize(length);
  for (std::size_t n = 0; n < length; ++n) {
    float echo = 0.0f;
    // The index is unsigned, so each tap waits until n has reached its delay; with a delay of 40
    // the second tap starts at sample 160.
    if (n >= echo_delay) echo += 0.5f * far[n - echo_delay];
    if (n >= echo_delay + 120) echo -= 0.2f * far[n - echo_delay - 120];
    const float noise = 0.0005f * uniform();
    pair.ref[n] = static_cast<std::int16_t>(std::lround(far[n] * 32767.0f));
    pair.mic[n] = static_cast<std::int16_t>(std::lround((echo + noise) * 32767.0f));
  }
  return pair;
}

std::vector<std::string> ListDirectory(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadBytes(const fs::path& path) {
  // A file that cannot be opened yields an empty string, just like an empty file.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

}  // namespace aec_tool_test
