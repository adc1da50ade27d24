/*
 * Wraps the platform's locked-page calls for module code, turning a null answer into an exception
 * derived from std::bad_alloc, so callers need no null check on the block.
 */
#include "modules/locked_memory.h"

#include <new>

#include "platform/locked_pages.h"

namespace tamvox {
namespace {

class LockedAllocationFailure : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "bad allocation"; }
};

}  // namespace

void* AllocateLockedMemory(std::size_t size) {
  void* block = platform::allocate_locked_pages(size);
  if (block == nullptr) throw LockedAllocationFailure();
  return block;
}

void FreeLockedMemory(void* pointer) noexcept {
  platform::release_locked_pages(pointer);
}

}  // namespace tamvox
