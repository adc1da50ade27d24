// Soak test: an hour of audio through one stream, then 10,000 streams opened,
// used and closed. Resident memory must not grow: after the hour it stays
// within 1 MiB of its level after the first minute, and after the last
// Initialize/Release cycle within 1 MiB of its level after cycle 100.
// Prints the figures; exits 1 when a bound fails. Not part of CI (about a
// minute in a Release build).
//
//   soak [--minutes N] [--cycles N]    (defaults: 60 minutes, 10000 cycles)
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/locked_pages.h"
#include "tamvox/preproc.h"

namespace {

constexpr long kFramesPerMinute = 6000;  // 10 ms frames
constexpr long kAllowedGrowth = 1L << 20;
constexpr int kCaptureChannels = 2;
constexpr int kReferenceChannels = 2;
constexpr int kChannels = kCaptureChannels + kReferenceChannels;
constexpr int kFramesPerCall = 5;
constexpr int kSamples = TAMVOX_PREPROC_FRAME_SAMPLES;

long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// Far-end noise in bursts, its echo in every capture channel and a little
// near-end noise: a stream that keeps the canceller adapting.
class StreamSource {
 public:
  // One call's worth of interleaved input.
  void Fill(std::vector<std::int16_t>& input) {
    for (std::size_t i = 0; i < input.size() / kChannels; ++i, ++t_) {
      const bool talking = (t_ / 24000) % 3 != 2;  // 1 s bursts, a pause every third
      const float far = talking ? 6000.0f * Uniform() : 0.0f;
      history_[t_ % kEchoDelay] = far;
      const float echo = 0.6f * history_[(t_ + 1) % kEchoDelay];
      std::int16_t* frame = &input[i * kChannels];
      for (int c = 0; c < kCaptureChannels; ++c) frame[c] = Clip(echo + 100.0f * Uniform());
      for (int r = 0; r < kReferenceChannels; ++r) frame[kCaptureChannels + r] = Clip(far);
    }
  }

 private:
  static constexpr std::size_t kEchoDelay = 40;

  float Uniform() {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<std::int32_t>(state_)) / 2147483648.0f;
  }
  static std::int16_t Clip(float x) {
    return static_cast<std::int16_t>(std::fmax(-32768.0f, std::fmin(32767.0f, x)));
  }

  std::uint32_t state_ = 12345;
  std::uint64_t t_ = 0;
  float history_[kEchoDelay] = {};
};

struct Stream {
  PreProcWaveFormat input{1, kChannels, 16000, 16000 * 2 * kChannels, 2 * kChannels, 16, 0};
  PreProcWaveFormat output{1, 1, 16000, 32000, 2, 16, 0};
  PreProcStreamDesc desc{};
  Stream() {
    desc.inputFormat = &input;
    desc.outputFormat = &output;
    desc.captureChannels = kCaptureChannels;
    desc.framesPerCall = kFramesPerCall;
    desc.validationWord = 1;
  }
};

bool Check(const char* what, long before, long after) {
  const long growth = after - before;
  const bool ok = growth <= kAllowedGrowth;
  std::printf("%-44s %8.1f KiB -> %8.1f KiB  growth %+8.1f KiB  %s\n", what, before / 1024.0,
              after / 1024.0, growth / 1024.0, ok ? "ok" : "FAILED (bound 1024 KiB)");
  return ok;
}

long ArgumentAfter(int argc, char** argv, const char* name, long fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return std::atol(argv[i + 1]);
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const long minutes = ArgumentAfter(argc, argv, "--minutes", 60);
  const long cycles = ArgumentAfter(argc, argv, "--cycles", 10000);
  if (minutes < 2 || cycles < 101) {
    std::fprintf(stderr, "soak: needs at least 2 minutes and 101 cycles\n");
    return 2;
  }
  Stream stream;
  StreamSource source;
  std::vector<std::int16_t> input(static_cast<std::size_t>(kFramesPerCall) * kSamples * kChannels);
  std::vector<std::uint8_t> output(static_cast<std::size_t>(kFramesPerCall) *
                                   TAMVOX_PREPROC_OUTPUT_FRAME_BYTES);
  PreProcBuffer buffer{0, 0, input.data()};
  bool ok = true;

  // An hour of audio through one stream.
  const auto start = std::chrono::steady_clock::now();
  PreProcHandle* handle = nullptr;
  if (TamvoxPreProcInitialize(&handle, &stream.desc) != PreProcOk) {
    std::fprintf(stderr, "soak: Initialize failed\n");
    return 1;
  }
  long afterFirstMinute = 0;
  const long calls = minutes * kFramesPerMinute / kFramesPerCall;
  for (long call = 1; call <= calls; ++call) {
    source.Fill(input);
    if (TamvoxPreProcProcess(handle, &buffer, output.data()) != PreProcOk) {
      std::fprintf(stderr, "soak: Process failed at call %ld\n", call);
      return 1;
    }
    if (call == kFramesPerMinute / kFramesPerCall) afterFirstMinute = ResidentBytes();
  }
  const long afterHour = ResidentBytes();
  TamvoxPreProcRelease(handle);
  const double audioSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%ld min of %dx%d-channel audio in %.1f s (%.0fx real time)\n", minutes,
              kCaptureChannels, kReferenceChannels, audioSeconds,
              static_cast<double>(minutes) * 60.0 / audioSeconds);
  ok &= Check("resident memory, first minute -> last minute", afterFirstMinute, afterHour);

  // Streams opened, used and closed, alternately in library and in caller
  // memory.
  alignas(8) std::uint8_t callerMemory[TAMVOX_PREPROC_HANDLE_SIZE];
  long afterCycle100 = 0;
  const auto cyclesStart = std::chrono::steady_clock::now();
  for (long cycle = 1; cycle <= cycles; ++cycle) {
    PreProcHandle* h = cycle % 2 == 0 ? reinterpret_cast<PreProcHandle*>(callerMemory) : nullptr;
    if (TamvoxPreProcInitialize(&h, &stream.desc) != PreProcOk) {
      std::fprintf(stderr, "soak: Initialize failed at cycle %ld\n", cycle);
      return 1;
    }
    source.Fill(input);
    const std::int32_t processed = TamvoxPreProcProcess(h, &buffer, output.data());
    const std::int32_t released = TamvoxPreProcRelease(h);
    if (processed != PreProcOk || released != (cycle % 2 == 0 ? PreProcIncomplete : PreProcOk)) {
      std::fprintf(stderr, "soak: cycle %ld failed (%d, %d)\n", cycle, processed, released);
      return 1;
    }
    if (cycle == 100) afterCycle100 = ResidentBytes();
  }
  const long afterLastCycle = ResidentBytes();
  const double cycleSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - cyclesStart).count();
  std::printf("%ld Initialize/Process/Release cycles in %.1f s (%.0f us each)\n", cycles,
              cycleSeconds, cycleSeconds * 1e6 / static_cast<double>(cycles));
  ok &= Check("resident memory, cycle 100 -> last cycle", afterCycle100, afterLastCycle);

  const long liveBlocks = tamvox::platform::testing::live_locked_blocks();
  std::printf("locked blocks still live: %ld\n", liveBlocks);
  ok &= liveBlocks == 0;
  std::printf("%s\n", ok ? "soak: passed" : "soak: FAILED");
  return ok ? 0 : 1;
}
