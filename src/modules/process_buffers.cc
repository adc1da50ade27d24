// The buffer-based processing entry shared by every dual-input module.
#include <cstdint>
#include <memory>

#include "modules/audio_module.h"
#include "sample_format/recode.h"

namespace tamvox {
namespace {

struct BufferRelease {
  void operator()(wave_io::AudioBuffer* buffer) const { wave_io::ReleaseAudioBuffer(buffer); }
};
using OwnedBuffer = std::unique_ptr<wave_io::AudioBuffer, BufferRelease>;

bool SameLayout(const wave_io::SampleFormat& a, const wave_io::SampleFormat& b) {
  return a.sampleRate == b.sampleRate && a.channels == b.channels && a.validBytes == b.validBytes &&
         a.containerBytes == b.containerBytes && a.formatTag == b.formatTag;
}

OwnedBuffer CreateFloatBuffer(const wave_io::SampleFormat& like, std::uint64_t capacity) {
  const wave_io::SampleFormat format{like.sampleRate,          like.channels, 4, 4,
                                     wave_io::kFormatTagFloat, true};
  return OwnedBuffer(wave_io::CreateAudioBuffer(format, capacity));
}

float* AsFloats(std::uint8_t* data) {
  return reinterpret_cast<float*>(data);
}

}  // namespace

int IDualInputAudioModule::ProcessBuffers(wave_io::AudioBuffer& capture,
                                          wave_io::AudioBuffer& reference,
                                          wave_io::AudioBuffer& output, int* count) {
  if (count == nullptr) return kModuleInvalidArgument;
  if (!SameLayout(capture.format, reference.format) || !SameLayout(capture.format, output.format)) {
    return kModuleInvalidArgument;
  }
  // Process reads and writes whole frames of floats: a layout without
  // channels, or a buffer claiming more frames than it holds, would send it
  // past the data areas.
  if (capture.format.channels == 0) return kModuleInvalidArgument;
  if (capture.fill > capture.capacity || reference.fill > reference.capacity ||
      output.fill > output.capacity) {
    return kModuleInvalidArgument;
  }
  const int inputFrames = GetInputFrameSize();
  if (static_cast<std::int32_t>(capture.fill) < inputFrames) return kModuleInvalidArgument;
  // Process reads a whole frame from any reference it is given.
  if (reference.fill != 0 && reference.fill < static_cast<std::uint64_t>(inputFrames)) {
    return kModuleInvalidArgument;
  }

  // A module that knows its channel count writes that many per sample frame.
  const int moduleChannels = GetOutputChannelCount();
  if (moduleChannels > 0 && moduleChannels != capture.format.channels) {
    return kModuleInvalidArgument;
  }

  if (capture.format.formatTag == wave_io::kFormatTagFloat) {
    // The data areas are handed to Process as they are: single floats only.
    if (capture.format.containerBytes != 4) return kModuleInvalidArgument;
    // Inactive formats have zero-byte data areas: nothing to read or write.
    if (!capture.format.active || !output.format.active ||
        (reference.fill != 0 && !reference.format.active)) {
      return kModuleInvalidArgument;
    }
    const auto outputFrames = static_cast<std::uint64_t>(GetOutputFrameSize());
    if (output.fill > output.capacity || output.capacity - output.fill < outputFrames) {
      return kModuleInvalidArgument;  // no room to append a frame
    }
    const float* referenceData = reference.fill > 0 ? AsFloats(reference.data) : nullptr;
    float* outputData = AsFloats(output.data + output.fill * wave_io::BytesPerFrame(output.format));
    const int result = Process(AsFloats(capture.data), referenceData, outputData, count);
    output.fill += static_cast<std::uint64_t>(*count);
    return result;
  }

  OwnedBuffer captureFloat = CreateFloatBuffer(capture.format, capture.fill);
  OwnedBuffer outputFloat = CreateFloatBuffer(
      output.format, static_cast<std::uint64_t>(GetOutputFrameSize()) + output.fill);
  OwnedBuffer referenceFloat = CreateFloatBuffer(reference.format, reference.fill);

  wave_io::RecodeBuffer(capture, *captureFloat);
  // What the output already holds is carried along.
  if (output.fill != 0) wave_io::RecodeBuffer(output, *outputFloat);
  const float* referenceData = nullptr;
  if (reference.fill != 0) {
    wave_io::RecodeBuffer(reference, *referenceFloat);
    referenceData = AsFloats(referenceFloat->data);
  }
  float* outputData =
      AsFloats(outputFloat->data + outputFloat->fill * wave_io::BytesPerFrame(outputFloat->format));
  const int result = Process(AsFloats(captureFloat->data), referenceData, outputData, count);
  outputFloat->fill += static_cast<std::uint64_t>(*count);
  wave_io::RecodeBuffer(*outputFloat, output);
  return result;
}

}  // namespace tamvox
