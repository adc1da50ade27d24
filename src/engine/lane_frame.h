// The lane-per-band frame itself (see lane_frame_driver.h), written once and
// built by lane_frame_driver.cc as it is, by lane_frame_driver_avx2.cc for
// AVX2 and by lane_frame_driver_avx512.cc for AVX-512: the same operations in
// the same order, no FMA formed (-ffp-contract=off).
//
// With b_len 1 every sub-block's estimate needs the coefficients that the
// previous sub-block's step changed, so the sub-blocks run one after the
// other. The copy puts every band side by side in the lanes of one vector
// (see PlanarJob), so one pass serves all bands, and block k's step and
// block k+1's estimate share that pass. For that, the reference analysis and
// the delay-line write of block k+1 come before block k's step: the step
// reads only samples up to block k's newest, and nothing it changes is read
// by that analysis, by the capture analysis or by block k's synthesis.
// The copy is made at the frame's start and written back at its end, so
// between frames the records are the only state, as on every other path.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/fast_kernels.h"
#include "engine/fast_subband_filter.h"
#include "engine/lane_copy.h"
#include "engine/lane_copy_moves.h"
#include "engine/lane_frame_driver.h"
#include "engine/residual_normalisation.h"
#include "engine/simd/vector_types.h"
#include "engine/window_energy.h"

// Internal linkage: each unit that builds the frame has its own copy, and
// the linker must not fold them into one.
namespace tamvox::engine::lane_frame {
namespace {

// The band layout with every band on (the real band, then five complex
// bands) and one sub-block a block, fixed at compile time, so that the
// per-sub-block loops over the bands unroll; the lengths stay the frame's.
struct SixBands {
  static constexpr int count = kBandCount;
  static constexpr int group[kBandCount] = {0, 1, 1, 1, 1, 1};
  static constexpr int vector_position[kBandCount] = {0, 1, 3, 5, 7, 9};
  static constexpr int block_offset[kBandCount] = {0, 1, 3, 5, 7, 9};
  static constexpr int lane[kBandCount] = {5, 0, 1, 2, 3, 4};
  int length[kBandCount];
};

inline int lane_of(const BandLayout&, const PlanarCopy& copy, int i) {
  return copy.lane[i];
}

inline int lane_of(const SixBands&, const PlanarCopy&, int i) {
  return SixBands::lane[i];
}

inline const int* lane_array(const BandLayout&, const PlanarCopy& copy) {
  return copy.lane;
}

inline const int* lane_array(const SixBands&, const PlanarCopy&) {
  return SixBands::lane;
}

template <typename Bands>
void take_planar_sums(AecEngineState* state, const Bands& layout, const PlanarCopy& copy) {
  AecWorkArea* work = state->work;
  for (int i = 0; i < layout.count; ++i) {
    float* out = work->echo_blk + layout.block_offset[i];
    // A band of length 0 has no stop, and its estimate is 0.
    float re = 0.0f;
    float im = 0.0f;
    if (copy.stop[i] >= 0) {
      const float* sums = copy.sums + 2 * kPlanarLanes * copy.stop[i] + lane_of(layout, copy, i);
      re = sums[0];
      im = sums[kPlanarLanes];
    }
    out[0] = re;
    if (layout.group[i] == 1) out[1] = im;
    state->band_state->line_pos[i] += kGroupStride[layout.group[i]];
  }
}

// normalise_band for a block of one sub-block, the residuals also put in
// the copy's lanes: a real band's imaginary one as -0, so that its real
// coefficients gain exactly u * x. (The cursors that normalise_band sets are
// set once, after the frame.)
template <typename Bands>
void normalise_planar(AecEngineState* state, const Bands& layout, PlanarCopy& copy, int) {
  AecBandState* bs = state->band_state;
  AecWorkArea* work = state->work;
  // The block's mean step as the batched driver forms it: 0, plus 1 * step,
  // times 1.
  for (int i = 0; i < layout.count; ++i) work->mean_step[i] = 1.0f * (1.0f * work->step[i] + 0.0f);
  const float g = normalisation_scale(state->nr_shl_norm);
  for (float& v : copy.u) v = 0.0f;
  for (int i = 0; i < layout.count; ++i) {
    const bool complex = layout.group[i] == 1;
    const float energy =
        update_window_energy(bs->line_energy[i], bs->line_pos[i], layout.length[i], 1, complex, g);
    bs->line_energy[i] = energy;
    const int shift = state->nr_shl_norm + energy_exponent_from_bits(energy);
    const float* e = work->error_blk + layout.block_offset[i];
    float* u = work->update_norm + layout.block_offset[i];
    float u_re;
    float u_im = -0.0f;
    with_residual_normaliser(work->mean_step[i], shift, [&](auto normalise) {
      u_re = normalise(e[0]);
      if (complex) u_im = normalise(e[1]);
    });
    u[0] = u_re;
    if (complex) u[1] = u_im;
    const int lane = lane_of(layout, copy, i);
    copy.u[lane] = u_re;
    copy.u[kPlanarLanes + lane] = u_im;
  }
}

// --- The six-band layout with the bands in lanes ----------------------------
// With every band on, the per-band steps of a sub-block (the delay-line
// write, the window energies and the normalisation) take band i in lane i
// of one vector, each lane with exactly the scalar steps' operations in
// their order; lanes 6 and 7 compute values that nothing reads. The real
// band's imaginary lane holds +0 where a sum of squares takes it: x * x +
// 0 * 0 is x * x (a square is never -0). For the frames built for AVX2 and
// AVX-512 alone: on SSE2's four-float vectors the selects, conversions and
// cross-half shuffles cost more than the scalar steps (measured: 18 000
// instructions a frame more). Records go in and out by moves of the widths
// that stored them, so that each load takes its value from the store before
// it (measured: with whole-vector loads over narrower stores the frame was
// 2 % slower than the scalar steps, for 3 % fewer instructions).
struct SixBandLanes : SixBands {};

typedef simd::Vec<8>::Floats BandLanes;
typedef simd::Vec<8>::Ints BandMask;
typedef simd::Vector<std::int16_t, 8> BandShorts;

inline constexpr BandMask kComplexBands = {0, -1, -1, -1, -1, -1, 0, 0};

// Six values of a record in lanes 0 to 5, 0 in the others, and back: by a
// move of four and one of two, as the chain and these steps store them.
template <typename T>
inline void load_six(simd::Vector<T, 8>& v, const T* p) {
  simd::Vector<T, 4> a;
  simd::Vector<T, 2> b;
  std::memcpy(&a, p, sizeof a);
  std::memcpy(&b, p + 4, sizeof b);
  const simd::Vector<T, 2> zero = {};
  const simd::Vector<T, 4> c = __builtin_shufflevector(b, zero, 0, 1, 2, 3);
  v = __builtin_shufflevector(a, c, 0, 1, 2, 3, 4, 5, 6, 7);
}

template <typename T>
inline void store_six(T* p, const simd::Vector<T, 8>& v) {
  const simd::Vector<T, 4> a = __builtin_shufflevector(v, v, 0, 1, 2, 3);
  const simd::Vector<T, 2> b = __builtin_shufflevector(v, v, 4, 5);
  std::memcpy(p, &a, sizeof a);
  std::memcpy(p + 4, &b, sizeof b);
}

inline void splat_lanes(BandLanes& v, float x) {
  v = BandLanes{x, x, x, x, x, x, x, x};
}

// A vector of the standard layout (band 0 real at 0, bands 1 to 5 complex
// at 1, 3, 5, 7 and 9) as re and im a band; im of band 0 is not read.
// By moves of eight and four, as the analyses store them.
inline void read_standard_bands(BandLanes& re, BandLanes& im, const float* v) {
  BandLanes a;
  simd::Vector<float, 4> t;
  std::memcpy(&a, v, sizeof a);      // v[0..7]
  std::memcpy(&t, v + 7, sizeof t);  // v[7..10]
  const BandLanes b = __builtin_shufflevector(t, t, 0, 1, 2, 3, 0, 1, 2, 3);
  re = __builtin_shufflevector(a, b, 0, 1, 3, 5, 7, 10, 0, 0);
  im = __builtin_shufflevector(a, b, 0, 2, 4, 6, 9, 11, 0, 0);
}

// The standard layout's eleven floats as the filterbank kernels move them:
// floats 0 to 7, and the four from 7 on.
struct Eleven {
  BandLanes low;
  simd::Vector<float, 4> high;
};

inline void load_eleven(Eleven& e, const float* v) {
  std::memcpy(&e.low, v, sizeof e.low);
  std::memcpy(&e.high, v + 7, sizeof e.high);
}

inline void store_eleven(float* v, const Eleven& e) {
  std::memcpy(v, &e.low, sizeof e.low);
  std::memcpy(v + 7, &e.high, sizeof e.high);
}

// The bands' (re, im) back to the standard layout's eleven floats.
inline void write_standard_bands(float* v, const BandLanes& re, const BandLanes& im) {
  const Eleven e = {__builtin_shufflevector(re, im, 0, 1, 9, 2, 10, 3, 11, 4),
                    __builtin_shufflevector(re, im, 4, 12, 5, 13)};
  store_eleven(v, e);
}

// limit_sample() a lane.
inline void limit_lanes(BandLanes& x) {
  BandLanes high, low;
  splat_lanes(high, kSampleMax);
  splat_lanes(low, kSampleMin);
  x = x > high ? high : (x < low ? low : x);
}

inline void absolute_lanes(BandLanes& x) {
  x = (BandLanes)((simd::Vec<8>::Bits)x & 0x7fffffffu);
}

// update_hold() a lane.
inline void update_holds(std::int16_t* hold, const BandLanes& magnitude, float limit,
                         const int* length) {
  BandShorts stored;
  load_six(stored, hold);
  const BandMask h = __builtin_convertvector(stored, BandMask);
  BandMask reload;
  load_six(reload, length);
  BandLanes above;
  splat_lanes(above, limit);
  const BandMask next = magnitude > above ? reload : (h > 0 ? h - 1 : h);
  store_six(hold, __builtin_convertvector(next, BandShorts));
}

using engine::gather;
using engine::scatter;
using engine::write_reference;

// scatter() and gather() (fast_subband_filter.h) with every band on: the
// block buffers of one sub-block lie as the subband vector does.
inline void scatter(AecWorkArea* work, const SixBandLanes&, const float* vector, int) {
  Eleven e;
  load_eleven(e, vector);
  store_eleven(work->capture_blk, e);
}

inline void gather(const AecWorkArea* work, const SixBandLanes&, float* vector, int) {
  Eleven e;
  load_eleven(e, work->output_blk);
  store_eleven(vector, e);
}

// take_planar_sums() and residual_block() with every band on.
inline void take_planar_sums(AecEngineState* state, const SixBandLanes&, const PlanarCopy& copy) {
  AecWorkArea* work = state->work;
  float re[kBandCount];
  float im[kBandCount];
  for (int i = 0; i < kBandCount; ++i) {
    // A band of length 0 has no stop, and its estimate is 0.
    re[i] = 0.0f;
    im[i] = 0.0f;
    if (copy.stop[i] >= 0) {
      const float* sums = copy.sums + 2 * kPlanarLanes * copy.stop[i] + SixBands::lane[i];
      re[i] = sums[0];
      im[i] = sums[kPlanarLanes];
    }
    state->band_state->line_pos[i] += kGroupStride[SixBands::group[i]];
  }
  const BandLanes echo_re = {re[0], re[1], re[2], re[3], re[4], re[5], 0.0f, 0.0f};
  const BandLanes echo_im = {im[0], im[1], im[2], im[3], im[4], im[5], 0.0f, 0.0f};
  write_standard_bands(work->echo_blk, echo_re, echo_im);
  Eleven capture, echo;
  load_eleven(capture, work->capture_blk);
  load_eleven(echo, work->echo_blk);
  const Eleven e = {capture.low - echo.low, capture.high - echo.high};
  store_eleven(work->error_blk, e);
  store_eleven(work->output_blk, e);
}

template <typename Bands>
inline void take_sums_and_residuals(AecEngineState* state, const Bands& fixed,
                                    const BandLayout& layout, const PlanarCopy& copy) {
  take_planar_sums(state, fixed, copy);
  residual_block(state->work, layout.block_floats);
}

inline void take_sums_and_residuals(AecEngineState* state, const SixBandLanes& six,
                                    const BandLayout&, const PlanarCopy& copy) {
  take_planar_sums(state, six, copy);
}

// write_reference() (fast_subband_filter.h) with every band on.
inline void write_reference(AecEngineState* state, const SixBandLanes& six, const float* gains,
                            const float* vector, float* entry_re, float* entry_im, const int*) {
  AecBandState* bs = state->band_state;
  AecWorkArea* work = state->work;
  BandLanes re, im, g;
  read_standard_bands(re, im, vector);
  load_six(g, gains);
  const BandLanes x_re = re * g;
  const BandLanes x_im = im * g;
  BandLanes sample_re = x_re;
  BandLanes sample_im = x_im;
  limit_lanes(sample_re);
  limit_lanes(sample_im);
  float* line = work->line_write[0];
  line[0] = sample_re[0];
  work->line_write[0] = line + 1;
  for (int i = 1; i < kBandCount; ++i) {
    line = work->line_write[i];
    line[0] = sample_re[i];
    line[1] = sample_im[i];
    work->line_write[i] = line + 2;
  }
  // The copy's lanes (SixBands::lane); the real band's imaginary sample +0.
  const BandLanes zero = {};
  const BandLanes lanes_re = __builtin_shufflevector(sample_re, zero, 1, 2, 3, 4, 5, 0, 8, 8);
  const BandLanes lanes_im = __builtin_shufflevector(sample_im, zero, 1, 2, 3, 4, 5, 8, 8, 8);
  std::memcpy(entry_re, &lanes_re, sizeof lanes_re);
  std::memcpy(entry_im, &lanes_im, sizeof lanes_im);
  // |x| for the real band, larger_magnitude(|re|, |im|) for the others.
  BandLanes a = x_re;
  BandLanes b = x_im;
  absolute_lanes(a);
  absolute_lanes(b);
  BandLanes larger = a < b ? b : a;
  larger = b != b ? a : larger;
  larger = a != a ? b : larger;
  const BandLanes magnitude = kComplexBands ? larger : a;
  update_holds(bs->peak_hold, magnitude, state->x_max_lim, six.length);
  update_holds(bs->half_peak_hold, 2.0f * magnitude, state->x_max_lim, six.length);
}

inline bool lanes_any(const BandMask& mask) {
  const BandMask a = mask | __builtin_shufflevector(mask, mask, 4, 5, 6, 7, 0, 1, 2, 3);
  const BandMask b = a | __builtin_shufflevector(a, a, 2, 3, 0, 1, 2, 3, 0, 1);
  return (b[0] | b[1]) != 0;
}

// energy_exponent_from_bits() a lane.
inline void energy_exponents(BandMask& exponent, const BandLanes& energy) {
  typedef simd::Vec<8>::Bits Bits;
  const Bits bits = (Bits)energy;
  const Bits biased = (bits >> 23) & 0xffu;
  const Bits fraction = bits & 0x7fffffu;
  constexpr std::uint32_t kMargin = 1u << 13;
  const BandMask away = (biased != 0u) & (biased != 0xffu) & (fraction >= kMargin) &
                        (fraction <= 0x7fffffu - kMargin);
  exponent = -((BandMask)biased - 127) - 1;
  for (int i = 0; i < kBandCount; ++i) {
    if (away[i] == 0) [[unlikely]]
      exponent[i] = energy_exponent(energy[i]);
  }
}

// normalise_planar() with every band on, for sub-block s.
inline void normalise_planar(AecEngineState* state, const SixBandLanes& six, PlanarCopy& copy,
                             int s) {
  AecBandState* bs = state->band_state;
  AecWorkArea* work = state->work;
  const float g = normalisation_scale(state->nr_shl_norm);
  // update_window_energy() for a block of one sub-block: the sample that
  // left (n entries before the newest) and the newest, which the copy's
  // entry for this sub-block holds.
  const float* old[kBandCount];
  old[0] = bs->line_pos[0] - 1 - six.length[0];
  for (int i = 1; i < kBandCount; ++i) old[i] = bs->line_pos[i] - 2 - 2 * six.length[i];
  const BandLanes old_re = {old[0][0], old[1][0], old[2][0], old[3][0],
                            old[4][0], old[5][0], 0.0f,      0.0f};
  const BandLanes old_im = {0.0f,      old[1][1], old[2][1], old[3][1],
                            old[4][1], old[5][1], 0.0f,      0.0f};
  BandLanes lanes_re, lanes_im;
  std::memcpy(&lanes_re, copy.line_re + kPlanarLanes * (copy.first - s), sizeof lanes_re);
  std::memcpy(&lanes_im, copy.line_im + kPlanarLanes * (copy.first - s), sizeof lanes_im);
  const BandLanes fresh_re = __builtin_shufflevector(lanes_re, lanes_re, 5, 0, 1, 2, 3, 4, 6, 7);
  const BandLanes fresh_im = __builtin_shufflevector(lanes_im, lanes_im, 5, 0, 1, 2, 3, 4, 6, 7);
  BandLanes energy;
  load_six(energy, bs->line_energy);
  energy = energy - g * (old_re * old_re + old_im * old_im);
  energy = energy + g * (fresh_re * fresh_re + fresh_im * fresh_im);
  store_six(bs->line_energy, energy);
  BandMask exponent;
  energy_exponents(exponent, energy);
  const BandMask shift = state->nr_shl_norm + exponent;

  // The block's mean step as the batched driver forms it: 0, plus 1 * step,
  // times 1.
  BandLanes step;
  load_six(step, work->step);
  const BandLanes mean_step = 1.0f * (1.0f * step + 0.0f);
  store_six(work->mean_step, mean_step);
  BandLanes e_re, e_im;
  read_standard_bands(e_re, e_im, work->error_blk);
  BandLanes u_re, u_im;
  const BandMask band_lanes = {-1, -1, -1, -1, -1, -1, 0, 0};
  const BandMask outside = band_lanes & ((shift < -126) | (shift > 127));
  if (!lanes_any(outside)) [[likely]] {
    // with_residual_normaliser()'s multiplier, 2^shift from its bits.
    const BandLanes factor = (BandLanes)((simd::Vec<8>::Bits)(shift + 127) << 23);
    u_re = (e_re * mean_step) * factor;
    u_im = (e_im * mean_step) * factor;
    limit_lanes(u_re);
    limit_lanes(u_im);
  } else {
    for (int i = 0; i < kBandCount; ++i) {
      with_residual_normaliser(mean_step[i], shift[i], [&](auto normalise) {
        u_re[i] = normalise(e_re[i]);
        u_im[i] = normalise(e_im[i]);
      });
    }
  }
  write_standard_bands(work->update_norm, u_re, u_im);
  // The copy's lanes; the real band's imaginary residual -0, lanes 6 and 7 0.
  const BandLanes zero = {};
  const BandLanes lanes_u_re = __builtin_shufflevector(u_re, zero, 1, 2, 3, 4, 5, 0, 8, 8);
  BandLanes lanes_u_im = __builtin_shufflevector(u_im, zero, 1, 2, 3, 4, 5, 8, 8, 8);
  lanes_u_im[5] = -0.0f;
  std::memcpy(copy.u, &lanes_u_re, sizeof lanes_u_re);
  std::memcpy(copy.u + kPlanarLanes, &lanes_u_im, sizeof lanes_u_im);
}

// The copy in and out: with every band on, the moves inlined into the frame
// (lane_copy_moves.h), built for its instruction set.
template <typename Bands>
inline PlanarJob load_copy(const AecEngineState* state, const Bands&, const BandLayout& layout,
                           PlanarCopy& copy) {
  return load_planar(state, layout, copy);
}

inline PlanarJob load_copy(const AecEngineState* state, const SixBandLanes&,
                           const BandLayout& layout, PlanarCopy& copy) {
  return lane_copy::load_six_bands<true>(state, layout, copy);
}

template <typename Bands>
inline void store_copy(AecEngineState* state, const Bands&, const BandLayout& layout,
                       const PlanarCopy& copy) {
  store_planar(state, layout, copy);
}

inline void store_copy(AecEngineState* state, const SixBandLanes&, const BandLayout& layout,
                       const PlanarCopy& copy) {
  lane_copy::store_six_bands<true>(state, layout, copy);
}

// The cursors as normalise_band and update_block leave them.
inline void set_update_cursors(AecEngineState* state, const BandLayout& layout) {
  if (layout.count == 0) return;
  const int last = layout.count - 1;
  state->work->update_coef_cursor = state->band_state->coef_store + layout.coef_offset[last];
  state->work->update_error_cursor = state->work->error_blk + layout.block_offset[last];
  state->work->update_norm_cursor = state->work->update_norm + layout.block_offset[last];
}

// Always inline: in the AVX2 and AVX-512 units into a function built for
// that instruction set, so that the frame is built for it too.
template <typename Bands>
__attribute__((always_inline)) inline void process_frame_planar(AecEngineState* state,
                                                                const FastKernels& kernels,
                                                                const FrameSetup& setup,
                                                                const Bands& fixed) {
  AecBandState* bs = state->band_state;
  AecWorkArea* work = state->work;
  Filterbank* bank = state->filterbank;
  FilterbankScratch* scratch = bank->scratch;
  const BandLayout& layout = setup.layout;
  const int bands = layout.count;
  const int frame_blocks = bs->subblocks_per_frame;

  PlanarCopy copy;
  const PlanarJob job = load_copy(state, fixed, layout, copy);
  float reference_vector[kSubbandVectorSize];

  // Both analyses of a sub-block in one call where the set has the kernel
  // and the filterbank kernels apply; the capture's is the later one, as in
  // the two calls.
  void (*const analyse_pair)(Filterbank*, const AnalysisRing&, const AnalysisRing&, float*) =
      setup.analyse == kernels.analyse ? kernels.analyse_pair : nullptr;

  for (int s = 0; s < frame_blocks; ++s) {
    if (analyse_pair != nullptr) {
      analyse_pair(bank, {bs->ref_ring, &bs->ref_ring_pos, state->reference_cursor},
                   {bs->cap_ring, &bs->cap_ring_pos, state->capture_cursor}, reference_vector);
    } else {
      scratch->ring = bs->ref_ring;
      scratch->ring_pos = bs->ref_ring_pos;
      setup.analyse(bank, state->reference_cursor);
      bs->ref_ring_pos = scratch->ring_pos;
      std::memcpy(reference_vector, scratch->subband, sizeof reference_vector);
    }
    state->reference_cursor += kSubBlockSamples;
    write_reference(state, fixed, setup.gains, reference_vector,
                    copy.line_re + kPlanarLanes * (copy.first - s),
                    copy.line_im + kPlanarLanes * (copy.first - s), lane_array(fixed, copy));

    if (analyse_pair == nullptr) {
      scratch->ring = bs->cap_ring;
      scratch->ring_pos = bs->cap_ring_pos;
      setup.analyse(bank, state->capture_cursor);
      bs->cap_ring_pos = scratch->ring_pos;
    }
    state->capture_cursor += kSubBlockSamples;
    scatter(work, fixed, scratch->subband, 0);

    // The previous block's step, then this block's estimate.
    if (s == 0) {
      kernels.planar_estimate(job, 0);
    } else {
      kernels.planar_step_then_estimate(job, s - 1, copy.u);
    }
    take_sums_and_residuals(state, fixed, layout, copy);

    kernels.sub_block_chain(state, layout, setup.chain, reference_vector, 0, s + 1 == frame_blocks);
    normalise_planar(state, fixed, copy, s);

    gather(work, fixed, scratch->subband, 0);
    setup.synthesise(bank, state->output_cursor);
    state->output_cursor += kSubBlockSamples;
  }
  if (frame_blocks > 0) kernels.planar_step(job, frame_blocks - 1, copy.u);
  store_copy(state, fixed, layout, copy);

  // The cursors as the batched driver leaves them after a block.
  set_cursor(work->capture_cur, work->capture_blk, layout.group_offset, 1);
  set_cursor(work->error_cur, work->error_blk, layout.group_offset, 1);
  set_cursor(work->output_cur, work->output_blk, layout.group_offset, 1);
  work->estimate_coef_cursor = bs->coef_store + layout.coef_total;
  work->estimate_out_cursor = work->echo_blk + layout.block_offset[bands - 1];
  set_cursor(work->echo_cur, work->echo_blk, layout.group_offset, 1);
  set_update_cursors(state, layout);
}

// The layout fixed at compile time, for a frame with every band on
// (is_six_bands()); Six is SixBands, or SixBandLanes for the per-band steps
// in lanes.
template <typename Six = SixBands>
inline Six six_bands(const FrameSetup& setup) {
  Six six{};
  for (int i = 0; i < kBandCount; ++i) six.length[i] = setup.layout.length[i];
  return six;
}

}  // namespace
}  // namespace tamvox::engine::lane_frame
