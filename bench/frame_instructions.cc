// Runs a given number of engine frames and nothing else, for counting the
// instructions of a frame under an emulator or a simulator: the difference
// between two runs of different length, over the difference in frames, is
// the cost of a frame without the program's setup. The input is noise with
// its echo through a short decaying path, so every band stays active.
//
//   frame_instructions plain|optimised|SET FRAMES [default|detector|long|stereo]
//
// (SET: a kernel set's name, e.g. portable, sse2, avx2, avx512, neon.)
//
// (long: b_len 1 and the tuned presets' filter lengths, 190, 200, 200, 160,
// 170 and 162 taps, the costliest shipped configuration.)
//
// (stereo: the default parameters in separate reference mode with two
// reference channels, the second a different noise through a path of its
// own; the engine is handed their mean as the multi-channel canceller forms
// it.)
//
// e.g. under qemu-user, one instruction a translation block, each logged
// (-singlestep in qemu before 8.1, -one-insn-per-tb after):
//   qemu-aarch64 -L /usr/aarch64-linux-gnu -singlestep -d exec,nochain -D /dev/stdout
//     bench/frame_instructions optimised 20 | grep -c '^Trace'
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/default_parameters.h"
#include "engine/engine.h"
#include "engine/kernel_mode.h"
#include "engine/kernel_registry.h"

namespace {

using namespace tamvox::engine;
namespace words = tamvox::engine::test;

std::uint32_t next(std::uint32_t* seed) {
  *seed ^= *seed << 13;
  *seed ^= *seed >> 17;
  *seed ^= *seed << 5;
  return *seed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s plain|optimised|SET FRAMES [default|detector|long|stereo]\n",
                 argv[0]);
    std::fprintf(stderr, "SET:");
    for (const KernelSet& set : kernel_sets()) std::fprintf(stderr, " %s", set.name);
    std::fprintf(stderr, "\n");
    return 2;
  }
  KernelMode mode = KernelMode::optimised;
  if (std::strcmp(argv[1], "plain") == 0) mode = KernelMode::plain;
  for (const KernelSet& set : kernel_sets()) {
    if (std::strcmp(argv[1], set.name) == 0) mode = set.mode;
  }
  const int frames = std::atoi(argv[2]);
  words::ParameterWords w = words::default_parameter_words();
  if (argc > 3 && std::strcmp(argv[3], "detector") == 0) {
    w[words::kWordSwFlag] = static_cast<std::int16_t>(kFlagPerBandThresholds |
                                                      kFlagDoubleTalkDetector | kFlagBandRatioMean);
    w[words::kWordBLen] = 1;
  } else if (argc > 3 && std::strcmp(argv[3], "long") == 0) {
    constexpr std::int16_t kLengths[6] = {190, 200, 200, 160, 170, 162};
    for (int i = 0; i < 6; ++i) w[words::kWordNrCoeffs + i] = kLengths[i];
    w[words::kWordBLen] = 1;
  }

  const std::size_t samples = static_cast<std::size_t>(frames) * kFrameSamples;
  std::vector<float> reference(samples);
  std::uint32_t seed = 1;
  for (float& v : reference)
    v = 0.2f * static_cast<float>(static_cast<std::int32_t>(next(&seed))) * 0x1p-31f;
  constexpr int kTaps = 32;
  float taps[kTaps];
  for (int k = 0; k < kTaps; ++k) {
    taps[k] = 0.1f * (1.0f - static_cast<float>(k) / kTaps) *
              static_cast<float>(static_cast<std::int32_t>(next(&seed))) * 0x1p-31f;
  }
  std::vector<float> capture(samples, 0.0f);
  for (std::size_t n = 0; n < samples; ++n) {
    for (int k = 0; k < kTaps && static_cast<std::size_t>(k) <= n; ++k) {
      capture[n] = capture[n] + taps[k] * reference[n - k];
    }
  }

  const bool stereo = argc > 3 && std::strcmp(argv[3], "stereo") == 0;
  std::vector<float> second;
  std::vector<float> mean;
  if (stereo) {
    second.resize(samples);
    mean.resize(samples);
    for (float& v : second)
      v = 0.2f * static_cast<float>(static_cast<std::int32_t>(next(&seed))) * 0x1p-31f;
    for (std::size_t n = 0; n < samples; ++n) {
      for (int k = 0; k < kTaps && static_cast<std::size_t>(k + 3) <= n; ++k) {
        capture[n] = capture[n] + taps[kTaps - 1 - k] * second[n - static_cast<std::size_t>(k) - 3];
      }
      mean[n] = (reference[n] + second[n]) / 2.0f;
    }
  }

  AecEngineState* engine = create_engine();
  if (engine == nullptr) return 1;
  apply_engine_parameters(engine, w.data());
  reset_engine(engine);
  AecEngineState* filters[2] = {};
  if (stereo) {
    for (AecEngineState*& f : filters) {
      f = create_reference_filters(engine->filterbank);
      if (f == nullptr) return 1;
      restart_reference_filters(engine, f, 2);
    }
  }
  set_kernel_mode(mode);
  std::vector<float> output(kFrameSamples);
  float sum = 0.0f;
  for (int f = 0; f < frames; ++f) {
    const std::size_t at = static_cast<std::size_t>(f) * kFrameSamples;
    engine->capture_cursor = capture.data() + at;
    engine->output_cursor = output.data();
    if (stereo) {
      engine->reference_cursor = mean.data() + at;
      filters[0]->reference_cursor = reference.data() + at;
      filters[1]->reference_cursor = second.data() + at;
      process_separate_frame(engine, filters, 2);
    } else {
      engine->reference_cursor = reference.data() + at;
      process_engine_frame(engine);
    }
    sum = sum + output[0];
  }
  for (AecEngineState* f : filters) release_reference_filters(f);
  release_engine(engine);
  std::printf("%s kernels, %d frames, output check %a\n", kernel_mode_name(mode), frames,
              static_cast<double>(sum));
  return 0;
}
