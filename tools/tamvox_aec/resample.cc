/*
 * Converts a whole clip in a single soxr call into a buffer sized beforehand from the rate ratio,
 * and turns a soxr error into a ToolError.
 */
#include "resample.h"

#include <soxr.h>

#include <cmath>
#include <string>

#include "tool_error.h"

namespace aec_tool {

AudioData Resample(const AudioData& audio, int target_rate) {
  if (audio.sample_rate == target_rate || audio.channels <= 0) {
    AudioData copy = audio;
    copy.sample_rate = target_rate;
    return copy;
  }
  const std::size_t input_frames = static_cast<std::size_t>(audio.frames());
  // Rounded to the nearest frame: 1000 frames going from 44100 to 16000 Hz make 362.8, so 363.
  const std::size_t output_frames = static_cast<std::size_t>(
      std::llround(static_cast<double>(input_frames) * target_rate / audio.sample_rate));
  AudioData result;
  result.sample_rate = target_rate;
  result.channels = audio.channels;
  // The result keeps this size whatever soxr reports in `produced`; frames it does not fill stay
  // silent.
  result.samples.assign(output_frames * audio.channels, 0.0f);
  if (input_frames == 0 || output_frames == 0) return result;

  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  std::size_t produced = 0;
  const soxr_error_t error = soxr_oneshot(
      audio.sample_rate, target_rate, audio.channels, audio.samples.data(), input_frames, nullptr,
      result.samples.data(), output_frames, &produced, &io, &quality, nullptr);
  if (error != nullptr) {
    throw ToolError(std::string("resampling failed: ") + error);
  }
  return result;
}

}  // namespace aec_tool
