// tamvox-aec on recordings long enough to pass through many read blocks:
// the streamed run gives what the library gives on the whole signals at
// once, the echo delay is estimated from the window it is told, and the
// streaming resampler gives the one-shot conversion.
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

#include "audio_file.h"
#include "interface/preproc_stream.h"
#include "report_svg.h"
#include "resample.h"
#include "stream_resampler.h"
#include "tamvox/preproc_control.h"
#include "tamvox_aec_test_support.h"

namespace aec_tool_test {
namespace {

namespace fs = std::filesystem;

constexpr int kRate = 16000;
constexpr std::size_t kLength = 10 * kRate + 77;  // some 40 read blocks, a partial last frame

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

struct WholeRunCase {
  const char* name;
  std::vector<std::string> arguments;
  int reference_delay = 0;  // samples the reference is delayed by
  int capture_delay = 0;    // samples the capture is delayed by
  bool compensate = false;  // the latency (69 samples) removed
  bool far_echo = false;    // the capture whose echo lies 1500 samples late
  bool short_reference = false;
  bool fixed_delay = false;  // --ref-delay MS: the library does not track the delay
};

void PrintTo(const WholeRunCase& known, std::ostream* out) {
  *out << known.name;
}

// The library on a whole mono input with the tool's tracking: the clock skew
// tracked, and the delay unless the tool was given one.
preproc_test::Signal RunTracked(const preproc_test::Signal& input, bool delay_tracking) {
  preproc_test::Stream stream(1, 1, 1);
  PreProcHandle* handle = nullptr;
  EXPECT_EQ(TamvoxPreProcInitialize(&handle, &stream.desc), PreProcOk);
  if (handle == nullptr) return {};
  EXPECT_EQ(TamvoxPreProcSetDelayTracking(handle, delay_tracking ? 1 : 0), PreProcOk);
  EXPECT_EQ(TamvoxPreProcSetSkewTracking(handle, 1), PreProcOk);
  preproc_test::Signal output(input.size() / 2);
  for (std::size_t at = 0; at + 160 <= output.size(); at += 160) {
    PreProcBuffer buffer{0, 0, &input[2 * at]};
    EXPECT_EQ(TamvoxPreProcProcess(handle, &buffer, &output[at]), PreProcOk);
  }
  EXPECT_EQ(TamvoxPreProcRelease(handle), PreProcOk);
  return output;
}

// What the tool must give: the whole signals laid out on one timeline,
// delayed as asked, padded to whole frames, run through the library's
// exported functions in one go and cut to the capture's length.
std::vector<std::int16_t> WholeRun(const std::vector<std::int16_t>& mic,
                                   const std::vector<std::int16_t>& ref, const WholeRunCase& c) {
  constexpr int kLatency = 69;
  const std::size_t skip =
      static_cast<std::size_t>(c.capture_delay + (c.compensate ? kLatency : 0));
  const std::size_t frames = (mic.size() + skip + 159) / 160;
  const std::size_t usable = std::min(ref.size(), mic.size());
  preproc_test::Signal capture(frames * 160, 0), reference(frames * 160, 0);
  for (std::size_t n = 0; n < mic.size(); ++n) capture[n + c.capture_delay] = mic[n];
  for (std::size_t n = 0; n < usable && n + c.reference_delay < reference.size(); ++n) {
    reference[n + c.reference_delay] = ref[n];
  }
  const preproc_test::Signal processed =
      RunTracked(preproc_test::Interleave({capture}, {reference}), !c.fixed_delay);
  return std::vector<std::int16_t>(
      processed.begin() + static_cast<std::ptrdiff_t>(skip),
      processed.begin() + static_cast<std::ptrdiff_t>(skip + mic.size()));
}

class WholeRunTest : public StreamFixture, public ::testing::WithParamInterface<WholeRunCase> {};

TEST_P(WholeRunTest, StreamedRunGivesTheWholeSignalsOutput) {
  const WholeRunCase& c = GetParam();
  const EchoPair pair = MakeEchoPair(kLength, 23);
  const EchoPair far = MakeEchoPair(kLength, 23, 1500);
  WriteWav(dir_ / "mic.wav", Interleave(kRate, {pair.mic}));
  WriteWav(dir_ / "ref.wav", Interleave(kRate, {pair.ref}));
  WriteWav(dir_ / "stereo.wav", Interleave(kRate, {pair.mic, pair.ref}));
  WriteWav(dir_ / "far_mic.wav", Interleave(kRate, {far.mic}));
  const std::vector<std::int16_t> short_ref(pair.ref.begin(), pair.ref.begin() + 7 * kRate + 5);
  WriteWav(dir_ / "short_ref.wav", Interleave(kRate, {short_ref}));

  std::vector<std::string> arguments = {"process", "-q", "-o", "out.wav"};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  const ToolRun run = RunTool(arguments, dir_);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const Pcm out = ReadSound(dir_ / "out.wav");
  const std::vector<std::int16_t> expected =
      WholeRun(c.far_echo ? far.mic : pair.mic, c.short_reference ? short_ref : pair.ref, c);
  ASSERT_EQ(out.samples.size(), expected.size());
  for (std::size_t n = 0; n < expected.size(); ++n) {
    ASSERT_EQ(out.samples[n], expected[n]) << "sample " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WholeRunTest,
    ::testing::Values(WholeRunCase{"Plain", {"--mic", "mic.wav", "--ref", "ref.wav"}},
                      WholeRunCase{"Interleaved", {"stereo.wav", "--capture-channels", "1"}},
                      WholeRunCase{"ReferenceDelayedLatencyRemoved",
                                   {"--mic", "mic.wav", "--ref", "ref.wav", "--ref-delay", "25",
                                    "--compensate-delay"},
                                   400,
                                   0,
                                   true,
                                   false,
                                   false,
                                   true},
                      WholeRunCase{"CaptureDelayed",
                                   {"--mic", "mic.wav", "--ref", "ref.wav", "--ref-delay", "-20"},
                                   0,
                                   320,
                                   false,
                                   false,
                                   false,
                                   true},
                      // The estimate (1500 samples) less the 64-sample margin.
                      WholeRunCase{"AutoDelayBeyondTheFilters",
                                   {"--mic", "far_mic.wav", "--ref", "ref.wav", "--ref-delay",
                                    "auto", "--compensate-delay"},
                                   1436,
                                   0,
                                   true,
                                   true},
                      WholeRunCase{"ShorterReference",
                                   {"--mic", "mic.wav", "--ref", "short_ref.wav"},
                                   0,
                                   0,
                                   false,
                                   false,
                                   true}),
    [](const ::testing::TestParamInfo<WholeRunCase>& info) { return info.param.name; });

// A 48 kHz interleaved file: read, resampled and split block by block, it
// gives what the one-shot conversion of the whole file, rounded to 16 bits
// and run through the library at once, gives.
TEST_F(StreamFixture, ResampledInterleavedRunGivesTheOneShotConversionsOutput) {
  constexpr int kInputRate = 48000;
  const EchoPair pair = MakeEchoPair(6 * kInputRate + 11, 29, 150);
  WriteWav(dir_ / "in48.wav", Interleave(kInputRate, {pair.mic, pair.ref}));
  const ToolRun run =
      RunTool({"process", "-q", "in48.wav", "--capture-channels", "1", "-o", "out.wav"}, dir_);
  ASSERT_EQ(run.exit_code, 0) << run.err;

  aec_tool::AudioData whole;
  whole.sample_rate = kInputRate;
  whole.channels = 2;
  for (std::size_t n = 0; n < pair.mic.size(); ++n) {
    whole.samples.push_back(pair.mic[n] / 32768.0f);
    whole.samples.push_back(pair.ref[n] / 32768.0f);
  }
  const aec_tool::AudioData at16 = aec_tool::Resample(whole, kRate);
  std::vector<std::int16_t> mic, ref;
  for (std::size_t n = 0; n < static_cast<std::size_t>(at16.frames()); ++n) {
    mic.push_back(aec_tool::FloatToPcm16(at16.samples[2 * n]));
    ref.push_back(aec_tool::FloatToPcm16(at16.samples[2 * n + 1]));
  }
  const std::vector<std::int16_t> expected = WholeRun(mic, ref, WholeRunCase{"Plain", {}});
  const Pcm out = ReadSound(dir_ / "out.wav");
  ASSERT_EQ(out.samples.size(), expected.size());
  for (std::size_t n = 0; n < expected.size(); ++n) {
    ASSERT_EQ(out.samples[n], expected[n]) << "sample " << n;
  }
}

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

// A 10 s trace at 16 kHz whose capture sits at -20 dBFS throughout and whose
// output lies 30 dB below it, except `dips` blocks of 100 ms where it lies
// only 2 dB below; the reference plays throughout when `reference` is set.
aec_tool::ReportTrace DippingTrace(const std::vector<std::pair<int, int>>& dips, bool reference) {
  aec_tool::ReportTrace trace(kRate, 1);
  std::vector<float> capture(160);
  std::vector<std::int16_t> output(160);
  for (int frame = 0; frame < 1000; ++frame) {
    const int block = frame / 10;
    bool dip = false;
    for (const auto& [first, last] : dips) dip = dip || (block >= first && block <= last);
    const double output_amplitude = 0.1 * std::pow(10.0, (dip ? -2.0 : -30.0) / 20.0);
    for (int n = 0; n < 160; ++n) {
      const double sign = n % 2 == 0 ? 1.0 : -1.0;
      capture[n] = static_cast<float>(0.1 * sign);
      output[n] = static_cast<std::int16_t>(std::lround(output_amplitude * sign * 32768.0));
    }
    trace.Add(capture.data(), output.data(), 160, reference ? 0.01 : -1.0);
  }
  return trace;
}

TEST(ReportTest, DoubleTalkEstimateShadesLongDipsWhileTheReferencePlays) {
  // Blocks 5-10 lie before the filters can have settled; 70-71 are too short;
  // 80-82 and 85-87 lie close enough to join.
  const auto trace = DippingTrace({{5, 10}, {40, 55}, {70, 71}, {80, 82}, {85, 87}}, true);
  const std::vector<aec_tool::ShadedSpan> spans = aec_tool::EstimateDoubleTalk(trace);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_NEAR(spans[0].start_s, 4.0, 1e-9);
  EXPECT_NEAR(spans[0].end_s, 5.6, 1e-9);
  EXPECT_NEAR(spans[1].start_s, 8.0, 1e-9);
  EXPECT_NEAR(spans[1].end_s, 8.8, 1e-9);
  // Without the reference's level there is no telling a dip from double talk.
  EXPECT_TRUE(aec_tool::EstimateDoubleTalk(DippingTrace({{40, 55}}, false)).empty());
}

TEST(ReportTest, TitleGivesTheOverallReductionLeavingOutTheShadedDips) {
  const auto trace = DippingTrace({{40, 55}}, true);
  aec_tool::ReportInput page;
  page.title = "t";
  page.trace = &trace;
  page.shaded = aec_tool::EstimateDoubleTalk(trace);
  page.shaded_is_estimate = true;
  const std::string svg = aec_tool::RenderReportSvg(page);
  EXPECT_NE(svg.find(">t: overall echo reduction 30.0 dB<"), std::string::npos);
  EXPECT_NE(svg.find("estimated from the levels"), std::string::npos);
  EXPECT_NE(svg.find("stroke-dasharray='4 3'"), std::string::npos) << "the dip drawn apart";
  // The capture's peak of 0.1 sets the amplitude scale.
  EXPECT_NE(svg.find("class='axis'>0.1</text>"), std::string::npos);
  EXPECT_NE(svg.find("class='axis'>-0.05</text>"), std::string::npos);
  EXPECT_EQ(svg.find("Gaps in the curve"), std::string::npos);
}

}  // namespace
}  // namespace aec_tool_test
