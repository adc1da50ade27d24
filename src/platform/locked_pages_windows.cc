// Locked pages on Windows: VirtualAlloc (reserved and committed at once,
// read-write, zero-filled) + VirtualLock. As on POSIX, the block's length is
// kept in a small header in front of the address handed out.
#include "platform/locked_pages.h"
#include "platform/locked_pages_seam.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>

namespace tamvox::platform {

using seam::kHeaderBytes;

void* allocate_locked_pages(std::size_t bytes) noexcept {
  // An injected failure stands for a refused lock, so that the release of
  // the region it leaves behind is exercised too: Wine, where the tests run,
  // never refuses one.
  const bool refuse_lock = seam::take_injected_failure();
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
  seam::count_allocated();
  return static_cast<unsigned char*>(base) + kHeaderBytes;
}

void release_locked_pages(void* block) noexcept {
  if (block == nullptr) return;
  void* base = static_cast<unsigned char*>(block) - kHeaderBytes;
  // Releasing the whole region also unlocks it.
  VirtualFree(base, 0, MEM_RELEASE);
  seam::count_released();
}
}  // namespace tamvox::platform
