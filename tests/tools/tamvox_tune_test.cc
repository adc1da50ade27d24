// tamvox-tune run as a user runs it: its commands, their files and output,
// and its errors.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tamvox/preproc_control.h"
#include "tuning_definitions/create_tuning.h"

namespace {

namespace fs = std::filesystem;

// Runs the tamvox-tune binary through the shell and compares its exit status, stdout, stderr and
// written files with what the linked tuning and preset libraries, or the golden files, say they
// should be. The fixture gives a test a fresh temporary directory; Run quotes the arguments,
// redirects both streams into that directory, reads them back into a Result and deletes them, so
// Entries sees just the files the tool or the test put there. Expected blocks come from
// DefaultBlock or the preset API, and Word picks single 16-bit words out of a written block.
struct Result {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Wraps text in single quotes so the shell passes it on unchanged, brackets and spaces included. A
// single quote inside has to close the string, add an escaped quote and open it again: it's
// becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Binary mode keeps block bytes and line ends as they are on disk. A file that cannot be opened
// yields an empty string rather than an error, so a missing output shows up as a mismatch in the
// caller's comparison.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces existing contents. The stream is a temporary, so the file is flushed and closed at the
// end of the statement, before a following Run reads it.
void WriteFile(const fs::path& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// Splits at newlines and drops them. A final newline adds no empty line, so "a\n" and "a" both
// count as one line and empty text counts as none; the checks for exactly one error line rely on
// this.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Lets unique_ptr release a tree through its own Destroy() instead of delete. Trees from
// CreateTuning are held in a Tree so they are released on early returns from ASSERT macros too.
struct TreeDeleter {
  void operator()(tunable::TunableModule* tree) const { tree->Destroy(); }
};
using Tree = std::unique_ptr<tunable::TunableModule, TreeDeleter>;

// Serializes a fresh default tree in this process, which gives an expected block that does not
// depend on the tool under test. The buffer is sized from GetSize() first because Serialize writes
// into memory the caller provides.
std::string DefaultBlock() {
  Tree tree(tunable::CreateTuning("default"));
  std::string block(tree->GetSize(), '\0');
  EXPECT_EQ(tree->Serialize(block.data(), block.size()), 0);
  return block;
}

// Reads the 16-bit word at a word index, not a byte index: word 4 is bytes 8 and 9, low byte
// first. The casts to uint8_t stop a byte of 0x80 or more from sign-extending into the upper bits;
// the result itself is signed, so FF FF reads as -1. An index past the end throws from at().
int Word(const std::string& block, std::size_t word) {
  return static_cast<std::int16_t>(static_cast<std::uint8_t>(block.at(2 * word)) |
                                   (static_cast<std::uint8_t>(block.at(2 * word + 1)) << 8));
}

class TamvoxTuneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string,
    // and dir_ takes the finished name only after the call has succeeded.
    std::string pattern = (fs::temp_directory_path() / "tamvox_tune_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Returns after the tool has finished. The tool inherits the test's working directory, not dir_,
  // so tests pass full paths built from dir_.
  Result Run(const std::vector<std::string>& args) {
    std::string command = Quote(TAMVOX_TUNE_BINARY);
    for (const std::string& arg : args) command += " " + Quote(arg);
    const fs::path out = dir_ / ".stdout", err = dir_ / ".stderr";
    command += " >" + Quote(out.string()) + " 2>" + Quote(err.string());
    const int status = std::system(command.c_str());
    Result result;
    // WEXITSTATUS has meaning only after a normal exit; otherwise the result is -1, which matches
    // no expected code.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadFile(out);
    result.err = ReadFile(err);
    // The capture files live in the directory that tests list, so they must be gone before
    // Entries() is called.
    fs::remove(out);
    fs::remove(err);
    return result;
  }

  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order; sorting makes the list comparable with a fixed
    // one.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(TamvoxTuneTest, TextPrintsTheListing) {
  const Result r = Run({"text"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  Tree tree(tunable::CreateTuning("default"));
  EXPECT_EQ(r.out, tree->ToText());
  EXPECT_EQ(Lines(r.out).front().rfind("TunableClassKeaAEC: size(", 0), 0u);
}

TEST_F(TamvoxTuneTest, XmlWritesEveryEntry) {
  // Neither directory level exists yet, so the command has to create the parent as well.
  const fs::path out = dir_ / "xml" / "nested";
  const Result r = Run({"xml", out.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string golden = TAMVOX_TUNING_GOLDEN_DIR;
  // The top-level entry goes to stdout as well as to its own file, and both must match the same
  // golden text.
  EXPECT_EQ(r.out, ReadFile(golden + "/SubsystemKeaAEC.xml"));
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(out)) {
    files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"AcousticEchoCanceler.xml", "KeaAEC.xml",
                                             "SubsystemKeaAEC.xml", "SwitchParam.xml"}));
  for (const std::string& file : files) {
    EXPECT_EQ(ReadFile(out / file), ReadFile(golden + "/" + file)) << file;
  }
}

TEST_F(TamvoxTuneTest, BlockWithoutSettingsIsTheDefaultBlock) {
  const fs::path block = dir_ / "default.bin";
  const Result r = Run({"block", "-o", block.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(block), DefaultBlock());
  // Listing the directory as well as reading the block shows that no temporary file stays beside
  // the output.
  EXPECT_EQ(Entries(), std::vector<std::string>{"default.bin"});
}

TEST_F(TamvoxTuneTest, PresetsListsTheLibrarysNamesAndSummaries) {
  const Result r = Run({"presets"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = Lines(r.out);
  // Must stop the test on a mismatch, since the loop uses the line index as the preset index.
  ASSERT_EQ(lines.size(), TamvoxPreProcPresetCount());
  for (std::uint32_t i = 0; i < lines.size(); ++i) {
    const std::string name = TamvoxPreProcPresetName(i);
    // The trailing space makes the whole name match, so a longer name that merely begins the same
    // way does not pass.
    EXPECT_EQ(lines[i].rfind(name + " ", 0), 0u) << lines[i];
    const std::string summary = TamvoxPreProcPresetSummary(i);
    EXPECT_EQ(lines[i].substr(lines[i].size() - summary.size()), summary) << lines[i];
  }
}

// A preset's block is the starting point; the settings go on top of it.
TEST_F(TamvoxTuneTest, BlockFromAPresetWithSettings) {
  for (std::uint32_t i = 0; i < TamvoxPreProcPresetCount(); ++i) {
    const std::string name = TamvoxPreProcPresetName(i);
    SCOPED_TRACE(name);
    std::string expected(TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES, '\0');
    std::uint32_t bytes = 0;
    // The library fills the expected block directly, so the tool's file is compared with a second
    // route to the same preset.
    ASSERT_EQ(TamvoxPreProcGetPresetBlock(name.c_str(), expected.data(),
                                          static_cast<std::uint32_t>(expected.size()), &bytes),
              PreProcOk);
    const fs::path plain = dir_ / "plain.bin";
    ASSERT_EQ(Run({"block", "--preset", name, "-o", plain.string()}).exit_code, 0);
    EXPECT_EQ(ReadFile(plain), expected);

    const fs::path edited = dir_ / "edited.bin";
    const Result r =
        Run({"block", "--preset", name, "--set", "Aec.nr_coeffs_real=100", "-o", edited.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Word 4 (after the record header, the switch and the flags) is
    // nr_coeffs_real: the one word that differs.
    std::string changed = expected;
    // Word 4 starts at byte 2 * 4 = 8. The value 100 fits the low byte, so the high byte becomes 0
    // whatever the preset held there.
    changed[8] = 100;
    changed[9] = 0;
    EXPECT_EQ(ReadFile(edited), changed);
  }
}

TEST_F(TamvoxTuneTest, BlockSettingsReadBackWithShow) {
  const fs::path block = dir_ / "edited.bin";
  const Result written =
      Run({"block", "--set", "COMMAND_ID=48", "--set", "Aec.nr_coeffs_real=100", "--set",
           "Aec.h_max_lim=0.5", "--set", "Aec.b_len=LMS_BLEN_1", "--set", "Aec.sw_flag.aec_1_5=1",
           "--set", "Aec.switch.value=off", "--set=Aec.sub_0_real[3]=120", "--set",
           "Aec.nr_coeffs_real=120", "-o", block.string()});
  ASSERT_EQ(written.exit_code, 0) << written.err;
  // COMMAND_ID is outside its limits 47..47: stored, with a warning.
  EXPECT_EQ(written.err.rfind("tamvox-tune: warning: COMMAND_ID", 0), 0u) << written.err;
  // The other seven settings must pass without a message.
  EXPECT_EQ(Lines(written.err).size(), 1u) << written.err;

  const std::string bytes = ReadFile(block);
  // 646 is the 4 bytes of COMMAND_ID and LENGTH plus the 642 that LENGTH holds. The size is
  // asserted first because the word checks below index into the block.
  ASSERT_EQ(bytes.size(), 646u);
  EXPECT_EQ(Word(bytes, 0), 48);
  EXPECT_EQ(Word(bytes, 2), 0);
  // 18 is 16 + 2, two flag bits. One is aec_1_5 from the arguments; the other is aec_1_3, which no
  // argument touches and which therefore comes from the default block.
  EXPECT_EQ(Word(bytes, 3), 18);
  EXPECT_EQ(Word(bytes, 4), 120) << "later settings win";
  EXPECT_EQ(Word(bytes, 10), 1);
  // h_max_lim has 15 fractional bits, so 0.5 is stored as 0.5 * 32768 = 16384.
  EXPECT_EQ(Word(bytes, 13), 16384);
  // Element 3 of sub_0_real is word 51, which puts element 0 at word 48.
  EXPECT_EQ(Word(bytes, 51), 120);

  // Reading the same block back gives no warning, although COMMAND_ID = 48 drew one when it was
  // written.
  const Result shown = Run({"show", block.string()});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.err, "");
  const std::vector<std::string> lines = Lines(shown.out);
  ASSERT_EQ(lines.size(), 330u);
  EXPECT_EQ(lines[0], "COMMAND_ID = 48");
  EXPECT_EQ(lines[1], "LENGTH = 642");
  EXPECT_EQ(lines[2], "Aec.switch.value = off");
  for (const char* line :
       {"Aec.nr_coeffs_real = 120", "Aec.h_max_lim = 0.5", "Aec.b_len = LMS_BLEN_1",
        "Aec.sw_flag.aec_1_5 = 1", "Aec.sw_flag.aec_1_3 = 1", "Aec.sub_0_real[3] = 120",
        "Aec.sub_0_real[2] = 0", "Aec.st_step_mult = 7"}) {
    // Compares whole lines, so a value such as 1200 would not pass for 120.
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }
  EXPECT_EQ(lines.back(), "Aec.sub_5_im[24] = 0");
}

TEST_F(TamvoxTuneTest, ShowPrintsABadBlockAndFails) {
  std::string bytes = DefaultBlock();
  // Byte 4 is the low byte of word 2. The switch has literals for 0 and 3 alone, so 5 cannot be
  // shown by name.
  bytes[4] = 5;   // switch word without a literal
  bytes[8] = 77;  // nr_coeffs_real
  const fs::path block = dir_ / "bad.bin";
  WriteFile(block, bytes);
  const Result r = Run({"show", block.string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Lines(r.out).size(), 330u);
  // The newlines on both sides demand a full line. This value lies after the bad switch word, so
  // finding it shows that the listing goes on past the error.
  EXPECT_NE(r.out.find("\nAec.nr_coeffs_real = 77\n"), std::string::npos);
  ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
  EXPECT_EQ(r.err.rfind("tamvox-tune: error: ", 0), 0u);
  EXPECT_NE(r.err.find("Aec.switch.value"), std::string::npos) << r.err;
}

TEST_F(TamvoxTuneTest, ShowReadsAnyRecordIdBack) {
  std::string bytes = DefaultBlock();
  // Both bytes of word 0 become FF. The listing must show the word as unsigned, 65535 and not -1,
  // and an id outside the limits is no reason to fail.
  bytes[0] = static_cast<char>(0xFF);
  bytes[1] = static_cast<char>(0xFF);
  const fs::path block = dir_ / "id.bin";
  WriteFile(block, bytes);
  const Result r = Run({"show", block.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Lines(r.out).at(0), "COMMAND_ID = 65535");
}

// Bad input: one error line, a non-zero exit, and no file left behind (an
// existing target keeps its contents).
TEST_F(TamvoxTuneTest, BadInputIsRefusedCleanly) {
  // The cases share this target and directory, and the state is checked after each run, so damage
  // is reported under the label of the case that caused it.
  const std::string target = (dir_ / "out.bin").string();
  WriteFile(dir_ / "short.bin", std::string(100, '\0'));
  // One byte more than a full block of 646, to catch a reader that ignores trailing data.
  WriteFile(dir_ / "long.bin", std::string(647, '\0'));
  WriteFile(dir_ / "out.bin", "previous");
  fs::create_directory(dir_ / "subdir");
  struct Case {
    std::vector<std::string> args;
    // 2 stands for a command line that does not parse, such as a missing --output or an unknown
    // preset; 1 stands for a bad --set text or a file or directory that cannot be used.
    int exit_code;
    // A part of the single error line that names the cause; the rest of the wording is left open.
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"block", "--set", "Aec.nope=1", "-o", target}, 1, "unknown path 'Aec.nope'"},
      {{"block", "--set", "Aec.switch=on", "-o", target}, 1, "'Aec.switch' is a module"},
      {{"block", "--set", "Aec.b_len=LMS_BLEN_3", "-o", target}, 1, "LMS_BLEN_3"},
      {{"block", "--set", "Aec.sw_flag.aec_1_5=2", "-o", target}, 1, "0 or 1"},
      {{"block", "--set", "Aec.nr_coeffs_real=ten", "-o", target}, 1, "not a number"},
      {{"block", "--set", "COMMAND_ID=65536", "-o", target}, 1, "does not fit its 16-bit word"},
      {{"block", "--set", "Aec.sub_0_real[25]=1", "-o", target}, 1, "out of range"},
      {{"block", "--set", "Aec.nr_coeffs_real", "-o", target}, 1, "PATH=VALUE"},
      {{"block", "--set", "Aec.nr_coeffs_real=1", "-o", (dir_ / "none" / "x.bin").string()},
       1,
       "cannot write"},
      {{"block", "-o", (dir_ / "subdir").string()}, 1, "subdir: it is a directory"},
      {{"block", "-o", (dir_ / "subdir").string() + "/"}, 1, "subdir/: it is a directory"},
      {{"block", "--set", "Aec.nr_coeffs_real=1"}, 2, "--output"},
      {{"block", "--preset", "no_such_preset", "-o", target}, 2, "--preset"},
      {{"show", (dir_ / "short.bin").string()}, 1, "is 100 bytes; a parameter block is 646 bytes"},
      {{"show", (dir_ / "long.bin").string()}, 1, "a parameter block is 646 bytes"},
      {{"show", (dir_ / "missing.bin").string()}, 1, "cannot read"},
      {{"show", (dir_ / "subdir").string()}, 1, "cannot read"},
      {{"show"}, 2, "FILE"},
      {{"xml"}, 2, "DIR"},
      {{"xml", (dir_ / "out.bin").string()}, 1, "cannot create directory"},
      {{}, 2, "subcommand"},
      {{"frobnicate"},
       2,
       "unknown command 'frobnicate'; the commands are text, xml, presets, block, show and search"},
      {{"text", "extra"}, 2, "extra"},
      {{"search", "--scenarios", (dir_ / "subdir").string(), "-o", target},
       1,
       "manifest.json' (is it a scenario directory?)"},
      {{"search", "--scenarios", (dir_ / "subdir").string(), "--objective", "speed", "-o", target},
       2,
       "--objective"},
      {{"search", "--scenarios", (dir_ / "subdir").string(), "--budget", "0", "-o", target},
       2,
       "--budget"},
      {{"search", "--scenarios", (dir_ / "subdir").string()}, 2, "--output"},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& arg : c.args) label += arg + " ";
    const Result r = Run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << label << r.err;
    EXPECT_EQ(r.out, "") << label;
    // A fatal check: a wrong number of error lines ends the whole test, and later cases do not
    // run.
    ASSERT_EQ(Lines(r.err).size(), 1u) << label << r.err;
    EXPECT_EQ(r.err.rfind("tamvox-tune: error: ", 0), 0u) << label << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << label << r.err;
    // The exact list catches a partly written or temporary file as well as a lost input file.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"long.bin", "out.bin", "short.bin", "subdir"}))
        << label;
    EXPECT_EQ(ReadFile(target), "previous") << label;
    EXPECT_TRUE(fs::is_empty(dir_ / "subdir")) << label;
  }
}

TEST_F(TamvoxTuneTest, HelpDescribesTheCommands) {
  const Result top = Run({"--help"});
  EXPECT_EQ(top.exit_code, 0);
  for (const char* word : {"Usage: tamvox-tune", "text", "xml", "presets", "block", "show"}) {
    EXPECT_NE(top.out.find(word), std::string::npos) << word;
  }
  const Result block = Run({"block", "--help"});
  EXPECT_EQ(block.exit_code, 0);
  EXPECT_NE(block.out.find("--set"), std::string::npos);
  EXPECT_NE(block.out.find("-o,--output"), std::string::npos);
  EXPECT_NE(block.out.find("--preset"), std::string::npos);
  const Result show = Run({"show", "-h"});
  EXPECT_EQ(show.exit_code, 0);
  // The positional argument must be shown as required and without a value type such as TEXT after
  // its name.
  EXPECT_NE(show.out.find("  FILE REQUIRED"), std::string::npos) << show.out;
  EXPECT_EQ(show.out.find("FILE TEXT"), std::string::npos) << show.out;
  // The top level's footer belongs to the top level's help only.
  EXPECT_NE(top.out.find("Exit status:"), std::string::npos);
  for (const Result* command : {&block, &show}) {
    EXPECT_EQ(command->out.find("Exit status:"), std::string::npos) << command->out;
  }
}

}  // namespace
