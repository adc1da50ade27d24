// A mono 16-bit output file written block by block through libsndfile.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "pending_output.h"
#include "sound_sink.h"
#include "stream_resampler.h"

namespace aec_tool {

class AudioWriter {
 public:
  // Opens `output` for mono 16-bit audio at `rate`, in the container its
  // extension names. The samples given come at `input_rate` and are
  // resampled on the way when the rates differ. Throws ToolError when the
  // format does not take the rate.
  AudioWriter(PendingOutput& output, int input_rate, int rate);
  ~AudioWriter();

  AudioWriter(const AudioWriter&) = delete;
  AudioWriter& operator=(const AudioWriter&) = delete;

  void Write(const std::int16_t* samples, std::size_t count);

  // Writes what is held back and closes the file; throws ToolError when
  // writing failed.
  void Finish();

 private:
  void Flush();

  PendingOutput& output_;
  std::unique_ptr<SoundSink> sink_;
  std::unique_ptr<StreamResampler> resampler_;
  std::vector<std::int16_t> pending_;
  std::vector<float> input_, resampled_;
};

}  // namespace aec_tool
