#include "reference_delay/delay_line.h"

#include <algorithm>
#include <cstring>

namespace tamvox {
namespace {
// One slot beyond the longest delay, so that 8000 reaches the oldest frame instead of the newest.
constexpr std::uint32_t kRingFrames = kMaxReferenceDelay + 1;
}

std::uint64_t reference_delay_line_bytes(std::uint32_t channels) {
  return std::uint64_t{kRingFrames} * channels * sizeof(std::int16_t);
}

void reset_reference_delay_line(ReferenceDelayLine& line, std::int16_t* memory,
                                std::uint32_t channels) {
  line.samples = memory;
  line.channels = channels;
  line.write = 0;
  line.delay = 0;
  std::memset(memory, 0, reference_delay_line_bytes(channels));
}

namespace {

// Copies `count` sample frames between the ring, from slot `at` on (wrapping
// at its end), and `frame`, in the direction `into_ring` says.
void copy_ring(ReferenceDelayLine& line, std::uint32_t at, std::int16_t* frame, std::uint32_t count,
               bool into_ring) {
  const std::size_t channels = line.channels;
  while (count > 0) {
    const std::uint32_t run = std::min(count, kRingFrames - at);
    std::int16_t* slot = line.samples + std::size_t{at} * channels;
    const std::size_t bytes = std::size_t{run} * channels * sizeof(std::int16_t);
    if (into_ring) {
      std::memcpy(slot, frame, bytes);
    } else {
      std::memcpy(frame, slot, bytes);
    }
    frame += std::size_t{run} * channels;
    count -= run;
    at = (at + run) % kRingFrames;
  }
}

}  // namespace

void delay_reference_frames(ReferenceDelayLine& line, std::int16_t* frame, std::uint32_t count) {
  const std::uint32_t channels = line.channels;
  if (line.delay + count <= kRingFrames) {
    // The frames written now overwrite none that this call still reads: all
    // in, then all out, in runs.
    const std::uint32_t read = (line.write + kRingFrames - line.delay) % kRingFrames;
    copy_ring(line, line.write, frame, count, true);
    copy_ring(line, read, frame, count, false);
    line.write = (line.write + count) % kRingFrames;
    return;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    std::int16_t* slot = line.samples + std::uint64_t{line.write} * channels;
    std::int16_t* sample = frame + std::uint64_t{i} * channels;
    const std::uint32_t read = (line.write + kRingFrames - line.delay) % kRingFrames;
    std::memcpy(slot, sample, channels * sizeof(std::int16_t));
    // With delay 0 `read` is the slot just written: the frame passes as it is.
    std::memcpy(sample, line.samples + std::uint64_t{read} * channels,
                channels * sizeof(std::int16_t));
    line.write = (line.write + 1) % kRingFrames;
  }
}

}  // namespace tamvox
