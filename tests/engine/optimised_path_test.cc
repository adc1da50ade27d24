// The optimised engine path against the plain one: two engines fed the same
// generated frames, one per kernel mode, must give identical output bits and
// identical records after every frame (NaN payloads aside), across block
// lengths, switched-off and zero-length bands, presets, band exponents that
// move both ways, bands falling below their thresholds and non-finite input,
// and with every built-in preset's parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/kernel_mode.h"
#include "engine/kernel_registry.h"
#include "engine_runner.h"
#include "interface/preset_table.h"

namespace tamvox::engine {
namespace {

using testing::EngineRunner;

// Restores the default mode when a test ends, also on failure.
class KernelModeGuard {
 public:
  ~KernelModeGuard() { set_kernel_mode(KernelMode::optimised); }
};

// --- State comparison ------------------------------------------------------
// The records hold pointers into their own engine's blocks and into the
// caller's frame buffers; they are compared as (region, offset) pairs, every
// other byte as it is.

struct Region {
  const void* begin;
  std::size_t size;
};

struct Snapshot {
  AecEngineState state;
  AecBandState bands;
  AecWorkArea work;
  FilterbankSetup setup;
  FilterbankScratch scratch;
};

class RegionMap {
 public:
  RegionMap(const AecEngineState* s, const std::vector<float>& reference,
            const std::vector<float>& capture, const std::vector<float>& output)
      : regions_{{s, sizeof *s},
                 {s->band_state, sizeof *s->band_state},
                 {s->work, sizeof *s->work},
                 {s->filterbank, sizeof *s->filterbank},
                 {s->filterbank->setup, sizeof *s->filterbank->setup},
                 {s->filterbank->scratch, sizeof *s->filterbank->scratch},
                 {reference.data(), reference.size() * sizeof(float)},
                 {capture.data(), capture.size() * sizeof(float)},
                 {output.data(), output.size() * sizeof(float)}} {}

  // Region number in the high bits, offset in the low bits; pointers that lie
  // in none of the regions (the shared constant tables) are kept as they are.
  template <typename T>
  void relocate(T*& pointer) const {
    if (pointer == nullptr) return;
    const auto address = reinterpret_cast<std::uintptr_t>(pointer);
    for (std::size_t r = 0; r < std::size(regions_); ++r) {
      const auto begin = reinterpret_cast<std::uintptr_t>(regions_[r].begin);
      if (address >= begin && address <= begin + regions_[r].size) {
        pointer = reinterpret_cast<T*>(((r + 1) << 48) | (address - begin));
        return;
      }
    }
  }

 private:
  Region regions_[9];
};

Snapshot snapshot(const AecEngineState* s, const RegionMap& map) {
  Snapshot snap;
  std::memcpy(&snap.state, s, sizeof snap.state);
  std::memcpy(&snap.bands, s->band_state, sizeof snap.bands);
  std::memcpy(&snap.work, s->work, sizeof snap.work);
  std::memcpy(&snap.setup, s->filterbank->setup, sizeof snap.setup);
  std::memcpy(&snap.scratch, s->filterbank->scratch, sizeof snap.scratch);

  map.relocate(snap.state.filterbank);
  map.relocate(snap.state.reference_cursor);
  map.relocate(snap.state.capture_cursor);
  map.relocate(snap.state.output_cursor);
  map.relocate(snap.state.band_state);
  map.relocate(snap.state.work);
  for (float*& p : snap.bands.line_pos) map.relocate(p);
  AecWorkArea& w = snap.work;
  map.relocate(w.update_coef_cursor);
  map.relocate(w.update_error_cursor);
  map.relocate(w.update_norm_cursor);
  for (float*& p : w.line_write) map.relocate(p);
  for (GroupCursor* c : {&w.capture_cur, &w.echo_cur, &w.error_cur, &w.output_cur}) {
    for (float*& p : c->group) map.relocate(p);
  }
  map.relocate(w.estimate_coef_cursor);
  map.relocate(w.estimate_out_cursor);
  map.relocate(snap.scratch.ring);
  map.relocate(snap.scratch.subband_ptr);
  return snap;
}

bool is_nan_pattern(std::uint32_t word) {
  return (word & 0x7f800000u) == 0x7f800000u && (word & 0x007fffffu) != 0;
}

// Offset of the first differing 4-byte word of two records, or -1. Two NaNs
// count as equal: which NaN an operation passes on depends on the order of
// its operands, which the vector code may swap, and no output or decision
// depends on it.
template <typename T>
long first_difference(const T& a, const T& b) {
  static_assert(sizeof(T) % 4 == 0);
  for (std::size_t k = 0; k < sizeof(T); k += 4) {
    std::uint32_t wa;
    std::uint32_t wb;
    std::memcpy(&wa, reinterpret_cast<const unsigned char*>(&a) + k, 4);
    std::memcpy(&wb, reinterpret_cast<const unsigned char*>(&b) + k, 4);
    if (wa != wb && !(is_nan_pattern(wa) && is_nan_pattern(wb))) return static_cast<long>(k);
  }
  return -1;
}

// --- Inputs and parameter sets ---------------------------------------------

struct Signals {
  std::vector<float> reference;
  std::vector<float> capture;
};

// A loud echo path (coefficients beyond h_max_lim, so exponents rise), a
// reference that fades in and out and has near-full-scale bursts (hold
// counters and falling exponents), a long silence and a low-passed stretch
// (bands falling below their thresholds, all or only the upper ones), and
// near-end speech in the second half.
Signals generated_signals(std::uint32_t seed, int frames) {
  const std::size_t samples = static_cast<std::size_t>(frames) * kFrameSamples;
  Signals s;
  s.reference = testing::white_noise(samples, 0.1f, seed);
  float lowpass = 0.0f;
  for (std::size_t n = 0; n < samples; ++n) {
    const std::size_t frame = n / kFrameSamples;
    float level = 1.0f;
    if (frame % 60 < 6) level = 0.0f;    // short silence: zero energies
    if (frame % 45 == 20) level = 8.0f;  // bursts near full scale
    if (frame % 100 >= 70) level = 0.2f + 0.01f * static_cast<float>(frame % 100 - 70);
    if (frame >= 120 && frame < 240) level = 0.0f;  // long enough for the meters to fall
    lowpass = 0.995f * lowpass + 0.005f * s.reference[n];
    s.reference[n] = frame >= 240 && frame < 300 ? 4.0f * lowpass : s.reference[n] * level;
  }
  std::vector<float> path = testing::echo_path(12, 260, 50.0f, 0.6f, seed + 1);
  path[12] = 0.9f;
  s.capture = testing::convolve(s.reference, path);
  const std::vector<float> floor = testing::white_noise(samples, 0.001f, seed + 2);
  const std::vector<float> near = testing::speech_like(samples, 0.08f, seed + 3);
  for (std::size_t n = 0; n < samples; ++n) {
    s.capture[n] = s.capture[n] + floor[n] + (n >= samples / 2 ? near[n] : 0.0f);
  }
  return s;
}

struct Case {
  const char* name;
  test::ParameterWords words;
};

test::ParameterWords with_lengths(test::ParameterWords w, const int (&lengths)[kBandCount]) {
  for (int i = 0; i < kBandCount; ++i) {
    w[test::kWordNrCoeffs + i] = static_cast<std::int16_t>(lengths[i]);
  }
  return w;
}

std::vector<Case> cases() {
  using test::default_parameter_words;
  std::vector<Case> list;
  list.push_back({"Default", default_parameter_words()});

  test::ParameterWords w = default_parameter_words();
  w[test::kWordBLen] = 1;
  w[test::kWordSwFlag] = static_cast<std::int16_t>(kFlagPerBandThresholds |
                                                   kFlagDoubleTalkDetector | kFlagBandRatioMean);
  w[test::kWordDtFlagDependency] = 0b011;
  list.push_back({"BlockLength1Detector", w});

  w = default_parameter_words();
  w[test::kWordBLen] = 3;  // L = 2
  w[test::kWordSwFlag] =
      static_cast<std::int16_t>(kFlagInvertedStepExponent | kFlagFarMeterFromSubband1);
  list.push_back({"BlockLength2Inverted", w});

  // L = 5, presets and start exponents, band 5 off, lengths that leave
  // remainders in every vector width.
  w = with_lengths(default_parameter_words(), {102, 82, 78, 62, 14, -2});
  w[test::kWordBLen] = 6;
  w[test::kWordSwFlag] =
      static_cast<std::int16_t>(kFlagFarMeterFromSubband1 | kFlagPresetCoefficients);
  w[test::kWordNrShlNorm] = -6;
  w[test::kWordXMinExp] = -4;
  for (int i = 0; i < kBandCount; ++i) {
    w[test::kWordDataShift + i] = static_cast<std::int16_t>(i % 3 - 1);
  }
  for (int k = 0; k < kPresetLength; ++k) {
    w[test::kWordSub0Real + k] = static_cast<std::int16_t>(3000 - 120 * k);
    for (int band = 1; band <= 5; ++band) {
      w[test::word_sub_real(band) + k] =
          static_cast<std::int16_t>((k * 37 + band * 11) % 2000 - 1000);
      w[test::word_sub_im(band) + k] = static_cast<std::int16_t>((k * 53 + band * 7) % 1600 - 800);
    }
  }
  list.push_back({"BlockLength5Presets", w});

  // Zero-length and very short bands between long ones; bands 4 and 5 off.
  list.push_back(
      {"ZeroAndShortBands", with_lengths(default_parameter_words(), {0, 200, 2, 0, -1, -1})});

  // Only the real band: no complex band feeds the subband-1 measures.
  list.push_back(
      {"RealBandOnly", with_lengths(default_parameter_words(), {300, -1, -1, -1, -1, -1})});

  // Every band switched off: nothing to estimate, the output is silence.
  list.push_back(
      {"AllBandsOff", with_lengths(default_parameter_words(), {-1, -1, -1, -1, -1, -1})});

  // b_len 1 with short and zero-length bands among long ones.
  w = with_lengths(default_parameter_words(), {150, 136, 2, 0, 98, 0});
  w[test::kWordBLen] = 1;
  list.push_back({"BlockLength1ShortAndEmptyBands", w});
  w = with_lengths(default_parameter_words(), {-1, 62, 200, 16, -1, -1});
  w[test::kWordBLen] = 1;
  list.push_back({"BlockLength1ThreeComplexBands", w});
  // A band longer than the lane-per-band copy takes: the block-batched path.
  w = with_lengths(default_parameter_words(), {20, 260, 10, -1, -1, -1});
  w[test::kWordBLen] = 1;
  list.push_back({"BlockLength1LongBand", w});

  // The largest layout the stores take.
  list.push_back(
      {"FullCapacity", with_lengths(default_parameter_words(), {200, 180, 180, 180, 180, 180})});

  // Every built-in preset beyond the default: its block's engine words
  // (block words 3 on, after the record id, the length and the switch word).
  const PresetBlock* blocks = PresetBlocks();
  for (std::uint32_t p = 1; p < PresetDefinitionCount(); ++p) {
    test::ParameterWords words{};
    std::copy(blocks[p].words + 3, blocks[p].words + 3 + words.size(), words.begin());
    list.push_back({PresetDefinitions()[p].name, words});
  }
  return list;
}

// --- The comparison ----------------------------------------------------------

// `recoveries`, when given, receives the frames the plain path recovered
// from a non-finite result; the optimised path must recover in the same ones.
// `prepare`, when given, changes both engines' records alike before the
// first frame.
void compare_paths(const Case& c, KernelMode optimised, const Signals& in, int frames,
                   int* recoveries = nullptr, void (*prepare)(AecEngineState*) = nullptr) {
  KernelModeGuard guard;
  EngineRunner plain(c.words);
  EngineRunner fast(c.words);
  if (prepare != nullptr) {
    prepare(plain.state());
    prepare(fast.state());
  }
  std::vector<float> plain_out(in.capture.size());
  std::vector<float> fast_out(in.capture.size());
  const RegionMap plain_map(plain.state(), in.reference, in.capture, plain_out);
  const RegionMap fast_map(fast.state(), in.reference, in.capture, fast_out);

  for (int f = 0; f < frames; ++f) {
    const std::size_t at = static_cast<std::size_t>(f) * kFrameSamples;
    set_kernel_mode(KernelMode::plain);
    plain.frame(in.reference.data() + at, in.capture.data() + at, plain_out.data() + at);
    set_kernel_mode(optimised);
    fast.frame(in.reference.data() + at, in.capture.data() + at, fast_out.data() + at);

    ASSERT_EQ(
        std::memcmp(plain_out.data() + at, fast_out.data() + at, kFrameSamples * sizeof(float)), 0)
        << c.name << ": output differs in frame " << f;
    ASSERT_EQ(fast.recoveries(), plain.recoveries()) << c.name << ": recoveries, frame " << f;
    if (recoveries != nullptr) *recoveries = plain.recoveries();
    const Snapshot a = snapshot(plain.state(), plain_map);
    const Snapshot b = snapshot(fast.state(), fast_map);
    ASSERT_EQ(first_difference(a.state, b.state), -1) << c.name << ": AecEngineState, frame " << f;
    ASSERT_EQ(first_difference(a.bands, b.bands), -1) << c.name << ": AecBandState, frame " << f;
    ASSERT_EQ(first_difference(a.work, b.work), -1) << c.name << ": AecWorkArea, frame " << f;
    ASSERT_EQ(first_difference(a.setup, b.setup), -1) << c.name << ": FilterbankSetup, frame " << f;
    ASSERT_EQ(first_difference(a.scratch, b.scratch), -1)
        << c.name << ": FilterbankScratch, frame " << f;
  }
}

constexpr int kFrames = 400;  // 4 s
constexpr std::uint32_t kSeed = 0x0f7a5e01u;

class OptimisedPath : public ::testing::TestWithParam<KernelMode> {};

TEST_P(OptimisedPath, MatchesThePlainPathBitForBit) {
  if (!kernel_mode_available(GetParam())) GTEST_SKIP() << "not in this build";
  RecordProperty("kernels", optimised_kernel_name());
  const Signals in = generated_signals(kSeed, kFrames);
  for (const Case& c : cases()) {
    SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(kSeed));
    compare_paths(c, GetParam(), in, kFrames);
    if (HasFatalFailure()) return;
  }
}

// A non-finite sample resets the engine; both paths must recover alike.
TEST_P(OptimisedPath, RecoversFromNonFiniteInputLikeThePlainPath) {
  if (!kernel_mode_available(GetParam())) GTEST_SKIP() << "not in this build";
  Signals in = generated_signals(kSeed + 10, 60);
  in.capture[20 * kFrameSamples + 37] = std::numeric_limits<float>::infinity();
  in.reference[40 * kFrameSamples + 3] = std::numeric_limits<float>::quiet_NaN();
  int recoveries = 0;
  compare_paths(cases().front(), GetParam(), in, 60, &recoveries);
  // Each fault is met once or, when it reaches the output only in the next
  // frame, twice.
  EXPECT_GE(recoveries, 2);
  EXPECT_LE(recoveries, 4);
}

// Coefficients of -0 (halving a tiny negative one gives them) against steps
// of signed zeros: with a silent reference every product u * x is +0 or -0,
// and -0 + -0 keeps the sign where -0 + +0 does not. A negative offset in
// the capture keeps the real band's residual, and with it u, negative, so
// its coefficients stay -0; the complex bands' residuals take both signs.
TEST_P(OptimisedPath, KeepsTheSignOfZeroCoefficients) {
  if (!kernel_mode_available(GetParam())) GTEST_SKIP() << "not in this build";
  constexpr int kSilentFrames = 12;
  Signals in;
  in.reference.assign(kSilentFrames * kFrameSamples, 0.0f);
  in.capture = testing::white_noise(in.reference.size(), 0.01f, kSeed + 20);
  for (float& v : in.capture) v = v - 0.05f;
  const std::vector<Case> all = cases();
  const auto balanced = std::find_if(
      all.begin(), all.end(), [](const Case& c) { return std::string(c.name) == "balanced"; });
  ASSERT_NE(balanced, all.end());
  compare_paths(*balanced, GetParam(), in, kSilentFrames, nullptr, [](AecEngineState* s) {
    std::fill(std::begin(s->band_state->coef_store), std::end(s->band_state->coef_store), -0.0f);
  });
}

// A reference 2^-66 of the usual level with the normalisation's shift at
// its largest, 60, and at its smallest, -60 (b_len 1, every band on): the
// scaled window energies fall to subnormals and zeros, whose exponents the
// optimised path takes from the plain function, and with 60 the shifts pass
// 127, where 2^shift is no float and the residuals are scaled by ldexp.
TEST_P(OptimisedPath, NormalisesAFaintReferenceLikeThePlainPath) {
  if (!kernel_mode_available(GetParam())) GTEST_SKIP() << "not in this build";
  constexpr int kFaintFrames = 60;
  Signals in = generated_signals(kSeed + 30, kFaintFrames);
  for (float& v : in.reference) v = v * 0x1p-66f;
  for (float& v : in.capture) v = v * 0x1p-66f;
  for (const int shift : {60, -60}) {
    Case c{"FaintReference", test::default_parameter_words()};
    c.words[test::kWordBLen] = 1;
    c.words[test::kWordNrShlNorm] = static_cast<std::int16_t>(shift);
    SCOPED_TRACE(shift);
    compare_paths(c, GetParam(), in, kFaintFrames);
  }
}

// --- Separate reference mode ------------------------------------------------

// A lead engine and one set of filters per reference, as the multi-channel
// canceller builds them.
class SeparateRunner {
 public:
  SeparateRunner(const test::ParameterWords& words, int references)
      : lead_(words), references_(references) {
    for (int r = 0; r < references; ++r) {
      filters_[r] = create_reference_filters(lead_.state()->filterbank);
      if (filters_[r] == nullptr) throw std::runtime_error("filter allocation failed");
      restart_reference_filters(lead_.state(), filters_[r], references);
    }
  }
  ~SeparateRunner() {
    for (int r = 0; r < references_; ++r) release_reference_filters(filters_[r]);
  }
  SeparateRunner(const SeparateRunner&) = delete;
  SeparateRunner& operator=(const SeparateRunner&) = delete;

  void frame(const float* mean, const std::vector<const float*>& references, const float* capture,
             float* output) {
    AecEngineState* lead = lead_.state();
    lead->reference_cursor = mean;
    lead->capture_cursor = capture;
    lead->output_cursor = output;
    for (int r = 0; r < references_; ++r) filters_[r]->reference_cursor = references[r];
    if (process_separate_frame(lead, filters_, references_)) ++recoveries_;
  }

  AecEngineState* lead() { return lead_.state(); }
  AecEngineState* filters(int r) { return filters_[r]; }
  int recoveries() const { return recoveries_; }

 private:
  EngineRunner lead_;
  int references_;
  AecEngineState* filters_[kMaxReferenceFilters] = {};
  int recoveries_ = 0;
};

struct StereoSignals {
  std::vector<std::vector<float>> references;
  std::vector<float> mean;  // as the multi-channel canceller forms it
  std::vector<float> capture;
};

// Reference 0 is generated_signals()'s; the others are its reference with
// another seed, delayed by 37 frames so that their events fall elsewhere.
// Each goes through its own path; the capture is their sum.
StereoSignals stereo_signals(std::uint32_t seed, int frames, int references) {
  StereoSignals s;
  const Signals first = generated_signals(seed, frames);
  s.capture = first.capture;
  s.references.push_back(first.reference);
  for (int r = 1; r < references; ++r) {
    const Signals other = generated_signals(seed + 100 * static_cast<std::uint32_t>(r), frames);
    std::vector<float> x(other.reference.size(), 0.0f);
    const std::size_t shift = 37 * kFrameSamples;
    std::copy(other.reference.begin(), other.reference.end() - static_cast<std::ptrdiff_t>(shift),
              x.begin() + static_cast<std::ptrdiff_t>(shift));
    const std::vector<float> echo =
        testing::convolve(x, testing::echo_path(20 + 9 * r, 200, 40.0f, 0.5f, seed + 7 * r));
    for (std::size_t n = 0; n < s.capture.size(); ++n) s.capture[n] = s.capture[n] + echo[n];
    s.references.push_back(x);
  }
  s.mean.resize(s.capture.size());
  const float divisor = static_cast<float>(references);
  for (std::size_t n = 0; n < s.mean.size(); ++n) {
    float sum = 0.0f;
    for (int r = 0; r < references; ++r) sum += s.references[r][n];
    s.mean[n] = sum / divisor;
  }
  return s;
}

// Output and every record of the lead and of each reference's filters after
// every frame, as compare_paths does for one engine.
void compare_separate_paths(const Case& c, KernelMode optimised, const StereoSignals& in,
                            int frames) {
  KernelModeGuard guard;
  const int references = static_cast<int>(in.references.size());
  SeparateRunner plain(c.words, references);
  SeparateRunner fast(c.words, references);
  std::vector<float> plain_out(in.capture.size());
  std::vector<float> fast_out(in.capture.size());
  const auto maps = [&](SeparateRunner& run, const std::vector<float>& out) {
    std::vector<RegionMap> list;
    list.emplace_back(run.lead(), in.mean, in.capture, out);
    for (int r = 0; r < references; ++r) {
      list.emplace_back(run.filters(r), in.references[r], in.capture, out);
    }
    return list;
  };
  const std::vector<RegionMap> plain_maps = maps(plain, plain_out);
  const std::vector<RegionMap> fast_maps = maps(fast, fast_out);

  for (int f = 0; f < frames; ++f) {
    const std::size_t at = static_cast<std::size_t>(f) * kFrameSamples;
    std::vector<const float*> refs;
    for (const std::vector<float>& x : in.references) refs.push_back(x.data() + at);
    set_kernel_mode(KernelMode::plain);
    plain.frame(in.mean.data() + at, refs, in.capture.data() + at, plain_out.data() + at);
    set_kernel_mode(optimised);
    fast.frame(in.mean.data() + at, refs, in.capture.data() + at, fast_out.data() + at);

    ASSERT_EQ(
        std::memcmp(plain_out.data() + at, fast_out.data() + at, kFrameSamples * sizeof(float)), 0)
        << c.name << ": output differs in frame " << f;
    ASSERT_EQ(fast.recoveries(), plain.recoveries()) << c.name << ": recoveries, frame " << f;
    for (int e = 0; e <= references; ++e) {
      const std::string which = e == 0 ? "lead" : "reference " + std::to_string(e - 1);
      const AecEngineState* a_state = e == 0 ? plain.lead() : plain.filters(e - 1);
      const AecEngineState* b_state = e == 0 ? fast.lead() : fast.filters(e - 1);
      const Snapshot a = snapshot(a_state, plain_maps[static_cast<std::size_t>(e)]);
      const Snapshot b = snapshot(b_state, fast_maps[static_cast<std::size_t>(e)]);
      ASSERT_EQ(first_difference(a.state, b.state), -1)
          << c.name << ", " << which << ": state, frame " << f;
      ASSERT_EQ(first_difference(a.bands, b.bands), -1)
          << c.name << ", " << which << ": bands, frame " << f;
      ASSERT_EQ(first_difference(a.work, b.work), -1)
          << c.name << ", " << which << ": work, frame " << f;
      ASSERT_EQ(first_difference(a.setup, b.setup), -1)
          << c.name << ", " << which << ": setup, frame " << f;
      // The scratch is the lead's, shared.
      if (e == 0) {
        ASSERT_EQ(first_difference(a.scratch, b.scratch), -1)
            << c.name << ", " << which << ": scratch, frame " << f;
      }
    }
  }
}

// Two references over every case, three over the default, and a non-finite
// sample in one reference: the separate frame on the optimised path equals
// the plain separate frame.
TEST_P(OptimisedPath, SeparateReferencesMatchThePlainPathBitForBit) {
  if (!kernel_mode_available(GetParam())) GTEST_SKIP() << "not in this build";
  constexpr int kSeparateFrames = 320;
  const StereoSignals two = stereo_signals(kSeed + 40, kSeparateFrames, 2);
  for (const Case& c : cases()) {
    SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(kSeed + 40));
    compare_separate_paths(c, GetParam(), two, kSeparateFrames);
    if (HasFatalFailure()) return;
  }
  const StereoSignals three = stereo_signals(kSeed + 50, 120, 3);
  compare_separate_paths(cases().front(), GetParam(), three, 120);
  if (HasFatalFailure()) return;
  StereoSignals faulty = stereo_signals(kSeed + 60, 60, 2);
  faulty.references[1][30 * kFrameSamples + 5] = std::numeric_limits<float>::quiet_NaN();
  faulty.mean[30 * kFrameSamples + 5] = std::numeric_limits<float>::quiet_NaN();
  compare_separate_paths(cases().front(), GetParam(), faulty, 60);
}

// The best set, then every set of this build (from the registry); a set
// this CPU cannot run is skipped.
std::vector<KernelMode> modes() {
  std::vector<KernelMode> all = {KernelMode::optimised};
  for (const KernelSet& set : kernel_sets()) all.push_back(set.mode);
  return all;
}

std::string mode_name(KernelMode mode) {
  for (const KernelSet& set : kernel_sets()) {
    if (set.mode == mode) return set.name;
  }
  return "best";
}

INSTANTIATE_TEST_SUITE_P(Kernels, OptimisedPath, ::testing::ValuesIn(modes()),
                         [](const auto& info) { return mode_name(info.param); });

}  // namespace
}  // namespace tamvox::engine
