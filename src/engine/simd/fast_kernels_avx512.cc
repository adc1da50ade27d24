// The one-sub-block kernels with 16-float vectors, two taps a vector, and
// the reference and capture analyses of a sub-block side by side; every
// other kernel of the set is the AVX2 one (avx512_kernel_table()). Built with
// -mavx512f; no FMA is formed (-ffp-contract=off), so every rounding stays.
#include <cstdint>
#include <cstring>
#include <utility>

#include "engine/fast_kernels.h"
#include "engine/filterbank_tables.h"
#include "engine/simd/filterbank_vector_tables.h"
#include "engine/simd/planar_kernels.h"
#include "engine/simd/sub_block_chain_lanes.h"
#include "engine/simd/vector_types.h"

namespace tamvox::engine {
namespace {

// ---------------------------------------------------------------------------
// Two analyses at once: lanes 0..7 of a 16-float vector belong to the first
// signal, lanes 8..15 to the second, each half exactly the AVX2 analysis's
// 8-float vector (branches or subband entries 0..7). Branches 7..10 sit in
// an 8-float vector, four lanes a signal; subband entries 7..10 in a
// 16-float one, lanes 0..3 and 8..11, so that the transform's inputs, one
// branch of each signal broadcast over its half, serve both vectors. The
// other lanes of that vector multiply zeros and are never stored.

constexpr int kBranches = kTransformLength;  // 11
constexpr int kTaps = kPrototypeTapsPerBranch;

struct PairTables {
  // Prototype taps 11 t .. 11 t + 7 in both halves; taps 11 t + 7 .. 11 t
  // + 10 in both quarters of an 8-float vector.
  alignas(64) float proto_lo[kTaps][16];
  alignas(32) float proto_hi[kTaps][8];
  // Forward transform, per input m: the multiplier of v[m] for subband
  // entries 0..7, and 7..10 (lanes 0..3 and 8..11).
  alignas(64) float forward_lo[kBranches][16];
  alignas(64) float forward_hi[kBranches][16];
  // Per-term scale (1 for Z0, 1/16 for the bins) and the final scale before
  // the gain (1/16 for Z0, 1 for Re, -1 for Im), in the same lanes.
  alignas(64) float term_lo[16];
  alignas(64) float term_hi[16];
  alignas(64) float final_lo[16];
  alignas(64) float final_hi[16];
};

PairTables build_pair_tables() {
  PairTables t{};
  const simd::FilterbankVectorTables v = simd::build_filterbank_vector_tables();
  for (int half = 0; half < 2; ++half) {
    for (int tap = 0; tap < kTaps; ++tap) {
      for (int i = 0; i < 8; ++i) t.proto_lo[tap][8 * half + i] = kPrototypeFilter[11 * tap + i];
      for (int i = 0; i < 4; ++i) {
        t.proto_hi[tap][4 * half + i] = kPrototypeFilter[11 * tap + 7 + i];
      }
    }
    for (int s = 0; s < 8; ++s) {
      for (int m = 0; m < kBranches; ++m) t.forward_lo[m][8 * half + s] = v.forward[m][s];
      t.term_lo[8 * half + s] = v.term_scale[s];
      t.final_lo[8 * half + s] = v.final_scale[s];
    }
    for (int s = 0; s < 4; ++s) {
      for (int m = 0; m < kBranches; ++m) t.forward_hi[m][8 * half + s] = v.forward[m][7 + s];
      t.term_hi[8 * half + s] = v.term_scale[7 + s];
      t.final_hi[8 * half + s] = v.final_scale[7 + s];
    }
  }
  return t;
}

const PairTables& pair_tables() {
  static const PairTables t = build_pair_tables();
  return t;
}

typedef simd::Vector<float, 16> V16;
typedef simd::Vector<float, 8> V8;
typedef simd::Vector<float, 4> V4;

template <class V>
inline V load(const float* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class V>
inline void store(float* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}

inline V16 join(V8 first, V8 second) {
  return __builtin_shufflevector(first, second, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                                 15);
}

inline V8 join(V4 first, V4 second) {
  return __builtin_shufflevector(first, second, 0, 1, 2, 3, 4, 5, 6, 7);
}

// Lane l of each half from position S + l of its ring (S known when
// compiling), wrapping at the end of the ring: the pieces on either side of
// the end are put together in registers, so that no load meets a partly
// overlapping store.
template <int S>
inline V16 ring_lo(const float* a, const float* b) {
  if constexpr (S + 8 <= kRingSize) {
    return join(load<V8>(a + S), load<V8>(b + S));
  } else {
    const V16 end = join(load<V8>(a + kRingSize - 8), load<V8>(b + kRingSize - 8));
    const V16 start = join(load<V8>(a), load<V8>(b));
    constexpr auto lane = [](int half, int l) {
      const int p = S + l;
      return p < kRingSize ? 8 * half + p - (kRingSize - 8) : 16 + 8 * half + p - kRingSize;
    };
    return __builtin_shufflevector(end, start, lane(0, 0), lane(0, 1), lane(0, 2), lane(0, 3),
                                   lane(0, 4), lane(0, 5), lane(0, 6), lane(0, 7), lane(1, 0),
                                   lane(1, 1), lane(1, 2), lane(1, 3), lane(1, 4), lane(1, 5),
                                   lane(1, 6), lane(1, 7));
  }
}

// Positions S + 7 .. S + 10 of each ring, four lanes each.
template <int S>
inline V8 ring_hi(const float* a, const float* b) {
  constexpr int p = S + 7;
  if constexpr (p + 4 <= kRingSize) {
    return join(load<V4>(a + p), load<V4>(b + p));
  } else if constexpr (p >= kRingSize) {
    return join(load<V4>(a + p - kRingSize), load<V4>(b + p - kRingSize));
  } else {
    const V8 end = join(load<V4>(a + kRingSize - 4), load<V4>(b + kRingSize - 4));
    const V8 start = join(load<V4>(a), load<V4>(b));
    constexpr auto lane = [](int half, int l) {
      const int q = S + 7 + l;
      return q < kRingSize ? 4 * half + q - (kRingSize - 4) : 8 + 4 * half + q - kRingSize;
    };
    return __builtin_shufflevector(end, start, lane(0, 0), lane(0, 1), lane(0, 2), lane(0, 3),
                                   lane(1, 0), lane(1, 1), lane(1, 2), lane(1, 3));
  }
}

template <int Tap, int Newest>
inline void add_tap(const float* a, const float* b, const PairTables& t, V16& u_lo, V8& u_hi) {
  constexpr int s = (Newest + kBranches * Tap) % kRingSize;
  u_lo = u_lo + ring_lo<s>(a, b) * load<V16>(t.proto_lo[Tap]);
  u_hi = u_hi + ring_hi<s>(a, b) * load<V8>(t.proto_hi[Tap]);
}

template <int Newest, int... T>
inline void add_taps(const float* a, const float* b, const PairTables& t, V16& u_lo, V8& u_hi,
                     std::integer_sequence<int, 0, T...>) {
  (add_tap<T, Newest>(a, b, t, u_lo, u_hi), ...);
}

// The folding of both rings, newest samples at position Newest; tap 0's
// first eight samples of each are the sub-block just stored, taken from
// `fresh` (newest first) instead of being loaded back.
template <int Newest>
void fold(const float* a, const float* b, const PairTables& t, const V16& fresh, V16& u_lo,
          V8& u_hi) {
  constexpr int older = (Newest + 8) % kRingSize;
  const V8 next = join(load<V4>(a + older), load<V4>(b + older));
  const V8 last_fresh = __builtin_shufflevector(fresh, fresh, 7, 7, 7, 7, 15, 15, 15, 15);
  const V8 tap0_hi = __builtin_shufflevector(last_fresh, next, 0, 8, 9, 10, 4, 12, 13, 14);
  u_lo = V16{} + fresh * load<V16>(t.proto_lo[0]);
  u_hi = V8{} + tap0_hi * load<V8>(t.proto_hi[0]);
  add_taps<Newest>(a, b, t, u_lo, u_hi, std::make_integer_sequence<int, kTaps>{});
}

// Branch 10 - m of each signal over its half (M = m known when compiling).
template <int M>
inline V16 transform_input(const V16& u_lo, const V8& u_hi) {
  constexpr int i = kBranches - 1 - M;
  if constexpr (i >= 7) {
    return __builtin_shufflevector(u_hi, u_hi, i - 7, i - 7, i - 7, i - 7, i - 7, i - 7, i - 7,
                                   i - 7, i - 3, i - 3, i - 3, i - 3, i - 3, i - 3, i - 3, i - 3);
  } else {
    return __builtin_shufflevector(u_lo, u_lo, i, i, i, i, i, i, i, i, i + 8, i + 8, i + 8, i + 8,
                                   i + 8, i + 8, i + 8, i + 8);
  }
}

template <int... M>
inline void transform(const PairTables& t, const V16& u_lo, const V8& u_hi, V16& z_lo, V16& z_hi,
                      std::integer_sequence<int, M...>) {
  const V16 term_lo = load<V16>(t.term_lo);
  const V16 term_hi = load<V16>(t.term_hi);
  z_lo = V16{};
  z_hi = V16{};
  ((z_lo = z_lo + (transform_input<M>(u_lo, u_hi) * load<V16>(t.forward_lo[M])) * term_lo,
    z_hi = z_hi + (transform_input<M>(u_lo, u_hi) * load<V16>(t.forward_hi[M])) * term_hi),
   ...);
}

// Either analysis alone, by the AVX2 kernel: for positions that differ or
// are not where the engine's analyses run from the reset on.
void analyse_one(Filterbank* bank, const AnalysisRing& signal) {
  FilterbankScratch& scratch = *bank->scratch;
  scratch.ring = signal.ring;
  scratch.ring_pos = *signal.ring_pos;
  avx2_kernel_table().analyse(bank, signal.input);
  *signal.ring_pos = scratch.ring_pos;
}

void analyse_pair(Filterbank* bank, const AnalysisRing& first, const AnalysisRing& second,
                  float* first_subband) {
  FilterbankScratch& scratch = *bank->scratch;
  const int pos = *first.ring_pos;
  if (pos != *second.ring_pos || pos % kSubBlockSamples != 0 || pos < 0 || pos >= kRingSize) {
    analyse_one(bank, first);
    std::memcpy(first_subband, scratch.subband, sizeof scratch.subband);
    analyse_one(bank, second);
    return;
  }
  const PairTables& t = pair_tables();
  float* a = first.ring;
  float* b = second.ring;

  // Samples go in at descending positions, newest at 8 j + 1.
  const V16 fresh = __builtin_shufflevector(load<V8>(first.input), load<V8>(second.input), 7, 6, 5,
                                            4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  if (pos > 0) {
    store(a + pos - 7, __builtin_shufflevector(fresh, fresh, 0, 1, 2, 3, 4, 5, 6, 7));
    store(b + pos - 7, __builtin_shufflevector(fresh, fresh, 8, 9, 10, 11, 12, 13, 14, 15));
  } else {
    // Positions 73..79 take the sub-block's last seven samples (newest
    // first, 76 written twice with the same value), position 0 its first.
    store(a + kRingSize - 7, __builtin_shufflevector(fresh, fresh, 0, 1, 2, 3));
    store(a + kRingSize - 4, __builtin_shufflevector(fresh, fresh, 3, 4, 5, 6));
    store(b + kRingSize - 7, __builtin_shufflevector(fresh, fresh, 8, 9, 10, 11));
    store(b + kRingSize - 4, __builtin_shufflevector(fresh, fresh, 11, 12, 13, 14));
    a[0] = first.input[0];
    b[0] = second.input[0];
  }
  const int newest = pos > 0 ? pos - 7 : kRingSize - 7;
  const auto next_pos = static_cast<std::int16_t>(newest - 1);
  *first.ring_pos = next_pos;
  *second.ring_pos = next_pos;
  scratch.ring = b;
  scratch.ring_pos = next_pos;

  V16 u_lo;
  V8 u_hi;
  switch (newest / kSubBlockSamples) {
    case 0:
      fold<1>(a, b, t, fresh, u_lo, u_hi);
      break;
    case 1:
      fold<9>(a, b, t, fresh, u_lo, u_hi);
      break;
    case 2:
      fold<17>(a, b, t, fresh, u_lo, u_hi);
      break;
    case 3:
      fold<25>(a, b, t, fresh, u_lo, u_hi);
      break;
    case 4:
      fold<33>(a, b, t, fresh, u_lo, u_hi);
      break;
    case 5:
      fold<41>(a, b, t, fresh, u_lo, u_hi);
      break;
    case 6:
      fold<49>(a, b, t, fresh, u_lo, u_hi);
      break;
    case 7:
      fold<57>(a, b, t, fresh, u_lo, u_hi);
      break;
    case 8:
      fold<65>(a, b, t, fresh, u_lo, u_hi);
      break;
    default:
      fold<73>(a, b, t, fresh, u_lo, u_hi);
      break;
  }

  // The second signal's branches in the records' order: folded[m] is
  // branch 10 - m.
  store(scratch.folded, __builtin_shufflevector(u_hi, u_hi, 7, 6, 5, 4));
  store(scratch.folded + 3, __builtin_shufflevector(u_lo, u_lo, 15, 14, 13, 12, 11, 10, 9, 8));

  // Forward transform, inputs m upward, then the final scale, the gain and
  // 16.
  V16 z_lo;
  V16 z_hi;
  transform(t, u_lo, u_hi, z_lo, z_hi, std::make_integer_sequence<int, kBranches>{});
  const float gain = bank->setup->gain;
  z_lo = ((z_lo * load<V16>(t.final_lo)) * gain) * 16.0f;
  z_hi = ((z_hi * load<V16>(t.final_hi)) * gain) * 16.0f;
  store(first_subband, __builtin_shufflevector(z_lo, z_lo, 0, 1, 2, 3, 4, 5, 6, 7));
  store(first_subband + 7, __builtin_shufflevector(z_hi, z_hi, 0, 1, 2, 3));
  store(scratch.subband, __builtin_shufflevector(z_lo, z_lo, 8, 9, 10, 11, 12, 13, 14, 15));
  store(scratch.subband + 7, __builtin_shufflevector(z_hi, z_hi, 8, 9, 10, 11));
}

FastKernels build_table() {
  FastKernels kernels = avx2_kernel_table();
  kernels.name = "avx512";
  kernels.planar_estimate = planar::estimate_pairs;
  kernels.planar_step = planar::step_pairs_only;
  kernels.planar_step_then_estimate = planar::step_pairs_then_estimate;
  kernels.sub_block_chain = chain::run;
  kernels.analyse_pair = analyse_pair;
  return kernels;
}

}  // namespace

// AVX2's table with the kernels above in place of its own (the registry
// checks the CPU first).
const FastKernels& avx512_kernel_table() {
  static const FastKernels table = build_table();
  return table;
}

}  // namespace tamvox::engine
