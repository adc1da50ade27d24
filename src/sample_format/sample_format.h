// Description of how interleaved samples are stored, and the test that
// decides whether two such layouts can be converted into one another.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wave_io {

inline constexpr std::uint16_t kFormatTagPcm = 1;    // signed little-endian integers
inline constexpr std::uint16_t kFormatTagFloat = 3;  // IEEE single or double

// A plain value, copied freely.
struct SampleFormat {
  std::uint32_t sampleRate;      // samples per second per channel
  std::uint16_t channels;        // interleaved channels per sample frame
  std::uint16_t validBytes;      // significant bytes of each sample
  std::uint16_t containerBytes;  // bytes each sample occupies in memory
  std::uint16_t formatTag;       // kFormatTagPcm or kFormatTagFloat
  bool active;                   // when false, every derived byte count is 0
};

// containerBytes x channels when active, else 0.
std::size_t BytesPerFrame(const SampleFormat& format) noexcept;

// Compatibility of a conversion from `source` to `target`:
//   0  identical layouts (the active flags are not compared) or convertible
//   1  sample rates differ
//   2  channel counts differ
//   3  a tag other than PCM/float, a float container other than 4 or 8, or a
//      PCM container other than 1, 2 or 4
// validBytes only counts for the identity test.
int CompareFormats(const SampleFormat& source, const SampleFormat& target) noexcept;

}  // namespace wave_io
