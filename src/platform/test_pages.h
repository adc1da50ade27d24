// Pages for tests: the system's page size, and blocks placed right before an
// inaccessible page, so that a read or write past a block's end faults at
// once. Built into a library of their own that only the tests link.
#pragma once

#include <cstddef>

namespace tamvox::platform::testing {

// Bytes in one page of memory.
std::size_t page_size() noexcept;

// `bytes` read-write bytes ending exactly where an inaccessible page begins;
// null when the pages cannot be had.
void* allocate_guarded_block(std::size_t bytes) noexcept;

// Releases a block from allocate_guarded_block; `bytes` as allocated.
void release_guarded_block(void* block, std::size_t bytes) noexcept;

}  // namespace tamvox::platform::testing
