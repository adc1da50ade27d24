/*
 * Tests the page-locking allocator directly: block contents and alignment, the count of live
 * blocks, the injected failure and sizes that cannot be met. Failure here is a null return, not an
 * exception. The fixture compares the live count before and after each test, so a block left
 * unreleased fails the test that leaked it.
 */
#include "platform/locked_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace tamvox::platform {
namespace {

// Every test leaves no block and no pending injected failure behind.
class LockedPagesTest : public ::testing::Test {
 protected:
  void SetUp() override { live_before_ = testing::live_locked_blocks(); }
  void TearDown() override {
    // Disarmed even if the test stopped early, since a pending failure would otherwise hit an
    // allocation in a later test.
    testing::fail_locked_allocation_at(0);
    EXPECT_EQ(testing::live_locked_blocks(), live_before_);
  }
  long live_before_ = 0;
};

TEST_F(LockedPagesTest, BlocksAreZeroFilledWritableAndAligned) {
  // One block at a time and none above 20 KiB, so that a 64 KiB locked-memory
  // limit suffices.
  for (std::size_t bytes :
       {std::size_t{1}, std::size_t{4032}, std::size_t{4033}, std::size_t{18312}}) {
    // With the allocator's 64-byte header, 4032 bytes exactly fill a 4096-byte page and 4033 need
    // a second one.
    auto* block = static_cast<unsigned char*>(allocate_locked_pages(bytes));
    ASSERT_NE(block, nullptr) << bytes;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u);
    for (std::size_t i = 0; i < bytes; ++i) ASSERT_EQ(block[i], 0) << bytes << " at " << i;
    std::memset(block, 0xff, bytes);
    release_locked_pages(block);
  }
}

TEST_F(LockedPagesTest, LiveCountFollowsAllocationAndRelease) {
  void* a = allocate_locked_pages(100);
  void* b = allocate_locked_pages(100);
  EXPECT_EQ(testing::live_locked_blocks(), live_before_ + 2);
  release_locked_pages(a);
  EXPECT_EQ(testing::live_locked_blocks(), live_before_ + 1);
  release_locked_pages(nullptr);
  EXPECT_EQ(testing::live_locked_blocks(), live_before_ + 1);
  release_locked_pages(b);
}

TEST_F(LockedPagesTest, SeamFailsExactlyTheNthAllocation) {
  testing::fail_locked_allocation_at(3);
  void* first = allocate_locked_pages(64);
  void* second = allocate_locked_pages(64);
  void* third = allocate_locked_pages(64);
  void* fourth = allocate_locked_pages(64);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(third, nullptr);
  EXPECT_NE(fourth, nullptr);  // the injection fires once
  // The refused third allocation is not counted.
  EXPECT_EQ(testing::live_locked_blocks(), live_before_ + 3);
  for (void* block : {first, second, fourth}) release_locked_pages(block);
}

TEST_F(LockedPagesTest, SeamDisabledByZero) {
  testing::fail_locked_allocation_at(1);
  testing::fail_locked_allocation_at(0);
  void* block = allocate_locked_pages(64);
  EXPECT_NE(block, nullptr);
  release_locked_pages(block);
}

TEST_F(LockedPagesTest, ImpossibleSizesFailWithoutThrowing) {
  EXPECT_EQ(allocate_locked_pages(SIZE_MAX), nullptr);
  // Adding the 64-byte header to this size wraps to exactly 0, so the overflow has to be caught
  // before anything is mapped.
  EXPECT_EQ(allocate_locked_pages(SIZE_MAX - 63), nullptr);
  // Larger than any address space: the mapping itself fails.
  EXPECT_EQ(allocate_locked_pages(SIZE_MAX / 2), nullptr);
}

}  // namespace
}  // namespace tamvox::platform
