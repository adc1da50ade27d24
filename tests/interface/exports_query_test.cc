/*
 * Checks the exports that answer without a running stream: version, handle size and configuration.
 * No handle is created; the size query gets only a stream description, and the configuration calls
 * get a zeroed buffer in place of a handle. The description tests start from one valid stream,
 * change it in place, and expect the internal check and the exported size query to reach the same
 * verdict. Output variables are preloaded with marker values, so the tests also pin down which
 * calls write their result and which leave it alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>

#include "interface/stream_description.h"
#include "tamvox/preproc.h"

namespace {

// A valid description: two capture channels and one reference channel.
struct Stream {
  // The three input channels are the two capture channels plus the reference. The derived fields
  // follow from that: 3 channels of 2 bytes make a 6-byte block, and 16000 blocks a second make
  // 96000 bytes.
  PreProcWaveFormat input{1, 3, 16000, 96000, 6, 16, 0};
  PreProcWaveFormat output{1, 1, 16000, 32000, 2, 16, 0};
  // The description points at the two formats in this same object, so a copied Stream would still
  // refer to the original's formats. Change it in place, as the tests do.
  PreProcStreamDesc desc{0, 0, &input, &output, 0, 2, 1, 1};
};

TEST(Version, BothNamesAnswerOne) {
  EXPECT_EQ(TamvoxPreProcApiVersion(), 1);
  EXPECT_EQ(TamvoxPreProcGetVersion(), 1);
}

TEST(Version, OneEntryPointUnderTwoNames) {
  // Read through volatile so the compiler cannot assume distinct functions
  // have distinct addresses.
  int32_t (*volatile api)(void) = &TamvoxPreProcApiVersion;
  int32_t (*volatile get)(void) = &TamvoxPreProcGetVersion;
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(api), reinterpret_cast<std::uintptr_t>(get));
}

// One row of the table: an edit made to a fresh valid Stream, and whether the result must still be
// accepted. Rows cannot affect one another, because the test builds a new Stream for each.
struct DescriptionCase {
  const char* name;
  std::function<void(Stream&)> change;
  bool valid;
};

// Parameterised cases print as their name.
void PrintTo(const DescriptionCase& c, std::ostream* os) {
  *os << c.name;
}

class StreamDescriptionTest : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(StreamDescriptionTest, CheckAndGetSizeAgree) {
  Stream stream;
  GetParam().change(stream);
  EXPECT_EQ(tamvox::CheckStreamDescription(stream.desc), GetParam().valid);
  // The marker shows whether the call wrote the size: a valid description replaces it with 168, a
  // refused one must leave it untouched.
  uint32_t size = 0xdeadbeef;
  if (GetParam().valid) {
    EXPECT_EQ(TamvoxPreProcGetSize(&stream.desc, &size), PreProcOk);
    EXPECT_EQ(size, 168u);
  } else {
    EXPECT_EQ(TamvoxPreProcGetSize(&stream.desc, &size), PreProcInvalidStream);
    EXPECT_EQ(size, 0xdeadbeef);
    // The description is tested before the size pointer.
    EXPECT_EQ(TamvoxPreProcGetSize(&stream.desc, nullptr), PreProcInvalidStream);
  }
}

// The last argument turns each row's name into the gtest test name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, StreamDescriptionTest,
    ::testing::Values(
        DescriptionCase{"Valid", [](Stream&) {}, true},
        DescriptionCase{"Reserved0", [](Stream& s) { s.desc.reserved0 = 1; }, false},
        DescriptionCase{"Reserved1", [](Stream& s) { s.desc.reserved1 = 1; }, false},
        DescriptionCase{"Reserved2NotRead", [](Stream& s) { s.desc.reserved2 = ~0ull; }, true},
        // A null format inside the description is an invalid stream, not a
        // null argument, and is never dereferenced.
        DescriptionCase{"NullInputFormat", [](Stream& s) { s.desc.inputFormat = nullptr; }, false},
        DescriptionCase{"NullOutputFormat", [](Stream& s) { s.desc.outputFormat = nullptr; },
                        false},
        DescriptionCase{"NullBothFormats",
                        [](Stream& s) { s.desc.inputFormat = s.desc.outputFormat = nullptr; },
                        false},
        DescriptionCase{"NoCaptureChannels", [](Stream& s) { s.desc.captureChannels = 0; }, false},
        DescriptionCase{"NoFramesPerCall", [](Stream& s) { s.desc.framesPerCall = 0; }, false},
        DescriptionCase{"NegativeFramesPerCall", [](Stream& s) { s.desc.framesPerCall = -1; },
                        true},
        DescriptionCase{"NoValidationWord", [](Stream& s) { s.desc.validationWord = 0; }, false},
        DescriptionCase{"Input48k", [](Stream& s) { s.input.nSamplesPerSec = 48000; }, false},
        DescriptionCase{"Input24Bit", [](Stream& s) { s.input.wBitsPerSample = 24; }, false},
        DescriptionCase{"Output48k", [](Stream& s) { s.output.nSamplesPerSec = 48000; }, false},
        DescriptionCase{"Output24Bit", [](Stream& s) { s.output.wBitsPerSample = 24; }, false},
        // Only bits and rate are read from the formats; channel counts are
        // refused later.
        DescriptionCase{"FormatTagNotRead",
                        [](Stream& s) { s.input.wFormatTag = s.output.wFormatTag = 0xffff; }, true},
        DescriptionCase{"OutputChannelsNotRead", [](Stream& s) { s.output.nChannels = 7; }, true},
        DescriptionCase{"ChannelCountsNotChecked",
                        [](Stream& s) {
                          // A hundred capture channels against a format with none still passes, so
                          // a successful size query does not mean the layout can be run.
                          s.desc.captureChannels = 100;
                          s.input.nChannels = 0;
                        },
                        true}),
    [](const ::testing::TestParamInfo<DescriptionCase>& info) { return info.param.name; });

TEST(GetSize, NullArguments) {
  Stream stream;
  uint32_t size = 7;
  EXPECT_EQ(TamvoxPreProcGetSize(nullptr, &size), PreProcInvalidArgument);
  EXPECT_EQ(TamvoxPreProcGetSize(nullptr, nullptr), PreProcInvalidArgument);
  // With a valid description the null size pointer is what gets reported; with an invalid one, the
  // table test above expects PreProcInvalidStream instead.
  EXPECT_EQ(TamvoxPreProcGetSize(&stream.desc, nullptr), PreProcInvalidArgument);
  EXPECT_EQ(size, 7u);
}

TEST(GetSize, SameSizeWhateverTheChannelCounts) {
  for (uint32_t capture : {1u, 2u, 8u}) {
    // Some pairs contradict each other, such as 8 capture channels in a 2-channel format. The size
    // must stay the same for those too.
    for (uint16_t total : {uint16_t(2), uint16_t(9), uint16_t(16)}) {
      Stream stream;
      stream.desc.captureChannels = capture;
      stream.input.nChannels = total;
      uint32_t size = 0;
      EXPECT_EQ(TamvoxPreProcGetSize(&stream.desc, &size), PreProcOk);
      EXPECT_EQ(size, static_cast<uint32_t>(TAMVOX_PREPROC_HANDLE_SIZE));
    }
  }
}

// The configuration exports never look behind the handle pointer.
TEST(Config, UnsupportedAfterTheNullChecks) {
  alignas(8) unsigned char memory[TAMVOX_PREPROC_HANDLE_SIZE] = {};
  auto* handle = reinterpret_cast<PreProcHandle*>(memory);
  uint32_t value = 0xdeadbeef;
  EXPECT_EQ(TamvoxPreProcGetConfig(handle, 42, &value), PreProcUnsupported);
  // An unsupported query still clears the value to 0, whereas the null-handle call below must
  // return before writing anything.
  EXPECT_EQ(value, 0u);
  value = 0xdeadbeef;
  EXPECT_EQ(TamvoxPreProcGetConfig(nullptr, 42, &value), PreProcInvalidArgument);
  EXPECT_EQ(value, 0xdeadbeef);
  EXPECT_EQ(TamvoxPreProcGetConfig(handle, 42, nullptr), PreProcInvalidArgument);
  EXPECT_EQ(TamvoxPreProcGetConfig(nullptr, 0, nullptr), PreProcInvalidArgument);
  EXPECT_EQ(TamvoxPreProcSetConfig(handle, 1, 2), PreProcUnsupported);
  EXPECT_EQ(TamvoxPreProcSetConfig(nullptr, 1, 2), PreProcInvalidArgument);
}

}  // namespace
