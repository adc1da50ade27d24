// The --jobs workers: whatever one file's job throws is that file's failure,
// and every other file is still processed.
#include "job_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "tool_error.h"

namespace aec_tool {
namespace {

constexpr std::size_t kJobs = 7;

// Job 1 throws the tool's own error, 2 an allocation failure, 3 a
// standard exception of another kind, 4 something that is no exception
// class at all, 5 a standard exception with an empty message.
void Job(std::size_t i, std::vector<std::atomic<int>>& runs) {
  ++runs[i];
  switch (i) {
    case 1:
      throw ToolError("cannot open 'one.wav'");
    case 2:
      throw std::bad_alloc();
    case 3:
      throw std::system_error(std::make_error_code(std::errc::io_error), "writing 'three.wav'");
    case 4:
      throw 4;
    case 5:
      throw std::runtime_error("");
    default:
      return;
  }
}

TEST(JobPool, EachThrownFailureStaysWithItsJob) {
  for (const std::size_t threads : {std::size_t{1}, std::size_t{3}, kJobs + 5}) {
    std::vector<std::atomic<int>> runs(kJobs);
    const std::vector<std::string> errors =
        RunJobs(kJobs, threads, [&runs](std::size_t i) { Job(i, runs); });
    ASSERT_EQ(errors.size(), kJobs);
    for (std::size_t i = 0; i < kJobs; ++i) EXPECT_EQ(runs[i], 1) << "job " << i;
    EXPECT_EQ(errors[0], "") << threads;
    EXPECT_EQ(errors[1], "cannot open 'one.wav'") << threads;
    EXPECT_EQ(errors[2], "out of memory") << threads;
    EXPECT_NE(errors[3].find("writing 'three.wav'"), std::string::npos) << errors[3];
    EXPECT_EQ(errors[4], "failed with an unknown exception") << threads;
    EXPECT_EQ(errors[5], "failed without a message") << threads;
    EXPECT_EQ(errors[6], "") << threads;
  }
}

TEST(JobPool, NoJobsNoThreads) {
  EXPECT_TRUE(RunJobs(0, 4, [](std::size_t) { FAIL() << "no job to run"; }).empty());
}

}  // namespace
}  // namespace aec_tool
