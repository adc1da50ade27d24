// The bookkeeping both locked-page implementations share: the test seam that
// makes an allocation fail on purpose, and the count of live blocks.
#pragma once

#include <cstddef>

namespace tamvox::platform::seam {

// Keeps the address handed out 64-byte aligned; the block's length is kept
// in this header in front of it.
inline constexpr std::size_t kHeaderBytes = 64;

// True when the test seam wants this allocation to fail (counting it down).
bool take_injected_failure() noexcept;

void count_allocated() noexcept;
void count_released() noexcept;

}  // namespace tamvox::platform::seam
