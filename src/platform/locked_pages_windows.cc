// Locked pages on Windows: VirtualAlloc (reserved and committed at once,
// read-write, zero-filled) + VirtualLock. As on POSIX, the block's length is
// kept in a small header in front of the address handed out.
#include "platform/locked_pages.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cstdint>

namespace tamvox::platform {
namespace {

// Keeps the address handed out 64-byte aligned.
constexpr std::size_t kHeaderBytes = 64;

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
  // An injected failure stands for a refused lock, so that the release of
  // the region it leaves behind is exercised too: Wine, where the tests run,
  // never refuses one.
  const bool refuse_lock = injected_failure();
  if (bytes > SIZE_MAX - kHeaderBytes) return nullptr;
  const std::size_t length = bytes + kHeaderBytes;
  void* base = VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (base == nullptr) return nullptr;
  // The lock is bounded by the process's minimum working-set size.
  if (refuse_lock || !VirtualLock(base, length)) {
    VirtualFree(base, 0, MEM_RELEASE);
    return nullptr;
  }
  *static_cast<std::size_t*>(base) = length;
  g_live_blocks.fetch_add(1, std::memory_order_relaxed);
  return static_cast<unsigned char*>(base) + kHeaderBytes;
}

void release_locked_pages(void* block) noexcept {
  if (block == nullptr) return;
  void* base = static_cast<unsigned char*>(block) - kHeaderBytes;
  // Releasing the whole region also unlocks it.
  VirtualFree(base, 0, MEM_RELEASE);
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
