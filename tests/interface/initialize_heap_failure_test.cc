// Every heap allocation of Initialize made to fail in turn, through a
// countdown replacement of the global operator new that only this test
// binary carries: the result is 4 and nothing stays allocated (counted here,
// and reported by LeakSanitizer in sanitizer builds).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "preproc_stream.h"
#include "tamvox/preproc.h"
#include "tamvox/preproc_control.h"

namespace {

std::atomic<long> g_failCountdown{0};  // 0: off; n: the nth allocation from now fails
std::atomic<long> g_allocations{0};
std::atomic<long> g_live{0};

void* Allocate(std::size_t size) {
  long n = g_failCountdown.load();
  if (n > 0 && g_failCountdown.fetch_sub(1) == 1) throw std::bad_alloc();
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  ++g_allocations;
  ++g_live;
  return p;
}

void Free(void* p) noexcept {
  if (p == nullptr) return;
  --g_live;
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept {
  Free(p);
}
void operator delete[](void* p) noexcept {
  Free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  Free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  Free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  Free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  Free(p);
}

namespace preproc_test {
namespace {

class HeapFailure : public ::testing::TestWithParam<int> {};

TEST_P(HeapFailure, EachAllocationFailsCleanly) {
  const int captureChannels = GetParam();
  Stream stream(captureChannels, 2);
  // The first Initialize of a process also builds the preset table, once;
  // the count is of what every Initialize allocates.
  uint32_t presetBytes = 0;
  ASSERT_EQ(TamvoxPreProcGetPresetBlock("default", nullptr, 0, &presetBytes), PreProcIncomplete);

  long before = g_live.load();
  const long start = g_allocations.load();
  PreProcHandle* handle = nullptr;
  int result = TamvoxPreProcInitialize(&handle, &stream.desc);
  const long allocations = g_allocations.load() - start;
  const int released = TamvoxPreProcRelease(handle);
  long after = g_live.load();
  ASSERT_EQ(result, PreProcOk);
  ASSERT_EQ(released, PreProcOk);
  ASSERT_EQ(after, before);
  // The handle, the tree's nodes and the buffers at least.
  ASSERT_GT(allocations, 10);
  std::printf("%d capture channels: Initialize makes %ld heap allocations\n", captureChannels,
              allocations);

  for (long n = 1; n <= allocations; ++n) {
    handle = nullptr;
    before = g_live.load();
    g_failCountdown = n;
    result = TamvoxPreProcInitialize(&handle, &stream.desc);
    g_failCountdown = 0;
    const int releaseResult = handle != nullptr ? TamvoxPreProcRelease(handle) : -1;
    after = g_live.load();
    ASSERT_EQ(result, PreProcCreationFailed) << "allocation " << n << " of " << allocations;
    // The first allocation is the handle itself: nothing to release then.
    if (n == 1) {
      EXPECT_EQ(handle, nullptr);
    } else {
      EXPECT_EQ(releaseResult, PreProcOk) << "allocation " << n;
    }
    ASSERT_EQ(after, before) << "allocation " << n << " leaked";
  }
}

INSTANTIATE_TEST_SUITE_P(CaptureChannels, HeapFailure, ::testing::Values(1, 2));

TEST(HeapUse, ProcessAllocatesNothing) {
  Stream stream(2, 2, 2);
  PreProcHandle* handle = nullptr;
  ASSERT_EQ(TamvoxPreProcInitialize(&handle, &stream.desc), PreProcOk);
  const Signal input = Interleave({Noise(20 * kFrame, 1, 5000), Noise(20 * kFrame, 2, 5000)},
                                  {Noise(20 * kFrame, 3, 5000), Noise(20 * kFrame, 4, 5000)});
  Signal output(2 * kFrame);
  const long start = g_allocations.load();
  int worst = 0;
  for (int call = 0; call < 10; ++call) {
    PreProcBuffer buffer{0, 0, &input[call * 2 * kFrame * 4]};
    worst |= TamvoxPreProcProcess(handle, &buffer, output.data());
  }
  const long allocations = g_allocations.load() - start;
  EXPECT_EQ(worst, PreProcOk);
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(TamvoxPreProcRelease(handle), PreProcOk);
}

}  // namespace
}  // namespace preproc_test
