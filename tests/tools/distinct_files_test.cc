// Outputs that are inputs or each other, told by file identity: through
// hard links, symbolic links and other spellings of a path, for files that
// exist and files that do not yet; and each path identified once, so a list
// of thousands of jobs costs thousands of looks, not millions.
#include "distinct_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tool_error.h"

namespace aec_tool {
namespace {

namespace fs = std::filesystem;

struct DistinctCase {
  const char* name;
  std::vector<std::string> inputs, outputs;  // relative to the test's folder
  const char* refusal;                       // a part of the message, or null when accepted
};

void PrintTo(const DistinctCase& c, std::ostream* out) {
  *out << c.name;
}

class DistinctFilesTest : public ::testing::TestWithParam<DistinctCase> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tamvox_distinct_" + std::to_string(getpid()) + "_" + GetParam().name);
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "sub");
    std::ofstream(dir_ / "mic.wav") << "m";
    std::ofstream(dir_ / "ref.wav") << "r";
    fs::create_hard_link(dir_ / "mic.wav", dir_ / "hard.wav");
    fs::create_symlink("mic.wav", dir_ / "soft.wav");
    fs::create_symlink("new.wav", dir_ / "dangling.wav");
    fs::create_symlink("/dev/null", dir_ / "null");
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::vector<fs::path> Paths(const std::vector<std::string>& names) const {
    std::vector<fs::path> paths;
    for (const std::string& name : names) {
      paths.push_back(name.front() == '/' ? fs::path(name) : dir_ / name);
    }
    return paths;
  }
  fs::path dir_;
};

TEST_P(DistinctFilesTest, RefusesAnOutputThatIsAnInputOrAnotherOutput) {
  const DistinctCase& c = GetParam();
  if (c.refusal == nullptr) {
    EXPECT_NO_THROW(CheckDistinct(Paths(c.inputs), Paths(c.outputs)));
    return;
  }
  try {
    CheckDistinct(Paths(c.inputs), Paths(c.outputs));
    ADD_FAILURE() << "accepted";
  } catch (const UsageError& error) {
    EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DistinctFilesTest,
    ::testing::Values(
        DistinctCase{"Distinct", {"mic.wav", "ref.wav"}, {"out.wav", "sub/out.wav"}, nullptr},
        DistinctCase{"MicAndRefMayBeOne", {"mic.wav", "mic.wav"}, {"out.wav"}, nullptr},
        DistinctCase{"OutputIsTheInput", {"mic.wav", "ref.wav"}, {"ref.wav"}, "the input"},
        DistinctCase{"ThroughAHardLink", {"mic.wav", "ref.wav"}, {"hard.wav"}, "the input"},
        DistinctCase{"ThroughASymbolicLink", {"mic.wav", "ref.wav"}, {"soft.wav"}, "the input"},
        DistinctCase{"AnotherSpelling", {"mic.wav"}, {"sub/../mic.wav"}, "the input"},
        DistinctCase{"ThroughAFolderThatIsNotThere", {"mic.wav"}, {"none/../mic.wav"}, "the input"},
        DistinctCase{"TwoNewOutputs", {"mic.wav"}, {"new.wav", "sub/../new.wav"}, "two outputs"},
        DistinctCase{
            "ALinkToTheOtherNewOutput", {"mic.wav"}, {"new.wav", "dangling.wav"}, "two outputs"},
        DistinctCase{"OutputsShareACharacterDevice", {"mic.wav"}, {"/dev/null", "null"}, nullptr},
        DistinctCase{"OutputsDoNotShareAFifo", {"mic.wav"}, {"fifo", "fifo"}, "two outputs"}),
    [](const ::testing::TestParamInfo<DistinctCase>& info) { return info.param.name; });

// A list of 4000 jobs: every path identified once.
TEST(DistinctFilesCost, EachPathIsIdentifiedOnce) {
  std::vector<fs::path> inputs, outputs;
  for (int i = 0; i < 4000; ++i) {
    inputs.push_back("mic" + std::to_string(i) + ".wav");
    inputs.push_back("ref" + std::to_string(i) + ".wav");
    outputs.push_back("out" + std::to_string(i) + ".wav");
  }
  std::size_t looks = 0;
  CheckDistinct(inputs, outputs, [&looks](const fs::path& path) {
    ++looks;
    return FileIdentity{path.string(), path.string(), false};
  });
  EXPECT_EQ(looks, inputs.size() + outputs.size());
}

}  // namespace
}  // namespace aec_tool
