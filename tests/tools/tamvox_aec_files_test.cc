// tamvox-aec's files as a new user meets them: outputs in the format their
// name says, reports likewise, a file cut short named as such, and job lists
// whose paths start at the list's folder.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tamvox_aec_test_support.h"

namespace aec_tool_test {
namespace {

namespace fs = std::filesystem;

constexpr int kRate = 16000;
// One second plus 33 samples: 16033 = 100 * 160 + 33, so the signal doesn't fill a whole number of
// 160-sample frames. Tests that expect exactly kLength frames back would notice an output padded
// or cut to whole frames.
constexpr std::size_t kLength = kRate + 33;

// Gives each test a folder of its own holding a matching mic.wav and ref.wav. Tools are run with
// that folder, so tests pass bare file names as arguments and look for the results under dir_.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info->name();
    // A parameterized test's name holds a slash, as in "TheExtensionNamesTheFormatWritten/Wav".
    // Left in, it would make a nested folder, of which TearDown would remove only the inner one.
    std::replace(name.begin(), name.end(), '/', '-');
    dir_ = fs::temp_directory_path() /
           ("tamvox-aec-files-test-" + std::to_string(::getpid()) + "-" + name);
    // A run that ended before TearDown may have left a folder under the same process id and test
    // name; stale outputs in it could satisfy a check.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    pair_ = MakeEchoPair(kLength, 3);
    WriteWav(dir_ / "mic.wav", Interleave(kRate, {pair_.mic}));
    WriteWav(dir_ / "ref.wav", Interleave(kRate, {pair_.ref}));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Appends `more` to a run on the fixture's pair. No output is named here, so callers pass their
  // own -o.
  ToolRun Process(std::vector<std::string> more) {
    std::vector<std::string> arguments = {"process", "-q", "--mic", "mic.wav", "--ref", "ref.wav"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return RunTool(arguments, dir_);
  }

  fs::path dir_;
  EchoPair pair_;
};

struct FormatCase {
  const char* name;
  const char* output;
  int major_format;  // as libsndfile reads the file back
};

// GoogleTest finds this by argument-dependent lookup; without it, a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const FormatCase& c, std::ostream* out) {
  *out << c.name;
}

class OutputFormatTest : public FilesTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(OutputFormatTest, TheExtensionNamesTheFormatWritten) {
  const ToolRun run = Process({"-o", GetParam().output});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // libsndfile wants the format field zero when opening for reading, hence the braces.
  SF_INFO info{};
  SNDFILE* file = sf_open((dir_ / GetParam().output).c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  sf_close(file);
  // The mask keeps only the container type, so the sample encoding inside it is not checked.
  EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, GetParam().major_format);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.samplerate, kRate);
}

INSTANTIATE_TEST_SUITE_P(Formats, OutputFormatTest,
                         ::testing::Values(FormatCase{"Wav", "o.wav", SF_FORMAT_WAV},
                                           FormatCase{"NoExtensionIsWav", "o", SF_FORMAT_WAV},
                                           FormatCase{"FlacInCapitals", "o.FLAC", SF_FORMAT_FLAC},
                                           FormatCase{"Mp3", "o.mp3", SF_FORMAT_MPEG},
                                           FormatCase{"Voc", "o.voc", SF_FORMAT_VOC},
                                           FormatCase{"SunAu", "o.snd", SF_FORMAT_AU}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                           // Becomes the test's suffix, so names must be unique and hold only
                           // letters, digits or underscores.
                           return info.param.name;
                         });

TEST_F(FilesTest, ReportFollowsItsExtension) {
  // In a sanitizer build, fontconfig's process-long caches are no leak of the
  // tool's (the variable is read by LeakSanitizer only).
  ::setenv("LSAN_OPTIONS", "suppressions=" TAMVOX_LSAN_SUPPRESSIONS, 0);
  struct Report {
    const char* name;
    std::string magic;
  };
  for (const Report& report :
       {Report{"r.svg", "<?xml"}, Report{"r.png", "\x89PNG"}, Report{"r.pdf", "%PDF-"}}) {
    const ToolRun run = Process({"-o", "o.wav", "--report", report.name});
    // Only this exit status together with this message skips a format; any other failure reaches
    // the assertion below.
    if (run.exit_code == 2 && run.err.find("this build draws no PNG or PDF") != std::string::npos) {
      continue;  // built without librsvg
    }
    ASSERT_EQ(run.exit_code, 0) << report.name << ": " << run.err;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(ReadBytes(dir_ / report.name).rfind(report.magic, 0), 0u) << report.name;
  }
}

TEST_F(FilesTest, FileCutShortIsProcessedWithAWarningGivingBothCounts) {
  // A WAV file of 1 s whose data chunk is cut after 1000 frames.
  const std::string whole = ReadBytes(dir_ / "mic.wav");
  // A 44-byte header and 2 bytes per mono 16-bit frame: 2044 bytes are kept, while the header
  // still claims 16033 frames.
  std::ofstream(dir_ / "cut.wav", std::ios::binary) << whole.substr(0, 44 + 2 * 1000);
  const ToolRun run =
      RunTool({"process", "-q", "--mic", "cut.wav", "--ref", "ref.wav", "-o", "o.wav"}, dir_);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("'cut.wav' holds 1000 frames where its header claims " +
                         std::to_string(kLength)),
            std::string::npos)
      << run.err;
  EXPECT_EQ(ReadSound(dir_ / "o.wav").frames(), 1000u);

  // The counterpart: an intact file must not set off the warning.
  const ToolRun whole_file = Process({"-o", "o.wav"});
  EXPECT_EQ(whole_file.err.find("header claims"), std::string::npos) << whole_file.err;
}

TEST_F(FilesTest, ListPathsStartAtTheListsFolder) {
  fs::create_directories(dir_ / "session");
  // With the capture moved, a tool resolving "mic.wav" against its working folder instead of the
  // list's would not find it.
  fs::rename(dir_ / "mic.wav", dir_ / "session" / "mic.wav");
  const fs::path absolute_ref = dir_ / "ref.wav";
  std::ofstream(dir_ / "session" / "list.txt")
      << "mic.wav " << absolute_ref.string() << " out.wav  # relative, absolute, relative\n";
  const ToolRun run = RunTool({"process", "-q", "--list", "session/list.txt"}, dir_);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ReadSound(dir_ / "session" / "out.wav").frames(), kLength);
  EXPECT_FALSE(fs::exists(dir_ / "out.wav"));
}

TEST_F(FilesTest, EveryBadListLineIsReportedAtOnce) {
  std::ofstream(dir_ / "list.txt") << "mic.wav ref.wav good.wav\n"
                                      "mic.wav ref.wav\n"
                                      "\n"
                                      "mic.wav ref.wav bad.xyz\n"
                                      "mic.wav ref.wav also_good.wav\n"
                                      "mic.wav ref.wav too many fields\n";
  const ToolRun run = RunTool({"process", "-q", "--list", "list.txt"}, dir_);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("'list.txt' line 2: expected 'MIC REF OUT'"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("'list.txt' line 4: cannot write 'bad.xyz'"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("'list.txt' line 6: expected"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("'list.txt' has 3 bad lines; nothing was processed"), std::string::npos)
      << run.err;
  // Three line errors and the summary, one line each; a complaint about the blank line would make
  // five.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 4) << run.err;
  EXPECT_FALSE(fs::exists(dir_ / "good.wav"));
}

}  // namespace
}  // namespace aec_tool_test
