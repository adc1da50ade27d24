/*
 * Accepts a stream description only when its required fields are set and both wave formats are
 * 16-bit at 16 kHz.
 */
#include "interface/stream_description.h"

#include <cstdint>

namespace tamvox {
namespace {

constexpr std::uint32_t kStreamSampleRate = 16000;
constexpr std::uint16_t kStreamBitsPerSample = 16;

bool IsStreamFormat(const PreProcWaveFormat& format) noexcept {
  return format.wBitsPerSample == kStreamBitsPerSample &&
         format.nSamplesPerSec == kStreamSampleRate;
}

}  // namespace

bool CheckStreamDescription(const PreProcStreamDesc& desc) noexcept {
  // The null tests must stay ahead of IsStreamFormat, which dereferences its argument; && stops at
  // the first failed test.
  return desc.reserved0 == 0 && desc.reserved1 == 0 && desc.inputFormat != nullptr &&
         desc.outputFormat != nullptr && desc.captureChannels != 0 && desc.framesPerCall != 0 &&
         desc.validationWord != 0 && IsStreamFormat(*desc.inputFormat) &&
         IsStreamFormat(*desc.outputFormat);
}

}  // namespace tamvox
