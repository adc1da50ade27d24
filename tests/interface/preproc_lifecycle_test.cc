// Initialize, Process and Release as a host calls them: every result code
// each of them gives, and caller-supplied handle memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "preproc_stream.h"
#include "tamvox/preproc.h"

namespace preproc_test {
namespace {

// Without a description no handle is made either: the pointer stays null, so there is nothing to
// release.
TEST(Initialize, NullPointersAre2) {
  Stream stream(1, 1);
  PreProcHandle* handle = nullptr;
  EXPECT_EQ(TamvoxPreProcInitialize(nullptr, &stream.desc), PreProcInvalidArgument);
  EXPECT_EQ(TamvoxPreProcInitialize(&handle, nullptr), PreProcInvalidArgument);
  EXPECT_EQ(handle, nullptr);
}

TEST(Initialize, InvalidDescriptionIs3AndAllocatesNothing) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. Each one spoils a
    // single field of a fresh 1 + 1 stream, so a wrong result points to that field.
    void (*spoil)(Stream&);
  };
  const Case cases[] = {
      {"Input48k", [](Stream& s) { s.input.nSamplesPerSec = 48000; }},
      {"Output48k", [](Stream& s) { s.output.nSamplesPerSec = 48000; }},
      {"Input24Bit", [](Stream& s) { s.input.wBitsPerSample = 24; }},
      {"ValidationWord0", [](Stream& s) { s.desc.validationWord = 0; }},
      {"Reserved1", [](Stream& s) { s.desc.reserved1 = 1; }},
      {"FramesPerCall0", [](Stream& s) { s.desc.framesPerCall = 0; }},
      {"NullOutputFormat", [](Stream& s) { s.desc.outputFormat = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream stream(1, 1);
    c.spoil(stream);
    PreProcHandle* handle = nullptr;
    EXPECT_EQ(TamvoxPreProcInitialize(&handle, &stream.desc), PreProcInvalidStream);
    // Unlike the creation failures below, a refused description stores no handle, so the loop has
    // nothing to release.
    EXPECT_EQ(handle, nullptr);
  }
}

TEST(Initialize, ChannelCountsOutOfRangeAre4WithTheHandleStored) {
  // Both counts must lie in 1 to 8. The first three layouts break one limit each, the last breaks
  // both upper limits at once.
  const int layouts[][2] = {{9, 1}, {1, 0}, {1, 9}, {9, 9}};
  for (const auto& layout : layouts) {
    SCOPED_TRACE(::testing::Message() << layout[0] << " x " << layout[1]);
    Stream stream(layout[0], layout[1]);
    PreProcHandle* handle = nullptr;
    EXPECT_EQ(TamvoxPreProcInitialize(&handle, &stream.desc), PreProcCreationFailed);
    // A host must release this handle although Initialize failed; a null one here would mean the
    // failure was reported without it.
    ASSERT_NE(handle, nullptr);
    // The empty handle processes nothing.
    std::int16_t in[4] = {};
    PreProcBuffer buffer{0, 0, in};
    // A single sample, far less than a frame: the marker value shows that the call wrote nothing,
    // even though it answers PreProcOk.
    std::int16_t out = 0x55;
    EXPECT_EQ(TamvoxPreProcProcess(handle, &buffer, &out), PreProcOk);
    EXPECT_EQ(out, 0x55);
    EXPECT_EQ(TamvoxPreProcRelease(handle), PreProcOk);
  }
}

TEST(Initialize, MoreCaptureThanInputChannelsIs4) {
  Stream stream(2, 0);
  // One input channel less two capture channels is -1, which in 16 bits is a reference count of
  // 65535 and so out of range.
  stream.input.nChannels = 1;
  PreProcHandle* handle = nullptr;
  EXPECT_EQ(TamvoxPreProcInitialize(&handle, &stream.desc), PreProcCreationFailed);
  EXPECT_EQ(TamvoxPreProcRelease(handle), PreProcOk);
}

// Channel counts are 16-bit: the capture count is the low half of
// captureChannels and the reference count nChannels - captureChannels modulo
// 65536. 65537 in two input channels is a 1 + 1 stream, 65536 a capture
// count of 0.
TEST(Initialize, ChannelCountsAreTakenIn16Bits) {
  constexpr std::size_t kFrames = 4;
  const Signal input =
      Interleave({Noise(kFrames * kFrame, 31, 8000)}, {Noise(kFrames * kFrame, 32, 8000)});
  const Signal expected = RunStream(1, 1, input);

  Stream stream(1, 1);
  // The low half of 65537 is 1, and 2 - 65537 = -65535 is 1 modulo 65536, so both counts come out
  // as 1 and the output must equal that of the plain stream.
  stream.desc.captureChannels = 65537;
  PreProcHandle* handle = nullptr;
  ASSERT_EQ(TamvoxPreProcInitialize(&handle, &stream.desc), PreProcOk);
  Signal output(kFrames * kFrame);
  for (std::size_t f = 0; f < kFrames; ++f) {
    PreProcBuffer buffer{0, 0, &input[f * 2 * kFrame]};
    EXPECT_EQ(TamvoxPreProcProcess(handle, &buffer, &output[f * kFrame]), PreProcOk);
  }
  EXPECT_EQ(TamvoxPreProcRelease(handle), PreProcOk);
  EXPECT_EQ(output, expected);

  // The reference count is still a valid 2 here (2 - 65536 modulo 65536), so it is the capture
  // count of 0 that makes creation fail.
  stream.desc.captureChannels = 65536;
  handle = nullptr;
  EXPECT_EQ(TamvoxPreProcInitialize(&handle, &stream.desc), PreProcCreationFailed);
  EXPECT_EQ(TamvoxPreProcRelease(handle), PreProcOk);
}

TEST(ProcessAndRelease, NullArguments) {
  Stream stream(1, 1);
  PreProcHandle* handle = nullptr;
  ASSERT_EQ(TamvoxPreProcInitialize(&handle, &stream.desc), PreProcOk);
  // Sized for one whole frame of two input channels and one output channel, because the last
  // Process call below really runs.
  std::vector<std::int16_t> in(2 * kFrame), out(kFrame);
  PreProcBuffer buffer{0, 0, in.data()};
  EXPECT_EQ(TamvoxPreProcProcess(nullptr, &buffer, out.data()), PreProcInvalidArgument);
  EXPECT_EQ(TamvoxPreProcProcess(handle, nullptr, out.data()), PreProcInvalidArgument);
  EXPECT_EQ(TamvoxPreProcProcess(handle, &buffer, nullptr), PreProcInvalidArgument);

  // A null data pointer: 5 for another buffer kind, 2 otherwise.
  PreProcBuffer noData{0, 0, nullptr};
  EXPECT_EQ(TamvoxPreProcProcess(handle, &noData, out.data()), PreProcInvalidArgument);
  // A nonzero reserved0 marks another buffer kind. It is checked before the data pointer, which is
  // why the same null pointer now gives 5 instead of 2.
  noData.reserved0 = 1;
  EXPECT_EQ(TamvoxPreProcProcess(handle, &noData, out.data()), PreProcUnsupported);
  noData.reserved1 = 7;  // not consulted
  EXPECT_EQ(TamvoxPreProcProcess(handle, &noData, out.data()), PreProcUnsupported);

  // The refused calls above must leave the stream usable.
  EXPECT_EQ(TamvoxPreProcProcess(handle, &buffer, out.data()), PreProcOk);
  EXPECT_EQ(TamvoxPreProcRelease(nullptr), PreProcInvalidArgument);
  EXPECT_EQ(TamvoxPreProcRelease(handle), PreProcOk);
}

// Every negative count answers as -1 does, also those whose byte count is a
// multiple of 2^32 (any multiple of -2^26 frames), which 32-bit arithmetic
// took for 0 bytes expected and 0 written.
class NegativeFramesPerCall : public ::testing::TestWithParam<std::int32_t> {};

// Initialize accepts a negative count, while it refuses 0 with 3; the answer comes only from
// Process. The buffers hold far less than a frame, so any frame processed would run past them.
TEST_P(NegativeFramesPerCall, ProcessesNothingAndIs1) {
  Stream stream(1, 1, GetParam());
  PreProcHandle* handle = nullptr;
  ASSERT_EQ(TamvoxPreProcInitialize(&handle, &stream.desc), PreProcOk);
  std::int16_t in[2] = {};
  std::int16_t out = 0x55;
  PreProcBuffer buffer{0, 0, in};
  EXPECT_EQ(TamvoxPreProcProcess(handle, &buffer, &out), PreProcIncomplete);
  EXPECT_EQ(out, 0x55);
  EXPECT_EQ(TamvoxPreProcRelease(handle), PreProcOk);
}

// For -2^26 frames the input would be -2^26 * 640 bytes, or -10 * 2^32, and the output -5 * 2^32:
// both are 0 in 32 bits. INT32_MIN is 32 times -2^26 and has no positive counterpart in 32 bits.
// The values one off these multiples do not wrap to 0.
INSTANTIATE_TEST_SUITE_P(Counts, NegativeFramesPerCall,
                         ::testing::Values(-1, -2, -(1 << 26), -(1 << 26) - 1, -(3 << 26),
                                           INT32_MIN, INT32_MIN + 1));

TEST(Process, ThreeFramesPerCallConsumeThreeFramesAndWrite960Bytes) {
  constexpr int kCalls = 4;
  const Signal capture = Noise(kCalls * 3 * kFrame, 1, 8000);
  const Signal reference = Noise(kCalls * 3 * kFrame, 2, 8000);
  const Signal input = Interleave({capture}, {reference});

  Stream stream(1, 1, 3);
  PreProcHandle* handle = nullptr;
  ASSERT_EQ(TamvoxPreProcInitialize(&handle, &stream.desc), PreProcOk);
  // Collects the output of all calls, 4 * 3 = 12 frames, for the comparison with the
  // frame-by-frame run at the end.
  Signal output;
  for (int call = 0; call < kCalls; ++call) {
    // Exactly one call's input, copied so nothing after it can be read
    // unnoticed by AddressSanitizer; the output area has a marked tail.
    const Signal slice(input.begin() + call * 3 * kFrame * 2,
                       input.begin() + (call + 1) * 3 * kFrame * 2);
    // One call writes 3 frames * 160 samples * 2 bytes = 960 bytes; the 64 bytes after them must
    // keep their marker.
    std::vector<std::uint8_t> area(960 + 64, 0xA5);
    PreProcBuffer buffer{0, 0, slice.data()};
    ASSERT_EQ(TamvoxPreProcProcess(handle, &buffer, area.data()), PreProcOk);
    EXPECT_TRUE(std::all_of(area.begin() + 960, area.end(), [](auto b) { return b == 0xA5; }));
    const auto* samples = reinterpret_cast<const std::int16_t*>(area.data());
    output.insert(output.end(), samples, samples + 3 * kFrame);
  }
  EXPECT_EQ(TamvoxPreProcRelease(handle), PreProcOk);

  // The same stream one frame per call gives the same output.
  EXPECT_EQ(output, RunStream(1, 1, input, 1));
}

// Gives each test handle memory with a guard zone behind it. A non-null pointer passed to
// Initialize makes it build the handle in that memory, and Release then answers PreProcIncomplete
// instead of PreProcOk, because the memory stays with the caller.
class CallerMemory : public ::testing::Test {
 protected:
  static constexpr std::size_t kHandleBytes = TAMVOX_PREPROC_HANDLE_SIZE;
  static constexpr std::size_t kGuardBytes = 64;
  static constexpr std::uint8_t kGuard = 0xC3;

  // The vector counts 8-byte words, so both sizes must be multiples of 8; otherwise the divisions
  // would round down and the guard check would read past the end.
  CallerMemory() : memory_(kHandleBytes / 8 + kGuardBytes / 8) {
    // The handle area is filled too, so Initialize has to work on memory that is not zeroed.
    std::memset(memory_.data(), kGuard, memory_.size() * 8);
  }
  PreProcHandle* Handle() { return reinterpret_cast<PreProcHandle*>(memory_.data()); }
  // Looks only at the bytes behind the handle; a write in front of it would not be noticed.
  bool GuardIntact() const {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(memory_.data());
    return std::all_of(bytes + kHandleBytes, bytes + kHandleBytes + kGuardBytes,
                       [](std::uint8_t b) { return b == kGuard; });
  }

  std::vector<std::uint64_t> memory_;  // 8-byte aligned
};

TEST_F(CallerMemory, ReportedSizeIsEnough) {
  // Asked for the largest layout, 8 + 8 channels. The size must equal the header's constant
  // exactly, since hosts may reserve memory by either.
  Stream stream(8, 8);
  std::uint32_t size = 0;
  ASSERT_EQ(TamvoxPreProcGetSize(&stream.desc, &size), PreProcOk);
  EXPECT_EQ(size, kHandleBytes);
}

TEST_F(CallerMemory, HandleStaysInsideTheMemoryAndIsLeftToTheCaller) {
  Stream stream(2, 1);
  PreProcHandle* handle = Handle();
  ASSERT_EQ(TamvoxPreProcInitialize(&handle, &stream.desc), PreProcOk);
  // An unchanged pointer shows that the handle was built in place and not allocated elsewhere.
  EXPECT_EQ(handle, Handle());
  EXPECT_TRUE(GuardIntact());

  const Signal a = Noise(5 * kFrame, 3, 6000);
  const Signal r = Noise(5 * kFrame, 4, 6000);
  const Signal input = Interleave({a, a}, {r});
  Signal output(5 * kFrame);
  for (int f = 0; f < 5; ++f) {
    // Three interleaved channels, two capture and one reference, so each frame starts 480 samples
    // after the one before.
    PreProcBuffer buffer{0, 0, &input[f * kFrame * 3]};
    ASSERT_EQ(TamvoxPreProcProcess(handle, &buffer, &output[f * kFrame]), PreProcOk);
  }
  EXPECT_TRUE(GuardIntact());
  EXPECT_EQ(output, RunStream(2, 1, input));

  // Not a failure: this is the answer for a handle whose memory the caller still owns. The guard
  // is checked again because teardown writes to the handle as well.
  EXPECT_EQ(TamvoxPreProcRelease(handle), PreProcIncomplete);
  EXPECT_TRUE(GuardIntact());

  // Released, the handle has nothing left to run: refused, output untouched.
  Signal untouched(kFrame, 0x77);
  PreProcBuffer buffer{0, 0, input.data()};
  // A released handle answers 2, whereas one left empty by a failed creation answers PreProcOk;
  // both leave the output alone.
  EXPECT_EQ(TamvoxPreProcProcess(handle, &buffer, untouched.data()), PreProcInvalidArgument);
  EXPECT_EQ(untouched, Signal(kFrame, 0x77));

  // The memory can carry a new stream.
  ASSERT_EQ(TamvoxPreProcInitialize(&handle, &stream.desc), PreProcOk);
  EXPECT_EQ(TamvoxPreProcRelease(handle), PreProcIncomplete);
}

// A released caller-supplied handle stays memory the library may read:
// every stream export answers what the header defines for it, a second
// Release included, as often as it is called, and nothing is written.
// (Releasing a library-allocated handle twice stays a caller error: its
// memory is gone.)
TEST_F(CallerMemory, EveryStreamExportAnswersItsCodeAfterRelease) {
  // Pairs an export with its expected answer; each lambda supplies its own arguments, so the loop
  // below needs only the handle.
  struct AfterRelease {
    const char* name;
    std::int32_t (*call)(PreProcHandle*);
    std::int32_t result;
  };
  const AfterRelease calls[] = {
      {"Process",
       [](PreProcHandle* h) {
         // Full-sized buffers, so that the refusal can only come from the released handle.
         std::int16_t in[2 * kFrame] = {};
         std::int16_t out[kFrame];
         std::fill(std::begin(out), std::end(out), std::int16_t{0x77});
         PreProcBuffer buffer{0, 0, in};
         const std::int32_t result = TamvoxPreProcProcess(h, &buffer, out);
         EXPECT_TRUE(std::all_of(std::begin(out), std::end(out), [](auto v) { return v == 0x77; }));
         return result;
       },
       PreProcInvalidArgument},
      {"Release", [](PreProcHandle* h) { return TamvoxPreProcRelease(h); }, PreProcIncomplete},
      {"GetConfig",
       [](PreProcHandle* h) {
         // Starts nonzero to show that GetConfig sets the value to 0 even when it answers
         // PreProcUnsupported.
         std::uint32_t value = 7;
         const std::int32_t result = TamvoxPreProcGetConfig(h, 1, &value);
         EXPECT_EQ(value, 0u);
         return result;
       },
       PreProcUnsupported},
      {"SetConfig", [](PreProcHandle* h) { return TamvoxPreProcSetConfig(h, 1, 2); },
       PreProcUnsupported},
  };
  Stream stream(1, 1);
  PreProcHandle* handle = Handle();
  ASSERT_EQ(TamvoxPreProcInitialize(&handle, &stream.desc), PreProcOk);
  ASSERT_EQ(TamvoxPreProcRelease(handle), PreProcIncomplete);
  // Release was already called once above, so the two rounds make its second and third calls; the
  // other exports run both before and after a repeated one.
  for (int round = 0; round < 2; ++round) {
    for (const AfterRelease& c : calls) {
      EXPECT_EQ(c.call(handle), c.result) << c.name << ", round " << round;
    }
  }
  EXPECT_TRUE(GuardIntact());
  // Still memory a new stream can be built in.
  ASSERT_EQ(TamvoxPreProcInitialize(&handle, &stream.desc), PreProcOk);
  EXPECT_EQ(TamvoxPreProcRelease(handle), PreProcIncomplete);
}

TEST_F(CallerMemory, FailuresLeaveAnEmptyHandleInTheMemory) {
  PreProcHandle* handle = Handle();
  Stream invalid(1, 1);
  invalid.input.nSamplesPerSec = 48000;
  EXPECT_EQ(TamvoxPreProcInitialize(&handle, &invalid.desc), PreProcInvalidStream);
  // With library-allocated memory this failure leaves a null handle; here the caller's pointer
  // stays and is released like any other.
  EXPECT_EQ(handle, Handle());
  EXPECT_EQ(TamvoxPreProcRelease(handle), PreProcIncomplete);

  // Uses the same memory again right after the release, this time for a failure in creation rather
  // than in the description.
  Stream tooMany(9, 1);
  EXPECT_EQ(TamvoxPreProcInitialize(&handle, &tooMany.desc), PreProcCreationFailed);
  EXPECT_EQ(TamvoxPreProcRelease(handle), PreProcIncomplete);
  EXPECT_TRUE(GuardIntact());
}

}  // namespace
}  // namespace preproc_test
