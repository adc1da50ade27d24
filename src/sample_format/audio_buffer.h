// A frame buffer that owns its sample memory and knows its format, its
// capacity and how much of it holds samples.
#pragma once

#include <cstdint>

#include "sample_format/sample_format.h"

namespace wave_io {

struct AudioBuffer {
  SampleFormat format;     // copy of the format given at creation
  std::uint64_t capacity;  // sample frames the data area holds
  std::uint8_t* data;      // owned; BytesPerFrame(format) x capacity bytes, interleaved
  std::uint64_t fill;      // sample frames held, counted from the start of data
  bool failed;             // the last conversion into this buffer failed, or the
                           // flag of the buffer it was converted from
};

// Heap-allocates the record and a data area of BytesPerFrame(format) x
// capacity bytes (zero bytes, but still a non-null area, for an inactive
// format). The samples are not cleared; fill is 0 and failed is false.
// Throws std::bad_alloc when memory cannot be had or the size overflows.
// The caller owns the result and gives it back with ReleaseAudioBuffer.
AudioBuffer* CreateAudioBuffer(const SampleFormat& format, std::uint64_t capacity);

// Frees the data area, then the record. Null is ignored.
void ReleaseAudioBuffer(AudioBuffer* buffer) noexcept;

}  // namespace wave_io
