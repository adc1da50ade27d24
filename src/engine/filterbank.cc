// The 11-channel DFT-modulated analysis and synthesis filterbank, hop 8.
//
// Both transforms are direct sums over the 11 points in a fixed order; the
// rounding of every sum is part of the engine's output, so no fast transform
// and no reordering is used.
#include <cstdint>

#include "engine/engine.h"
#include "engine/engine_state.h"
#include "engine/filterbank_tables.h"

namespace tamvox::engine {
namespace {

// Entry ((a - 1) mod M) + 1 of the table, for the angle index a >= 1.
inline float twiddle_cos(const float* twiddles, int a, int m) {
  return twiddles[2 * ((a - 1) % m)];
}
inline float twiddle_sin(const float* twiddles, int a, int m) {
  return twiddles[2 * ((a - 1) % m) + 1];
}

}  // namespace

void forward_transform(const float* folded, float* subband, const float* twiddles,
                       std::int16_t transform_len, float gain) {
  const int m_len = transform_len;
  float sum = 0.0f;
  for (int m = 0; m < m_len; ++m) sum = sum + folded[m];
  subband[0] = ((sum / 16.0f) * gain) * 16.0f;
  for (int k = 1; k <= (m_len - 1) / 2; ++k) {
    float re = 0.0f;
    float im = 0.0f;
    for (int m = 0; m < m_len; ++m) {
      const int a = k * (m + 1);
      re = re + (folded[m] * twiddle_cos(twiddles, a, m_len)) / 16.0f;
      im = im + (folded[m] * twiddle_sin(twiddles, a, m_len)) / 16.0f;
    }
    im = -im;
    subband[2 * k - 1] = (re * gain) * 16.0f;
    subband[2 * k] = (im * gain) * 16.0f;
  }
}

void inverse_transform(const float* subband, float* inverse, const float* twiddles,
                       std::int16_t transform_len) {
  const int m_len = transform_len;
  const int bands = (m_len - 1) / 2;
  const float z0 = subband[0];
  for (int n = 0; n < m_len - 1; ++n) {
    float a = 0.0f;
    for (int k = 1; k <= bands; ++k) {
      const int angle = k * (n + 1);
      a = (subband[2 * k - 1] * twiddle_cos(twiddles, angle, m_len) + a) -
          subband[2 * k] * twiddle_sin(twiddles, angle, m_len);
    }
    inverse[n] = 2.0f * a + z0;
  }
  // Angle 0: the exact twiddle (1, 0), not the table's quantised last entry.
  float real_sum = 0.0f;
  for (int k = 1; k <= bands; ++k) real_sum = real_sum + subband[2 * k - 1];
  inverse[m_len - 1] = 2.0f * real_sum + z0;
}

void analyse_sub_block(Filterbank* bank, const float* input) {
  const FilterbankSetup& setup = *bank->setup;
  FilterbankScratch& scratch = *bank->scratch;
  float* ring = scratch.ring;
  const int m_len = setup.transform_len;
  const int taps = setup.taps;

  // Samples go in at descending positions.
  int pos = scratch.ring_pos;
  for (int k = 0; k < setup.hop; ++k) {
    ring[pos] = input[k];
    pos = pos == 0 ? kRingSize - 1 : pos - 1;
  }
  scratch.ring_pos = static_cast<std::int16_t>(pos);

  // Polyphase folding; position (newest + d) mod 80 holds the sample d steps older.
  const int newest = (pos + 1) % kRingSize;
  for (int i = 0; i < m_len; ++i) {
    float u = 0.0f;
    for (int t = 0; t < taps; ++t) {
      const int d = i + m_len * t;
      u = u + ring[(newest + d) % kRingSize] * setup.proto[d];
    }
    scratch.folded[m_len - 1 - i] = u;
  }

  forward_transform(scratch.folded, scratch.subband, setup.twiddles, setup.transform_len,
                    setup.gain);
}

void synthesise_sub_block(Filterbank* bank, float* output) {
  FilterbankSetup& setup = *bank->setup;
  FilterbankScratch& scratch = *bank->scratch;
  const int m_len = setup.transform_len;
  const int length = m_len * setup.taps;

  scratch.subband_ptr = scratch.subband;
  inverse_transform(scratch.subband_ptr, scratch.inverse, setup.twiddles, setup.transform_len);

  // Overlap-add with the time-reversed prototype, the transform output
  // repeated over its taps.
  int p = setup.synth_pos;
  for (int l = 0; l < length; ++l) {
    setup.synth_acc[p] =
        setup.proto[length - 1 - l] * scratch.inverse[l % m_len] + setup.synth_acc[p];
    p = (p + 1) % kRingSize;
  }

  p = setup.synth_pos;
  for (int k = 0; k < setup.hop; ++k) {
    output[k] = setup.synth_acc[p];
    setup.synth_acc[p] = 0.0f;
    p = (p + 1) % kRingSize;
  }
  setup.synth_pos = static_cast<std::int16_t>(p);
}

}  // namespace tamvox::engine
