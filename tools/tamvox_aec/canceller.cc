#include "canceller.h"

#include <string>

#include "interface/preproc_handle.h"
#include "tamvox/preproc.h"
#include "tool_error.h"

namespace aec_tool {

Canceller::Canceller(int capture_channels, int reference_channels) {
  PreProcWaveFormat input{};
  input.wFormatTag = 1;
  input.nChannels = static_cast<std::uint16_t>(capture_channels + reference_channels);
  input.nSamplesPerSec = kSampleRate;
  input.wBitsPerSample = 16;
  input.nBlockAlign = static_cast<std::uint16_t>(2 * input.nChannels);
  input.nAvgBytesPerSec = input.nBlockAlign * input.nSamplesPerSec;
  PreProcWaveFormat output = input;
  output.nChannels = 1;
  output.nBlockAlign = 2;
  output.nAvgBytesPerSec = 2 * kSampleRate;

  PreProcStreamDesc description{};
  description.inputFormat = &input;
  description.outputFormat = &output;
  description.captureChannels = static_cast<std::uint32_t>(capture_channels);
  description.framesPerCall = 1;
  description.validationWord = 1;

  const std::int32_t result = TamvoxPreProcInitialize(&handle_, &description);
  if (result != PreProcOk) {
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
  if (block.size() != kParameterBlockBytes) {
    throw ToolError("the parameter block has " + std::to_string(block.size()) +
                    " bytes; a block has " + std::to_string(kParameterBlockBytes));
  }
  std::vector<std::int16_t> words(block.size() / 2);
  for (std::size_t i = 0; i < words.size(); ++i) {
    words[i] = static_cast<std::int16_t>(block[2 * i] | (block[2 * i + 1] << 8));
  }
  const int result = handle_->module->SetParameters(words.data(), block.size());
  if (result != 0) {
    throw ToolError("the canceller refused the parameter block (result " + std::to_string(result) +
                    ")");
  }
}

void Canceller::SetSuppression(std::uint32_t level) {
  if (level != 0) {
    throw ToolError("the canceller has no suppression level " + std::to_string(level));
  }
}

float Canceller::LatencyMs() const {
  return handle_->module->GetLatency(true);
}

void Canceller::ProcessFrame(const std::int16_t* interleaved, std::int16_t* output) {
  PreProcBuffer buffer{};
  buffer.data = interleaved;
  const std::int32_t result = TamvoxPreProcProcess(handle_, &buffer, output);
  if (result != PreProcOk) {
    throw ToolError("processing failed (result " + std::to_string(result) + ")");
  }
}

CancellerStatistics Canceller::Statistics() const {
  CancellerStatistics statistics;
  if (const float* values = handle_->module->GetStatistics()) {
    statistics.far_near_ld = values[0];
    statistics.band_ratio_mean = values[1];
  }
  return statistics;
}

}  // namespace aec_tool
