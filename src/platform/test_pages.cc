// Pages for tests on POSIX: mmap, with the last page made PROT_NONE.
#include "platform/test_pages.h"

#include <sys/mman.h>
#include <unistd.h>

namespace tamvox::platform::testing {
namespace {

// Rounds up to whole pages: with 4096-byte pages, 5000 bytes take 8192 and 4096 stay 4096.
std::size_t data_span(std::size_t bytes) {
  const std::size_t page = page_size();
  return (bytes + page - 1) / page * page;
}

}  // namespace

std::size_t page_size() noexcept {
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

void* allocate_guarded_block(std::size_t bytes) noexcept {
  const std::size_t span = data_span(bytes) + page_size();
  void* base = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  unsigned char* guard = static_cast<unsigned char*>(base) + data_span(bytes);
  if (mprotect(guard, page_size(), PROT_NONE) != 0) {
    munmap(base, span);
    return nullptr;
  }
  // The block ends right at the guard page, so touching the first byte past it faults; 5000 bytes
  // start 3192 into the mapping.
  return guard - bytes;
}

void release_guarded_block(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  // Needs the same byte count as the allocation, since the guard and the mapping's start are
  // worked out from it.
  unsigned char* guard = static_cast<unsigned char*>(block) + bytes;
  munmap(guard - data_span(bytes), data_span(bytes) + page_size());
}

}  // namespace tamvox::platform::testing
