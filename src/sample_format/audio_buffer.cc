/*
 * Creates and frees the record and its sample area as a pair, from separate allocations.
 */
#include "sample_format/audio_buffer.h"

#include <cstddef>
#include <limits>
#include <memory>
#include <new>

namespace wave_io {

AudioBuffer* CreateAudioBuffer(const SampleFormat& format, std::uint64_t capacity) {
  const std::size_t frame_bytes = BytesPerFrame(format);
  // Dividing the limit avoids overflow in the check itself; the zero test prevents division by
  // zero.
  if (frame_bytes != 0 && capacity > std::numeric_limits<std::size_t>::max() / frame_bytes) {
    throw std::bad_array_new_length();
  }
  // The unique_ptr frees the record if allocating the samples throws.
  auto record = std::make_unique<AudioBuffer>();
  // new[] of zero elements still yields a distinct non-null pointer.
  record->data = new std::uint8_t[frame_bytes * static_cast<std::size_t>(capacity)];
  record->format = format;
  record->capacity = capacity;
  record->fill = 0;
  record->failed = false;
  return record.release();
}

void ReleaseAudioBuffer(AudioBuffer* buffer) noexcept {
  if (buffer == nullptr) return;
  delete[] buffer->data;
  delete buffer;
}

}  // namespace wave_io
