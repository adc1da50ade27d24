/*
 * Keeps two process-wide atomic counters, one counting down to an injected allocation failure and
 * one tracking live blocks; relaxed order suffices because neither guards other data.
 */
#include "platform/locked_pages_seam.h"

#include <atomic>

#include "platform/locked_pages.h"

namespace tamvox::platform {
namespace {

std::atomic<long> g_live_blocks{0};
std::atomic<unsigned long> g_fail_countdown{0};

}  // namespace

namespace seam {

bool take_injected_failure() noexcept {
  unsigned long n = g_fail_countdown.load(std::memory_order_relaxed);
  // A failed exchange reloads n, so concurrent callers each take one step. Set to 3, two calls
  // answer false, the third true, and later ones false.
  while (n != 0) {
    if (g_fail_countdown.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
      return n == 1;
    }
  }
  return false;
}

void count_allocated() noexcept {
  g_live_blocks.fetch_add(1, std::memory_order_relaxed);
}

void count_released() noexcept {
  g_live_blocks.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace seam

namespace testing {

void fail_locked_allocation_at(unsigned long n) noexcept {
  g_fail_countdown.store(n, std::memory_order_relaxed);
}

long live_locked_blocks() noexcept {
  return g_live_blocks.load(std::memory_order_relaxed);
}

}  // namespace testing
}  // namespace tamvox::platform
