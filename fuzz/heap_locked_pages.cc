// A stand-in for the platform's locked pages, linked into the fuzz targets
// and the hostile-input tests in place of src/platform/locked_pages.cc.
//
// Locked pages come straight from the kernel, so neither the address
// sanitizer nor valgrind sees where a block ends: an engine that wrote past
// its state would go unnoticed until it hit an unmapped page. Here every
// block is an ordinary heap block of exactly the requested size, zero-filled
// and 64-byte aligned like the real ones, so any access beyond a block is
// reported. The block count and the failure injection behave as the real
// seam's do.
#include <atomic>
#include <cstring>
#include <new>

#include "platform/locked_pages.h"

namespace tamvox::platform {
namespace {

constexpr std::align_val_t kAlignment{64};

std::atomic<long> g_live_blocks{0};
std::atomic<unsigned long> g_fail_countdown{0};

bool injected_failure() noexcept {
  unsigned long n = g_fail_countdown.load(std::memory_order_relaxed);
  while (n != 0) {
    if (g_fail_countdown.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
      return n == 1;
    }
  }
  return false;
}

}  // namespace

void* allocate_locked_pages(std::size_t bytes) noexcept {
  if (injected_failure()) return nullptr;
  void* block = ::operator new(bytes, kAlignment, std::nothrow);
  if (block == nullptr) return nullptr;
  std::memset(block, 0, bytes);
  g_live_blocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void release_locked_pages(void* block) noexcept {
  if (block == nullptr) return;
  ::operator delete(block, kAlignment);
  g_live_blocks.fetch_sub(1, std::memory_order_relaxed);
}

namespace testing {

void fail_locked_allocation_at(unsigned long n) noexcept {
  g_fail_countdown.store(n, std::memory_order_relaxed);
}

long live_locked_blocks() noexcept {
  return g_live_blocks.load(std::memory_order_relaxed);
}

}  // namespace testing
}  // namespace tamvox::platform
