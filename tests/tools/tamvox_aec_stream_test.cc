// tamvox-aec on recordings long enough to pass through many read blocks:
// the streamed run gives what the tool gave when it held whole files, and
// the echo delay is estimated from the window it is told.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "resample.h"
#include "stream_resampler.h"
#include "tamvox_aec_test_support.h"

namespace aec_tool_test {
namespace {

namespace fs = std::filesystem;

constexpr int kRate = 16000;
constexpr std::size_t kLength = 10 * kRate + 77;  // some 40 read blocks, a partial last frame

// FNV-1a over bytes.
std::uint64_t Fnv1a(const std::string& bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ull;
  return hash;
}

std::uint64_t SampleHash(const Pcm& audio) {
  std::string bytes;
  for (std::int16_t s : audio.samples) {
    bytes.push_back(static_cast<char>(s & 0xff));
    bytes.push_back(static_cast<char>((s >> 8) & 0xff));
  }
  return Fnv1a(bytes);
}

class StreamFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("tamvox-aec-stream-test-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

struct KnownOutputCase {
  const char* name;
  std::vector<std::string> arguments;
  std::uint64_t output_hash;      // of the output's samples
  std::uint64_t statistics_hash;  // of stats.csv's bytes, 0 when not asked for
};

void PrintTo(const KnownOutputCase& known, std::ostream* out) {
  *out << known.name;
}

class KnownOutputTest : public StreamFixture,
                        public ::testing::WithParamInterface<KnownOutputCase> {};

// The hashes were taken from the tool's output before it streamed, when it
// read, resampled and cancelled whole files at once.
TEST_P(KnownOutputTest, StreamedRunGivesTheWholeFileOutput) {
  const EchoPair pair = MakeEchoPair(kLength, 23);
  const EchoPair far = MakeEchoPair(kLength, 23, 1500);
  WriteWav(dir_ / "mic.wav", Interleave(kRate, {pair.mic}));
  WriteWav(dir_ / "ref.wav", Interleave(kRate, {pair.ref}));
  WriteWav(dir_ / "stereo.wav", Interleave(kRate, {pair.mic, pair.ref}));
  WriteWav(dir_ / "far_mic.wav", Interleave(kRate, {far.mic}));
  std::vector<std::int16_t> short_ref(pair.ref.begin(), pair.ref.begin() + 7 * kRate + 5);
  WriteWav(dir_ / "short_ref.wav", Interleave(kRate, {short_ref}));

  std::vector<std::string> arguments = {"process", "-q", "-o", "out.wav"};
  arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  const ToolRun run = RunTool(arguments, dir_);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const Pcm out = ReadSound(dir_ / "out.wav");
  EXPECT_EQ(out.frames(), kLength);
  EXPECT_EQ(SampleHash(out), GetParam().output_hash);
  if (GetParam().statistics_hash != 0) {
    EXPECT_EQ(Fnv1a(ReadBytes(dir_ / "stats.csv")), GetParam().statistics_hash);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KnownOutputTest,
    ::testing::Values(
        KnownOutputCase{"Plain",
                        {"--mic", "mic.wav", "--ref", "ref.wav", "--stats", "stats.csv"},
                        9229613466787176450ull,
                        8484023122144262311ull},
        KnownOutputCase{
            "Interleaved", {"stereo.wav", "--capture-channels", "1"}, 9229613466787176450ull, 0},
        KnownOutputCase{
            "ReferenceDelayedLatencyRemoved",
            {"--mic", "mic.wav", "--ref", "ref.wav", "--ref-delay", "25", "--compensate-delay"},
            6995801954479668154ull,
            0},
        KnownOutputCase{"CaptureDelayed",
                        {"--mic", "mic.wav", "--ref", "ref.wav", "--ref-delay", "-20"},
                        16992471746730244944ull,
                        0},
        KnownOutputCase{"AutoDelayBeyondTheFilters",
                        {"--mic", "far_mic.wav", "--ref", "ref.wav", "--ref-delay", "auto",
                         "--compensate-delay"},
                        11965573545323832613ull,
                        0},
        KnownOutputCase{"ShorterReference",
                        {"--mic", "mic.wav", "--ref", "short_ref.wav"},
                        8541541355936145797ull,
                        0}),
    [](const ::testing::TestParamInfo<KnownOutputCase>& info) { return info.param.name; });

// The number that follows `label` in `text`; NaN if absent.
double NumberAfter(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(text.c_str() + at + label.size(), nullptr);
}

TEST_F(StreamFixture, EchoDelayComesFromTheWindowAtTheStart) {
  // 1.5 s with the echo 200 samples (12.5 ms) late, then 4.5 s with it 600
  // samples (37.5 ms) late.
  const EchoPair early = MakeEchoPair(3 * kRate / 2, 31, 200);
  const EchoPair late = MakeEchoPair(9 * kRate / 2, 32, 600);
  std::vector<std::int16_t> mic = early.mic, ref = early.ref;
  mic.insert(mic.end(), late.mic.begin(), late.mic.end());
  ref.insert(ref.end(), late.ref.begin(), late.ref.end());
  WriteWav(dir_ / "mic.wav", Interleave(kRate, {mic}));
  WriteWav(dir_ / "ref.wav", Interleave(kRate, {ref}));
  const std::vector<std::string> pair = {"process", "--mic",   "mic.wav",     "--ref", "ref.wav",
                                         "-o",      "out.wav", "--ref-delay", "auto"};

  const ToolRun whole = RunTool(pair, dir_);
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  EXPECT_DOUBLE_EQ(NumberAfter(whole.out, "echo delay "), 37.5) << whole.out;

  std::vector<std::string> start = pair;
  start.insert(start.end(), {"--ref-delay-window", "1.5"});
  const ToolRun windowed = RunTool(start, dir_);
  ASSERT_EQ(windowed.exit_code, 0) << windowed.err;
  EXPECT_DOUBLE_EQ(NumberAfter(windowed.out, "echo delay "), 12.5) << windowed.out;
  EXPECT_EQ(ReadSound(dir_ / "out.wav").frames(), mic.size());
}

// The streaming resampler against the one-shot conversion of the whole
// signal, fed in pieces of several sizes.
TEST(StreamResamplerTest, AnySplitGivesTheWholeSignalsConversion) {
  struct Conversion {
    int from, to, channels;
  };
  for (const Conversion& conversion :
       {Conversion{44100, 16000, 1}, Conversion{48000, 16000, 2}, Conversion{16000, 22050, 1}}) {
    const EchoPair pair = MakeEchoPair(static_cast<std::size_t>(conversion.from) * 2 + 33, 5);
    aec_tool::AudioData whole;
    whole.sample_rate = conversion.from;
    whole.channels = conversion.channels;
    for (std::size_t n = 0; n < pair.mic.size(); ++n) {
      whole.samples.push_back(pair.mic[n] / 32768.0f);
      if (conversion.channels == 2) whole.samples.push_back(pair.ref[n] / 32768.0f);
    }
    const aec_tool::AudioData expected = aec_tool::Resample(whole, conversion.to);
    for (std::size_t piece :
         {std::size_t{1} << 20, std::size_t{4096}, std::size_t{999}, std::size_t{7}}) {
      aec_tool::StreamResampler resampler(conversion.from, conversion.to, conversion.channels);
      std::vector<float> streamed;
      const std::size_t frames = static_cast<std::size_t>(whole.frames());
      for (std::size_t at = 0; at < frames; at += piece) {
        const std::size_t count = std::min(piece, frames - at);
        resampler.Process(whole.samples.data() + at * conversion.channels, count, streamed);
      }
      resampler.Finish(streamed);
      ASSERT_EQ(streamed.size(), expected.samples.size())
          << conversion.from << " to " << conversion.to << " in pieces of " << piece;
      EXPECT_EQ(streamed, expected.samples)
          << conversion.from << " to " << conversion.to << " in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace aec_tool_test
