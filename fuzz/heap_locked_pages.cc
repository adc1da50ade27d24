// A stand-in for the platform's locked pages, linked into the fuzz targets
// and the hostile-input tests in place of src/platform/locked_pages.cc.
//
// Locked pages come straight from the kernel, so neither the address
// sanitizer nor valgrind sees where a block ends: an engine that wrote past
// its state would go unnoticed until it hit an unmapped page. Here every
// block is an ordinary heap block of exactly the requested size, zero-filled
// and 64-byte aligned like the real ones, so any access beyond a block is
// reported. The block count and the failure injection are the real seam's.
#include <cstring>
#include <new>

#include "platform/locked_pages.h"
#include "platform/locked_pages_seam.h"

namespace tamvox::platform {
namespace {

constexpr std::align_val_t kAlignment{64};

}  // namespace

void* allocate_locked_pages(std::size_t bytes) noexcept {
  if (seam::take_injected_failure()) return nullptr;
  void* block = ::operator new(bytes, kAlignment, std::nothrow);
  if (block == nullptr) return nullptr;
  std::memset(block, 0, bytes);
  seam::count_allocated();
  return block;
}

void release_locked_pages(void* block) noexcept {
  if (block == nullptr) return;
  ::operator delete(block, kAlignment);
  seam::count_released();
}
}  // namespace tamvox::platform
