// The per-sub-block chain (fast_sub_block_chain.h) with the bands in the
// lanes of one vector: lane i takes band i's meters, log levels, band ratio,
// 2^d and step with exactly the operations of the per-band code, in its
// order. A lane's value goes to a record only where the per-band code
// stores one (other lanes write back what they read); a lane past the
// layout's bands computes values that nothing reads. The cross-band parts
// (subband-1 histories, correlation, far/near) are the scalar functions the
// other chains run; the per-band parts are the vector form of
// sub_block_chain_rules.h and step_control.cc's band_step(), kept apart
// because a lane cannot branch where a band does.
#pragma once

#include <cmath>
#include <cstring>

#include "engine/engine.h"
#include "engine/fast_sub_block_chain.h"
#include "engine/simd/rounded_math_lanes.h"
#include "engine/simd/vector_types.h"

namespace tamvox::engine::chain {
namespace {

using lanes::Bits;
using lanes::Floats;
using lanes::Ints;
using lanes::kLanes;

// Bands in lanes 0 to 5; the echo meter rides in lane 6 of the residual
// levels for its log level.
static_assert(kBandCount < kLanes);
constexpr int kEchoLane = kBandCount;

inline void splat(Floats& v, float x) {
  v = Floats{x, x, x, x, x, x, x, x};
}

typedef simd::Vector<float, 4> Four;
typedef simd::Vector<float, 2> Two;
static_assert(kBandCount == 6);

// A record's six floats in lanes 0 to 5, 0 in the others.
inline void load_bands(Floats& v, const float* p) {
  Four a;
  Two b;
  std::memcpy(&a, p, sizeof a);
  std::memcpy(&b, p + 4, sizeof b);
  const Two zero = {};
  const Four c = __builtin_shufflevector(b, zero, 0, 1, 2, 3);
  v = __builtin_shufflevector(a, c, 0, 1, 2, 3, 4, 5, 6, 7);
}

inline void store_bands(float* p, const Floats& v) {
  const Four a = __builtin_shufflevector(v, v, 0, 1, 2, 3);
  const Two b = __builtin_shufflevector(v, v, 4, 5);
  std::memcpy(p, &a, sizeof a);
  std::memcpy(p + 4, &b, sizeof b);
}

// The lanes of v where `keep` is set, the record's own elsewhere; `all`
// tells that keep holds every band.
inline void store_bands(float* p, const Floats& v, const Ints& keep, bool all) {
  if (all) {
    store_bands(p, v);
    return;
  }
  Floats old;
  load_bands(old, p);
  const Floats out = keep ? v : old;
  store_bands(p, out);
}

// Whether `mask` is set in every band's lane.
inline bool every_band(const Ints& mask) {
  const Ints band_lanes = {-1, -1, -1, -1, -1, -1, 0, 0};
  return !lanes::any(band_lanes & ~mask);
}

// The raw values of the standard layout (band 0 real, bands 1 to 5
// complex, at 0, 1, 3, 5, 7 and 9): re, and im of the complex bands.
// By moves of eight floats and of the four from 7 on, as the filterbank
// kernels and the lane-per-band frame store such vectors, so that each load
// takes its value from one store.
inline void read_standard(Floats& re, Floats& im, const float* v) {
  Floats a;
  Four t;
  std::memcpy(&a, v, sizeof a);      // v[0..7]
  std::memcpy(&t, v + 7, sizeof t);  // v[7..10]
  const Floats b = __builtin_shufflevector(t, t, 0, 1, 2, 3, 0, 1, 2, 3);
  re = __builtin_shufflevector(a, b, 0, 1, 3, 5, 7, 10, 0, 0);
  im = __builtin_shufflevector(a, b, 0, 2, 4, 6, 9, 11, 0, 0);
}

inline void absolute(Floats& v) {
  v = (Floats)((Bits)v & 0x7fffffffu);
}

// The six bands' (re, im) at v + at[i], for any layout.
inline void read_at(Floats& re, Floats& im, const float* v, const int* at) {
  re = Floats{v[at[0]], v[at[1]], v[at[2]], v[at[3]], v[at[4]], v[at[5]], 0.0f, 0.0f};
  im = Floats{v[at[0] + 1], v[at[1] + 1], v[at[2] + 1], v[at[3] + 1],
              v[at[4] + 1], v[at[5] + 1], 0.0f,         0.0f};
}

// smooth() of sub_block_chain_rules.h a lane.
inline void smooth_lanes(Floats& v, const Floats& x, SmootherRates rates) {
  Floats up, down;
  splat(up, rates.up);
  splat(down, rates.down);
  const Floats diff = x - v;
  v = v + diff * (diff >= 0.0f ? up : down);
}

// x > 0 ? log2(x) + 32 : 0 where `need` is set; a lane not needed takes
// log2(1), so that it never reaches the scalar special cases.
inline void log_levels(Floats& out, const Floats& x, const Ints& need) {
  Floats one, zero = {};
  // No lane wanted (no band active, nothing for the records): nothing reads
  // `out`.
  if (!lanes::any(need)) {
    out = zero;
    return;
  }
  splat(one, 1.0f);
  const Ints positive = x > 0.0f;
  const Floats in = (need & positive) ? x : one;
  Floats y;
  lanes::log2_lanes(y, in);
  out = positive ? y + 32.0f : zero;
}

// detector_step() a lane; `band_bit` holds 1 << band.
inline void detector_steps(Floats& step, const AecEngineState* state, const Ints& active,
                           const Floats& beta, const Floats& span, bool dependency) {
  const Ints single_talk = active & (beta > span * state->st_detector_sensitivity);
  const Ints double_talk = active & (span * state->dt_detector_sensitivity > beta);
  Ints independent = {};
  if (dependency) {
    const Ints band_bit = {1, 2, 4, 8, 16, 32, 64, 128};
    independent = (band_bit & static_cast<int>(state->dt_flag_dependency)) == 0;
  }
  Floats low, high;
  splat(low, state->st_step_min);
  splat(high, state->st_step_max);
  // std::max(low, std::min(high, mult * step)).
  const Floats t = state->st_step_mult * step;
  const Floats below_high = t < high ? t : high;
  const Floats limited = low < below_high ? below_high : low;
  const Ints to_range = independent | (single_talk & ~double_talk);
  const Ints cut = double_talk & ~single_talk;
  step = to_range ? limited : (cut ? step * state->dt_step_mult : step);
}

// The step control of every band (update_band_steps() of step_control.cc,
// band_step() a lane); far_log and error_log hold the log levels of every
// active band.
inline void update_steps(AecEngineState* state, const SubBlockChain& chain, const Ints& bands,
                         bool all, const Ints& active, const Floats& far_log,
                         const Floats& error_log) {
  AecBandState* bs = state->band_state;
  const StepSwitches switches = step_switches(state);
  Floats one, zero = {};
  splat(one, 1.0f);
  const Floats r = active ? far_log - error_log : zero;
  Floats ratio;
  load_bands(ratio, bs->band_ratio);
  if (band_ratios_learn(state, switches)) {
    Floats smoothed = ratio;
    smooth_lanes(smoothed, r, chain.steps.ratio);
    ratio = active ? smoothed : ratio;
  }
  const Floats d = switches.inverted ? ratio - r : r - ratio;
  // min(1, 2^d) is 1 unless d < 0: 2^d correctly rounded is at least 1 for
  // every d >= 0, and a NaN d gives 1 through the min as well. The other
  // lanes take 2^0.
  const Ints falling = active & (d < 0.0f);
  Floats p = one;
  if (lanes::any(falling)) {
    const Floats exponent = falling ? d : zero;
    lanes::exp2_lanes(p, exponent);
  }
  const Floats m = falling ? (p < 1.0f ? p : one) : one;
  Floats step = active ? m * m : zero;
  if (switches.detector) {
    Floats floor, alpha, beta;
    load_bands(floor, bs->sfloor_track);
    load_bands(alpha, bs->alpha_track);
    load_bands(beta, bs->beta_track);
    const Ints above = (floor + ratio) / 2.0f - r > 0.0f;
    Floats lowered = floor;
    smooth_lanes(lowered, r, chain.steps.sfloor);
    floor = above ? lowered : floor;
    smooth_lanes(alpha, r, chain.steps.alpha);
    smooth_lanes(beta, alpha, chain.steps.beta);
    const Floats span = ratio - floor;
    detector_steps(step, state, active, beta, span, switches.dependency);
    store_bands(bs->sfloor_track, floor, bands, all);
    store_bands(bs->alpha_track, alpha, bands, all);
    store_bands(bs->beta_track, beta, bands, all);
  }
  store_bands(bs->band_ratio, ratio, bands, all);
  store_bands(state->work->step, step, bands, all);
}

// run_sub_block_chain() of fast_sub_block_chain.h.
inline void run(AecEngineState* state, const BandLayout& layout, const SubBlockChain& chain,
                const float* reference_vector, int j, bool last) {
  AecBandState* bs = state->band_state;
  AecWorkArea* work = state->work;
  const Ints lane = {0, 1, 2, 3, 4, 5, 6, 7};
  const Ints bands = lane < layout.count;
  const bool all = layout.count == kBandCount;
  const int* group = layout.group;
  // Band 0 real and bands 1 to 5 complex, the usual layout.
  const bool standard = all && group[0] == 0;
  Ints complex = {0, -1, -1, -1, -1, -1, 0, 0};
  if (!standard) {
    complex = (Ints{group[0], group[1], group[2], group[3], group[4], group[5], 0, 0} == 1) & bands;
  }

  // Reference level meters, on the raw subband values.
  Floats re, im;
  if (standard) {
    read_standard(re, im, reference_vector);
  } else {
    read_at(re, im, reference_vector, layout.vector_position);
  }
  // meter_level() a lane: |re| for a real band, |re| + |im| for a complex
  // one, into the smoother.
  const auto meter = [&](Floats& level, float* stored) {
    absolute(re);
    absolute(im);
    load_bands(level, stored);
    smooth_lanes(level, complex ? re + im : re, chain.meter);
    store_bands(stored, level, bands, all);
  };
  Floats far;
  meter(far, bs->far_level);

  update_band1_measures(state, layout, chain, reference_vector, j);

  // Residual level meters; with one sub-block a block, the residuals of the
  // standard layout lie as its subband vector does.
  if (standard && state->b_len == 1) {
    read_standard(re, im, work->error_blk);
  } else {
    int e[kBandCount];
    for (int i = 0; i < kBandCount; ++i) {
      e[i] = layout.block_offset[i] + kFloatsPerSample[group[i]] * j;
    }
    read_at(re, im, work->error_blk, e);
  }
  Floats error;
  meter(error, bs->error_level);

  // Far/near measures and the published statistics.
  const bool learn = update_far_meter(state, chain.far);

  // The log levels where the per-band code forms them: an active band's two
  // for its step, subband 1's reference level and the echo level while
  // far_near_ld learns, and all of them in the frame's last sub-block.
  Floats threshold;
  load_bands(threshold, state->band_sig_thresh);
  const Ints active = (far >= threshold) & bands;
  const Ints every = last ? bands : Ints{};
  const Ints need_far = active | every | (learn ? (lane == 1) & bands : Ints{});
  Ints need_error = active | every;
  Floats far_log;
  log_levels(far_log, far, need_far);
  store_bands(work->far_log, far_log, need_far, every_band(need_far));
  error[kEchoLane] = bs->echo_meter;
  if (learn || last) need_error[kEchoLane] = -1;
  Floats error_log;
  log_levels(error_log, error, need_error);
  store_bands(work->error_log, error_log, need_error, every_band(need_error));
  if (learn || last) work->echo_log = error_log[kEchoLane];

  update_published_statistics(state, chain.far_near, learn);

  update_steps(state, chain, bands, all, active, far_log, error_log);
}

}  // namespace
}  // namespace tamvox::engine::chain
