/*
 * Checks that the locked-memory wrappers return zeroed blocks, keep the live count balanced and
 * report failure by throwing, and that the not-implemented code has its expected bits.
 */
#include "modules/locked_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>

#include "platform/locked_pages.h"
#include "platform/result_codes.h"

namespace tamvox {
namespace {

TEST(LockedMemory, AllocatesZeroedMemoryAndFreesIt) {
  const long before = platform::testing::live_locked_blocks();
  auto* p = static_cast<unsigned char*>(AllocateLockedMemory(2048));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 2048; ++i) ASSERT_EQ(p[i], 0);
  EXPECT_EQ(platform::testing::live_locked_blocks(), before + 1);
  FreeLockedMemory(p);
  FreeLockedMemory(nullptr);
  EXPECT_EQ(platform::testing::live_locked_blocks(), before);
}

TEST(LockedMemory, FailureRaisesBadAllocWithItsText) {
  const long before = platform::testing::live_locked_blocks();
  platform::testing::fail_locked_allocation_at(1);
  try {
    AllocateLockedMemory(64);
    FAIL() << "no exception";
  } catch (const std::bad_alloc& e) {
    // The text is compared because what() of a plain std::bad_alloc differs between standard
    // libraries.
    EXPECT_STREQ(e.what(), "bad allocation");
  }
  EXPECT_EQ(platform::testing::live_locked_blocks(), before);
  // The injected failure was used up above, so this one comes from the size itself.
  EXPECT_THROW(AllocateLockedMemory(SIZE_MAX), std::bad_alloc);
}

TEST(ResultCodes, NotImplementedIsTheHresultValue) {
  // Compared as unsigned because the top bit is set, which makes the signed code negative.
  EXPECT_EQ(static_cast<std::uint32_t>(platform::kENotImpl), 0x80004001u);
  EXPECT_LT(platform::kENotImpl, 0);
}

}  // namespace
}  // namespace tamvox
