// The engine words of the default canceller parameter block (payload words 1
// to 320, the switch word excluded), and the indices of the words that engine
// tests change. Index k holds payload word k + 1.
#pragma once

#include <array>
#include <cstdint>

namespace tamvox::engine::test {

using ParameterWords = std::array<std::int16_t, 320>;

inline constexpr int kWordSwFlag = 0;
inline constexpr int kWordNrCoeffs = 1;  // six words: band 0, then bands 1..5
inline constexpr int kWordBLen = 7;
inline constexpr int kWordNrShlNorm = 8;
inline constexpr int kWordXMaxExp = 9;
inline constexpr int kWordHMaxLim = 10;
inline constexpr int kWordXMaxLim = 11;
inline constexpr int kWordCorrThres = 12;
inline constexpr int kWordSbMeasShlRi = 13;
inline constexpr int kWordSbMeasShlFa = 14;
inline constexpr int kWordNrStepsShlRi = 15;
inline constexpr int kWordNrStepsShlFa = 16;
inline constexpr int kWordStepsSigThresh = 17;
inline constexpr int kWordNrFarNearShlRi = 18;
inline constexpr int kWordNrFarNearShlFa = 19;
inline constexpr int kWordFactorNearFaCalc = 20;
inline constexpr int kWordNrFarNearShl = 21;
inline constexpr int kWordFarNearLdMax = 22;
inline constexpr int kWordXMinExp = 23;
inline constexpr int kWordStepsSigThresh1 = 24;
inline constexpr int kWordStepsSigThresh2 = 25;
inline constexpr int kWordDataShift = 26;  // six words
inline constexpr int kWordSSfloorAttack = 32;
inline constexpr int kWordSSfloorDecay = 33;
inline constexpr int kWordAlphaSmoothAttack = 34;
inline constexpr int kWordAlphaSmoothDecay = 35;
inline constexpr int kWordBetaSmoothAttack = 36;
inline constexpr int kWordBetaSmoothDecay = 37;
inline constexpr int kWordStDetectorSensitivity = 38;
inline constexpr int kWordDtDetectorSensitivity = 39;
inline constexpr int kWordStStepMin = 40;
inline constexpr int kWordStStepMax = 41;
inline constexpr int kWordStStepMult = 42;
inline constexpr int kWordDtStepMult = 43;
inline constexpr int kWordDtFlagDependency = 44;
inline constexpr int kWordSub0Real = 45;  // 25 words
// Preset arrays of complex band b (1..5): real part, then imaginary part.
inline constexpr int word_sub_real(int band) {
  return 70 + 50 * (band - 1);
}
inline constexpr int word_sub_im(int band) {
  return 95 + 50 * (band - 1);
}

inline ParameterWords default_parameter_words() {
  ParameterWords w{};
  const std::int16_t head[] = {
      2,                                         // sw_flag: aec_1_3
      150,   136,   136,   136,   136,   136,    // nr_coeffs
      2,                                         // b_len
      -9,    4,                                  // nr_shl_norm, x_max_exp
      24576, 32767, 31785,                       // h_max_lim, x_max_lim, corr_thres
      -5,    -8,    -5,    -11,                  // sb_meas_shl_ri/fa, nr_steps_shl_ri/fa
      49,                                        // steps_sig_thresh
      -14,   0,                                  // nr_far_near_shl_ri/fa
      2,                                         // factor_near_fa_calc
      -8,                                        // nr_far_near_shl
      4096,                                      // far_near_ld_max
      -2,                                        // x_min_exp
      39,    16,                                 // steps_sig_thresh1/2
      0,     0,     0,     0,     0,     0,      // data_shift
      -8,    -4,    -2,    -2,    -1,    -15,    // tracker shifts
      11469, 26214, 11469, 31130, 28672, 16384,  // detector and step words
      0,                                         // dt_flag_dependency
  };
  static_assert(sizeof(head) / sizeof(head[0]) == 45);
  for (int k = 0; k < 45; ++k) w[k] = head[k];
  return w;  // the 275 preset words stay 0
}

}  // namespace tamvox::engine::test
