// The lane-per-band copy of a frame's filters for one-sub-block adaptation
// (b_len 1): every band's coefficients and delay-line samples side by side in
// the lanes of one vector (see PlanarJob in fast_kernels.h), so that one
// kernel pass serves all bands. The copy is made at the frame's start and
// written back at its end, so between frames the records are the only state,
// as on every other path.
#pragma once

#include <cstddef>

#include "engine/engine_state.h"
#include "engine/fast_kernels.h"
#include "engine/fast_sub_block_chain.h"

namespace tamvox::engine {

inline constexpr int kPlanarTaps = 256;  // the longest band the copy takes
inline constexpr int kLineEntries = kPlanarTaps + kSubBlocksPerFrame;

// The planes sit 0, 0, 1024 and 2048 bytes apart modulo 4 KiB: a kernel
// pass stores coefficients while it loads samples, and a load whose address
// matches a recent store's in the low 12 bits waits for it (measured: the
// one-sub-block kernels a quarter slower with all four planes aligned alike).
inline constexpr int kLinePad = 256;  // floats: line_re 1024 bytes past a 4 KiB multiple
inline constexpr int kLineBytes = kLineEntries * kPlanarLanes * 4;
inline constexpr int kImagPad = ((2048 - (1024 + kLineBytes) % 4096) + 4096) % 4096 / 4;

struct PlanarCopy {
  alignas(64) float coef_re[kPlanarTaps * kPlanarLanes];
  float coef_im[kPlanarTaps * kPlanarLanes];
  float line_pad[kLinePad];
  float line_re[kLineEntries * kPlanarLanes];
  float imag_pad[kImagPad];
  float line_im[kLineEntries * kPlanarLanes];
  alignas(64) float sums[2 * kBandCount * kPlanarLanes];
  alignas(64) float u[2 * kPlanarLanes];
  int lane[kBandCount];
  int stop[kBandCount];  // -1 for a band of length 0
  int first;             // entry of block 0's newest sample
};

static_assert((offsetof(PlanarCopy, coef_im) - offsetof(PlanarCopy, coef_re)) % 4096 == 0);
static_assert((offsetof(PlanarCopy, line_re) - offsetof(PlanarCopy, coef_re)) % 4096 == 1024);
static_assert((offsetof(PlanarCopy, line_im) - offsetof(PlanarCopy, coef_re)) % 4096 == 2048);

// Whether every band is on: with one sub-block a block (the lane-per-band
// path's case) the layout is then the fixed six-band one (layout_bands
// places the groups and bands so), whose transposes the copy uses.
bool is_six_bands(const AecEngineState* state);

// The lanes, stops and first entry of the copy, and the job over it; taps is
// the longest band. (Out of line: its sort must not be built into the units
// built for other instruction sets, lane_copy_moves.h.)
PlanarJob set_up_planar(const AecEngineState* state, const BandLayout& layout, PlanarCopy& copy,
                        int& taps);

// Lanes, stops and the copy of coefficients and delay-line history; the job
// over the copy.
PlanarJob load_planar(const AecEngineState* state, const BandLayout& layout, PlanarCopy& copy);
// The copy's coefficients back to the records.
void store_planar(AecEngineState* state, const BandLayout& layout, const PlanarCopy& copy);

}  // namespace tamvox::engine
