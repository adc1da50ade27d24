/*
 * Turns mono 16-bit samples into a sound file through libsndfile, collecting them so that the file
 * is written in larger blocks. At equal rates samples wait as PCM; otherwise they pass through the
 * resampler as floats and are converted back just before writing. Finish has to be the last call,
 * since the destructor does not write samples still waiting.
 */
#include "audio_writer.h"

#include <algorithm>
#include <string>

#include "audio_file.h"
#include "tool_error.h"

namespace aec_tool {
namespace {

constexpr std::size_t kWriteBlockSamples = 16384;

}  // namespace

AudioWriter::AudioWriter(PendingOutput& output, int input_rate, int rate) : output_(output) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = OutputFormat(output.target());
  // Checked before the sink is made, so an unsupported rate is refused before SoundSink is
  // constructed.
  if (!sf_format_check(&info)) {
    throw ToolError("cannot write '" + output.target().string() +
                    "': its format does not take this sample rate or channel count");
  }
  sink_ = std::make_unique<SoundSink>(output, info);
  if (input_rate != rate) resampler_ = std::make_unique<StreamResampler>(input_rate, rate, 1);
}

AudioWriter::~AudioWriter() = default;

void AudioWriter::Write(const std::int16_t* samples, std::size_t count) {
  if (resampler_) {
    input_.resize(count);
    // Scales to [-1, 1): -32768 becomes -1.0 and 16384 becomes 0.5.
    std::transform(samples, samples + count, input_.begin(),
                   [](std::int16_t s) { return static_cast<float>(s) / 32768.0f; });
    resampler_->Process(input_.data(), count, resampled_);
  } else {
    pending_.insert(pending_.end(), samples, samples + count);
  }
  if (pending_.size() + resampled_.size() >= kWriteBlockSamples) Flush();
}

void AudioWriter::Flush() {
  for (float value : resampled_) pending_.push_back(FloatToPcm16(value));
  resampled_.clear();
  if (pending_.empty()) return;
  const sf_count_t frames = static_cast<sf_count_t>(pending_.size());
  if (sf_writef_short(sink_->file(), pending_.data(), frames) != frames) {
    throw ToolError("cannot write '" + output_.target().string() + "': " + sink_->Failure());
  }
  pending_.clear();
}

void AudioWriter::Finish() {
  // The resampler's tail has to be fetched before the last Flush, and the sink closed after it.
  if (resampler_) resampler_->Finish(resampled_);
  Flush();
  sink_->Close();
}

}  // namespace aec_tool
