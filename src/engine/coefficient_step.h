// One coefficient step of a band: each sub-block's term is added onto the
// coefficient in turn, newest residual first. Shared by the plain update and
// the portable kernels so both keep the same order of operations.
#pragma once

#include "engine/complex_tap.h"

namespace tamvox::engine {
// Internal linkage, as complex_tap.h: the vector kernels' tails take these
// in units built for other instruction sets.
namespace {

inline void step_real_band(float* w, const float* u, const float* newest, int n, int block_len) {
  // newest[-m] is x[m], the sample m sub-blocks older than the block's newest.
  for (int c = 0; c < n; ++c) {
    float acc = w[c];
    for (int j = block_len - 1; j >= 0; --j) {
      acc = acc + u[j] * newest[-(c + block_len - 1 - j)];
    }
    w[c] = acc;
  }
}

inline void step_complex_band(float* w, const float* u, const float* newest, int n, int block_len) {
  // newest points at the real part of x[0]; x[m] is 2m floats before it.
  for (int c = 0; c < n; ++c) {
    float wr = w[2 * c];
    float wi = w[2 * c + 1];
    for (int j = block_len - 1; j >= 0; --j) {
      const float* x = newest - 2 * (c + block_len - 1 - j);
      const float ur = u[2 * j];
      const float ui = u[2 * j + 1];
      add_step(wr, wi, ur, ui, x[0], x[1]);
    }
    w[2 * c] = wr;
    w[2 * c + 1] = wi;
  }
}

}  // namespace
}  // namespace tamvox::engine
