// Pending outputs under an interrupt: whatever their number, none of their
// temporary files is left behind, and each command's job list may hold
// more outputs at once than any fixed table would.
#include "pending_output.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace aec_tool {
namespace {

namespace fs = std::filesystem;

class PendingOutputTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tamvox_pending_" + std::to_string(getpid()) + "_" + std::to_string(GetParam()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// A child holds GetParam() pending outputs, some already finished and
// committed, and is interrupted; only the committed files remain.
TEST_P(PendingOutputTest, InterruptRemovesEveryTemporaryFile) {
  const int count = GetParam();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstallOutputCleanupHandlers();
    std::vector<std::unique_ptr<PendingOutput>> outputs;
    // Some taken and given back first, so that free entries are reused.
    for (int i = 0; i < 3; ++i) {
      PendingOutput done(dir_ / ("done" + std::to_string(i) + ".txt"));
      WriteText(done, "complete\n");
      done.Commit();
    }
    for (int i = 0; i < count; ++i) {
      outputs.push_back(
          std::make_unique<PendingOutput>(dir_ / ("out" + std::to_string(i) + ".wav")));
    }
    ::raise(SIGINT);
    _exit(3);  // not reached
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"done0.txt", "done1.txt", "done2.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Outputs, PendingOutputTest, ::testing::Values(1, 256, 257, 400));

}  // namespace
}  // namespace aec_tool
