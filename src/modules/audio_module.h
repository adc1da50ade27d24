// Abstract interfaces of the audio processing modules. A module lives in a
// block of locked memory, constructed in place, and is disposed of only
// through its Release operation; the destructor is not public so that an
// ordinary delete cannot be written.
#pragma once

#include <cstdint>

#include "modules/reference_provider.h"
#include "sample_format/audio_buffer.h"

namespace tamvox {

// Module result codes.
inline constexpr int kModuleOk = 0;
inline constexpr int kModuleInvalidArgument = 20;  // null pointer, wrong size, format mismatch
inline constexpr int kModuleNotEnabled = 23;       // switch word was not "on"
inline constexpr int kModuleNoReference = 25;      // frame passed through without a reference
inline constexpr int kModuleNotInitialized = 26;   // engine memory was not obtained
// 30..49: parameter-block record errors (parameter_block_parser.h).

class IBaseAudioModule {
 public:
  // `block`: 16-bit parameter words; `size` in bytes. Base: 0.
  virtual int SetParameters(const std::int16_t* block, std::uint64_t size);
  // Base: 0.
  virtual int ReservedOperation();
  // Runs the destructor and frees the object's locked block.
  virtual void Release() = 0;
  virtual void Reset() = 0;
  virtual bool IsInitialized() const = 0;
  virtual bool IsEnabled() const = 0;
  virtual int GetInputFrameSize() const = 0;   // sample frames
  virtual int GetOutputFrameSize() const = 0;  // sample frames
  virtual int GetInputChannelCount() const = 0;
  virtual int GetOutputChannelCount() const = 0;
  // Two floats (far_near_ld, band_ratio_mean), or null. Base: null.
  virtual const float* GetStatistics() const;
  // Base: ignores the provider.
  virtual void SetReferenceProvider(ReferenceProvider* provider);
  // An extension point nothing uses: the request code and its data are not
  // read, and the answer is always E_NOTIMPL.
  virtual std::int32_t NotImplementedOperation(std::uint32_t request, void* data);

 protected:
  IBaseAudioModule() = default;
  IBaseAudioModule(const IBaseAudioModule&) = delete;
  IBaseAudioModule& operator=(const IBaseAudioModule&) = delete;
  virtual ~IBaseAudioModule() = default;
};

class IDualInputAudioModule : public IBaseAudioModule {
 public:
  // Processes the first input frame of `capture` against `reference` and
  // appends the result to `output`, converting integer PCM buffers to float
  // and back on the way. Results: 20, with nothing written, when the three
  // formats disagree, their channel count is not the module's (for a module
  // that reports one), the capture holds less than one input frame, a
  // non-empty reference holds less than one frame, a null count, or, for
  // float buffers, an output without room for one more frame or an inactive
  // format; otherwise the result of Process. The capture fill is left as it
  // is. An integer output too small for what it held plus the new frame ends
  // empty with `failed` set.
  virtual int ProcessBuffers(wave_io::AudioBuffer& capture, wave_io::AudioBuffer& reference,
                             wave_io::AudioBuffer& output, int* count);
  // One frame: `capture` and `output` interleaved floats, `reference` may be
  // null. `count` receives the output sample frames written.
  virtual int Process(const float* capture, const float* reference, float* output, int* count) = 0;
  // Processing delay in milliseconds.
  virtual float GetLatency(bool flag) const = 0;

 protected:
  IDualInputAudioModule() = default;
  ~IDualInputAudioModule() override = default;
};

}  // namespace tamvox
