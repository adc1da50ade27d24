/*
 * Keeps recent sample frames in a ring, storing each incoming frame at the write position and
 * overwriting it in place with the one `delay` slots behind. The delay is read afresh for each
 * frame, so a change takes effect without moving stored samples.
 */
#include "reference_delay/delay_line.h"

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

void delay_reference_frames(ReferenceDelayLine& line, std::int16_t* frame, std::uint32_t count) {
  const std::uint32_t channels = line.channels;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::int16_t* slot = line.samples + std::uint64_t{line.write} * channels;
    std::int16_t* sample = frame + std::uint64_t{i} * channels;
    // Adding the ring size first avoids unsigned wrap-around: write 2 with delay 5 reads slot
    // 7998.
    const std::uint32_t read = (line.write + kRingFrames - line.delay) % kRingFrames;
    std::memcpy(slot, sample, channels * sizeof(std::int16_t));
    // With delay 0 `read` is the slot just written: the frame passes as it is.
    std::memcpy(sample, line.samples + std::uint64_t{read} * channels,
                channels * sizeof(std::int16_t));
    line.write = (line.write + 1) % kRingFrames;
  }
}

}  // namespace tamvox
