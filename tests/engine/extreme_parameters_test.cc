// Engine parameters at and beyond their limits: every length at 200 and
// beyond, negative lengths, every shift at -15, 15, -100 and 100, every
// switch-bit combination, block lengths outside the table and fraction words
// at both ends of the 16-bit range. Whatever the words, the layout must fit
// the coefficient and delay-line stores, finite input must never make the
// frame driver recover from a non-finite value (its recovery would hide one
// from the output and the statistics), and every kernel set must give the
// same output. Run under the address and
// undefined-behaviour sanitizers (the sanitizer build of the test suite), with the engine's blocks
// on the heap (fuzz/heap_locked_pages.cc) so that an access beyond a block is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/engine_runner.h"
#include "engine/kernel_mode.h"
#include "engine/kernel_registry.h"

namespace tamvox::engine {
namespace {

using test::ParameterWords;

struct WordCase {
  std::string name;
  ParameterWords words;
};

struct NamedWord {
  const char* name;
  int index;
};

// Every word used as a shift or an exponent.
const NamedWord kShiftWords[] = {
    {"nr_shl_norm", test::kWordNrShlNorm},
    {"x_max_exp", test::kWordXMaxExp},
    {"sb_meas_shl_ri", test::kWordSbMeasShlRi},
    {"sb_meas_shl_fa", test::kWordSbMeasShlFa},
    {"nr_steps_shl_ri", test::kWordNrStepsShlRi},
    {"nr_steps_shl_fa", test::kWordNrStepsShlFa},
    {"nr_far_near_shl_ri", test::kWordNrFarNearShlRi},
    {"nr_far_near_shl_fa", test::kWordNrFarNearShlFa},
    {"nr_far_near_shl", test::kWordNrFarNearShl},
    {"x_min_exp", test::kWordXMinExp},
    {"data_shift_0", test::kWordDataShift + 0},
    {"data_shift_1", test::kWordDataShift + 1},
    {"data_shift_2", test::kWordDataShift + 2},
    {"data_shift_3", test::kWordDataShift + 3},
    {"data_shift_4", test::kWordDataShift + 4},
    {"data_shift_5", test::kWordDataShift + 5},
    {"s_sfloor_attack", test::kWordSSfloorAttack},
    {"s_sfloor_decay", test::kWordSSfloorDecay},
    {"alpha_smooth_attack", test::kWordAlphaSmoothAttack},
    {"alpha_smooth_decay", test::kWordAlphaSmoothDecay},
    {"beta_smooth_attack", test::kWordBetaSmoothAttack},
    {"beta_smooth_decay", test::kWordBetaSmoothDecay},
};

// Every word read as a fraction or a plain number.
const NamedWord kFractionWords[] = {
    {"h_max_lim", test::kWordHMaxLim},
    {"x_max_lim", test::kWordXMaxLim},
    {"corr_thres", test::kWordCorrThres},
    {"steps_sig_thresh", test::kWordStepsSigThresh},
    {"factor_near_fa_calc", test::kWordFactorNearFaCalc},
    {"far_near_ld_max", test::kWordFarNearLdMax},
    {"steps_sig_thresh1", test::kWordStepsSigThresh1},
    {"steps_sig_thresh2", test::kWordStepsSigThresh2},
    {"st_detector_sensitivity", test::kWordStDetectorSensitivity},
    {"dt_detector_sensitivity", test::kWordDtDetectorSensitivity},
    {"st_step_min", test::kWordStStepMin},
    {"st_step_max", test::kWordStStepMax},
    {"st_step_mult", test::kWordStStepMult},
    {"dt_step_mult", test::kWordDtStepMult},
    {"dt_flag_dependency", test::kWordDtFlagDependency},
};

constexpr std::int16_t kShiftLimits[] = {-15, 15, -100, 100};
constexpr std::int16_t kWordEnds[] = {-32768, -1, 32767};
// All six switch bits: aec_1_2, 1_3, 1_41, 1_42, 1_5, 1_6.
constexpr int kSwitchCombinations = 64;
constexpr std::uint16_t kPresetBit = 1u << 3;  // aec_1_42: coefficients preset at reset

WordCase Changed(std::string name, const std::function<void(ParameterWords&)>& change,
                 const ParameterWords& base = test::default_parameter_words()) {
  WordCase c{std::move(name), base};
  change(c.words);
  return c;
}

void SetLengths(ParameterWords& w, std::initializer_list<int> lengths) {
  int i = 0;
  for (const int n : lengths) w[test::kWordNrCoeffs + i++] = static_cast<std::int16_t>(n);
}

// Full-scale presets with presetting switched on: the largest coefficients a
// block can ask for.
ParameterWords LoudPresets(ParameterWords w) {
  w[test::kWordSwFlag] = static_cast<std::int16_t>(w[test::kWordSwFlag] | kPresetBit);
  for (int k = test::kWordSub0Real; k < 320; ++k) w[k] = (k & 1) != 0 ? 32767 : -32768;
  return w;
}

std::vector<WordCase> LengthCases() {
  std::vector<WordCase> cases;
  const std::vector<std::vector<int>> sets = {
      {200, 200, 200, 200, 200, 200},
      {199, 199, 199, 199, 199, 199},
      {201, 201, 201, 201, 201, 201},
      {32767, 32767, 32767, 32767, 32767, 32767},
      {200, -2, 200, 200, 200, 200},
      {-1, -1, -1, -1, -1, -1},
      {-200, -200, -200, -200, -200, -200},
      {-32768, -32768, -32768, -32768, -32768, -32768},
      {200, 200, 200, 200, -2, -2},
      {-2, 200, 200, 200, 200, 200},
      {0, 0, 0, 0, 0, 0},
      {200, -32768, 32767, -1, 0, 200},
      {2, 2, 2, 2, 2, 2},
      {1, 1, 1, 1, 1, 1},
  };
  for (const auto& set : sets) {
    std::string name = "lengths";
    for (const int n : set) name += " " + std::to_string(n);
    const auto apply = [&set](ParameterWords& w) {
      for (int i = 0; i < kBandCount; ++i)
        w[test::kWordNrCoeffs + i] = static_cast<std::int16_t>(set[i]);
    };
    cases.push_back(Changed(name, apply));
    cases.push_back(
        Changed(name + ", loud presets", apply, LoudPresets(test::default_parameter_words())));
  }
  for (int band = 0; band < kBandCount; ++band) {
    cases.push_back(Changed("band " + std::to_string(band) + " alone at 200",
                            [band](ParameterWords& w) { w[test::kWordNrCoeffs + band] = 200; }));
  }
  return cases;
}

std::vector<WordCase> ShiftCases() {
  std::vector<WordCase> cases;
  for (const std::int16_t limit : kShiftLimits) {
    for (const NamedWord& word : kShiftWords) {
      cases.push_back(Changed(std::string(word.name) + " " + std::to_string(limit),
                              [&](ParameterWords& w) { w[word.index] = limit; }));
    }
    const auto all = [limit](ParameterWords& w) {
      for (const NamedWord& word : kShiftWords) w[word.index] = limit;
    };
    cases.push_back(Changed("every shift " + std::to_string(limit), all));
    cases.push_back(Changed(
        "every shift " + std::to_string(limit) + ", lengths 200, loud presets",
        [&](ParameterWords& w) {
          all(w);
          SetLengths(w, {200, 200, 200, 200, 200, 200});
        },
        LoudPresets(test::default_parameter_words())));
  }
  for (const std::int16_t end : kWordEnds) {
    cases.push_back(Changed("every shift " + std::to_string(end), [end](ParameterWords& w) {
      for (const NamedWord& word : kShiftWords) w[word.index] = end;
    }));
  }
  return cases;
}

std::vector<WordCase> SwitchCases() {
  std::vector<WordCase> cases;
  for (int bits = 0; bits < kSwitchCombinations; ++bits) {
    const auto set = [bits](ParameterWords& w) {
      w[test::kWordSwFlag] = static_cast<std::int16_t>(bits);
    };
    cases.push_back(Changed("sw_flag " + std::to_string(bits), set));
    cases.push_back(
        Changed("sw_flag " + std::to_string(bits) + ", b_len 1, lengths 200, dt_flag_dependency -1",
                [&](ParameterWords& w) {
                  set(w);
                  w[test::kWordBLen] = 1;
                  w[test::kWordDtFlagDependency] = -1;
                  SetLengths(w, {200, 200, 200, 200, 200, 200});
                }));
  }
  cases.push_back(
      Changed("sw_flag every bit", [](ParameterWords& w) { w[test::kWordSwFlag] = -1; }));
  return cases;
}

std::vector<WordCase> BlockLengthCases() {
  std::vector<WordCase> cases;
  const std::int16_t lengths[] = {-32768, -1, 0, 3, 6, 7, 19, 20, 100, 32767};
  for (const std::int16_t b_len : lengths) {
    for (const bool fallback_one : {false, true}) {
      cases.push_back(Changed("b_len " + std::to_string(b_len) + (fallback_one ? ", aec_1_5" : ""),
                              [=](ParameterWords& w) {
                                w[test::kWordBLen] = b_len;
                                if (fallback_one) w[test::kWordSwFlag] |= 1 << 4;
                              }));
    }
  }
  return cases;
}

std::vector<WordCase> FractionCases() {
  std::vector<WordCase> cases;
  for (const std::int16_t end : kWordEnds) {
    for (const NamedWord& word : kFractionWords) {
      cases.push_back(Changed(std::string(word.name) + " " + std::to_string(end),
                              [&](ParameterWords& w) { w[word.index] = end; }));
    }
    cases.push_back(Changed("every fraction " + std::to_string(end), [end](ParameterWords& w) {
      for (const NamedWord& word : kFractionWords) w[word.index] = end;
    }));
  }
  cases.push_back(Changed("every word -32768", [](ParameterWords& w) { w.fill(-32768); }));
  cases.push_back(Changed("every word 32767", [](ParameterWords& w) { w.fill(32767); }));
  cases.push_back(Changed("every word 0", [](ParameterWords& w) { w.fill(0); }));
  return cases;
}

// Silence, then an echo of white noise with a little near-end noise, then a
// full-scale square wave that clips the capture, then a reference far below
// the 16-bit step. Every sample within [-1, 1].
struct TestSignal {
  std::vector<float> reference;
  std::vector<float> capture;
};

const TestSignal& Signal() {
  static const TestSignal signal = [] {
    constexpr std::size_t kFrames = 45;
    constexpr std::size_t n = kFrames * kFrameSamples;
    TestSignal s;
    s.reference = testing::white_noise(n, 0.25f, 71);
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t frame = k / kFrameSamples;
      if (frame < 10) s.reference[k] = 0.0f;
      if (frame >= 30 && frame < 40) s.reference[k] = (k / 16) % 2 != 0 ? 1.0f : -1.0f;
      if (frame >= 40) s.reference[k] *= 1e-20f;
      s.reference[k] = std::clamp(s.reference[k], -1.0f, 1.0f);
    }
    s.capture = testing::convolve(s.reference, testing::echo_path(24, 180, 40.0f, 0.9f, 72));
    const std::vector<float> near = testing::white_noise(n, 0.01f, 73);
    for (std::size_t k = 0; k < n; ++k)
      s.capture[k] = std::clamp(s.capture[k] + near[k], -1.0f, 1.0f);
    return s;
  }();
  return signal;
}

int FloatsPerSample(const AecEngineState& s, int band) {
  return band >= s.active_bands[0] && band < s.active_bands[0] + s.active_bands[1] ? 2 : 1;
}

// The layout that reset derived from the words must fit both stores.
void ExpectLayoutFits(const AecEngineState& s, const std::string& what) {
  const AecBandState& b = *s.band_state;
  EXPECT_TRUE(s.b_len == 1 || s.b_len == 2 || s.b_len == 4 || s.b_len == 5)
      << what << ": b_len " << s.b_len;
  int bands = 0;
  for (int g = 0; g < kGroupCount; ++g) {
    EXPECT_GE(s.active_bands[g], 0) << what;
    EXPECT_LE(s.active_bands[g], kGroupSize[g]) << what;
    bands += s.active_bands[g];
  }
  int coefficient_floats = 0;
  const float* line_end = b.line_store + kLineStoreSize;
  for (int i = 0; i < bands; ++i) {
    const int f = FloatsPerSample(s, i);
    const int n = std::max<int>(s.nr_coeffs[i], 0);
    coefficient_floats += f * n;
    ASSERT_NE(b.line_pos[i], nullptr) << what << ": band " << i;
    // The band's history ends at line_pos; its frame entries follow it.
    EXPECT_GE(b.line_pos[i] - f * n, b.line_store) << what << ": band " << i;
    EXPECT_LE(b.line_pos[i] + f * kSubBlocksPerFrame, line_end) << what << ": band " << i;
  }
  EXPECT_LE(coefficient_floats, kCoefStoreSize) << what;
}

// The whole signal through a fresh engine in `mode`, frame by frame: no
// frame may need the recovery from a non-finite value. (Output and
// statistics are finite whatever happens: the recovery zeroes the one and
// resets the other.)
std::vector<float> RunSignal(const WordCase& c, KernelMode mode) {
  set_kernel_mode(mode);
  testing::EngineRunner engine(c.words);
  ExpectLayoutFits(*engine.state(), c.name);
  const TestSignal& signal = Signal();
  std::vector<float> output(signal.capture.size());
  for (std::size_t k = 0; k + kFrameSamples <= signal.capture.size(); k += kFrameSamples) {
    engine.frame(signal.reference.data() + k, signal.capture.data() + k, output.data() + k);
    if (engine.recoveries() != 0) {
      ADD_FAILURE() << "finite input made the engine recover from a non-finite value in frame "
                    << k / kFrameSamples;
      break;
    }
  }
  // A reset on the running state finds the same layout again.
  reset_engine(engine.state());
  ExpectLayoutFits(*engine.state(), c.name + " after a second reset");
  return output;
}

// Every kernel set on the same words: each must hold on its own, and the
// optimised ones must give the plain path's output bit for bit, extremes
// included.
void RunCase(const WordCase& c) {
  SCOPED_TRACE(c.name);
  const std::vector<float> plain = RunSignal(c, KernelMode::plain);
  for (const KernelSet& set : kernel_sets()) {
    if (!set.cpu_runs()) continue;
    const std::vector<float> optimised = RunSignal(c, set.mode);
    const char* name = set.name;
    for (std::size_t i = 0; i < plain.size(); ++i) {
      if (std::memcmp(&plain[i], &optimised[i], sizeof(float)) != 0) {
        ADD_FAILURE() << name << " kernels differ from the plain path at frame "
                      << i / kFrameSamples << " sample " << i % kFrameSamples << ": "
                      << optimised[i] << " against " << plain[i];
        break;
      }
    }
  }
  set_kernel_mode(KernelMode::optimised);
}

struct CaseSet {
  const char* name;
  std::vector<WordCase> (*make)();
};

void PrintTo(const CaseSet& set, std::ostream* os) {
  *os << set.name;
}

class ExtremeParameters : public ::testing::TestWithParam<CaseSet> {};

TEST_P(ExtremeParameters, LayoutFitsAndFiniteInputNeedsNoRecovery) {
  for (const WordCase& c : GetParam().make()) {
    RunCase(c);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, ExtremeParameters,
                         ::testing::Values(CaseSet{"Lengths", LengthCases},
                                           CaseSet{"Shifts", ShiftCases},
                                           CaseSet{"SwitchBits", SwitchCases},
                                           CaseSet{"BlockLengths", BlockLengthCases},
                                           CaseSet{"Fractions", FractionCases}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamvox::engine
