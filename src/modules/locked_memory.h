// Locked memory for module objects and engine state.
#pragma once

#include <cstddef>

namespace tamvox {

// Committed, zero-filled read-write memory locked into physical memory.
// Throws std::bad_alloc ("bad allocation") when it cannot be obtained.
void* AllocateLockedMemory(std::size_t size);

// Releases memory from AllocateLockedMemory; null is ignored.
void FreeLockedMemory(void* pointer) noexcept;

}  // namespace tamvox
