// Locked pages on Windows: every block is a region of its own, committed
// while it lives and released when it is released or when its lock is
// refused (the test seam's injected failure stands for a refused lock).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstddef>

#include "platform/locked_pages.h"

namespace tamvox::platform {
namespace {

// A size no other allocation of the test program has: the block plus the
// allocator's 64-byte header is a whole number of pages.
constexpr std::size_t kRegionBytes = 0x123000;
constexpr std::size_t kBlockBytes = kRegionBytes - 64;

// Committed regions of kRegionBytes in the address space.
int committed_regions() {
  int count = 0;
  MEMORY_BASIC_INFORMATION info;
  const char* address = nullptr;
  while (VirtualQuery(address, &info, sizeof info) == sizeof info) {
    if (info.State == MEM_COMMIT && info.BaseAddress == info.AllocationBase &&
        info.RegionSize == kRegionBytes) {
      ++count;
    }
    address = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
  }
  return count;
}

TEST(WindowsLockedPages, BlockIsACommittedRegionUntilReleased) {
  const int before = committed_regions();
  void* block = allocate_locked_pages(kBlockBytes);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(committed_regions(), before + 1);
  release_locked_pages(block);
  EXPECT_EQ(committed_regions(), before);
}

TEST(WindowsLockedPages, RefusedLockReleasesTheRegion) {
  const int before = committed_regions();
  const long live = testing::live_locked_blocks();
  testing::fail_locked_allocation_at(1);
  EXPECT_EQ(allocate_locked_pages(kBlockBytes), nullptr);
  EXPECT_EQ(committed_regions(), before);
  EXPECT_EQ(testing::live_locked_blocks(), live);
}

}  // namespace
}  // namespace tamvox::platform
