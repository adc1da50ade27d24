#include "sample_format/recode.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "sample_format/recode_fast_paths.h"

namespace wave_io {
namespace {

static_assert(std::endian::native == std::endian::little,
              "samples are read and written in the machine's byte order");

// Every sample is read and written through memcpy: host areas need not be
// aligned to the sample size.
template <typename Sample>
Sample Load(const std::uint8_t* samples, std::size_t index) noexcept {
  Sample value;
  std::memcpy(&value, samples + index * sizeof(Sample), sizeof(Sample));
  return value;
}

template <typename Sample>
void Store(std::uint8_t* samples, std::size_t index, Sample value) noexcept {
  std::memcpy(samples + index * sizeof(Sample), &value, sizeof(Sample));
}

// The sample's bytes as the most significant bytes of a 32-bit word.
template <typename Pcm>
std::int32_t TopAlignedWord(Pcm sample) noexcept {
  constexpr int kShift = 32 - 8 * static_cast<int>(sizeof(Pcm));
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(sample) << kShift);
}

// The conversion kernels, one per pair of sample types; each converts n
// samples.
template <typename In, typename Out>
struct PcmToPcm {
  static void Run(const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept {
    constexpr int kShift = 32 - 8 * static_cast<int>(sizeof(Out));
    for (std::size_t i = 0; i < n; ++i) {
      Store<Out>(out, i, static_cast<Out>(TopAlignedWord(Load<In>(in, i)) >> kShift));
    }
  }
};

template <typename In, typename Out>
struct PcmToFloat {
  static void Run(const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept {
    constexpr double kScale = 1.0 / 2147483648.0;  // 2^-31, exact
    for (std::size_t i = 0; i < n; ++i) {
      const double x = static_cast<double>(TopAlignedWord(Load<In>(in, i))) * kScale;
      Store<Out>(out, i, static_cast<Out>(x));
    }
  }
};

// Clamping happens before the integer conversion so that NaN, infinities and
// huge values never reach an undefined cast; finite values come out as if
// truncated to 64 bits first and clamped afterwards.
template <typename Float, typename Pcm>
Pcm FloatSampleToPcm(Float x) noexcept {
  constexpr int kBits = 8 * static_cast<int>(sizeof(Pcm));
  constexpr Float kScale = static_cast<Float>(std::uint64_t{1} << (kBits - 1));
  constexpr double kLow = -static_cast<double>(std::uint64_t{1} << (kBits - 1));
  constexpr double kHigh = static_cast<double>((std::uint64_t{1} << (kBits - 1)) - 1);
  const Float y = x * kScale + static_cast<Float>(0.5);
  if (std::isnan(y)) return 0;
  const double wide = static_cast<double>(y);  // exact for either precision
  if (wide >= kHigh) return static_cast<Pcm>(kHigh);
  if (wide <= kLow) return static_cast<Pcm>(kLow);
  return static_cast<Pcm>(static_cast<std::int64_t>(wide));
}

template <typename In, typename Out>
struct FloatToPcm {
  static void Run(const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
      Store<Out>(out, i, FloatSampleToPcm<In, Out>(Load<In>(in, i)));
    }
  }
};

template <typename In, typename Out>
struct FloatToFloat {
  static void Run(const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) Store<Out>(out, i, static_cast<Out>(Load<In>(in, i)));
  }
};

using Kernel = void (*)(const std::uint8_t*, std::uint8_t*, std::size_t);

// Kernel<In, Out>::Run for the PCM sample type of `bytes` (1, 2 or 4); null
// for any other size.
template <template <typename, typename> class Kind, typename Out>
Kernel ForPcmSource(std::uint16_t bytes) noexcept {
  switch (bytes) {
    case 1:
      return &Kind<std::int8_t, Out>::Run;
    case 2:
      return &Kind<std::int16_t, Out>::Run;
    case 4:
      return &Kind<std::int32_t, Out>::Run;
    default:
      return nullptr;
  }
}

// Kernel<In, Out>::Run for the float type of `bytes` (4 or 8); null otherwise.
template <template <typename, typename> class Kind, typename Out>
Kernel ForFloatSource(std::uint16_t bytes) noexcept {
  switch (bytes) {
    case 4:
      return &Kind<float, Out>::Run;
    case 8:
      return &Kind<double, Out>::Run;
    default:
      return nullptr;
  }
}

}  // namespace

const char* RecodeException::what() const noexcept {
  return "Recode: Something is wrong.";
}

int Recode(const SampleFormat& source_format, std::uint64_t source_frames, const void* source_data,
           const SampleFormat& target_format, std::uint64_t target_capacity, void* target_data) {
  const int compared = CompareFormats(source_format, target_format);
  if (compared != 0) return compared;
  if (target_capacity < source_frames) return kRecodeTargetTooSmall;
  // An inactive format reserves no memory: an inactive source has nothing to
  // read, and an inactive target has no room for an active source's samples.
  if (!source_format.active || source_frames == 0) return kRecodeOk;
  if (!target_format.active) return kRecodeTargetTooSmall;

  const std::size_t n = static_cast<std::size_t>(source_format.channels) * source_frames;
  const auto* in = static_cast<const std::uint8_t*>(source_data);
  auto* out = static_cast<std::uint8_t*>(target_data);
  const std::uint16_t in_bytes = source_format.containerBytes;
  const std::uint16_t out_bytes = target_format.containerBytes;
  const bool pcm_in = source_format.formatTag == kFormatTagPcm;
  const bool pcm_out = target_format.formatTag == kFormatTagPcm;
  const bool float_in = source_format.formatTag == kFormatTagFloat;
  const bool float_out = target_format.formatTag == kFormatTagFloat;

  if (source_format.formatTag == target_format.formatTag && in_bytes == out_bytes) {
    std::memcpy(out, in, n * in_bytes);
    return kRecodeOk;
  }

  if (pcm_in && float_out && in_bytes == 2 && out_bytes == 4) {
    if (in != nullptr && out != nullptr) recode_fast::Pcm16ToFloat32(in, out, n);
    return kRecodeOk;
  }
  if (float_in && pcm_out && in_bytes == 4 && out_bytes == 2) {
    recode_fast::Float32ToPcm16(in, out, n);
    return kRecodeOk;
  }

  // Both containers are known sizes here (CompareFormats passed), so a
  // missing kernel is an impossible state.
  Kernel kernel = nullptr;
  if (pcm_in && pcm_out) {
    switch (out_bytes) {
      case 1:
        kernel = ForPcmSource<PcmToPcm, std::int8_t>(in_bytes);
        break;
      case 2:
        kernel = ForPcmSource<PcmToPcm, std::int16_t>(in_bytes);
        break;
      case 4:
        kernel = ForPcmSource<PcmToPcm, std::int32_t>(in_bytes);
        break;
      default:
        break;
    }
  } else if (float_in && float_out) {
    if (in_bytes == 4 && out_bytes == 8) kernel = &FloatToFloat<float, double>::Run;
    if (in_bytes == 8 && out_bytes == 4) kernel = &FloatToFloat<double, float>::Run;
  } else if (pcm_in && float_out) {
    if (in == nullptr || out == nullptr) return kRecodeOk;
    switch (out_bytes) {
      case 4:
        kernel = ForPcmSource<PcmToFloat, float>(in_bytes);
        break;
      case 8:
        kernel = ForPcmSource<PcmToFloat, double>(in_bytes);
        break;
      default:
        break;
    }
  } else if (float_in && pcm_out) {
    switch (out_bytes) {
      case 1:
        kernel = ForFloatSource<FloatToPcm, std::int8_t>(in_bytes);
        break;
      case 2:
        kernel = ForFloatSource<FloatToPcm, std::int16_t>(in_bytes);
        break;
      case 4:
        kernel = ForFloatSource<FloatToPcm, std::int32_t>(in_bytes);
        break;
      default:
        break;
    }
  } else {
    return kRecodeUnsupportedTags;
  }
  if (kernel == nullptr) throw RecodeException();
  kernel(in, out, n);
  return kRecodeOk;
}

int RecodeBuffer(const AudioBuffer& source, AudioBuffer& target) {
  const int result =
      Recode(source.format, source.fill, source.data, target.format, target.capacity, target.data);
  if (result == kRecodeOk) {
    target.fill = source.fill;
    target.failed = source.failed;
  } else {
    target.fill = 0;
    target.failed = true;
  }
  return result;
}

}  // namespace wave_io
