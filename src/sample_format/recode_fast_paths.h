// The two conversions of every frame, 16-bit PCM to single float and back,
// on loops of their own. Each gives exactly what Recode's general kernels
// give for every input; used by recode.cc only (and its tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wave_io::recode_fast {

// s * 2^-16 * 2^-31 in double and s / 32768 in float are the same exact
// value: a 16-bit sample fits a float's mantissa and the scale is a power of
// two. The compiler vectorises this loop as it stands.
inline void Pcm16ToFloat32(const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept {
  constexpr float kScale = 1.0f / 32768.0f;
  for (std::size_t i = 0; i < n; ++i) {
    std::int16_t s;
    std::memcpy(&s, in + 2 * i, 2);
    const float x = static_cast<float>(s) * kScale;
    std::memcpy(out + 4 * i, &x, 4);
  }
}

// Clamping in float agrees with the general rule: NaN becomes 0, anything at
// or above 32767 becomes 32767, at or below -32768 becomes -32768, and what
// lies between is truncated as before.
inline std::int16_t Float32SampleToPcm16(float x) noexcept {
  float y = x * 32768.0f + 0.5f;
  y = y == y ? y : 0.0f;
  y = y < 32767.0f ? y : 32767.0f;
  y = y > -32768.0f ? y : -32768.0f;
  return static_cast<std::int16_t>(static_cast<std::int32_t>(y));
}

inline void Float32ToPcm16Plain(const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    float x;
    std::memcpy(&x, in + 4 * i, 4);
    const std::int16_t s = Float32SampleToPcm16(x);
    std::memcpy(out + 2 * i, &s, 2);
  }
}

// The same steps eight samples at a time. The compiler does not turn the
// selects above into minps and maxps (it must allow for signed zeros), and
// those two are exactly `y < hi ? y : hi` and `y > lo ? y : lo`. The packing
// saturates, but every value is in range by then.
inline void Float32ToPcm16(const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128 scale = _mm_set1_ps(32768.0f);
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 high = _mm_set1_ps(32767.0f);
  const __m128 low = _mm_set1_ps(-32768.0f);
  for (; i + 8 <= n; i += 8) {
    __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(in + 4 * i));
    __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(in + 4 * i + 16));
    a = _mm_add_ps(_mm_mul_ps(a, scale), half);
    b = _mm_add_ps(_mm_mul_ps(b, scale), half);
    a = _mm_and_ps(a, _mm_cmpord_ps(a, a));
    b = _mm_and_ps(b, _mm_cmpord_ps(b, b));
    a = _mm_max_ps(_mm_min_ps(a, high), low);
    b = _mm_max_ps(_mm_min_ps(b, high), low);
    const __m128i packed = _mm_packs_epi32(_mm_cvttps_epi32(a), _mm_cvttps_epi32(b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), packed);
  }
#endif
  Float32ToPcm16Plain(in + 4 * i, out + 2 * i, n - i);
}

}  // namespace wave_io::recode_fast
