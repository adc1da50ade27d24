// The running energy of a band's filter window, shared by the plain and the
// optimised coefficient update so both keep one order of operations.
#pragma once

// Its inline functions are static: the vector units (built with -mavx2 or
// -mavx512f) include this header, and an out-of-line copy of theirs must
// not stand in for the other units' (the linker keeps one of each inline
// function, and that one may be built for an instruction set the CPU lacks).

namespace tamvox::engine {

// Brings `energy` (2^nr_shl_norm times the sum of squared magnitudes of the
// newest n samples) up to date after a block of block_len sub-blocks: each
// sample that entered is added and each that left is removed, k upward.
// line_pos is the band's delay-line position after the block; g is
// 2^nr_shl_norm.
static inline float update_window_energy(float energy, const float* line_pos, int n, int block_len,
                                         bool complex, float g) {
  if (complex) {
    const float* newest = line_pos - 2;
    for (int k = 0; k < block_len; ++k) {
      const float* old = newest - 2 * (k + n);
      const float* fresh = newest - 2 * k;
      energy = energy - g * (old[0] * old[0] + old[1] * old[1]);
      energy = energy + g * (fresh[0] * fresh[0] + fresh[1] * fresh[1]);
    }
  } else {
    const float* newest = line_pos - 1;
    for (int k = 0; k < block_len; ++k) {
      const float old = newest[-(k + n)];
      const float fresh = newest[-k];
      energy = energy - g * (old * old);
      energy = energy + g * (fresh * fresh);
    }
  }
  return energy;
}

}  // namespace tamvox::engine
