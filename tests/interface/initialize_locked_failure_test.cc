// Every locked allocation of Initialize made to fail in turn: the result is
// 4, the handle is left for Release, and no locked block stays behind.
#include <gtest/gtest.h>

#include "platform/locked_pages.h"
#include "preproc_stream.h"
#include "tamvox/preproc.h"

namespace preproc_test {
namespace {

namespace seam = tamvox::platform::testing;

class LockedFailure : public ::testing::TestWithParam<int> {};

TEST_P(LockedFailure, EachAllocationFailsCleanly) {
  const int captureChannels = GetParam();
  Stream stream(captureChannels, 2);
  ASSERT_EQ(seam::live_locked_blocks(), 0);

  PreProcHandle* handle = nullptr;
  ASSERT_EQ(TamvoxPreProcInitialize(&handle, &stream.desc), PreProcOk);
  const long blocks = seam::live_locked_blocks();
  // The module, the suppressor, the reference delay line and the clock-skew
  // stage; per channel: object and 6 engine blocks; for the two references,
  // their frames and per channel the filters of each.
  EXPECT_EQ(blocks, 4 + 7 * captureChannels + 1 + 2 * captureChannels);
  ASSERT_EQ(TamvoxPreProcRelease(handle), PreProcOk);
  ASSERT_EQ(seam::live_locked_blocks(), 0);

  for (long n = 1; n <= blocks; ++n) {
    SCOPED_TRACE(n);
    handle = nullptr;
    seam::fail_locked_allocation_at(static_cast<unsigned long>(n));
    EXPECT_EQ(TamvoxPreProcInitialize(&handle, &stream.desc), PreProcCreationFailed);
    seam::fail_locked_allocation_at(0);
    EXPECT_EQ(seam::live_locked_blocks(), 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(TamvoxPreProcRelease(handle), PreProcOk);
  }

  // And the stream still comes up afterwards.
  handle = nullptr;
  EXPECT_EQ(TamvoxPreProcInitialize(&handle, &stream.desc), PreProcOk);
  EXPECT_EQ(TamvoxPreProcRelease(handle), PreProcOk);
}

INSTANTIATE_TEST_SUITE_P(CaptureChannels, LockedFailure, ::testing::Values(1, 3, 8));

}  // namespace
}  // namespace preproc_test
