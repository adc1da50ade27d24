// TamvoxPreProcProcess: the frame loop. Each 10 ms frame is split into
// capture and reference, converted to float, run through the module, mixed
// down to one channel in place and converted back to 16-bit output.
#include <cstdint>
#include <cstring>

#include "interface/clock_skew_stage.h"
#include "interface/later_stage.h"
#include "interface/preproc_handle.h"
#include "interface/stream_control.h"
#include "sample_format/recode.h"
#include "tamvox/preproc.h"

namespace {

constexpr std::uint32_t kOutputFrameBytes = TAMVOX_PREPROC_OUTPUT_FRAME_BYTES;
constexpr std::uint64_t kOutputFrameCapacity = TAMVOX_PREPROC_FRAME_SAMPLES;
constexpr std::uint32_t kConversionFailureMark = 0xFAFA0000u;
constexpr wave_io::SampleFormat kMonoFloat{16000, 1, 4, 4, wave_io::kFormatTagFloat, true};

float* AsFloats(std::uint8_t* data) {
  return reinterpret_cast<float*>(data);
}

// One 16-bit capture and one 16-bit reference sample a frame, the common
// layout: fixed-size copies the compiler turns into plain loads and stores.
void SplitMonoPairs(const std::uint8_t* input, std::uint8_t* capture, std::uint8_t* reference,
                    int frames) {
  for (int i = 0; i < frames; ++i) {
    std::memcpy(capture + 2 * i, input + 4 * i, 2);
    std::memcpy(reference + 2 * i, input + 4 * i + 2, 2);
  }
}

// Any layout of 16-bit samples: the same bytes as one copy of each part per
// sample frame, one channel at a time in two-byte steps instead of a call
// per part.
void SplitWords(const std::uint8_t* input, std::uint8_t* capture, std::size_t captureBytes,
                std::uint8_t* reference, std::size_t referenceBytes, int frames) {
  const std::size_t stride = captureBytes + referenceBytes;
  for (std::size_t b = 0; b < captureBytes; b += 2) {
    for (int i = 0; i < frames; ++i) {
      std::memcpy(capture + i * captureBytes + b, input + i * stride + b, 2);
    }
  }
  for (std::size_t b = 0; b < referenceBytes; b += 2) {
    for (int i = 0; i < frames; ++i) {
      std::memcpy(reference + i * referenceBytes + b, input + i * stride + captureBytes + b, 2);
    }
  }
}

int32_t RunFrames(PreProcHandle& handle, const std::uint8_t* input, std::uint8_t* output) {
  const std::size_t captureBytes = wave_io::BytesPerFrame(handle.captureFormat);
  const std::size_t referenceBytes = wave_io::BytesPerFrame(handle.referenceFormat);
  const int inputFrames = handle.module->GetInputFrameSize();
  const int outputFrames = handle.module->GetOutputFrameSize();
  const int outputChannels = handle.moduleOutputFormat.channels;
  wave_io::AudioBuffer& capture = *handle.captureBuffer;
  wave_io::AudioBuffer& reference = *handle.referenceBuffer;
  wave_io::AudioBuffer& captureFloat = *handle.captureFloatBuffer;
  wave_io::AudioBuffer& referenceFloat = *handle.referenceFloatBuffer;
  wave_io::AudioBuffer& moduleOutput = *handle.moduleOutputBuffer;
  tamvox::StreamControl& control = *handle.control;
  const tamvox::LaterStageFrame stageFrame{
      AsFloats(moduleOutput.data),   AsFloats(captureFloat.data),     AsFloats(referenceFloat.data),
      handle.captureFormat.channels, handle.referenceFormat.channels, control.Canceller()};

  // Counted in 64 bits: a negative count's byte count never wraps to the
  // bytes written (32 bits took INT32_MIN x 320 for 0 and answered Ok).
  std::int64_t outputOffset = 0;
  for (std::int32_t f = 0; f < handle.framesPerCall; ++f) {
    if (captureBytes == 2 && referenceBytes == 2) {
      SplitMonoPairs(input, capture.data, reference.data, inputFrames);
      input += std::size_t{4} * static_cast<std::size_t>(inputFrames);
    } else if (captureBytes % 2 == 0 && referenceBytes % 2 == 0) {
      SplitWords(input, capture.data, captureBytes, reference.data, referenceBytes, inputFrames);
      input += (captureBytes + referenceBytes) * static_cast<std::size_t>(inputFrames);
    } else {
      for (int i = 0; i < inputFrames; ++i) {
        std::memcpy(capture.data + i * captureBytes, input, captureBytes);
        input += captureBytes;
        std::memcpy(reference.data + i * referenceBytes, input, referenceBytes);
        input += referenceBytes;
      }
    }
    capture.fill = capture.capacity;
    reference.fill = reference.capacity;
    moduleOutput.fill = 0;
    referenceFloat.fill = 0;
    captureFloat.fill = 0;

    // The reference delay, when set or tracked, on the 16-bit reference.
    const int delayHops = control.referenceDelay.ProcessFrame(
        reinterpret_cast<const std::int16_t*>(capture.data), handle.captureFormat.channels,
        reinterpret_cast<std::int16_t*>(reference.data), tamvox::TrackingViewOf(handle));

    // A failed input conversion leaves its buffer flagged; the frame goes on.
    wave_io::RecodeBuffer(capture, captureFloat);
    wave_io::RecodeBuffer(reference, referenceFloat);
    // The clock-skew resampler, when a skew is set or tracked; the
    // canceller's state follows the reference's moves.
    tamvox::ClockSkewBeforeCanceller(handle, delayHops);

    int count = 0;
    const int result =
        handle.module->Process(AsFloats(captureFloat.data), AsFloats(referenceFloat.data),
                               AsFloats(moduleOutput.data), &count);
    if (result != 0) return result + 256 * count;
    tamvox::ClockSkewAfterCanceller(handle);
    if (count != outputFrames) return 256 * count;
    moduleOutput.fill = static_cast<std::uint64_t>(count);

    if (outputChannels > 1) {
      // Reading runs ahead of writing, so the mean goes in place.
      float* samples = AsFloats(moduleOutput.data);
      const float divisor = static_cast<float>(outputChannels);
      for (int i = 0; i < outputFrames; ++i) {
        float sum = 0.0f;
        for (int c = 0; c < outputChannels; ++c) sum += samples[outputChannels * i + c];
        samples[i] = sum / divisor;
      }
    }

    // The mono float frame: later stages run here, then the statistics
    // measure it.
    control.AfterMixDown(stageFrame);

    const int converted =
        wave_io::Recode(kMonoFloat, moduleOutput.fill, moduleOutput.data, handle.hostOutputFormat,
                        kOutputFrameCapacity, output + std::size_t{kOutputFrameBytes} * f);
    if (converted != 0) {
      return static_cast<int32_t>(static_cast<std::uint32_t>(converted) | kConversionFailureMark);
    }
    outputOffset += kOutputFrameBytes;
  }
  const std::int64_t expected = std::int64_t{handle.framesPerCall} * kOutputFrameBytes;
  return outputOffset != expected ? PreProcIncomplete : PreProcOk;
}

}  // namespace

extern "C" TAMVOX_EXPORT int32_t TamvoxPreProcProcess(PreProcHandle* handle,
                                                      const PreProcBuffer* input, void* output) {
  if (handle == nullptr || input == nullptr || output == nullptr) return PreProcInvalidArgument;
  if (input->data == nullptr) {
    return input->reserved0 != 0 ? PreProcUnsupported : PreProcInvalidArgument;
  }
  // An empty or partly built handle has framesPerCall 0 and processes
  // nothing. A caller-memory handle that was released keeps framesPerCall
  // but has no module: refuse it rather than touch what is gone.
  if (handle->framesPerCall == 0) return PreProcOk;
  if (!tamvox::IsReady(handle)) return PreProcInvalidArgument;
  try {
    return RunFrames(*handle, static_cast<const std::uint8_t*>(input->data),
                     static_cast<std::uint8_t*>(output));
  } catch (...) {
    // Conversions raise only on an impossible internal state; it must still
    // not cross the C interface.
    return PreProcUnsupported;
  }
}
