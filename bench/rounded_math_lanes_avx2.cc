// The lane check built with the AVX2 kernel set's flags.
#include "rounded_math_lanes_check.h"

namespace tamvox::bench {

LaneDifferences lane_differences_avx2(std::uint64_t begin, std::uint64_t end) {
  return count_lane_differences(begin, end);
}

}  // namespace tamvox::bench
