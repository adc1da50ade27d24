/*
 * Wraps one handle of the preprocessing library, turning its result codes into ToolError messages.
 * The constructor describes the interleaved input and mono output and obtains the handle; the
 * setters, ProcessFrame and the queries then work on that handle until the destructor releases it.
 * Failures throw, except in Statistics, which falls back to default values.
 */
#include "canceller.h"

#include <string>

#include "tamvox/preproc.h"
#include "tamvox/preproc_control.h"
#include "tamvox/preproc_tuning.h"
#include "tool_error.h"

namespace aec_tool {

std::vector<std::string> PresetNames() {
  std::vector<std::string> names;
  // Asks for names by index from 0 until the library returns null, so the list keeps the library's
  // order and an index in it is the library's own index.
  for (std::uint32_t i = 0; const char* name = TamvoxPreProcPresetName(i); ++i) {
    names.emplace_back(name);
  }
  return names;
}

Canceller::Canceller(int capture_channels, int reference_channels) {
  PreProcWaveFormat input{};
  input.wFormatTag = 1;
  // Capture and reference share one interleaved stream, so the channel count is their sum. One
  // capture and two reference channels give 3 channels, 6 bytes a sample frame and 96000 bytes a
  // second.
  input.nChannels = static_cast<std::uint16_t>(capture_channels + reference_channels);
  input.nSamplesPerSec = kSampleRate;
  input.wBitsPerSample = 16;
  input.nBlockAlign = static_cast<std::uint16_t>(2 * input.nChannels);
  input.nAvgBytesPerSec = input.nBlockAlign * input.nSamplesPerSec;
  // The output keeps the input's rate and sample width; the fields that depend on the channel
  // count are set again for mono, giving 32000 bytes a second.
  PreProcWaveFormat output = input;
  output.nChannels = 1;
  output.nBlockAlign = 2;
  output.nAvgBytesPerSec = 2 * kSampleRate;

  PreProcStreamDesc description{};
  description.inputFormat = &input;
  description.outputFormat = &output;
  // The total channel count does not tell capture from reference, so the capture share is passed
  // on its own.
  description.captureChannels = static_cast<std::uint32_t>(capture_channels);
  description.framesPerCall = 1;
  description.validationWord = 1;

  const std::int32_t result = TamvoxPreProcInitialize(&handle_, &description);
  if (result != PreProcOk) {
    // A constructor that throws does not get its destructor run, so a handle left by a failed
    // initialisation has to be released here.
    if (handle_ != nullptr) TamvoxPreProcRelease(handle_);
    handle_ = nullptr;
    std::string message =
        "the echo canceller could not be initialised (result " + std::to_string(result) + ")";
    if (result == PreProcCreationFailed) {
      message +=
          ": creating it failed, probably because locking memory failed; raise the "
          "locked-memory limit (ulimit -l unlimited, or memlock in "
          "/etc/security/limits.conf) and try again";
    }
    throw ToolError(message);
  }
}

Canceller::~Canceller() {
  if (handle_ != nullptr) TamvoxPreProcRelease(handle_);
}

void Canceller::SetParameters(const std::vector<std::uint8_t>& block) {
  // The exact size is required before the library sees the block; it also keeps the reads of the
  // first four bytes in the error message within bounds.
  if (block.size() != kParameterBlockBytes) {
    throw ToolError("the parameter block has " + std::to_string(block.size()) +
                    " bytes; a block has " + std::to_string(kParameterBlockBytes));
  }
  const std::int32_t result = TamvoxPreProcSetParameterBlock(
      handle_, block.data(), static_cast<std::uint32_t>(block.size()));
  if (result != PreProcOk) {
    // The record code in words, and the record the block starts with, so a
    // user can see which record is wrong and how.
    std::string message = "the canceller refused the parameter block";
    // A null text means the result is not a known record code, and the plain number is reported
    // instead.
    if (const char* meaning = tamvox_tuning_record_code_text(result)) {
      // Joins two little-endian bytes and sign-extends them: 0x2C 0x01 reads as 300, 0xFF 0xFF as
      // -1. The byte count below is read the same way.
      const int id = static_cast<std::int16_t>(block[0] | block[1] << 8);
      const int bytes = static_cast<std::int16_t>(block[2] | block[3] << 8);
      message += ": it holds " + std::string(meaning) + " (record code " + std::to_string(result) +
                 "); its first record, at word 0, has id " + std::to_string(id) + " and " +
                 std::to_string(bytes) + " bytes";
    } else {
      message += " (result " + std::to_string(result) + ")";
    }
    throw ToolError(message);
  }
}

void Canceller::SetSuppression(std::uint32_t level) {
  const std::int32_t result = TamvoxPreProcSetSuppression(handle_, level);
  // Told apart from other failures so that the user learns the level does not exist, rather than
  // seeing a bare result code.
  if (result == PreProcUnsupported) {
    throw ToolError("the canceller has no suppression level " + std::to_string(level));
  }
  if (result != PreProcOk) {
    throw ToolError("the canceller refused the suppression level " + std::to_string(level) +
                    " (result " + std::to_string(result) + ")");
  }
}

void Canceller::SetReferenceMode(std::uint32_t mode) {
  const std::int32_t result = TamvoxPreProcSetReferenceMode(handle_, mode);
  if (result != PreProcOk) {
    throw ToolError("the canceller refused the reference mode " + std::to_string(mode) +
                    " (result " + std::to_string(result) + ")");
  }
}

void Canceller::SetPreset(const std::string& name) {
  const std::int32_t result = TamvoxPreProcSetPreset(handle_, name.c_str());
  if (result != PreProcOk) {
    throw ToolError("the canceller refused the preset '" + name + "' (result " +
                    std::to_string(result) + ")");
  }
}

void Canceller::SetDelayTracking(bool on) {
  const std::int32_t result = TamvoxPreProcSetDelayTracking(handle_, on ? 1 : 0);
  if (result != PreProcOk) {
    throw ToolError("the canceller refused delay tracking (result " + std::to_string(result) + ")");
  }
}

void Canceller::SetClockSkew(float ppm) {
  const std::int32_t result = TamvoxPreProcSetClockSkew(handle_, ppm);
  if (result != PreProcOk) {
    throw ToolError("the canceller refused the clock skew " + std::to_string(ppm) +
                    " ppm (result " + std::to_string(result) + ")");
  }
}

void Canceller::SetSkewTracking(bool on) {
  const std::int32_t result = TamvoxPreProcSetSkewTracking(handle_, on ? 1 : 0);
  if (result != PreProcOk) {
    throw ToolError("the canceller refused skew tracking (result " + std::to_string(result) + ")");
  }
}

float Canceller::LatencyMs() const {
  std::uint32_t samples = 0;
  const std::int32_t result = TamvoxPreProcGetLatency(handle_, &samples);
  if (result != PreProcOk) {
    throw ToolError("the canceller's latency is not known (result " + std::to_string(result) + ")");
  }
  // Converts samples at 16 kHz to milliseconds: 160 samples give 10 ms.
  return static_cast<float>(samples) * 1000.0f / static_cast<float>(kSampleRate);
}

void Canceller::ProcessFrame(const std::int16_t* interleaved, std::int16_t* output) {
  // The library reads the caller's samples through this pointer, so `interleaved` must hold 160
  // times the total channel count, 480 values for three channels, and `output` needs room for 160.
  PreProcBuffer buffer{};
  buffer.data = interleaved;
  const std::int32_t result = TamvoxPreProcProcess(handle_, &buffer, output);
  if (result != PreProcOk) {
    throw ToolError("processing failed (result " + std::to_string(result) + ")");
  }
}

CancellerStatistics Canceller::Statistics() const {
  CancellerStatistics statistics;
  TamvoxPreProcStatistics record{};
  // A failed query does not throw: the caller gets the defaults, with a delay estimate of -1 and
  // zeros elsewhere. The size of the record is passed along with it.
  if (TamvoxPreProcGetStatistics(handle_, &record, sizeof record) == PreProcOk) {
    statistics.far_near_ld = record.far_near_ld;
    statistics.band_ratio_mean = record.band_ratio_mean;
    statistics.reference_delay = record.reference_delay;
    statistics.delay_estimate = record.reference_delay_estimate;
    statistics.clock_skew_ppm = record.clock_skew_ppm;
    statistics.clock_skew_estimate_ppm = record.clock_skew_estimate_ppm;
  }
  return statistics;
}

}  // namespace aec_tool
