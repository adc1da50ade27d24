// The exported interface end to end: a stream description from the input
// (valid pointers, any field values), Initialize in library or caller
// memory, Process on input and output areas of exactly the size the
// description implies (no recovery from a non-finite value may be counted
// then), the configuration queries, Release. Every locked block and every
// heap block must be gone afterwards.
//
// Input: the two wave formats, the description's fields, a flag for caller
// memory, then the 16-bit samples of the input buffer (repeated when short).
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "fuzz_entries.h"
#include "fuzz_support.h"
#include "tamvox/preproc.h"
#include "tamvox/preproc_control.h"

namespace tamvox::fuzz {
namespace {

// Frames times capture channels of one input: keeps an input in the
// millisecond range while still reaching eight channels.
constexpr std::int64_t kMaxChannelFrames = 8;

PreProcWaveFormat TakeWaveFormat(FuzzInput& input) {
  PreProcWaveFormat format{};
  const std::uint8_t shape = input.TakeByte();
  format.wFormatTag = input.TakeU16();
  format.nChannels = (shape & 1) != 0 ? input.TakeU16() : input.TakeByte() % 18;
  format.nSamplesPerSec = (shape & 2) != 0 ? input.TakeU32() : 16000;
  format.wBitsPerSample = (shape & 4) != 0 ? input.TakeU16() : 16;
  format.nBlockAlign = input.TakeU16();
  return format;
}

std::int32_t TakeFramesPerCall(FuzzInput& input) {
  const std::uint8_t shape = input.TakeByte();
  if ((shape & 3) == 0) return static_cast<std::int32_t>(input.TakeU32());
  return static_cast<std::int32_t>(shape >> 2) % 5 - 1;  // -1 .. 3
}

void Process(PreProcHandle* handle, const PreProcStreamDesc& desc, FuzzInput& input) {
  const std::int64_t frames = desc.framesPerCall;
  const std::int64_t channels = desc.inputFormat->nChannels;
  std::vector<std::int16_t> samples;
  std::vector<std::uint8_t> output;
  if (frames > 0 && frames * (desc.captureChannels & 0xFFFF) <= kMaxChannelFrames) {
    // The input that Process reads: every sample frame holds nChannels
    // samples (the capture channels and the rest), 160 per 10 ms frame.
    samples.resize(static_cast<std::size_t>(frames * 160 * channels));
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const std::size_t available = input.Remaining() / 2;
      samples[i] = available != 0 ? input.TakeI16()
                                  : (i != 0 ? static_cast<std::int16_t>(samples[i / 2] * 3) : 0);
    }
    output.resize(static_cast<std::size_t>(frames) * TAMVOX_PREPROC_OUTPUT_FRAME_BYTES);
  } else if (frames > 0) {
    return;  // too large to run here; the description was still tested
  }
  // Zero or negative frames per call: nothing may be read or written, so the
  // areas are one byte each.
  std::int16_t none = 0;
  std::uint8_t noOutput = 0;
  PreProcBuffer buffer{0, 0, samples.empty() ? &none : samples.data()};
  const std::int32_t result =
      TamvoxPreProcProcess(handle, &buffer, output.empty() ? &noOutput : output.data());
  Require(frames < 0 ? result == PreProcIncomplete : result == PreProcOk,
          "a ready handle processes every frame, and any negative count answers 1");
  Require(none == 0 && noOutput == 0, "an empty call touches nothing");
}

}  // namespace

int FuzzInterface(const std::uint8_t* data, std::size_t size) {
  const long liveBefore = LiveLockedBlocks();
  FuzzInput input(data, size);
  const PreProcWaveFormat inputFormat = TakeWaveFormat(input);
  const PreProcWaveFormat outputFormat = TakeWaveFormat(input);
  PreProcStreamDesc desc{};
  const std::uint8_t shape = input.TakeByte();
  desc.reserved0 = (shape & 0x01) != 0 ? input.TakeU32() : 0;
  desc.reserved1 = (shape & 0x02) != 0 ? input.TakeU32() : 0;
  desc.reserved2 = input.TakeU32();
  desc.inputFormat = &inputFormat;
  desc.outputFormat = &outputFormat;
  desc.captureChannels = (shape & 0x04) != 0 ? input.TakeU32() : input.TakeByte() % 10;
  desc.framesPerCall = TakeFramesPerCall(input);
  desc.validationWord = (shape & 0x08) != 0 ? 0 : 1 + input.TakeByte();
  const bool callerMemory = (shape & 0x10) != 0;

  std::uint32_t handleSize = 0;
  const std::int32_t sized = TamvoxPreProcGetSize(&desc, &handleSize);
  Require(sized == PreProcOk || sized == PreProcInvalidStream, "GetSize answers 0 or 3");
  Require(sized != PreProcOk || handleSize == TAMVOX_PREPROC_HANDLE_SIZE, "GetSize writes 168");

  // Caller memory of exactly the reported size.
  std::unique_ptr<std::uint64_t[]> memory;
  PreProcHandle* handle = nullptr;
  if (callerMemory) {
    memory = std::make_unique<std::uint64_t[]>(TAMVOX_PREPROC_HANDLE_SIZE / 8);
    handle = reinterpret_cast<PreProcHandle*>(memory.get());
  }
  const std::int32_t initialized = TamvoxPreProcInitialize(&handle, &desc);
  Require(initialized >= PreProcOk && initialized <= PreProcCreationFailed,
          "Initialize answers 0 to 4");
  Require(initialized != PreProcOk || sized == PreProcOk,
          "Initialize accepts only what GetSize accepts");
  if (initialized == PreProcInvalidStream && !callerMemory) {
    Require(handle == nullptr, "a refused description allocates nothing");
  }

  if (handle != nullptr) {
    if (initialized == PreProcOk) {
      for (int call = 0; call < 2; ++call) Process(handle, desc, input);
      // 16-bit input is finite: no channel may have needed the engine's
      // recovery from a non-finite value, which would hide it in the output.
      TamvoxPreProcStatistics statistics{};
      Require(TamvoxPreProcGetStatistics(handle, &statistics, sizeof statistics) == PreProcOk,
              "a ready handle reports its statistics");
      Require(statistics.recoveries == 0, "finite input never makes the engine recover");
    } else {
      // A handle that is not ready processes nothing and answers 0.
      std::uint8_t untouched = 0;
      PreProcBuffer buffer{0, 0, &untouched};
      Require(TamvoxPreProcProcess(handle, &buffer, &untouched) == PreProcOk && untouched == 0,
              "a handle that is not ready processes nothing");
    }
    std::uint32_t value = 7;
    Require(
        TamvoxPreProcGetConfig(handle, input.TakeU32(), &value) == PreProcUnsupported && value == 0,
        "GetConfig writes 0 and answers 5");
    Require(TamvoxPreProcSetConfig(handle, input.TakeU32(), input.TakeU32()) == PreProcUnsupported,
            "SetConfig answers 5");
    const std::int32_t released = TamvoxPreProcRelease(handle);
    Require(released == (callerMemory ? PreProcIncomplete : PreProcOk),
            "Release answers by who owns the memory");
    if (callerMemory) {
      // The memory is the caller's again: a released handle that was ready
      // refuses to process, and the memory can carry a new stream.
      std::uint8_t untouched = 0;
      PreProcBuffer buffer{0, 0, &untouched};
      const std::int32_t expected =
          initialized == PreProcOk && desc.framesPerCall != 0 ? PreProcInvalidArgument : PreProcOk;
      Require(TamvoxPreProcProcess(handle, &buffer, &untouched) == expected && untouched == 0,
              "a released caller handle processes nothing");
      Require(TamvoxPreProcInitialize(&handle, &desc) == initialized,
              "caller memory takes the same stream again");
      Require(TamvoxPreProcRelease(handle) == PreProcIncomplete, "and is released again");
    }
  }
  Require(LiveLockedBlocks() == liveBefore, "every locked block is released");
  return 0;
}

}  // namespace tamvox::fuzz
