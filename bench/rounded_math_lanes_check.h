// The lane versions of the engine's log2 and 2^x against the scalar ones,
// bit for bit, over a stretch of inputs; included by one file for each
// instruction set that the kernel sets are built for, with that set's flags.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/rounded_math.h"
#include "engine/simd/rounded_math_lanes.h"

namespace tamvox::bench {

struct LaneDifferences {
  std::uint64_t log2 = 0;
  std::uint64_t exp2 = 0;
};

namespace {

// Inputs begin to end (a multiple of the lane count apart), lane i taking
// every lane-count'th one.
inline LaneDifferences count_lane_differences(std::uint64_t begin, std::uint64_t end) {
  using engine::lanes::Floats;
  using engine::lanes::kLanes;
  LaneDifferences d;
  for (std::uint64_t base = begin; base < end; base += kLanes) {
    float in[kLanes];
    for (int i = 0; i < kLanes; ++i)
      in[i] = std::bit_cast<float>(static_cast<std::uint32_t>(base + i));
    Floats x, l, e;
    std::memcpy(&x, in, sizeof x);
    engine::lanes::log2_lanes(l, x);
    engine::lanes::exp2_lanes(e, x);
    float lo[kLanes], eo[kLanes];
    std::memcpy(lo, &l, sizeof lo);
    std::memcpy(eo, &e, sizeof eo);
    for (int i = 0; i < kLanes; ++i) {
      const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
      if (bits(lo[i]) != bits(engine::log2_rounded(in[i]))) ++d.log2;
      if (bits(eo[i]) != bits(engine::exp2_rounded(in[i]))) ++d.exp2;
    }
  }
  return d;
}

}  // namespace

// The same with the AVX2 and the AVX-512 kernel sets' flags (x86-64 only).
LaneDifferences lane_differences_avx2(std::uint64_t begin, std::uint64_t end);
LaneDifferences lane_differences_avx512(std::uint64_t begin, std::uint64_t end);

}  // namespace tamvox::bench
