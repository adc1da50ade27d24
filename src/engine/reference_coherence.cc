// The coherence of two references per band and the common step's scaling
// (see engine.h): plain code that the plain and the optimised separate
// frames both call at the same points, one arithmetic for every path.
//
// Delay lines and taps carry each engine's own block exponent s (a sample
// is x 2^s, a tap h 2^-s, block_scaling.cc). The coherence is taken on the
// true samples; the common step gives both filters the true step
// u conj(mean) 2^(2 s_lead) / 2, whatever their exponents, u normalised by
// the mean's window energy.
#include <cmath>

#include "engine/engine.h"
#include "engine/residual_normalisation.h"

namespace tamvox::engine {
namespace {

// Smoothing of the cross and own powers per sub-block: about 64 sub-blocks
// (32 ms).
constexpr float kCoherenceRate = 1.0f / 64.0f;
// Coherence (|cross|^2 over the product of the powers) above which a band
// takes the common step.
constexpr float kCommonStepCoherence = 0.9f;

float exact_power_of_two(int s) {
  return s >= -126 && s <= 127 ? power_of_two(s) : std::ldexp(1.0f, s);
}

// One band's smoothed cross and own powers.
struct BandCoherence {
  float cross_re;
  float cross_im;
  float power_0;
  float power_1;
};

// Takes a block's samples of one band (width 1: real, 2: complex), oldest
// first, from just below the two line positions into the smoothers. A real
// band's imaginary parts are zeros that still enter the sums, as in the
// complex form (-0 + 0 is +0).
template <int width>
void smooth_block(BandCoherence& s, const float* line_0, const float* line_1, int block_len,
                  float scale_0, float scale_1) {
  for (int k = block_len; k >= 1; --k) {
    const float* x0 = line_0 - width * k;
    const float* x1 = line_1 - width * k;
    const float r0 = x0[0] * scale_0;
    const float r1 = x1[0] * scale_1;
    const float i0 = width == 2 ? x0[1] * scale_0 : 0.0f;
    const float i1 = width == 2 ? x1[1] * scale_1 : 0.0f;
    const float cr = r0 * r1 + i0 * i1;  // x0 conj(x1)
    const float ci = i0 * r1 - r0 * i1;
    const float p0 = r0 * r0 + i0 * i0;
    const float p1 = r1 * r1 + i1 * i1;
    s.cross_re = s.cross_re + kCoherenceRate * (cr - s.cross_re);
    s.cross_im = s.cross_im + kCoherenceRate * (ci - s.cross_im);
    s.power_0 = s.power_0 + kCoherenceRate * (p0 - s.power_0);
    s.power_1 = s.power_1 + kCoherenceRate * (p1 - s.power_1);
  }
}

}  // namespace

unsigned track_reference_coherence(const AecEngineState* lead, AecEngineState* const* filters,
                                   int references) {
  if (references != 2) return 0;
  ReferenceCoherence& c = *reference_coherence(filters[1]);
  const AecBandState* b0 = filters[0]->band_state;
  const AecBandState* b1 = filters[1]->band_state;
  const int block_len = lead->b_len;
  unsigned common = 0;
  int band = 0;
  for (int g = 0; g < kGroupCount; ++g) {
    for (int b = 0; b < lead->active_bands[g]; ++b, ++band) {
      const float scale_0 = exact_power_of_two(-filters[0]->band_data_shift[band]);
      const float scale_1 = exact_power_of_two(-filters[1]->band_data_shift[band]);
      // The smoothers in locals: the record may alias the lines as far as
      // the compiler knows, which made it reload and store them every sample.
      BandCoherence s{c.cross_re[band], c.cross_im[band], c.power_0[band], c.power_1[band]};
      if (g == 1) {
        smooth_block<2>(s, b0->line_pos[band], b1->line_pos[band], block_len, scale_0, scale_1);
      } else {
        smooth_block<1>(s, b0->line_pos[band], b1->line_pos[band], block_len, scale_0, scale_1);
      }
      c.cross_re[band] = s.cross_re;
      c.cross_im[band] = s.cross_im;
      c.power_0[band] = s.power_0;
      c.power_1[band] = s.power_1;
      const float powers = s.power_0 * s.power_1;
      const float cross = s.cross_re * s.cross_re + s.cross_im * s.cross_im;
      // Non-finite values fail the test; the frame's recovery resets them.
      if (powers > 0.0f && cross > kCommonStepCoherence * powers) common |= 1u << band;
    }
  }
  return common;
}

void common_step_residuals(const AecEngineState* lead, AecEngineState* const* filters, int r,
                           int band, const float* u, float* scaled, int values) {
  // Half mix mode's true step for each (their sum moves the estimate as mix
  // mode's one filter would): u conj(mean) 2^(2 s_lead) / 2, in reference
  // r's scale 2^-s_r, against the lead's lines, which hold mean 2^s_lead.
  const float factor =
      exact_power_of_two(lead->band_data_shift[band] - filters[r]->band_data_shift[band] - 1);
  for (int k = 0; k < values; ++k) scaled[k] = u[k] * factor;
}

void rescale_mean_lines(AecEngineState* lead, AecEngineState* const* filters, int references,
                        const float (*largest)[kBandCount]) {
  AecBandState* bs = lead->band_state;
  int band = 0;
  for (int g = 0; g < kGroupCount; ++g) {
    for (int b = 0; b < lead->active_bands[g]; ++b, ++band) {
      const int shift = lead->band_data_shift[band];
      // The largest tap of the one filter that mix mode would have, bounded
      // by the sum of the references' largest taps in the lead's scale (the
      // same value while their taps are alike, as the common step keeps
      // them).
      float m = 0.0f;
      for (int r = 0; r < references; ++r) {
        const float up = exact_power_of_two(filters[r]->band_data_shift[band] - shift);
        m = m + largest[r][band] * up;
      }
      // rescale_band's rule (block_scaling.cc) on that filter; only the
      // lines move.
      int d = 0;
      if (m > lead->h_max_lim) {
        if (bs->half_peak_hold[band] == 0 && shift < lead->x_max_exp) d = +1;
      } else if (lead->h_max_lim > 2.0f * m) {
        if (shift > lead->x_min_exp) d = -1;
      } else if (shift > lead->x_min_exp && bs->peak_hold[band] != 0) {
        d = -1;
      }
      if (d != 0) apply_band_shift(lead, band, g, d);
    }
  }
}

}  // namespace tamvox::engine
