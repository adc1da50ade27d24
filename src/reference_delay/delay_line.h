// Reference delay line: holds the loudspeaker reference back by a number of
// sample frames before the canceller sees it, so that an echo arriving later
// than the filters reach still falls inside them. Works on the 16-bit
// interleaved reference frame in place; the conversion to float after it is
// exact, so delaying here equals delaying the float signal.
#pragma once

#include <cstdint>

namespace tamvox {

// The longest delay: 500 ms at 16 kHz.
inline constexpr std::uint32_t kMaxReferenceDelay = 8000;

struct ReferenceDelayLine {
  std::int16_t* samples;   // (kMaxReferenceDelay + 1) x channels, interleaved ring
  std::uint32_t channels;  // reference channels per sample frame
  std::uint32_t write;     // ring position of the next sample frame
  std::uint32_t delay;     // sample frames, 0..kMaxReferenceDelay
};

// Bytes of ring memory for `channels` reference channels.
std::uint64_t reference_delay_line_bytes(std::uint32_t channels);

// An empty line over `memory` (zero-filled, reference_delay_line_bytes long):
// delay 0, silence in the ring.
void reset_reference_delay_line(ReferenceDelayLine& line, std::int16_t* memory,
                                std::uint32_t channels);

// Replaces `count` sample frames of `frame` by the frames `line.delay`
// earlier (silence before the stream began) and keeps the new ones.
void delay_reference_frames(ReferenceDelayLine& line, std::int16_t* frame, std::uint32_t count);

}  // namespace tamvox
