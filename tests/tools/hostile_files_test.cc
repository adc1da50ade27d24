// The tools on files that are not what they claim: empty, truncated, with
// headers that promise more than the file holds or describe impossible
// layouts, random bytes, directories. Each run must end on its own, within a
// time limit and without a signal, and a refused file must be named in an
// error message on stderr with a non-zero exit status. Besides: outputs that
// are devices, FIFOs or links, inputs that never end or are far too large,
// and sample rates at and beyond the stated range.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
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
  add("rate_4g", h, 1000, true);
  h = {};
  h.rate = 1;
  add("rate_1", h, 100, true);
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

// Reads a FIFO on a thread of its own. It holds the FIFO open at both ends
// from the start, so a writer never waits and the reader never waits for one
// that does not come (or for a FIFO replaced under its name); Finish closes
// its own write end, and the reader ends once every writer has gone.
class FifoReader {
 public:
  explicit FifoReader(const fs::path& path) {
    read_end_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    const std::string same = "/proc/self/fd/" + std::to_string(read_end_);
    write_end_ = read_end_ < 0 ? -1 : open(same.c_str(), O_WRONLY);
    if (write_end_ < 0) return;
    fcntl(read_end_, F_SETFL, fcntl(read_end_, F_GETFL) & ~O_NONBLOCK);
    thread_ = std::thread([this] {
      char chunk[4096];
      for (ssize_t got; (got = read(read_end_, chunk, sizeof chunk)) > 0;) {
        bytes_.append(chunk, static_cast<std::size_t>(got));
      }
    });
  }
  ~FifoReader() { Finish(); }
  std::string Finish() {
    if (write_end_ >= 0) close(write_end_);
    write_end_ = -1;
    if (thread_.joinable()) thread_.join();
    if (read_end_ >= 0) close(read_end_);
    read_end_ = -1;
    return bytes_;
  }

 private:
  int read_end_ = -1;
  int write_end_ = -1;
  std::string bytes_;
  std::thread thread_;
};

// The kind of what is at `path` itself (a link is not followed).
char KindOf(const fs::path& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return '-';
  if (S_ISLNK(status.st_mode)) return 'l';
  if (S_ISFIFO(status.st_mode)) return 'p';
  if (S_ISCHR(status.st_mode)) return 'c';
  if (S_ISREG(status.st_mode)) return 'f';
  return '?';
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

// Outputs that are not plain files: a device or a FIFO is written through
// and stays what it was, a link is followed and stays a link, and nothing is
// ever renamed over anything but a regular file.
struct OutputCase {
  const char* name;
  // Makes what the output path names in `dir`; returns that path, or an
  // empty one when it cannot be made here (a device node needs root).
  std::function<fs::path(const fs::path& dir, const std::string& extension)> make;
  // What must be at the output path afterwards ('c', 'p', 'l', 'f').
  char kind_after;
  // Where the bytes go, when a regular file: the link's file.
  const char* file_written = nullptr;
  bool through_fifo = false;
};

std::vector<OutputCase> OutputCases() {
  const auto fifo = [](const fs::path& dir, const std::string& extension) {
    const fs::path path = dir / ("pipe" + extension);
    EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
    return path;
  };
  // A node of the null device of its own (root only), so that a fault that
  // renamed over it could never replace the machine's /dev/null.
  const auto device = [](const fs::path& dir, const std::string& extension) {
    const fs::path path = dir / ("null" + extension);
    return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? path : fs::path();
  };
  return {
      {"char_device", device, 'c'},
      {"link_to_char_device",
       [device](const fs::path& dir, const std::string& extension) {
         const fs::path node = device(dir, extension);
         if (node.empty()) return node;
         fs::create_symlink(node.filename(), dir / ("link" + extension));
         return dir / ("link" + extension);
       },
       'l'},
      {"fifo", fifo, 'p', nullptr, true},
      {"link_to_fifo",
       [fifo](const fs::path& dir, const std::string& extension) {
         fs::create_symlink(fifo(dir, extension).filename(), dir / ("link" + extension));
         return dir / ("link" + extension);
       },
       'l', nullptr, true},
      {"link_to_file",
       [](const fs::path& dir, const std::string& extension) {
         std::ofstream(dir / ("real" + extension)) << "old contents";
         fs::create_symlink("real" + extension, dir / ("link" + extension));
         return dir / ("link" + extension);
       },
       'l', "real"},
      {"link_to_link_to_nothing",
       [](const fs::path& dir, const std::string& extension) {
         fs::create_directories(dir / "sub");
         fs::create_symlink("../made" + extension, dir / "sub" / ("inner" + extension));
         fs::create_symlink("sub/inner" + extension, dir / ("link" + extension));
         return dir / ("link" + extension);
       },
       'l', "made"},
  };
}

class OutputTargets : public ToolFiles {
 protected:
  // Runs `command` with its output at each case's path; `written` checks the
  // bytes that reached the file or the FIFO.
  void RunCases(const std::string& program, const std::string& extension,
                const std::function<std::vector<std::string>(const fs::path&)>& command,
                const std::function<void(const std::string&, const std::string&)>& written) {
    for (const OutputCase& c : OutputCases()) {
      const fs::path dir = dir_ / c.name;
      fs::create_directories(dir);
      const fs::path out = c.make(dir, extension);
      if (out.empty()) {
        std::cout << c.name << ": not tried (making a device node needs root)\n";
        continue;
      }
      std::unique_ptr<FifoReader> reader;
      if (c.through_fifo) reader = std::make_unique<FifoReader>(dir / ("pipe" + extension));
      const Outcome o = RunTool(command(out), dir_);
      const std::string bytes = reader ? reader->Finish() : std::string();
      ExpectOrderly(o, program, false, c.name);
      EXPECT_EQ(o.exit_code, 0) << c.name << ":\n" << o.err;
      EXPECT_EQ(KindOf(out), c.kind_after) << c.name;
      EXPECT_EQ(KindOf("/dev/null"), 'c');
      if (c.through_fifo) written(c.name, bytes);
      if (c.file_written != nullptr) {
        const fs::path file = dir / (c.file_written + extension);
        EXPECT_EQ(KindOf(file), 'f') << c.name;
        written(c.name, ReadText(file));
      }
      for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find(".partial-"), std::string::npos) << c.name << ": " << name;
        EXPECT_EQ(name.find(".tmp-"), std::string::npos) << c.name << ": " << name;
      }
    }
  }
};

#ifdef TAMVOX_TUNE_BINARY

TEST_F(OutputTargets, TuneBlock) {
  RunCases(
      "tamvox-tune", "",
      [](const fs::path& out) {
        return std::vector<std::string>{TAMVOX_TUNE_BINARY, "block", "-o", out.string()};
      },
      [](const std::string& name, const std::string& bytes) {
        EXPECT_EQ(bytes.size(), 646u) << name;
      });
}

#endif  // TAMVOX_TUNE_BINARY

#ifdef TAMVOX_AEC_BINARY

TEST_F(OutputTargets, AecProcess) {
  const fs::path good = dir_ / "good.wav";
  WavHeader mono;
  mono.channels = 1;
  WriteBytes(good, Wav(mono, 1600));
  // AU, which libsndfile writes to a pipe (WAV it refuses to, with a message).
  RunCases(
      "tamvox-aec", ".au",
      [&good](const fs::path& out) {
        return std::vector<std::string>{TAMVOX_AEC_BINARY, "process",     "-q",
                                        "--mic",           good.string(), "--ref",
                                        good.string(),     "-o",          out.string()};
      },
      [](const std::string& name, const std::string& bytes) {
        EXPECT_EQ(bytes.substr(0, 4), ".snd") << name;
        EXPECT_GT(bytes.size(), 3000u) << name;
      });
}

#endif  // TAMVOX_AEC_BINARY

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

// Inputs that are no file of a size a valid one has, named by path: read no
// further than a valid input goes (a block's 646 bytes and one more, a
// list's 64 MiB), or refused before they are opened (audio from a FIFO or a
// device, whose length cannot be read first). Each must be refused with
// the reason in its message.
struct PathCase {
  const char* name;
  std::vector<std::string> arguments;  // "@" stands for the case's path
  const char* path;                    // "/dev/zero", "huge", "fifo"
  const char* reason;
};

TEST_F(ToolFiles, AecRefusesInputsBeyondWhatAValidOneHolds) {
  WavHeader mono;
  mono.channels = 1;
  const std::string good = Write(kGoodName.string(), Wav(mono, 1600)).string();
  const std::string out = (dir_ / "out.wav").string();
  const std::vector<std::string> process = {TAMVOX_AEC_BINARY, "process", "-q"};
  const std::vector<std::string> evaluate = {TAMVOX_AEC_BINARY, "evaluate", "-q", "-o",
                                             (dir_ / "eval").string()};
  const auto with = [](std::vector<std::string> command, std::vector<std::string> more) {
    command.insert(command.end(), more.begin(), more.end());
    return command;
  };
  const std::vector<PathCase> cases = {
      {"params_dev_zero", with(process, {"--mic", good, "--ref", good, "--params", "@", "-o", out}),
       "/dev/zero", "more than 646 bytes"},
      {"params_4_gib", with(process, {"--mic", good, "--ref", good, "--params", "@", "-o", out}),
       "huge", "more than 646 bytes"},
      {"list_dev_zero", with(process, {"--list", "@"}), "/dev/zero", "larger than 64 MiB"},
      {"list_4_gib", with(process, {"--list", "@"}), "huge", "larger than 64 MiB"},
      {"evaluate_block_dev_zero", with(evaluate, {"--mic", good, "--ref", good, "-c", "block=@"}),
       "/dev/zero", "more than 646 bytes"},
      {"mic_fifo", with(process, {"--mic", "@", "--ref", good, "-o", out}), "fifo", "a FIFO"},
      {"interleaved_fifo", with(process, {"--capture-channels", "1", "@", "-o", out}), "fifo",
       "a FIFO"},
      {"ref_dev_zero", with(process, {"--mic", good, "--ref", "@", "-o", out}), "/dev/zero",
       "a character device"},
      {"evaluate_mic_fifo", with(evaluate, {"--mic", "@", "--ref", good}), "fifo", "a FIFO"},
  };
  // A 4 GiB file that costs no disk, and a FIFO holding a small WAV file
  // whose writer (this test) stays, so that reading it never ends.
  const fs::path huge = dir_ / "huge";
  { std::ofstream(huge, std::ios::binary).put('\0'); }
  fs::resize_file(huge, std::uintmax_t{1} << 32);
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const int held = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(held, 0);
  const std::string small = Wav(mono, 1600);
  ASSERT_EQ(write(held, small.data(), small.size()), static_cast<ssize_t>(small.size()));

  for (const PathCase& c : cases) {
    const std::string path = c.path == std::string("huge")   ? huge.string()
                             : c.path == std::string("fifo") ? fifo.string()
                                                             : std::string(c.path);
    std::vector<std::string> command;
    for (const std::string& argument : c.arguments) {
      std::string replaced = argument;
      const std::size_t at = replaced.find('@');
      if (at != std::string::npos) replaced.replace(at, 1, path);
      command.push_back(replaced);
    }
    const Outcome o = RunTool(command, dir_);
    ExpectOrderly(o, "tamvox-aec", true, c.name);
    EXPECT_NE(o.err.find(c.reason), std::string::npos) << c.name << ":\n" << o.err;
  }
  close(held);
}

// One range of sample rates, 8 kHz to 384 kHz, for inputs and outputs: a
// rate outside it is refused naming the range, before any memory is sized
// from it; a header's length is trusted only as far as the file's bytes go.
TEST_F(ToolFiles, AecTakesTheStatedRangeOfRatesOnly) {
  struct RateCase {
    std::uint32_t rate;
    bool taken;
  };
  const RateCase rates[] = {{1, false},       {100, false},        {7999, false},
                            {8000, true},     {384000, true},      {384001, false},
                            {1638500, false}, {0x7FFFFFFFu, false}};
  for (const RateCase& r : rates) {
    WavHeader h;
    h.channels = 1;
    h.rate = r.rate;
    const std::string name = "rate_" + std::to_string(r.rate) + ".wav";
    const std::string file = Write(name, Wav(h, 800)).string();
    WavHeader g = h;
    g.rate = 16000;
    const std::string good = Write("good_" + name, Wav(g, 800)).string();
    const Outcome process = RunTool({TAMVOX_AEC_BINARY, "process", "-q", "--mic", file, "--ref",
                                     good, "-o", (dir_ / "out.wav").string()},
                                    dir_);
    const Outcome evaluate = RunTool({TAMVOX_AEC_BINARY, "evaluate", "-q", "--mic", good, "--ref",
                                      file, "-o", (dir_ / "eval").string()},
                                     dir_);
    const Outcome output =
        RunTool({TAMVOX_AEC_BINARY, "process", "-q", "--mic", good, "--ref", good, "--output-rate",
                 std::to_string(r.rate), "-o", (dir_ / "out.wav").string()},
                dir_);
    for (const Outcome* o : {&process, &evaluate, &output}) {
      ExpectOrderly(*o, "tamvox-aec", !r.taken, name);
      if (r.taken) {
        EXPECT_EQ(o->exit_code, 0) << name << ":\n" << o->err;
      } else {
        EXPECT_NE(o->err.find("8000 to 384000"), std::string::npos) << name << ":\n" << o->err;
      }
    }
  }

  // A FLAC file of 42 bytes whose header claims 2^29 frames.
  std::string flac = "fLaC";
  flac += std::string("\x80\x00\x00\x22", 4);  // the last block: 34 bytes of stream info
  flac += std::string("\x10\x00\x10\x00", 4);  // block sizes 4096
  flac += std::string(6, '\0');                // frame sizes unknown
  // 16000 Hz (20 bits), 1 channel (3 bits: 0), 16 bits (5 bits: 15), then
  // 36 bits of frames: 2^29.
  const std::uint64_t info = std::uint64_t{16000} << 44 | std::uint64_t{15} << 36 | (1ull << 29);
  for (int shift = 56; shift >= 0; shift -= 8) flac += static_cast<char>(info >> shift);
  flac += std::string(16, '\0');  // MD5
  ASSERT_EQ(flac.size(), 42u);
  WavHeader g;
  g.channels = 1;
  const std::string good = Write("good.wav", Wav(g, 800)).string();
  const Outcome o =
      RunTool({TAMVOX_AEC_BINARY, "evaluate", "-q", "--mic", Write("claims.flac", flac).string(),
               "--ref", good, "-o", (dir_ / "eval").string()},
              dir_);
  ExpectOrderly(o, "tamvox-aec", true, "claims.flac");
  EXPECT_NE(o.err.find("holds no samples"), std::string::npos) << o.err;
}

#endif  // TAMVOX_AEC_BINARY

}  // namespace
}  // namespace hostile_files_test
