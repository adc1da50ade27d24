// Recode, RecodeBuffer and CompareFormats with formats, frame counts and
// capacities from the input. The data areas are exactly as large as the
// formats and counts say, so the address sanitizer sees any access beyond
// them; a refused conversion must leave the target untouched.
//
// Input: two formats (rate, channels, valid and container bytes, tag, active
// flag), a frame count, a capacity, then the source samples.
#include <cstdint>
#include <vector>

#include "fuzz_entries.h"
#include "fuzz_support.h"
#include "sample_format/audio_buffer.h"
#include "sample_format/recode.h"
#include "sample_format/sample_format.h"

namespace tamvox::fuzz {
namespace {

// Keeps one input's areas small enough to allocate; formats and counts
// outside it are still handed to CompareFormats.
constexpr std::size_t kMaxAreaBytes = 1 << 20;
constexpr std::uint8_t kUntouched = 0x5A;

std::uint16_t TakeSmallOrAny(FuzzInput& input, std::uint16_t small) {
  const std::uint16_t raw = input.TakeU16();
  // Mostly values a format really has, sometimes any 16-bit value.
  return (raw & 0x8000) != 0 ? static_cast<std::uint16_t>(raw & 0x7FFF)
                             : static_cast<std::uint16_t>(raw % small);
}

wave_io::SampleFormat TakeFormat(FuzzInput& input) {
  static constexpr std::uint32_t kRates[] = {16000, 8000, 48000, 0};
  wave_io::SampleFormat format{};
  const std::uint8_t rate = input.TakeByte();
  format.sampleRate = rate < 250 ? kRates[rate % 4] : input.TakeU32();
  format.channels = TakeSmallOrAny(input, 10);
  format.validBytes = TakeSmallOrAny(input, 10);
  format.containerBytes = TakeSmallOrAny(input, 10);
  format.formatTag = TakeSmallOrAny(input, 5);
  format.active = (input.TakeByte() & 7) != 0;
  return format;
}

bool Fits(std::uint64_t frameBytes, std::uint64_t frames) {
  return frameBytes == 0 || frames <= kMaxAreaBytes / frameBytes;
}

// Recode between two plain areas.
void FuzzAreas(const wave_io::SampleFormat& source, const wave_io::SampleFormat& target,
               std::uint64_t frames, std::uint64_t capacity, FuzzInput& input) {
  const std::uint64_t sourceBytes = wave_io::BytesPerFrame(source) * frames;
  const std::uint64_t targetBytes = wave_io::BytesPerFrame(target) * capacity;
  std::vector<std::uint8_t> in(sourceBytes);
  input.TakeBytes(in.data(), in.size());
  std::vector<std::uint8_t> out(targetBytes, kUntouched);
  // A zero-byte area still needs a valid pointer.
  std::uint8_t none = 0;
  int result;
  try {
    result = wave_io::Recode(source, frames, in.empty() ? &none : in.data(), target, capacity,
                             out.empty() ? &none : out.data());
  } catch (const wave_io::RecodeException&) {
    Require(false, "RecodeException is raised only for an impossible state");
    return;
  }
  Require(result >= 0 && result <= 5, "Recode answers 0 to 5");
  const int compared = wave_io::CompareFormats(source, target);
  Require(compared == 0 || result == compared, "Recode reports the format comparison first");
  if (result != 0) {
    for (std::uint8_t b : out) Require(b == kUntouched, "a refused Recode writes nothing");
  }
}

// RecodeBuffer between two buffers with fills at most their capacities.
void FuzzBuffers(const wave_io::SampleFormat& source, const wave_io::SampleFormat& target,
                 std::uint64_t frames, std::uint64_t capacity, FuzzInput& input) {
  wave_io::AudioBuffer* from = wave_io::CreateAudioBuffer(source, frames);
  wave_io::AudioBuffer* to = wave_io::CreateAudioBuffer(target, capacity);
  from->fill = frames == 0 ? 0 : input.TakeU16() % (frames + 1);
  from->failed = input.TakeBool();
  input.TakeBytes(from->data, wave_io::BytesPerFrame(source) * frames);
  int result;
  try {
    result = wave_io::RecodeBuffer(*from, *to);
  } catch (const wave_io::RecodeException&) {
    result = -1;
  }
  Require(result != -1, "RecodeException is raised only for an impossible state");
  if (result == 0) {
    Require(to->fill == from->fill && to->failed == from->failed,
            "a conversion hands on fill and failed flag");
  } else {
    Require(to->fill == 0 && to->failed, "a failed conversion leaves an empty, flagged target");
  }
  wave_io::ReleaseAudioBuffer(from);
  wave_io::ReleaseAudioBuffer(to);
}

}  // namespace

int FuzzRecode(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const wave_io::SampleFormat source = TakeFormat(input);
  const wave_io::SampleFormat target = TakeFormat(input);
  const std::uint64_t frames = input.TakeU16() % 2048;
  const std::uint16_t capacityWord = input.TakeU16();
  // The capacity is mostly near the frame count, on either side of it.
  const std::uint64_t capacity = (capacityWord & 0x8000) != 0
                                     ? capacityWord & 0x7FF
                                     : frames + (capacityWord % 5) - (frames >= 2 ? 2 : frames);
  const bool viaBuffers = input.TakeBool();

  const int compared = wave_io::CompareFormats(source, target);
  Require(compared >= 0 && compared <= 3, "CompareFormats answers 0 to 3");
  Require(wave_io::CompareFormats(source, source) == 0, "a format is compatible with itself");

  if (!Fits(wave_io::BytesPerFrame(source), frames) ||
      !Fits(wave_io::BytesPerFrame(target), capacity)) {
    return 0;
  }
  if (viaBuffers) {
    FuzzBuffers(source, target, frames, capacity, input);
  } else {
    FuzzAreas(source, target, frames, capacity, input);
  }
  return 0;
}

}  // namespace tamvox::fuzz
