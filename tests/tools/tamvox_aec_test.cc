// tamvox-aec run as a user would run it: files in, files and messages out.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tamvox_aec_test_support.h"

namespace aec_tool_test {
namespace {

namespace fs = std::filesystem;

// Sample rate of the 16 kHz test files. At this rate a 10 ms frame holds 160 samples, the step the
// per-frame checks below use, and sample 2 * kRate marks two seconds in.
constexpr int kRate = 16000;
// 48077 samples make 300 whole frames of 160 and a last one of 77, so code that drops or pads the
// tail shows up in the length checks.
constexpr std::size_t kLength = 3 * kRate + 77;  // ends in a partial frame

// Mean power of samples[begin, end) in dB relative to a constant 32768, so a constant 3277 reads
// about -20 dB. The 1e-12 keeps the logarithm finite: digital silence reads -120 dB instead of
// minus infinity. The range must not be empty, because the mean divides by its length, and end
// must not exceed the vector's size.
double LevelDb(const std::vector<std::int16_t>& samples, std::size_t begin, std::size_t end) {
  double sum = 0.0;
  for (std::size_t n = begin; n < end; ++n) sum += static_cast<double>(samples[n]) * samples[n];
  return 10.0 * std::log10(sum / static_cast<double>(end - begin) / (32768.0 * 32768.0) + 1e-12);
}

// Numbered("m", 2) gives "m2.wav". The list test uses it for its inputs, its serial outputs and
// the parallel outputs it compares, so all sides have to agree on this form.
std::string Numbered(const char* prefix, int k) {
  std::ostringstream name;
  name << prefix << k << ".wav";
  return name.str();
}

// tamvox-aec process on the fixture's separate files, plus `more`.
std::vector<std::string> Pair(std::vector<std::string> more) {
  // The two inputs come first and the caller's options follow in the order given. No output is
  // named here, so a call with an empty list is a command line without -o, which the NoOutput
  // error case relies on.
  std::vector<std::string> arguments = {"process", "--mic", "mic.wav", "--ref", "ref.wav"};
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

// The number that follows `label` in `text` (searched from `from`); NaN if absent.
double NumberAfter(const std::string& text, const std::string& label, std::size_t from = 0) {
  // A `from` of npos, as a failed find would return, starts the search at the beginning of the
  // text.
  const std::size_t at = text.find(label, from == std::string::npos ? 0 : from);
  // NaN is within no tolerance of any number, so an EXPECT_NEAR on the result fails when the label
  // is missing from the tool's output.
  if (at == std::string::npos) return std::nan("");
  // strtod skips blanks and stops at the first character that is not part of a number: after the
  // label, "23.4 dB" gives 23.4. A label followed by no number gives 0, not NaN.
  return std::strtod(text.c_str() + at + label.size(), nullptr);
}

// Gives each test a directory of its own with the same synthetic echo pair in both input forms,
// and keeps the samples in memory. Tests name files relative to that directory in tool arguments
// and through dir_ in their own checks, and measure results against pair_ rather than against what
// the tool reports.
class TamvoxAecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test name keep tests that run at the same time in different processes
    // apart. A parameterised test's name holds a slash, as in
    // "OneLineOnStderrAndNoOutputLeftBehind/MissingMic", so its directory is nested and needs
    // create_directories.
    dir_ = fs::temp_directory_path() /
           ("tamvox-aec-test-" + std::to_string(::getpid()) + "-" + info->name());
    // Process ids are reused, so a directory left by an interrupted run could have this name. Its
    // old files would upset the tests that compare directory listings or check that an output is
    // absent.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Fixed length and seed: the mono test further down depends on this pair being cancelled the
    // same way in two runs, and the level checks on its last second being settled.
    pair_ = MakeEchoPair(kLength, 7);
    WriteWav(dir_ / "mic.wav", Interleave(kRate, {pair_.mic}));
    WriteWav(dir_ / "ref.wav", Interleave(kRate, {pair_.ref}));
    // Capture first, reference second: with --capture-channels 1 the first channel is the
    // microphone and the rest is the reference.
    WriteWav(dir_ / "stereo.wav", Interleave(kRate, {pair_.mic, pair_.ref}));
  }
  void TearDown() override { fs::remove_all(dir_); }

  ToolRun Run(const std::vector<std::string>& arguments) { return RunTool(arguments, dir_); }

  fs::path dir_;
  EchoPair pair_;
};

TEST_F(TamvoxAecTest, BothInputFormsGiveTheSameOutputOfTheCapturesLength) {
  // Runs the same audio through both input forms. The first run keeps its summary for the checks
  // below, while the second is quiet and must print nothing on stdout.
  const ToolRun separate = Run({"process", "--mic", "mic.wav", "--ref", "ref.wav", "-o", "a.wav"});
  ASSERT_EQ(separate.exit_code, 0) << separate.err;
  const ToolRun interleaved =
      Run({"process", "stereo.wav", "--capture-channels", "1", "-o", "b.wav", "--quiet"});
  ASSERT_EQ(interleaved.exit_code, 0) << interleaved.err;
  EXPECT_EQ(interleaved.out, "");

  const Pcm a = ReadSound(dir_ / "a.wav");
  EXPECT_EQ(a.sample_rate, kRate);
  EXPECT_EQ(a.channels, 1);
  EXPECT_EQ(a.frames(), kLength);
  // Whole files are compared, header included, so the level checks made on a.wav hold for b.wav as
  // well.
  EXPECT_EQ(ReadBytes(dir_ / "a.wav"), ReadBytes(dir_ / "b.wav"));
  // The echo path lies well inside the filters: the last second is much
  // quieter than the microphone.
  const double reduction =
      LevelDb(pair_.mic, 2 * kRate, kLength) - LevelDb(a.samples, 2 * kRate, kLength);
  // Levels are taken from 2 s to the end, 16077 samples, which leaves the filters two seconds to
  // adapt before anything is measured.
  EXPECT_GT(reduction, 15.0);
  // 48077 / 16000 is 3.0048 s, printed with two decimals as 3.00.
  EXPECT_NE(separate.out.find("a.wav: 3.00 s of audio"), std::string::npos) << separate.out;
  // The summary's figure worked out again from the files: the mean over the
  // 10 ms frames whose capture is above -60 dBFS of capture less output level.
  double sum = 0.0;
  int active = 0;
  for (std::size_t begin = 0; begin < kLength; begin += 160) {
    // The last frame starts at 48000 and is cut to 77 samples. Its level is the mean over those
    // 77, not over 160.
    const std::size_t end = std::min(kLength, begin + 160);
    const double capture = LevelDb(pair_.mic, begin, end);
    // Near-silent frames are left out as the summary does, since their ratio says little about the
    // canceller. What is averaged is the difference in dB of each frame, which is not the same as
    // the difference between the levels of the whole signals.
    if (capture <= -60.0) continue;
    sum += capture - LevelDb(a.samples, begin, end);
    ++active;
  }
  // Without an active frame the mean would divide by zero, so the test stops here.
  ASSERT_GT(active, 0);
  // A figure printed to 0.1 dB can be off by 0.05 from rounding; 0.06 leaves a little room on top.
  EXPECT_NEAR(NumberAfter(separate.out, "mean level reduction "), sum / active, 0.06)
      << separate.out;
}

TEST_F(TamvoxAecTest, ResamplesOtherRatesAndBackWhenAsked) {
  // 88200 samples at 44.1 kHz last exactly 2 s and must come out as 32000 at 16 kHz. The echo
  // delay of 110 samples is about 2.5 ms, close to 40 samples after resampling.
  constexpr int kInputRate = 44100;
  constexpr std::size_t kInputLength = 2 * kInputRate;
  const EchoPair pair = MakeEchoPair(kInputLength, 11, 110);
  WriteWav(dir_ / "stereo44.wav", Interleave(kInputRate, {pair.mic, pair.ref}));

  ASSERT_EQ(Run({"process", "stereo44.wav", "--capture-channels", "1", "-o", "o16.wav"}).exit_code,
            0);
  const Pcm at16 = ReadSound(dir_ / "o16.wav");
  EXPECT_EQ(at16.sample_rate, kRate);
  EXPECT_EQ(at16.frames(), static_cast<std::size_t>(2 * kRate));

  // The same input again, now asking for the input's rate on output. The length has to return to
  // exactly 88200 although the signal went through two conversions. FLAC is lossless, so the
  // samples read back are the ones the tool wrote.
  ASSERT_EQ(Run({"process", "stereo44.wav", "--capture-channels", "1", "-o", "o44.flac",
                 "--output-rate", "input"})
                .exit_code,
            0);
  const Pcm at44 = ReadSound(dir_ / "o44.flac");
  EXPECT_EQ(at44.sample_rate, kInputRate);
  EXPECT_EQ(at44.frames(), kInputLength);
  // The canceller worked on the resampled signal.
  EXPECT_GT(
      LevelDb(pair.mic, kInputRate, kInputLength) - LevelDb(at44.samples, kInputRate, kInputLength),
      10.0);
}

TEST_F(TamvoxAecTest, SwitchedOffCancellerPassesFramesThroughTheTwoConversions) {
  // One echo-canceller record whose switch word is 0 ("off").
  std::string block(646, '\0');
  // The record starts with two 16-bit little-endian words, the id 47 and the payload length. 642
  // is 0x282, so byte 2 holds 0x82 and byte 3 holds 0x02; 4 header bytes and 642 payload bytes
  // fill the 646. The switch word follows at bytes 4 and 5 and stays 0.
  block[0] = 47;
  block[2] = static_cast<char>(642 & 0xFF);
  block[3] = static_cast<char>(642 >> 8);
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the tool opens it.
  std::ofstream(dir_ / "off.bin", std::ios::binary) << block;
  // Whatever delays are applied on the way, the output lines up with the capture.
  for (const std::vector<std::string>& delay : {std::vector<std::string>{},
                                                {"--ref-delay", "-20"},
                                                {"--ref-delay", "35.5"},
                                                {"--ref-delay", "auto"}}) {
    // Every pass writes the same off.wav, so the exit code has to be checked before the file is
    // read: a failed run could otherwise be judged by the previous pass's output.
    std::vector<std::string> arguments =
        Pair({"--params", "off.bin", "--compensate-delay", "-o", "off.wav"});
    arguments.insert(arguments.end(), delay.begin(), delay.end());
    const std::string label = delay.empty() ? "no delay" : delay[1];
    const ToolRun run = Run(arguments);
    ASSERT_EQ(run.exit_code, 0) << label << ": " << run.err;
    // --compensate-delay is given, but with the canceller off there is nothing to remove and the
    // summary must not mention a latency.
    EXPECT_EQ(run.out.find("latency"), std::string::npos) << "no latency to remove when off";
    const Pcm out = ReadSound(dir_ / "off.wav");
    ASSERT_EQ(out.frames(), kLength) << label;
    std::size_t negatives = 0;
    for (std::size_t n = 0; n < kLength; ++n) {
      // s -> s / 32768 -> trunc(32768 x + 0.5): negative samples come back one higher.
      const int s = pair_.mic[n];
      // The added 0.5 followed by truncation towards zero is asymmetric: 5 becomes 5.5 and returns
      // as 5, while -5 becomes -4.5 and returns as -4. Zero stays zero.
      const int expected = s < 0 ? s + 1 : s;
      ASSERT_EQ(out.samples[n], expected) << label << ", sample " << n;
      negatives += s < 0 ? 1 : 0;
    }
    // Makes sure that the one-higher rule was exercised: more than 12019 of the 48077 samples must
    // be negative. A mostly positive or silent signal would pass the loop without testing it.
    EXPECT_GT(negatives, kLength / 4);
  }
}

TEST_F(TamvoxAecTest, DefaultBlockFromTamvoxTuneChangesNothing) {
#ifdef TAMVOX_TUNE_FOR_AEC_TEST
  // Loading the default block again leaves the canceller as it started.
  ASSERT_EQ(RunProgram({TAMVOX_TUNE_FOR_AEC_TEST, "block", "-o", "default.bin"}, dir_).exit_code,
            0);
  // The reference run loads no block at all; the next one loads the generated default. Equal bytes
  // mean that loading it changed no parameter the output depends on.
  ASSERT_EQ(Run(Pair({"-o", "plain.wav"})).exit_code, 0);
  ASSERT_EQ(Run(Pair({"-o", "default.wav", "--params", "default.bin"})).exit_code, 0);
  EXPECT_EQ(ReadBytes(dir_ / "default.wav"), ReadBytes(dir_ / "plain.wav"));
#else
  // The block can only come from tamvox-tune, so without that program the test reports a skip
  // instead of passing with nothing checked.
  GTEST_SKIP() << "tamvox-tune is not built";
#endif
}

TEST_F(TamvoxAecTest, DefaultPresetChangesNothing) {
  ASSERT_EQ(Run(Pair({"-o", "plain.wav"})).exit_code, 0);
  // Naming the preset explicitly has to give the same bytes as leaving the option out.
  const ToolRun run = Run(Pair({"-o", "preset.wav", "--preset", "default"}));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ReadBytes(dir_ / "preset.wav"), ReadBytes(dir_ / "plain.wav"));
}

TEST_F(TamvoxAecTest, CompensateDelayShiftsTheOutputByTheCancellersLatency) {
  ASSERT_EQ(Run({"process", "--mic", "mic.wav", "--ref", "ref.wav", "-o", "plain.wav"}).exit_code,
            0);
  const ToolRun run = Run({"process", "--mic", "mic.wav", "--ref", "ref.wav", "-o", "aligned.wav",
                           "--compensate-delay"});
  ASSERT_EQ(run.exit_code, 0);
  // The latency is 69 samples, and 69 / 16000 s is 4.3125 ms, printed as 4.31.
  EXPECT_NE(run.out.find("latency 4.31 ms removed"), std::string::npos) << run.out;
  const Pcm plain = ReadSound(dir_ / "plain.wav");
  const Pcm aligned = ReadSound(dir_ / "aligned.wav");
  ASSERT_EQ(aligned.frames(), kLength);
  constexpr std::size_t kLatency = 69;
  // Sample n of the aligned file is sample n + 69 of the plain one. The last 69 aligned samples
  // have no counterpart in the plain file, whose length is the same, so the loop ends before them.
  for (std::size_t n = 0; n + kLatency < kLength; ++n) {
    ASSERT_EQ(aligned.samples[n], plain.samples[n + kLatency]) << "sample " << n;
  }
}

// --suppression switches the library's residual-echo suppressor on: the
// latency removed grows by its 160 samples (14.31 ms in all), and what is
// left of the echo is quieter than without it.
TEST_F(TamvoxAecTest, SuppressionLowersTheEchoAndItsLatencyIsRemoved) {
  // Both runs remove their own latency, 69 samples here and 69 + 160 = 229 with suppression, so
  // the two outputs line up and the energies below cover the same stretch of audio.
  ASSERT_EQ(Run(Pair({"-o", "plain.wav", "--compensate-delay"})).exit_code, 0);
  const ToolRun run =
      Run(Pair({"-o", "suppressed.wav", "--compensate-delay", "--suppression", "2"}));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("latency 14.31 ms removed"), std::string::npos) << run.out;
  const Pcm plain = ReadSound(dir_ / "plain.wav");
  const Pcm suppressed = ReadSound(dir_ / "suppressed.wav");
  ASSERT_EQ(suppressed.frames(), plain.frames());
  double plainEnergy = 0.0;
  double suppressedEnergy = 0.0;
  // Only the second half counts, from sample 24038 on, to keep the canceller's first adaptation
  // out of the comparison.
  for (std::size_t n = plain.frames() / 2; n < plain.frames(); ++n) {
    plainEnergy += static_cast<double>(plain.samples[n]) * plain.samples[n];
    suppressedEnergy += static_cast<double>(suppressed.samples[n]) * suppressed.samples[n];
  }
  // A tenth of the energy means that suppression takes off at least another 10 dB.
  EXPECT_LT(suppressedEnergy, 0.1 * plainEnergy);
}

// Two reference channels with different content, each through its own
// path: the tool cancels them separately by default and says so; --ref-mode
// mix cancels their mean (and leaves much more echo); with one reference
// channel the mode changes nothing and the summary does not mention it.
TEST_F(TamvoxAecTest, ReferenceModeDefaultsToSeparateForTwoChannelsAndSaysSo) {
  // The seeds make the two references different, and the delays of 40 and 75 samples give each its
  // own echo path. One filter on the mean of the channels cannot reproduce two different paths,
  // which is why mixing must do clearly worse.
  const EchoPair left = MakeEchoPair(kLength, 7, 40);
  const EchoPair right = MakeEchoPair(kLength, 8, 75);
  std::vector<std::int16_t> mic(kLength);
  for (std::size_t n = 0; n < kLength; ++n) {
    mic[n] = static_cast<std::int16_t>(left.mic[n] + right.mic[n]);
  }
  WriteWav(dir_ / "mic2.wav", Interleave(kRate, {mic}));
  WriteWav(dir_ / "ref2.wav", Interleave(kRate, {left.ref, right.ref}));
  // The counterpart of Pair for the two-channel reference files.
  const auto stereo = [](std::vector<std::string> more) {
    std::vector<std::string> arguments = {"process", "--mic", "mic2.wav", "--ref", "ref2.wav"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  };

  const ToolRun plain = Run(stereo({"-o", "default.wav"}));
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_NE(plain.out.find(", 2 reference channels cancelled separately (the default"),
            std::string::npos)
      << plain.out;
  const ToolRun separate = Run(stereo({"-o", "separate.wav", "--ref-mode", "separate"}));
  ASSERT_EQ(separate.exit_code, 0) << separate.err;
  EXPECT_NE(separate.out.find(", 2 reference channels cancelled separately"), std::string::npos);
  // The note about the default belongs only to the run where the mode was left out. Here it was
  // given, so the note must be absent even though the mode and the output bytes are the same.
  EXPECT_EQ(separate.out.find("(the default"), std::string::npos) << separate.out;
  EXPECT_EQ(ReadBytes(dir_ / "separate.wav"), ReadBytes(dir_ / "default.wav"));
  const ToolRun mix = Run(stereo({"-o", "mix.wav", "--ref-mode", "mix"}));
  ASSERT_EQ(mix.exit_code, 0) << mix.err;
  EXPECT_NE(mix.out.find(", 2 reference channels mixed to their mean"), std::string::npos)
      << mix.out;
  const double separate_db = LevelDb(mic, 2 * kRate, kLength) -
                             LevelDb(ReadSound(dir_ / "separate.wav").samples, 2 * kRate, kLength);
  const double mix_db = LevelDb(mic, 2 * kRate, kLength) -
                        LevelDb(ReadSound(dir_ / "mix.wav").samples, 2 * kRate, kLength);
  // Both reductions are measured against the same microphone level over the last second, so this
  // compares what remains of the echo in each output.
  EXPECT_GT(separate_db, mix_db + 6.0) << "separate " << separate_db << " dB, mix " << mix_db;

  // With a single reference channel there is nothing to separate or mix, so the option has to be
  // accepted, have no effect on the bytes and leave no trace in the summary.
  const ToolRun mono = Run(Pair({"-o", "mono.wav", "--ref-mode", "separate"}));
  ASSERT_EQ(mono.exit_code, 0) << mono.err;
  EXPECT_EQ(mono.out.find("reference channels"), std::string::npos) << mono.out;
  ASSERT_EQ(Run(Pair({"-o", "mono_default.wav"})).exit_code, 0);
  EXPECT_EQ(ReadBytes(dir_ / "mono.wav"), ReadBytes(dir_ / "mono_default.wav"));
}

TEST_F(TamvoxAecTest, StatisticsHaveOneRowPerFrameWithTheNamedColumns) {
  const ToolRun run = Run({"process", "--mic", "mic.wav", "--ref", "ref.wav", "-o", "s.wav",
                           "--stats", "s.csv", "--report", "s.svg"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::ifstream csv(dir_ / "s.csv");
  std::string line;
  std::getline(csv, line);
  // The header fixes the column order that the indexes below rely on: 1 is the time, 4 the capture
  // level and 5 the output level.
  EXPECT_EQ(line, "frame,time_s,far_near_ld,band_ratio_mean,capture_dbfs,output_dbfs");
  const Pcm out = ReadSound(dir_ / "s.wav");
  std::size_t rows = 0;
  double late_capture = 0.0, late_output = 0.0;
  while (std::getline(csv, line)) {
    std::istringstream fields(line);
    std::vector<double> values;
    // std::stod throws on a field that does not start with a number, so an empty or textual value
    // fails the test instead of being read as zero.
    for (std::string field; std::getline(fields, field, ',');) values.push_back(std::stod(field));
    ASSERT_EQ(values.size(), 6u) << line;
    EXPECT_EQ(values[0], static_cast<double>(rows));
    // The time is the start of the frame: row 5 reads 0.05 s.
    EXPECT_NEAR(values[1], rows * 0.01, 1e-9);
    // The last row covers samples 48000 to 48077, and its levels must be the mean over that
    // partial frame.
    const std::size_t begin = rows * 160, end = std::min(kLength, begin + 160);
    EXPECT_NEAR(values[4], LevelDb(pair_.mic, begin, end), 0.02) << "row " << rows;
    EXPECT_NEAR(values[5], LevelDb(out.samples, begin, end), 0.02) << "row " << rows;
    // Rows from 200 on start at 2 s or later. Their levels are summed, so the check after the loop
    // asks only that the output is quieter than the capture on average.
    if (rows >= 200) {
      late_capture += values[4];
      late_output += values[5];
    }
    ++rows;
  }
  // Rounded up, 48077 samples give 301 rows: 300 whole frames and the partial one.
  EXPECT_EQ(rows, (kLength + 159) / 160);
  EXPECT_GT(late_capture - late_output, 0.0);
  const std::string svg = ReadBytes(dir_ / "s.svg");
  // rfind with position 0 can match only at the start of the text, so this tests for a prefix.
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

TEST_F(TamvoxAecTest, ParallelJobsGiveTheSerialOutputs) {
  std::ofstream list(dir_ / "list.txt");
  for (int k = 0; k < 4; ++k) {
    // Each job has its own length, 16000, 16160, 16320 and 16480 samples, and its own seed. A
    // result written under another job's name would therefore differ from the serial one.
    const EchoPair pair = MakeEchoPair(kRate + 160 * k, 100 + k);
    const std::string mic = Numbered("m", k), ref = Numbered("r", k);
    WriteWav(dir_ / mic, Interleave(kRate, {pair.mic}));
    WriteWav(dir_ / ref, Interleave(kRate, {pair.ref}));
    // Each line names microphone, reference and output. The trailing "# job k" also checks that
    // comments in a list are ignored.
    list << mic << " " << ref << " parallel" << k << ".wav  # job " << k << "\n";
    ASSERT_EQ(Run({"process", "--mic", mic, "--ref", ref, "-o", Numbered("serial", k)}).exit_code,
              0);
  }
  // Closing flushes the list. The stream is still in scope when the tool starts, so without this
  // the tool could read an empty or cut-off file.
  list.close();
  // Three jobs for four entries, so the last entry cannot run alongside all the others.
  const ToolRun run = Run({"process", "--list", "list.txt", "--jobs", "3"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("4 of 4 files processed"), std::string::npos) << run.out;
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(ReadBytes(dir_ / Numbered("parallel", k)), ReadBytes(dir_ / Numbered("serial", k)))
        << "job " << k;
  }
}

TEST_F(TamvoxAecTest, ReferenceOfAnotherLengthIsPaddedOrCutWithAWarning) {
  const std::vector<std::int16_t> short_ref(pair_.ref.begin(), pair_.ref.begin() + kRate);
  std::vector<std::int16_t> long_ref = pair_.ref;
  // The 16000 extra samples are a constant 1000 and not silence. If the tool let them through, the
  // echo search or the canceller would have something to react to, and the byte comparison at the
  // end could catch it.
  long_ref.resize(kLength + kRate, 1000);
  WriteWav(dir_ / "short.wav", Interleave(kRate, {short_ref}));
  WriteWav(dir_ / "long.wav", Interleave(kRate, {long_ref}));
  // The reference stops after 1 s of a 3 s capture. The tool has to warn, succeed and still write
  // the capture's full length.
  const ToolRun padded = Run({"process", "--mic", "mic.wav", "--ref", "short.wav", "-o", "p.wav"});
  EXPECT_EQ(padded.exit_code, 0);
  EXPECT_NE(padded.err.find("tamvox-aec: warning: the reference is shorter"), std::string::npos)
      << padded.err;
  const ToolRun cut = Run({"process", "--mic", "mic.wav", "--ref", "long.wav", "-o", "c.wav"});
  EXPECT_EQ(cut.exit_code, 0);
  EXPECT_NE(cut.err.find("tamvox-aec: warning: the reference is longer"), std::string::npos)
      << cut.err;
  EXPECT_EQ(ReadSound(dir_ / "p.wav").frames(), kLength);
  // What lies beyond the capture's end must not reach the canceller.
  ASSERT_EQ(Run({"process", "--mic", "mic.wav", "--ref", "ref.wav", "-o", "same.wav"}).exit_code,
            0);
  EXPECT_EQ(ReadBytes(dir_ / "c.wav"), ReadBytes(dir_ / "same.wav"));
}

TEST_F(TamvoxAecTest, AutomaticReferenceDelayFindsAnEchoBeyondTheFilters) {
  constexpr std::size_t kDelay = 2400;  // 150 ms, twice the filters' reach
  const EchoPair late = MakeEchoPair(kLength, 21, kDelay);
  WriteWav(dir_ / "late_mic.wav", Interleave(kRate, {late.mic}));
  WriteWav(dir_ / "late_ref.wav", Interleave(kRate, {late.ref}));

  // Tracking is switched off to show the uncorrected case: the run succeeds, leaves the echo in
  // place and warns with the two options that would help. Its output is the baseline for the level
  // checks at the end.
  const ToolRun plain = Run({"process", "--mic", "late_mic.wav", "--ref", "late_ref.wav", "-o",
                             "plain.wav", "--delay-tracking", "off"});
  ASSERT_EQ(plain.exit_code, 0);
  EXPECT_NE(plain.err.find("beyond the filters' reach"), std::string::npos) << plain.err;
  EXPECT_NE(plain.err.find("try --ref-delay auto or --delay-tracking on"), std::string::npos)
      << plain.err;
  // Tracked in the library (the default), the delay needs no warning.
  const ToolRun tracked =
      Run({"process", "--mic", "late_mic.wav", "--ref", "late_ref.wav", "-o", "tracked.wav"});
  ASSERT_EQ(tracked.exit_code, 0);
  EXPECT_EQ(tracked.err, "");
  // The text ends after "14" on purpose: it accepts any tracked delay in the 140s, since the
  // library may leave part of the 150 ms to the filters. The leading 0.0 ms is where tracking
  // starts.
  EXPECT_NE(tracked.out.find("delay tracked: 0.0 ms, 14"), std::string::npos) << tracked.out;

  const ToolRun automatic = Run({"process", "--mic", "late_mic.wav", "--ref", "late_ref.wav", "-o",
                                 "auto.wav", "--ref-delay", "auto"});
  ASSERT_EQ(automatic.exit_code, 0);
  EXPECT_NE(automatic.out.find("echo delay 150.0 ms"), std::string::npos) << automatic.out;
  EXPECT_NE(automatic.err.find("compensated by delaying the reference"), std::string::npos);

  // 140 of the 150 ms are taken off by hand. The remaining 10 ms are 160 samples, which the
  // filters can cover, so no warning is due.
  const ToolRun fixed = Run({"process", "--mic", "late_mic.wav", "--ref", "late_ref.wav", "-o",
                             "fixed.wav", "--ref-delay", "140"});
  ASSERT_EQ(fixed.exit_code, 0);
  EXPECT_EQ(fixed.err, "") << "10 ms left for the filters is inside their reach";

  const double plain_db = LevelDb(ReadSound(dir_ / "plain.wav").samples, 2 * kRate, kLength);
  const double auto_db = LevelDb(ReadSound(dir_ / "auto.wav").samples, 2 * kRate, kLength);
  const double tracked_db = LevelDb(ReadSound(dir_ / "tracked.wav").samples, 2 * kRate, kLength);
  // All three runs share one microphone file, so output levels can be compared directly: lower
  // means less echo.
  EXPECT_LT(auto_db, plain_db - 10.0);
  EXPECT_LT(tracked_db, plain_db - 10.0);
}

// One failing command line and what the tool must answer. The exit code is 2 when the command line
// itself is refused and 1 when a file, its contents or the writing of a result fails. `message`
// need only occur somewhere in the error line. `name` becomes part of the test's name, so it must
// be unique and use only letters and digits.
struct ErrorCase {
  const char* name;
  std::vector<std::string> arguments;
  int exit_code;
  const char* message;
};

// Names the case in test output instead of dumping the record's bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

// Adds the parameter to the fixture, so every case starts with the usual input files in a
// directory of its own.
class TamvoxAecErrorTest : public TamvoxAecTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(TamvoxAecErrorTest, OneLineOnStderrAndNoOutputLeftBehind) {
  const ErrorCase& error = GetParam();
  std::ofstream(dir_ / "text.wav") << "this is not audio\n";
  // One byte short of a parameter block.
  std::ofstream(dir_ / "short.bin", std::ios::binary) << std::string(645, '\0');
  // The length field says 642 although a record with id 48 takes 38 bytes, so the block has the
  // right total size and is refused for its contents.
  std::string refused(646, '\0');  // record id 48 with the canceller's length: refused
  refused[0] = 48;
  refused[2] = static_cast<char>(642 & 0xFF);
  refused[3] = static_cast<char>(642 >> 8);
  std::ofstream(dir_ / "refused.bin", std::ios::binary) << refused;
  std::string seven(646, '\0');  // the canceller's record, switch word 7
  seven[0] = 47;
  seven[2] = static_cast<char>(642 & 0xFF);
  seven[3] = static_cast<char>(642 >> 8);
  // Byte 4 is the low byte of word 2, the switch word, which takes only 0 or 3.
  seven[4] = 7;
  std::ofstream(dir_ / "seven.bin", std::ios::binary) << seven;
  fs::create_directories(dir_ / "adir");
  // Nine copies of the microphone signal, one channel over the limit that applies to the capture
  // and the reference alike.
  WriteWav(dir_ / "nine.wav",
           Interleave(kRate, std::vector<std::vector<std::int16_t>>(9, pair_.mic)));
  // Taken after all the test's own files exist, so any difference after the run comes from the
  // tool. Every case gets the full set of files whether it needs them or not.
  const std::vector<std::string> before = ListDirectory(dir_);

  const ToolRun run = Run(error.arguments);
  EXPECT_EQ(run.exit_code, error.exit_code) << run.err;
  EXPECT_EQ(run.err.rfind("tamvox-aec: error: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(error.message), std::string::npos) << run.err;
  // Exactly one newline: the message may not wrap, and no usage text may follow it.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(ListDirectory(dir_), before) << "files appeared or vanished";
  // The listing compares names only. This also checks the contents of the microphone file, which
  // matters for the cases that name an input as the output.
  EXPECT_EQ(ReadSound(dir_ / "mic.wav").samples, pair_.mic);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, TamvoxAecErrorTest,
    ::testing::Values(
        ErrorCase{"MissingMic",
                  {"process", "--mic", "none.wav", "--ref", "ref.wav", "-o", "o.wav"},
                  1,
                  "cannot open 'none.wav': No such file or directory"},
        ErrorCase{"MissingRef",
                  {"process", "--mic", "mic.wav", "--ref", "none.wav", "-o", "o.wav"},
                  1,
                  "cannot open 'none.wav'"},
        ErrorCase{"NotAudio",
                  {"process", "--mic", "text.wav", "--ref", "ref.wav", "-o", "o.wav"},
                  1,
                  "'text.wav' is not an audio file"},
        ErrorCase{"NineCaptureChannels",
                  {"process", "--mic", "nine.wav", "--ref", "ref.wav", "-o", "o.wav"},
                  1,
                  "'nine.wav' has 9 channels; the capture takes 1 to 8"},
        ErrorCase{"NineReferenceChannels",
                  {"process", "--mic", "mic.wav", "--ref", "nine.wav", "-o", "o.wav"},
                  1,
                  "'nine.wav' has 9 channels; the reference takes 1 to 8"},
        ErrorCase{"CaptureChannelsOutOfRange",
                  {"process", "stereo.wav", "--capture-channels", "9", "-o", "o.wav"},
                  2,
                  "--capture-channels takes 1 to 8"},
        ErrorCase{"NoReferenceChannelLeft",
                  {"process", "stereo.wav", "--capture-channels", "2", "-o", "o.wav"},
                  1,
                  "holds no reference channel"},
        ErrorCase{"OutputIsTheInput", Pair({"-o", "mic.wav"}), 2,
                  "is the same file as the input 'mic.wav'"},
        ErrorCase{"OutputIsTheInputByAnotherPath", Pair({"-o", "./sub/../ref.wav"}), 2,
                  "the same file"},
        ErrorCase{"StatsIsTheInput", Pair({"-o", "o.wav", "--stats", "ref.wav"}), 2,
                  "the same file"},
        ErrorCase{"ParameterBlockOfWrongSize", Pair({"-o", "o.wav", "--params", "short.bin"}), 1,
                  "has 645 bytes; a parameter block has 646"},
        ErrorCase{"ParameterBlockRefused", Pair({"-o", "o.wav", "--params", "refused.bin"}), 1,
                  "the canceller refused the parameter block: it holds a record with id 48 whose "
                  "length is not 38 bytes, or that does not fit in the block (record code 36); "
                  "its first record, at word 0, has id 48 and 642 bytes"},
        ErrorCase{"SwitchWordNeitherOffNorOn", Pair({"-o", "o.wav", "--params", "seven.bin"}), 1,
                  "has switch word 7 (block word 2, in the canceller's record 47); the switch "
                  "takes 0 (off) or 3 (on)"},
        ErrorCase{"MissingParameterBlock", Pair({"-o", "o.wav", "--params", "none.bin"}), 1,
                  "cannot open the parameter block 'none.bin'"},
        ErrorCase{"UnknownPreset", Pair({"-o", "o.wav", "--preset", "loud"}), 2, "--preset"},
        ErrorCase{"UnknownReferenceMode", Pair({"-o", "o.wav", "--ref-mode", "both"}), 2,
                  "--ref-mode"},
        ErrorCase{"SuppressionLevelAbove3", Pair({"-o", "o.wav", "--suppression", "4"}), 2,
                  "--suppression"},
        ErrorCase{"PresetAndParameterBlock",
                  Pair({"-o", "o.wav", "--preset", "default", "--params", "short.bin"}), 2,
                  "excludes"},
        ErrorCase{"OutputNotWritable", Pair({"-o", "missing/o.wav"}), 1,
                  "cannot write 'missing/o.wav'"},
        ErrorCase{"StatsNotWritable", Pair({"-o", "o.wav", "--stats", "missing/s.csv"}), 1,
                  "cannot write 'missing/s.csv'"},
        ErrorCase{"NoOutput", Pair({}), 2, "-o OUT is required"},
        ErrorCase{"TwoInputForms", Pair({"stereo.wav", "-o", "o.wav"}), 2, "give one input form"},
        ErrorCase{"BadReferenceDelay", Pair({"-o", "o.wav", "--ref-delay", "soon"}), 2,
                  "--ref-delay takes"},
        ErrorCase{"UnknownOption", Pair({"-o", "o.wav", "--louder"}), 2, "--louder"},
        ErrorCase{"NoCommand", {}, 2, "subcommand"},
        ErrorCase{"UnknownOutputExtension", Pair({"-o", "o.xyz"}), 2,
                  "no audio format is named '.xyz'; the formats that can be written are .aif, "},
        ErrorCase{"OutputNamesADirectory", Pair({"-o", "sub/"}), 2,
                  "the output 'sub/' names a directory"},
        ErrorCase{"OutputIsADirectory", Pair({"-o", "adir"}), 2,
                  "the output 'adir' is a directory"},
        ErrorCase{"JobsWithoutList", Pair({"-o", "o.wav", "--jobs", "2"}), 2,
                  "--jobs applies to --list"},
        ErrorCase{"UnknownReportExtension", Pair({"-o", "o.wav", "--report", "r.jpg"}), 2,
                  "no report format is named '.jpg'; use .svg"},
        ErrorCase{"DelayWindowOutOfRange", Pair({"-o", "o.wav", "--ref-delay-window", "0.5"}), 2,
                  "--ref-delay-window takes 1 to 600 seconds"},
        ErrorCase{"DelayTrackingNeitherOnNorOff", Pair({"-o", "o.wav", "--delay-tracking", "yes"}),
                  2, "--delay-tracking takes on or off, not 'yes'"},
        ErrorCase{"ClockSkewBeyondTheRange", Pair({"-o", "o.wav", "--clock-skew", "1000.5"}), 2,
                  "--clock-skew takes ppm (-1000 to 1000) or 'auto', not '1000.5'"},
        ErrorCase{"ClockSkewNotANumber", Pair({"-o", "o.wav", "--clock-skew", "fast"}), 2,
                  "--clock-skew takes ppm"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// Locked kilobytes of this process (VmLck), or -1 where /proc does not say.
long LockedKilobytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // Skips the six characters of "VmLck:"; strtol then passes over the blanks and stops before
    // the unit, so "VmLck:   64 kB" gives 64.
    if (line.rfind("VmLck:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Whether mlock succeeds here without locking anything. The sanitizer
// runtimes replace it with such a stub; the tool, built the same way as this
// test, then has no limit to run into.
bool MlockLocksNothing() {
  const std::size_t bytes = 64 * 1024;  // whole kilobytes, whatever the page size
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Without a block to try, nothing can be said about mlock, so the caller goes on with its test.
  if (block == MAP_FAILED) return false;
  const long before = LockedKilobytes();
  const bool locked = ::mlock(block, bytes) == 0;
  // Has to be read while the block is still locked; after munlock a real lock would look like the
  // stub.
  const long during = LockedKilobytes();
  if (locked) ::munlock(block, bytes);
  ::munmap(block, bytes);
  // A real lock raises the count, for example from 0 to 64 kB, while the stub reports success and
  // leaves it as it was. The check for before >= 0 is needed because two unreadable counts would
  // both be -1 and look unchanged.
  return locked && before >= 0 && during == before;
}

TEST_F(TamvoxAecTest, InitialisationFailureNamesTheLockedMemoryLimit) {
  if (MlockLocksNothing()) GTEST_SKIP() << "mlock succeeds without locking in this build";
  // No locked memory allowed; root also loses the capability that ignores the limit.
  std::vector<std::string> launcher = {"prlimit", "--memlock=0:0"};
  // Root starts a program with the capabilities in its bounding and inheritable sets, so ipc_lock
  // has to leave both or the tool would get it back on exec and ignore the limit. The words are
  // appended after prlimit's, so prlimit starts setpriv and setpriv starts the tool.
  if (::geteuid() == 0) {
    launcher.insert(launcher.end(), {"setpriv", "--bounding-set=-ipc_lock", "--inh-caps=-all"});
  }
  // Success here is the fault this test guards against.
  const ToolRun run = RunTool(Pair({"-o", "o.wav"}), dir_, launcher);
  // Checked apart from the exact code, so that a run that succeeds is reported in words and ends
  // the test before the message checks.
  ASSERT_NE(run.exit_code, 0) << "the tool ran without locked memory";
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("could not be initialised (result 4)"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("ulimit -l"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir_ / "o.wav"));
}

// A speech source for the demo and the least reduction accepted with it. `speech` is both the
// value of --speech and the name of the test case.
struct DemoCase {
  const char* speech;
  double min_erle_db;         // far end alone, after the first 2 s
  double min_double_talk_db;  // echo against what the output holds besides the near end
};

void PrintTo(const DemoCase& c, std::ostream* os) {
  *os << c.speech;
}

// Level in dBFS of a[n] - b[n] over [begin, end), worked out here rather than
// taken from the tool; b may be empty.
double DifferenceLevelDb(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b,
                         std::size_t begin, std::size_t end) {
  double sum = 0.0;
  for (std::size_t n = begin; n < end; ++n) {
    // An empty b counts as silence, which turns the function into a plain level meter for a.
    // Otherwise b must reach at least to `end`.
    const double d = static_cast<double>(a[n]) - (b.empty() ? 0.0 : b[n]);
    sum += d * d;
  }
  return 10.0 * std::log10(sum / static_cast<double>(end - begin) / (32768.0 * 32768.0) + 1e-12);
}

// One row of the demo's table: a window of the recording and its figures.
struct DemoRow {
  double start_s = 0.0, end_s = 0.0;
  std::vector<double> figures;  // ERLE, or near end, microphone, output, change
};

// Reads the demo's table by trying `format` on every line and keeping those where both times and
// all `figures` numbers convert. A far-end row has 2 + 1 conversions, a double-talk row 2 + 4.
// Other lines stop matching earlier and are dropped. The format may ask for at most four figures,
// the size of f.
std::vector<DemoRow> DemoRows(const std::string& text, const char* format, int figures) {
  std::vector<DemoRow> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    DemoRow row;
    double f[4] = {};
    // All four slots are passed whatever the format asks for; scanf functions ignore surplus
    // arguments.
    if (std::sscanf(line.c_str(), format, &row.start_s, &row.end_s, &f[0], &f[1], &f[2], &f[3]) ==
        2 + figures) {
      row.figures.assign(f, f + figures);
      rows.push_back(row);
    }
  }
  return rows;
}

// Runs the demo once for each speech source on the common fixture. The demo makes its own signals,
// so the fixture's echo pair is not used here.
class TamvoxAecDemoTest : public TamvoxAecTest, public ::testing::WithParamInterface<DemoCase> {};

// The figures the demo prints are worked out again here from its files, and
// the bounds are held on this computation, not on what the tool says.
TEST_P(TamvoxAecDemoTest, WritesItsFilesAndReducesTheEcho) {
  const ToolRun run = Run({"demo", "out", "--speech", GetParam().speech});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ListDirectory(dir_ / "out"),
            (std::vector<std::string>{"echo.wav", "mic.wav", "near.wav", "out.wav",
                                      "out_suppression1.wav", "out_suppression2.wav",
                                      "out_suppression3.wav", "ref.wav", "report.svg"}));
  const std::vector<std::int16_t> mic = ReadSound(dir_ / "out" / "mic.wav").samples;
  const std::vector<std::int16_t> out = ReadSound(dir_ / "out" / "out.wav").samples;
  const std::vector<std::int16_t> near_end = ReadSound(dir_ / "out" / "near.wav").samples;
  const std::vector<std::int16_t> echo = ReadSound(dir_ / "out" / "echo.wav").samples;
  // These size checks come before the loops because those index all four signals with the
  // microphone's length.
  ASSERT_EQ(out.size(), mic.size());
  ASSERT_EQ(near_end.size(), mic.size());
  ASSERT_EQ(echo.size(), mic.size());
  // The microphone is echo plus near end plus the -66 dBFS background noise.
  std::vector<std::int16_t> parts(mic.size());
  for (std::size_t n = 0; n < mic.size(); ++n) {
    // The sum is formed as int and clipped to 16 bits, so loud passages saturate rather than wrap.
    parts[n] = static_cast<std::int16_t>(std::clamp(echo[n] + near_end[n], -32768, 32767));
  }
  // What is left after subtracting both parts should be the noise at -66 dBFS; the bound leaves 6
  // dB for rounding and clipping.
  EXPECT_LT(DifferenceLevelDb(mic, parts, 0, mic.size()), -60.0);

  // Printed to 0.1 dB; the tool computes from unrounded signals.
  constexpr double kPrinted = 0.06;
  // Turns a row's printed seconds into sample indexes. Adding 0.5 rounds to the nearest sample,
  // since a product such as 0.3 * 16000 may land just below the whole number. The expectations do
  // not stop the test, so the end is also limited to the signal to keep later loops in bounds.
  const auto range = [&](const DemoRow& row) {
    const auto begin = static_cast<std::size_t>(row.start_s * kRate + 0.5);
    const auto end = static_cast<std::size_t>(row.end_s * kRate + 0.5);
    EXPECT_LT(begin, end);
    EXPECT_LE(end, mic.size());
    return std::pair{begin, std::min(end, mic.size())};
  };
  const std::vector<DemoRow> far_rows = DemoRows(run.out, " %lf - %lf far end only %lf dB", 1);
  // Fewer rows than this would mean that the table's wording no longer fits the format, and the
  // loop below would check little or nothing.
  ASSERT_GE(far_rows.size(), 5u) << run.out;
  double settled_mic = 0.0, settled_out = 0.0;
  for (const DemoRow& row : far_rows) {
    const auto [begin, end] = range(row);
    const double erle =
        DifferenceLevelDb(mic, {}, begin, end) - DifferenceLevelDb(out, {}, begin, end);
    EXPECT_NEAR(row.figures[0], erle, kPrinted) << row.start_s << " s";
    // Rows from the first 2 s are compared with their printed figure but kept out of the settled
    // total, because the canceller is still adapting there.
    if (row.start_s < 2.0) continue;
    for (std::size_t n = begin; n < end; ++n) {
      settled_mic += static_cast<double>(mic[n]) * mic[n];
      settled_out += static_cast<double>(out[n]) * out[n];
    }
  }
  // The total is a ratio of summed energies, not a mean of the rows' dB values, so loud windows
  // weigh more than quiet ones.
  const double settled = 10.0 * std::log10(settled_mic / settled_out);
  EXPECT_NEAR(NumberAfter(run.out, "echo reduction after the first 2 s: "), settled, kPrinted)
      << run.out;
  EXPECT_GT(settled, GetParam().min_erle_db) << run.out;

  const std::vector<DemoRow> talk_rows = DemoRows(
      run.out,
      " %lf - %lf double talk near end %lf dBFS, microphone %lf dBFS, output %lf dBFS (%lf dB "
      "against the near end)",
      4);
  // Exactly one double-talk window is expected. Its begin and end serve the whole rest of the
  // test, including the suppression table.
  ASSERT_EQ(talk_rows.size(), 1u) << run.out;
  const DemoRow& talk = talk_rows[0];
  const auto [begin, end] = range(talk);
  const double near_db = DifferenceLevelDb(near_end, {}, begin, end);
  const double out_db = DifferenceLevelDb(out, {}, begin, end);
  EXPECT_NEAR(talk.figures[0], near_db, kPrinted);
  EXPECT_NEAR(talk.figures[1], DifferenceLevelDb(mic, {}, begin, end), kPrinted);
  EXPECT_NEAR(talk.figures[2], out_db, kPrinted);
  // The printed change is the difference of two levels, so it gets twice the tolerance of a single
  // one.
  EXPECT_NEAR(talk.figures[3], out_db - near_db, 2 * kPrinted);
  // In double talk the output is the near end with little echo left: what
  // it holds besides the near end lies well below the echo.
  const double echo_db = DifferenceLevelDb(echo, {}, begin, end);
  // Subtracting the clean near end sample by sample leaves the remaining echo, the noise and any
  // distortion of the talker. This works only if the output lines up with near.wav; a shift of
  // even a few samples would leave much of the speech in the difference.
  const double left_db = DifferenceLevelDb(out, near_end, begin, end);
  EXPECT_GT(echo_db - left_db, GetParam().min_double_talk_db)
      << "echo " << echo_db << " dBFS, output less near end " << left_db << " dBFS";

  // The table of suppression levels: each row's figures again from its file.
  const char* const names[] = {"0 off", "1 moderate", "2 strong", "3 strong + comfort noise"};
  double erle_by_level[4] = {};
  for (int level = 0; level < 4; ++level) {
    SCOPED_TRACE(names[level]);
    // Level 0 has no file of its own: it is out.wav, already loaded.
    const std::vector<std::int16_t> y =
        level == 0 ? out
                   : ReadSound(dir_ / "out" / ("out_suppression" + std::to_string(level) + ".wav"))
                         .samples;
    ASSERT_EQ(y.size(), mic.size());
    double mic_power = 0.0, y_power = 0.0;
    for (const DemoRow& row : far_rows) {
      if (row.start_s < 2.0) continue;
      const auto [from, to] = range(row);
      for (std::size_t n = from; n < to; ++n) {
        mic_power += static_cast<double>(mic[n]) * mic[n];
        y_power += static_cast<double>(y[n]) * y[n];
      }
    }
    // The newline and indent before the label and the two blanks after it tie the match to a whole
    // table entry, so the same words elsewhere in the text do not count.
    const std::string::size_type at = run.out.find(std::string("\n  ") + names[level] + "  ");
    ASSERT_NE(at, std::string::npos) << run.out;
    double printed_erle = 0.0, printed_talk = 0.0;
    // The 3 skips the newline and the two indent blanks, then the label's length is skipped, so
    // scanning starts at the column padding before the first figure.
    ASSERT_EQ(std::sscanf(run.out.c_str() + at + 3 + std::strlen(names[level]), " %lf dB %lf dB",
                          &printed_erle, &printed_talk),
              2)
        << run.out;
    // The same windows and the same kind of energy ratio as `settled`, which makes level 0 repeat
    // that figure and the other levels comparable with it.
    erle_by_level[level] = 10.0 * std::log10(mic_power / y_power);
    EXPECT_NEAR(printed_erle, erle_by_level[level], kPrinted);
    // The output against the near end during double talk: near 0 dB means that the talker is kept,
    // a clearly negative value that suppression eats into the speech.
    const double talk_db = DifferenceLevelDb(y, {}, begin, end) - near_db;
    EXPECT_NEAR(printed_talk, talk_db, 2 * kPrinted);
    // Every level keeps the near-end talker within 1 dB (measured: +0.1,
    // -0.2, -0.3, -0.3 dB with espeak-ng).
    EXPECT_GT(talk_db, -1.0);
  }
  // Measured with espeak-ng: 22.0, 47.4, 57.0, 33.0 dB; the comfort noise of
  // level 3 fills back the background the microphone holds.
  EXPECT_GT(erle_by_level[1], erle_by_level[0] + 15.0);
  // With the measured figures the margin is 57.0 - 47.4 = 9.6 dB, against the 5 asked for.
  EXPECT_GT(erle_by_level[2], erle_by_level[1] + 5.0);
  // Level 3 is compared with level 0 and not with level 2, since its added noise makes it louder
  // than level 2: 33.0 against 57.0 dB measured, but still 11 dB better than off.
  EXPECT_GT(erle_by_level[3], erle_by_level[0] + 5.0);
}

// Bounds a few dB under what the demo shows: about 22 dB after the first 2 s
// with espeak-ng, 19.5 dB with the built-in synthesiser; in double talk the
// output less the near end lies 19.5 and 20.7 dB below the echo.
INSTANTIATE_TEST_SUITE_P(Speech, TamvoxAecDemoTest,
                         ::testing::Values(DemoCase{"auto", 17.0, 15.0},
                                           DemoCase{"builtin", 15.0, 15.0}),
                         [](const ::testing::TestParamInfo<DemoCase>& info) {
                           return std::string(info.param.speech);
                         });

TEST_F(TamvoxAecTest, DemoFallsBackToTheBuiltInSpeechWithoutEspeak) {
  // env changes PATH for the launched tool only, so espeak-ng cannot be found there while the
  // test's own environment stays as it is.
  const std::vector<std::string> no_programs = {"env", "PATH=/nonexistent"};
  // Here "auto" is the output directory. The speech source is left to its default, which may fall
  // back to the built-in voice.
  const ToolRun automatic = RunTool({"demo", "auto"}, dir_, no_programs);
  ASSERT_EQ(automatic.exit_code, 0) << automatic.err;
  EXPECT_NE(automatic.out.find("from the built-in synthesiser"), std::string::npos)
      << automatic.out;
  // The first "espeak" is the directory, the second the source. A source asked for by name must
  // not be replaced: the run fails with code 1 and leaves no directory.
  const ToolRun espeak = RunTool({"demo", "espeak", "--speech", "espeak"}, dir_, no_programs);
  EXPECT_EQ(espeak.exit_code, 1);
  EXPECT_EQ(espeak.err, "tamvox-aec: error: the espeak-ng program is missing or failed\n");
  EXPECT_FALSE(fs::exists(dir_ / "espeak")) << "no partial demo output";
}

TEST_F(TamvoxAecTest, DemoWithoutADirectoryMakesANewOne) {
  ASSERT_EQ(Run({"demo", "-q"}).exit_code, 0);
  // The second run finds the first one's directory and has to choose a new name with the suffix -2
  // rather than write into it.
  ASSERT_EQ(Run({"demo", "-q"}).exit_code, 0);
  EXPECT_TRUE(fs::exists(dir_ / "tamvox-aec-demo" / "out.wav"));
  EXPECT_TRUE(fs::exists(dir_ / "tamvox-aec-demo-2" / "out.wav"));
}

TEST_F(TamvoxAecTest, HelpForEveryCommand) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, {"process", "--help"}, {"demo", "--help"}}) {
    const ToolRun run = Run(arguments);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.out.find("Usage"), std::string::npos) << run.out;
  }
  const std::string process = Run({"process", "--help"}).out;
  EXPECT_NE(process.find("--ref-delay"), std::string::npos);
  EXPECT_NE(Run({"demo", "--help"}).out.find("--speech"), std::string::npos);
  // The positional named once; the top level's footer only at the top.
  EXPECT_NE(process.find("\n  IN  "), std::string::npos) << process;
  EXPECT_EQ(process.find("IN IN"), std::string::npos) << process;
  // The footer that points to the commands' own help would be out of place in the help of a
  // command.
  EXPECT_EQ(process.find("Run 'tamvox-aec COMMAND --help'"), std::string::npos) << process;
  EXPECT_NE(Run({"--help"}).out.find("Run 'tamvox-aec COMMAND --help'"), std::string::npos);

  // An unknown command is a command-line error with code 2, and the message lists the commands
  // that exist.
  const ToolRun unknown = Run({"frob"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_NE(unknown.err.find("unknown command 'frob'; the commands are process, demo"),
            std::string::npos)
      << unknown.err;
}

TEST_F(TamvoxAecTest, ScenariosThenEvaluateWriteEveryResult) {
  const ToolRun made =
      Run({"scenarios", "set", "--set", "check", "--seed", "5", "--speech", "builtin", "-q"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(made.out, "");
  // In sorted order, because it is compared with the directory listing as it stands: 24 scenario
  // directories and the manifest.
  const std::vector<std::string> kinds = {"background_noise",
                                          "background_noise_double_talk",
                                          "double_talk",
                                          "double_talk_late",
                                          "double_talk_start",
                                          "drift_200ppm",
                                          "drift_200ppm_double_talk",
                                          "drift_50ppm",
                                          "drift_50ppm_double_talk",
                                          "laptop",
                                          "laptop_double_talk",
                                          "long_delay_far",
                                          "long_delay_far_double_talk",
                                          "long_delay_near",
                                          "long_delay_near_double_talk",
                                          "manifest.json",
                                          "moving_path",
                                          "moving_path_double_talk",
                                          "path_change",
                                          "room_150ms",
                                          "room_150ms_double_talk",
                                          "room_300ms",
                                          "soft_clipping",
                                          "soft_clipping_double_talk",
                                          "white_noise"};
  EXPECT_EQ(ListDirectory(dir_ / "set"), kinds);
  EXPECT_EQ(ListDirectory(dir_ / "set" / "laptop"),
            (std::vector<std::string>{"capture.wav", "echo.wav", "near.wav", "reference.wav"}));

  // The same preset twice, the second time under the label "again", so that the two sets of rows
  // can be told apart. Two jobs run at once, and the order of the rows must not depend on which
  // finishes first.
  const ToolRun run = Run({"evaluate", "set", "-c", "default", "-c", "default,label=again", "-o",
                           "results", "-j", "2"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::string> expected;
  for (const std::string& kind : kinds) {
    // One plot per scenario, however many configurations are compared. The "erle_" prefix keeps
    // the sorted order and sorts before "evaluation", so the two tables can simply be appended.
    if (kind != "manifest.json") expected.push_back("erle_" + kind + ".svg");
  }
  expected.push_back("evaluation.csv");
  expected.push_back("evaluation.json");
  EXPECT_EQ(ListDirectory(dir_ / "results"), expected);
  const std::string csv = ReadBytes(dir_ / "results" / "evaluation.csv");
  // A header line and one row for each of the 24 scenarios and 2 configurations: 49 lines.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 24 * 2) << csv;
  // The same configuration twice gives the same figures, CPU time aside.
  std::istringstream lines(csv);
  std::string header, first, second;
  std::getline(lines, header);
  // The first two rows must be the same scenario under the two configurations, otherwise their
  // figures could not agree.
  std::getline(lines, first);
  std::getline(lines, second);
  auto figures = [](const std::string& row) {
    // The nested finds locate the third comma. The result runs from there up to the last comma,
    // which drops the first three columns, where the labels differ, and the CPU time at the end.
    // "a,b,c,1.5,2.5,0.3" gives ",1.5,2.5".
    const std::size_t label_end = row.find(',', row.find(',', row.find(',') + 1) + 1);
    return row.substr(label_end, row.rfind(',') - label_end);
  };
  EXPECT_EQ(figures(first), figures(second)) << first << "\n" << second;
  EXPECT_NE(run.out.find("path_change"), std::string::npos) << run.out;
  EXPECT_NE(ReadBytes(dir_ / "results" / "erle_path_change.svg").find("stroke-dasharray"),
            std::string::npos)
      << "the change is marked";
}

TEST_F(TamvoxAecTest, EvaluateRefusesUnknownPresetsAndMixedInputs) {
  const ToolRun preset =
      Run({"evaluate", "--mic", "mic.wav", "--ref", "ref.wav", "-c", "nonesuch"});
  EXPECT_EQ(preset.exit_code, 2);
  EXPECT_NE(preset.err.find("there is no preset 'nonesuch'"), std::string::npos) << preset.err;
  // A scenario directory and a single recording cannot be given together. "dir" does not exist,
  // but the mix of inputs must be refused as a command-line error.
  const ToolRun both = Run({"evaluate", "dir", "--mic", "mic.wav", "--ref", "ref.wav"});
  EXPECT_EQ(both.exit_code, 2);
  // The accepted counterpart: a single recording without any -c, so the evaluation has to supply a
  // configuration itself.
  const ToolRun recording =
      Run({"evaluate", "--mic", "mic.wav", "--ref", "ref.wav", "-o", "one", "-q"});
  ASSERT_EQ(recording.exit_code, 0) << recording.err;
  EXPECT_TRUE(fs::exists(dir_ / "one" / "erle_mic.svg"));
}

}  // namespace
}  // namespace aec_tool_test
