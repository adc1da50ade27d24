// Pages for tests on Windows: VirtualAlloc, with the last page made
// PAGE_NOACCESS.
#include "platform/test_pages.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tamvox::platform::testing {
namespace {

// Rounds up to whole pages: with 4096-byte pages, 1 and 4096 bytes take one page, 4097 take two
// and 0 takes none.
std::size_t data_span(std::size_t bytes) {
  const std::size_t page = page_size();
  return (bytes + page - 1) / page * page;
}

}  // namespace

std::size_t page_size() noexcept {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}

void* allocate_guarded_block(std::size_t bytes) noexcept {
  const std::size_t span = data_span(bytes) + page_size();
  void* base = VirtualAlloc(nullptr, span, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (base == nullptr) return nullptr;
  unsigned char* guard = static_cast<unsigned char*>(base) + data_span(bytes);
  DWORD previous = 0;
  if (!VirtualProtect(guard, page_size(), PAGE_NOACCESS, &previous)) {
    VirtualFree(base, 0, MEM_RELEASE);
    return nullptr;
  }
  // Ending flush with the guard leaves the start only as aligned as `bytes` allows: 100 bytes
  // begin at offset 3996 of a 4096-byte page.
  return guard - bytes;
}

void release_guarded_block(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  unsigned char* guard = static_cast<unsigned char*>(block) + bytes;
  // MEM_RELEASE needs the exact base VirtualAlloc returned, rebuilt here from the block's end.
  VirtualFree(guard - data_span(bytes), 0, MEM_RELEASE);
}

}  // namespace tamvox::platform::testing
