/*
 * Loads whole audio files as interleaved floats and writes samples back as 16-bit audio through
 * libsndfile. ReadAudio checks the input, opens it and fills an AudioData block by block. Both
 * writers meet in WriteInterleaved16, WriteAudio16 after converting its samples with FloatToPcm16,
 * and the result goes through a SoundSink into the caller's PendingOutput.
 */
#include "audio_file.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

#include "input_files.h"
#include "output_format.h"
#include "sound_sink.h"
#include "tool_error.h"

namespace aec_tool {
namespace {

std::string Quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

// Frames read at a time.
constexpr sf_count_t kReadBlockFrames = 65536;

}  // namespace

int OutputFormat(const std::filesystem::path& path) {
  return OutputFormatFor(path).value_or(SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}

namespace {

void WriteInterleaved16(PendingOutput& output, const std::vector<std::int16_t>& samples,
                        int channels, int sample_rate) {
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = channels;
  info.format = OutputFormat(output.target());
  // This also refuses a channel count below 1, so it has to come before the division by channels.
  if (!sf_format_check(&info)) {
    throw ToolError("cannot write " + Quoted(output.target()) +
                    ": its format does not take this sample rate or channel count");
  }
  SoundSink sink(output, info);
  const sf_count_t frames = static_cast<sf_count_t>(samples.size() / channels);
  if (sf_writef_short(sink.file(), samples.data(), frames) != frames) {
    throw ToolError("cannot write " + Quoted(output.target()) + ": " + sink.Failure());
  }
  sink.Close();
}

}  // namespace

std::int16_t FloatToPcm16(float value) {
  const float scaled = std::nearbyint(value * 32768.0f);
  // The negated test also catches NaN, for which every comparison is false, and turns it into
  // -32768. Both limits are applied before the cast, which is undefined for values out of range:
  // 1.0 scales to 32768 and becomes 32767.
  if (!(scaled > -32768.0f)) return -32768;
  if (scaled > 32767.0f) return 32767;
  return static_cast<std::int16_t>(scaled);
}

AudioData ReadAudio(const std::filesystem::path& path) {
  CheckAudioInput(path);
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    throw ToolError(Quoted(path) + " is not an audio file that can be read (" +
                    sf_strerror(nullptr) + ")");
  }
  AudioData audio;
  audio.sample_rate = info.samplerate;
  audio.channels = info.channels;
  if (audio.sample_rate <= 0) {
    sf_close(file);
    throw ToolError(Quoted(path) + " has no valid sample rate");
  }
  try {
    CheckSampleRate(path, audio.sample_rate);
  } catch (...) {
    // The handle is a plain pointer with no owner, so it must be closed before the exception
    // leaves.
    sf_close(file);
    throw;
  }
  // Block by block up to the header's length: memory grows with what the
  // file holds, not with what its header claims.
  const std::size_t channels = static_cast<std::size_t>(info.channels);
  sf_count_t left = std::max<sf_count_t>(info.frames, 0);
  while (left > 0) {
    const sf_count_t block = std::min<sf_count_t>(left, kReadBlockFrames);
    const std::size_t start = audio.samples.size();
    // Grown for a full block, then cut to what arrived. If the header claims 100000 frames but the
    // file holds 70000, the blocks asked for are 65536 and 34464; the second yields 4464 and,
    // being short, ends the loop.
    audio.samples.resize(start + static_cast<std::size_t>(block) * channels);
    const sf_count_t read =
        std::max<sf_count_t>(sf_readf_float(file, audio.samples.data() + start, block), 0);
    audio.samples.resize(start + static_cast<std::size_t>(read) * channels);
    if (read < block) break;
    left -= read;
  }
  sf_close(file);
  return audio;
}

void WriteMono16(PendingOutput& output, const std::vector<std::int16_t>& samples, int sample_rate) {
  WriteInterleaved16(output, samples, 1, sample_rate);
}

void WriteAudio16(PendingOutput& output, const AudioData& audio) {
  std::vector<std::int16_t> pcm(audio.samples.size());
  std::transform(audio.samples.begin(), audio.samples.end(), pcm.begin(), FloatToPcm16);
  WriteInterleaved16(output, pcm, audio.channels, audio.sample_rate);
}

}  // namespace aec_tool
