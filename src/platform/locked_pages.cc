// Locked pages on POSIX: mmap + mlock. The block's mapped length is kept in
// a small header in front of the address handed out, so that release needs
// only the pointer.
#include "platform/locked_pages.h"

#include <sys/mman.h>

#include <cstdint>

#include "platform/locked_pages_seam.h"

namespace tamvox::platform {

using seam::kHeaderBytes;

void* allocate_locked_pages(std::size_t bytes) noexcept {
  if (seam::take_injected_failure()) return nullptr;
  if (bytes > SIZE_MAX - kHeaderBytes) return nullptr;
  const std::size_t length = bytes + kHeaderBytes;
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  if (mlock(base, length) != 0) {
    munmap(base, length);
    return nullptr;
  }
  *static_cast<std::size_t*>(base) = length;
  seam::count_allocated();
  return static_cast<unsigned char*>(base) + kHeaderBytes;
}

void release_locked_pages(void* block) noexcept {
  if (block == nullptr) return;
  void* base = static_cast<unsigned char*>(block) - kHeaderBytes;
  const std::size_t length = *static_cast<std::size_t*>(base);
  // Unmapping also unlocks.
  munmap(base, length);
  seam::count_released();
}
}  // namespace tamvox::platform
