// Conversion of interleaved sample frames between integer PCM (1, 2 or 4
// bytes, signed little-endian, 8-bit included) and IEEE float (single or
// double) at equal sample rate and channel count. Float samples use the
// full-scale range [-1, 1): a 16-bit sample s is s / 32768.
#pragma once

#include <cstdint>
#include <exception>

#include "sample_format/audio_buffer.h"
#include "sample_format/sample_format.h"

namespace wave_io {

// An impossible internal conversion state; carries nothing else.
class RecodeException : public std::exception {
 public:
  const char* what() const noexcept override;
};

// Results of Recode and RecodeBuffer.
inline constexpr int kRecodeOk = 0;
inline constexpr int kRecodeRateMismatch = 1;
inline constexpr int kRecodeChannelMismatch = 2;
inline constexpr int kRecodeUnsupportedFormat = 3;
inline constexpr int kRecodeUnsupportedTags = 4;
inline constexpr int kRecodeTargetTooSmall = 5;

// Converts `source_frames` sample frames at `source_data` into `target_data`,
// which holds `target_capacity` frames. Nothing is written unless the result
// is kRecodeOk; both areas must be valid for their sizes.
//
//  * Same tag and container: a byte copy (validBytes is descriptive only).
//  * PCM to PCM: widening multiplies by a power of two, narrowing keeps the
//    high bytes (arithmetic shift, truncation).
//  * PCM to float: the sample's bytes become the top of a 32-bit word v, and
//    x = v * 2^-31 in double precision, rounded once for a single target.
//    A null data pointer on this path converts nothing and returns 0.
//  * Float to PCM (B bits): y = x * 2^(B-1) + 0.5 in the source precision,
//    truncated toward zero and clamped to the B-bit range. NaN gives 0 and
//    the infinities give the ends of the range.
//  * Float to float: single widens exactly, double rounds to nearest.
//
// A float format's precision follows its containerBytes. An inactive source
// holds no samples (nothing is read, result 0); an active source with frames
// to convert cannot go into an inactive target (kRecodeTargetTooSmall).
int Recode(const SampleFormat& source_format, std::uint64_t source_frames, const void* source_data,
           const SampleFormat& target_format, std::uint64_t target_capacity, void* target_data);

// Recode(source.format, source.fill, source.data, target.format,
// target.capacity, target.data). On success the target takes the source's
// fill and failed flag; otherwise its fill becomes 0 and failed is set (its
// data keeps whatever it held). Returns the Recode result.
int RecodeBuffer(const AudioBuffer& source, AudioBuffer& target);

}  // namespace wave_io
