/*
 * Computes frame sizes and grades whether one sample layout can become another, from the two
 * descriptions alone and without keeping any state.
 */
#include "sample_format/sample_format.h"

namespace wave_io {
namespace {

bool KnownTag(const SampleFormat& format) noexcept {
  return format.formatTag == kFormatTagPcm || format.formatTag == kFormatTagFloat;
}

// Any tag but float is judged by the PCM widths, so KnownTag must have accepted the tag first.
bool SupportedContainer(const SampleFormat& format) noexcept {
  if (format.formatTag == kFormatTagFloat) {
    return format.containerBytes == 4 || format.containerBytes == 8;
  }
  // 3-byte packed PCM is refused.
  return format.containerBytes == 1 || format.containerBytes == 2 || format.containerBytes == 4;
}

}  // namespace

std::size_t BytesPerFrame(const SampleFormat& format) noexcept {
  if (!format.active) return 0;
  // Widened before multiplying: two 16-bit fields promote to int, where 65535 * 65535 would
  // overflow.
  return static_cast<std::size_t>(format.containerBytes) * format.channels;
}

int CompareFormats(const SampleFormat& source, const SampleFormat& target) noexcept {
  // Equal layouts pass before any tag or width check: 3-byte PCM to itself gives 0, but 3-byte to
  // 2-byte PCM gives 3.
  if (source.sampleRate == target.sampleRate && source.channels == target.channels &&
      source.validBytes == target.validBytes && source.containerBytes == target.containerBytes &&
      source.formatTag == target.formatTag) {
    return 0;
  }
  if (source.sampleRate != target.sampleRate) return 1;
  if (source.channels != target.channels) return 2;
  if (!KnownTag(source) || !KnownTag(target)) return 3;
  if (!SupportedContainer(source) || !SupportedContainer(target)) return 3;
  return 0;
}

}  // namespace wave_io
