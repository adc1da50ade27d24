// Platform layer: anonymous, zero-filled, read-write pages locked into
// physical memory. Everything platform-specific stays behind this header.
#pragma once

#include <cstddef>

namespace tamvox::platform {

// Maps at least `bytes` zero-filled read-write bytes and locks them. Returns
// null when mapping or locking fails (a failed lock releases the mapping).
// Never throws.
void* allocate_locked_pages(std::size_t bytes) noexcept;

// Releases a block from allocate_locked_pages; null is ignored.
void release_locked_pages(void* block) noexcept;

namespace testing {
// Test seam: make the Nth locked allocation from now fail (1 = the next one);
// 0 disables the injection.
void fail_locked_allocation_at(unsigned long n) noexcept;
// Number of blocks currently allocated and not yet released.
long live_locked_blocks() noexcept;
}  // namespace testing

}  // namespace tamvox::platform
