// The tools on files that are not what they claim: empty, truncated, with
// headers that promise more than the file holds or describe impossible
// layouts, random bytes, directories. Each run must end on its own, within a
// time limit and without a signal, and a refused file must be named in an
// error message on stderr with a non-zero exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace hostile_files_test {
namespace {

namespace fs = std::filesystem;

constexpr auto kTimeLimit = std::chrono::seconds(60);

struct Outcome {
  bool timed_out = false;
  int signal = 0;      // the signal that ended the process, or 0
  int exit_code = -1;  // when it exited
  std::string err;
};

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `command` with stdin and stdout from/to /dev/null and stderr into a
// file, killing it after kTimeLimit.
Outcome RunTool(const std::vector<std::string>& command, const fs::path& directory) {
  const fs::path err_path = directory / "stderr.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null_fd < 0 || err_fd < 0 || chdir(directory.c_str()) != 0) _exit(127);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(err_fd, 2);
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Outcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      outcome.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!outcome.timed_out) {
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  }
  outcome.err = ReadText(err_path);
  return outcome;
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Random(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(n, '\0');
  for (char& b : bytes) b = static_cast<char>(rng());
  return bytes;
}

void Put16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void Put32(std::string& s, std::uint32_t v) {
  Put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
  Put16(s, static_cast<std::uint16_t>(v >> 16));
}

struct WavHeader {
  std::uint32_t riff_size = 0;  // 0: from the contents
  std::uint32_t fmt_size = 16;
  std::uint16_t format = 1;
  std::uint16_t channels = 2;  // one capture and one reference channel when interleaved
  std::uint32_t rate = 16000;
  std::uint16_t bits = 16;
  std::uint16_t block_align = 0;  // 0: from channels and bits
  std::uint32_t data_size = 0;    // 0: the size of the samples given
};

// A WAV file of `frames` sample frames of a quiet ramp, with any header
// field overridden.
std::string Wav(const WavHeader& h, std::size_t frames) {
  std::string data;
  const std::size_t samples = frames * (h.channels == 0 ? 1 : h.channels);
  for (std::size_t i = 0; i < samples; ++i)
    Put16(data, static_cast<std::uint16_t>((i * 37) % 2000));
  const std::uint16_t align =
      h.block_align != 0 ? h.block_align : static_cast<std::uint16_t>(h.channels * h.bits / 8);
  std::string s = "RIFF";
  Put32(s, h.riff_size != 0 ? h.riff_size : static_cast<std::uint32_t>(36 + data.size()));
  s += "WAVEfmt ";
  Put32(s, h.fmt_size);
  Put16(s, h.format);
  Put16(s, h.channels);
  Put32(s, h.rate);
  Put32(s, h.rate * align);
  Put16(s, align);
  Put16(s, h.bits);
  s += "data";
  Put32(s, h.data_size != 0 ? h.data_size : static_cast<std::uint32_t>(data.size()));
  return s + data;
}

struct HostileFile {
  const char* name;
  std::string bytes;
  bool refuse = true;  // no reader may take it for audio (or for a block)
};

// Files no tool should accept as a parameter block or as audio.
std::vector<HostileFile> GarbageFiles() {
  return {{"empty", ""},
          {"one_byte", "R"},
          {"random_10k", Random(10000, 7)},
          {"text", "tamvox parameter block\n"},
          {"riff_only", "RIFF"},
          {"wav_header_cut_at_20", Wav({}, 100).substr(0, 20)}};
}

// Audio files with impossible, hostile or merely odd headers.
std::vector<HostileFile> HostileWavFiles() {
  std::vector<HostileFile> files = GarbageFiles();
  // Headers a reader may repair or take at their word are marked `false`:
  // those runs may succeed, but must not crash.
  const auto add = [&](const char* name, WavHeader h, std::size_t frames, bool refuse = false) {
    files.push_back({name, Wav(h, frames), refuse});
  };
  WavHeader h;
  add("header_only", h, 0);
  h = {};
  h.data_size = 0xFFFFFFF0u;
  add("data_size_4g", h, 1000);
  h = {};
  h.riff_size = 0xFFFFFFFFu;
  add("riff_size_4g", h, 1000);
  h = {};
  h.fmt_size = 0xFFFFFFF0u;
  add("fmt_size_4g", h, 1000);
  h = {};
  h.channels = 0;
  add("zero_channels", h, 1000, true);
  h = {};
  h.channels = 65535;
  add("65535_channels", h, 10, true);
  h = {};
  h.channels = 9;
  add("nine_channels", h, 1600);
  h = {};
  h.rate = 0;
  add("rate_0", h, 1000, true);
  h = {};
  h.rate = 0xFFFFFFFFu;
  add("rate_4g", h, 1000);
  h = {};
  h.rate = 1;
  add("rate_1", h, 100);
  h = {};
  h.bits = 0;
  add("bits_0", h, 1000, true);
  h = {};
  h.bits = 7;
  add("bits_7", h, 1000);
  h = {};
  h.block_align = 0xFFFF;
  add("block_align_65535", h, 1000);
  h = {};
  h.format = 0xFFFE;
  add("extensible_without_extension", h, 1000);
  h = {};
  h.format = 3;
  add("float_tag_16_bits", h, 1000);
  h = {};
  add("one_frame", h, 1);
  return files;
}

class ToolFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tamvox_hostile_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    WriteBytes(path, bytes);
    return path;
  }

  // The run ended by itself; when `must_fail`, it failed with a message
  // naming the program.
  static void ExpectOrderly(const Outcome& o, const std::string& program, bool must_fail,
                            const std::string& what) {
    EXPECT_FALSE(o.timed_out) << what << ": still running after the time limit";
    EXPECT_EQ(o.signal, 0) << what << ": killed by signal " << o.signal << "\n" << o.err;
    // A sanitizer build of the tool reports memory errors and undefined
    // behaviour on stderr, whatever it exits with.
    EXPECT_EQ(o.err.find("Sanitizer"), std::string::npos) << what << ":\n" << o.err;
    EXPECT_EQ(o.err.find("runtime error:"), std::string::npos) << what << ":\n" << o.err;
    if (o.timed_out || o.signal != 0) return;
    if (must_fail) {
      EXPECT_NE(o.exit_code, 0) << what;
    }
    if (o.exit_code != 0) {
      EXPECT_NE(o.err.find(program + ": error:"), std::string::npos)
          << what << ": exit " << o.exit_code << " without a clear error:\n"
          << o.err;
    }
  }

  fs::path dir_;
};

#ifdef TAMVOX_TUNE_BINARY

TEST_F(ToolFiles, TuneShowRefusesWhatIsNotABlock) {
  std::vector<HostileFile> files = GarbageFiles();
  files.push_back({"block_645_bytes", std::string(645, '\0')});
  files.push_back({"block_647_bytes", std::string(647, '\0')});
  for (const HostileFile& f : files) {
    const Outcome o = RunTool({TAMVOX_TUNE_BINARY, "show", Write(f.name, f.bytes).string()}, dir_);
    ExpectOrderly(o, "tamvox-tune", true, f.name);
  }
  // A huge file (sparse, so it costs no disk).
  const fs::path huge = dir_ / "huge";
  { std::ofstream(huge, std::ios::binary).put('\0'); }
  fs::resize_file(huge, std::uintmax_t{1} << 32);
  ExpectOrderly(RunTool({TAMVOX_TUNE_BINARY, "show", huge.string()}, dir_), "tamvox-tune", true,
                "4 GiB file");
  ExpectOrderly(RunTool({TAMVOX_TUNE_BINARY, "show", dir_.string()}, dir_), "tamvox-tune", true,
                "a directory");
  ExpectOrderly(RunTool({TAMVOX_TUNE_BINARY, "show", (dir_ / "missing").string()}, dir_),
                "tamvox-tune", true, "a missing file");
}

// Blocks of the right size with any words: read as far as they go, never a
// crash.
TEST_F(ToolFiles, TuneShowReadsAnyBlockOfTheRightSize) {
  const HostileFile blocks[] = {{"random_646", Random(646, 11)},
                                {"all_ff", std::string(646, '\xFF')},
                                {"all_zero", std::string(646, '\0')},
                                {"all_80", std::string(646, '\x80')}};
  for (const HostileFile& f : blocks) {
    const Outcome o = RunTool({TAMVOX_TUNE_BINARY, "show", Write(f.name, f.bytes).string()}, dir_);
    ExpectOrderly(o, "tamvox-tune", false, f.name);
  }
}

#endif  // TAMVOX_TUNE_BINARY

#ifdef TAMVOX_AEC_BINARY

const fs::path kGoodName = "good.wav";

TEST_F(ToolFiles, AecProcessRefusesHostileCaptureAndReference) {
  const fs::path good = Write(kGoodName.string(), Wav({}, 16000));
  for (const HostileFile& f : HostileWavFiles()) {
    const fs::path bad = Write(f.name, f.bytes);
    const std::string out = (dir_ / "out.wav").string();
    ExpectOrderly(RunTool({TAMVOX_AEC_BINARY, "process", "-q", "--mic", bad.string(), "--ref",
                           good.string(), "-o", out},
                          dir_),
                  "tamvox-aec", f.refuse, std::string("capture ") + f.name);
    ExpectOrderly(RunTool({TAMVOX_AEC_BINARY, "process", "-q", "--mic", good.string(), "--ref",
                           bad.string(), "-o", out},
                          dir_),
                  "tamvox-aec", f.refuse, std::string("reference ") + f.name);
    ExpectOrderly(RunTool({TAMVOX_AEC_BINARY, "process", "-q", "--capture-channels", "1",
                           bad.string(), "-o", out},
                          dir_),
                  "tamvox-aec", f.refuse, std::string("interleaved ") + f.name);
  }
}

TEST_F(ToolFiles, AecProcessRefusesHostileParameterBlocks) {
  const fs::path good = Write(kGoodName.string(), Wav({}, 16000));
  std::vector<HostileFile> files = GarbageFiles();
  files.push_back({"block_645_bytes", std::string(645, '\0')});
  files.push_back({"block_647_bytes", std::string(647, '\0')});
  for (const HostileFile& f : files) {
    const Outcome o =
        RunTool({TAMVOX_AEC_BINARY, "process", "-q", "--mic", good.string(), "--ref", good.string(),
                 "--params", Write(f.name, f.bytes).string(), "-o", (dir_ / "out.wav").string()},
                dir_);
    ExpectOrderly(o, "tamvox-aec", true, std::string("--params ") + f.name);
  }
  // Right size, any words: accepted or refused, never a crash.
  const HostileFile blocks[] = {{"random_646", Random(646, 13)},
                                {"all_ff", std::string(646, '\xFF')},
                                {"all_80", std::string(646, '\x80')}};
  for (const HostileFile& f : blocks) {
    const Outcome o =
        RunTool({TAMVOX_AEC_BINARY, "process", "-q", "--mic", good.string(), "--ref", good.string(),
                 "--params", Write(f.name, f.bytes).string(), "-o", (dir_ / "out.wav").string()},
                dir_);
    ExpectOrderly(o, "tamvox-aec", false, std::string("--params ") + f.name);
  }
}

TEST_F(ToolFiles, AecProcessRefusesHostileLists) {
  const fs::path good = Write(kGoodName.string(), Wav({}, 1600));
  std::vector<HostileFile> lists = GarbageFiles();
  lists.push_back({"two_fields", good.string() + " " + good.string() + "\n"});
  lists.push_back({"five_fields", good.string() + " " + good.string() + " o.wav x y\n"});
  lists.push_back({"long_line", std::string(1 << 20, 'x') + "\n"});
  lists.push_back({"hostile_capture",
                   Write("bad.wav", Random(3000, 17)).string() + " " + good.string() + " o.wav\n"});
  lists.push_back({"unwritable_output", good.string() + " " + good.string() + " " +
                                            (dir_ / "no" / "o.wav").string() + "\n"});
  for (const HostileFile& f : lists) {
    const fs::path list = Write(std::string("list_") + f.name, f.bytes);
    ExpectOrderly(RunTool({TAMVOX_AEC_BINARY, "process", "-q", "--list", list.string()}, dir_),
                  "tamvox-aec", true, std::string("--list ") + f.name);
  }
}

#endif  // TAMVOX_AEC_BINARY

}  // namespace
}  // namespace hostile_files_test
