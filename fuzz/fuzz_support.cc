/*
 * Failed checks print to stderr before abort, which ends the process without unwinding or exit
 * handlers, so the message tells which check stopped the run.
 */
#include "fuzz_support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/locked_pages.h"

namespace tamvox::fuzz {

void RequireFinite(const float* samples, std::size_t count, const char* what) {
  // Stops at the first NaN or infinity; a count of 0 passes.
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::isfinite(samples[i])) {
      std::fprintf(stderr, "non-finite %s at sample %zu: %g\n", what, i,
                   static_cast<double>(samples[i]));
      std::abort();
    }
  }
}

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

long LiveLockedBlocks() {
  return platform::testing::live_locked_blocks();
}

}  // namespace tamvox::fuzz
