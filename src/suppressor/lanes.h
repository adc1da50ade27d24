// Four float lanes of the compiler's generic vectors (GCC and Clang, any
// target): each lane does exactly what the scalar code does for one bin or
// one butterfly, IEEE operation for operation, so a loop over lanes gives the
// same bits as the loop one element at a time.
#pragma once

#include <cstdint>
#include <cstring>

namespace tamvox::suppressor {

typedef float Lanes __attribute__((vector_size(16)));
typedef std::int32_t LaneMask __attribute__((vector_size(16)));
inline constexpr int kLanes = 4;

inline Lanes load_lanes(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store_lanes(float* p, Lanes v) {
  std::memcpy(p, &v, sizeof v);
}

inline Lanes splat(float x) {
  return Lanes{x, x, x, x};
}

// mask ? a : b, lane by lane (mask lanes all ones or all zeros).
inline Lanes select_lanes(LaneMask mask, Lanes a, Lanes b) {
  LaneMask ia;
  LaneMask ib;
  std::memcpy(&ia, &a, sizeof a);
  std::memcpy(&ib, &b, sizeof b);
  const LaneMask r = (mask & ia) | (~mask & ib);
  Lanes out;
  std::memcpy(&out, &r, sizeof r);
  return out;
}

// std::max(a, b) lane by lane: (a < b) ? b : a, NaNs and signed zeros alike.
inline Lanes max_lanes(Lanes a, Lanes b) {
  return select_lanes(a < b, b, a);
}

// Lanes 3 2 1 0 of v.
inline Lanes reverse_lanes(Lanes v) {
  return __builtin_shufflevector(v, v, 3, 2, 1, 0);
}

// The elements p[-3], .., p[0] in reverse order: lane j holds p[-j].
inline Lanes load_reversed(const float* p) {
  return reverse_lanes(load_lanes(p - 3));
}

// a0 b0 a1 b1 a2 b2 a3 b3 into p[0..7].
inline void store_interleaved(float* p, Lanes a, Lanes b) {
  store_lanes(p, __builtin_shufflevector(a, b, 0, 4, 1, 5));
  store_lanes(p + kLanes, __builtin_shufflevector(a, b, 2, 6, 3, 7));
}

// The 4 x 4 block whose column e is v_e, row by row into p[0..15]: lane i of
// v_e goes to p[4 i + e].
inline void store_transposed(float* p, Lanes v0, Lanes v1, Lanes v2, Lanes v3) {
  const Lanes t0 = __builtin_shufflevector(v0, v1, 0, 4, 1, 5);
  const Lanes t1 = __builtin_shufflevector(v0, v1, 2, 6, 3, 7);
  const Lanes t2 = __builtin_shufflevector(v2, v3, 0, 4, 1, 5);
  const Lanes t3 = __builtin_shufflevector(v2, v3, 2, 6, 3, 7);
  store_lanes(p, __builtin_shufflevector(t0, t2, 0, 1, 4, 5));
  store_lanes(p + kLanes, __builtin_shufflevector(t0, t2, 2, 3, 6, 7));
  store_lanes(p + 2 * kLanes, __builtin_shufflevector(t1, t3, 0, 1, 4, 5));
  store_lanes(p + 3 * kLanes, __builtin_shufflevector(t1, t3, 2, 3, 6, 7));
}

// The same operations on one float, so that a loop body written once serves
// both the lanes and the remaining single elements.
template <typename T>
T load_as(const float* p);
template <>
inline float load_as<float>(const float* p) {
  return *p;
}
template <>
inline Lanes load_as<Lanes>(const float* p) {
  return load_lanes(p);
}
// load_reversed for lanes; the element itself for one float.
template <typename T>
T load_reversed_as(const float* p);
template <>
inline float load_reversed_as<float>(const float* p) {
  return *p;
}
template <>
inline Lanes load_reversed_as<Lanes>(const float* p) {
  return load_reversed(p);
}
inline void store_as(float* p, float x) {
  *p = x;
}
inline void store_as(float* p, Lanes v) {
  store_lanes(p, v);
}
template <typename T>
T splat_as(float x);
template <>
inline float splat_as<float>(float x) {
  return x;
}
template <>
inline Lanes splat_as<Lanes>(float x) {
  return splat(x);
}
inline float select_lanes(bool mask, float a, float b) {
  return mask ? a : b;
}
inline float max_lanes(float a, float b) {
  return (a < b) ? b : a;
}

}  // namespace tamvox::suppressor
