// The control interface's result codes, as a host sees them: handles that
// are not ready, null and out-of-range arguments, refused blocks (which
// change nothing), and the preset table's edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "control_stream.h"

namespace preproc_test {
namespace {

// Calls the control functions with one thing wrong at a time and checks both the code returned and
// that nothing else happened. Outputs are filled with a known pattern before a call that must
// refuse, and the pattern is checked afterwards. For a refused parameter block, the stream's
// output is compared with that of a handle that was left alone. HandleCalls and kBadRecords are
// tables that the tests loop over, so a new case is a new entry there. Most tests end with a valid
// call, which shows that the refusals came from the bad argument and not from the set-up.
constexpr std::uint32_t kBlockBytes = TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES;

// Uses EXPECT because the ASSERT macros cannot return from a function that has a result; after a
// failure the caller still gets a block of full size.
Block DefaultBlock() {
  Block block(kBlockBytes);
  std::uint32_t bytes = 0;
  EXPECT_EQ(TamvoxPreProcGetPresetBlock("default", block.data(), kBlockBytes, &bytes), PreProcOk);
  EXPECT_EQ(bytes, kBlockBytes);
  return block;
}

// Words are stored low byte first, and word counts 16-bit units: word 1 with value 640 (0x0280)
// sets byte 2 to 0x80 and byte 3 to 0x02. The block must hold at least 2 * word + 2 bytes, as
// nothing is checked here.
void PutWord(Block& block, std::size_t word, std::uint16_t value) {
  block[2 * word] = static_cast<std::uint8_t>(value & 0xFF);
  block[2 * word + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Both sides are compared with a literal, so a version raised in the library and the header
// together still fails until this test is changed too.
TEST(ControlVersion, Is1) {
  EXPECT_EQ(TamvoxPreProcControlVersion(), 1u);
  EXPECT_EQ(TAMVOX_PREPROC_CONTROL_VERSION, 1);
}

// Every function that takes a handle; a refused call must leave what it
// would write as it was.
struct HandleCall {
  const char* name;
  // Returns the function's own result code. The other arguments are valid, so the handle is the
  // only reason for a refusal.
  std::function<std::int32_t(PreProcHandle*)> call;
};

// Each entry is run with a null, a not ready, a ready and a released handle, so it must succeed on
// a ready handle that has processed no frame.
std::vector<HandleCall> HandleCalls() {
  return {
      {"SetParameterBlock",
       [](PreProcHandle* h) {
         const Block block = TreeBlock({});
         return TamvoxPreProcSetParameterBlock(h, block.data(), kBlockBytes);
       }},
      {"SetPreset", [](PreProcHandle* h) { return TamvoxPreProcSetPreset(h, "default"); }},
      {"SetSuppression", [](PreProcHandle* h) { return TamvoxPreProcSetSuppression(h, 0); }},
      {"GetStatistics",
       [](PreProcHandle* h) {
         TamvoxPreProcStatistics s;
         // An untouched 32-bit size reads back as 0xA5A5A5A5, which shows whether a refused call
         // wrote it.
         std::memset(&s, 0xA5, sizeof s);
         const std::int32_t result = TamvoxPreProcGetStatistics(h, &s, sizeof s);
         if (result != PreProcOk) {
           EXPECT_EQ(s.size, 0xA5A5A5A5u) << "written";
         }
         return result;
       }},
      {"GetLatency",
       [](PreProcHandle* h) {
         std::uint32_t samples = 12345;
         const std::int32_t result = TamvoxPreProcGetLatency(h, &samples);
         if (result != PreProcOk) {
           EXPECT_EQ(samples, 12345u) << "written";
         }
         return result;
       }},
      {"Reset", [](PreProcHandle* h) { return TamvoxPreProcReset(h); }},
      {"SetReferenceMode",
       [](PreProcHandle* h) {
         return TamvoxPreProcSetReferenceMode(h, TAMVOX_PREPROC_REFERENCE_SEPARATE);
       }},
  };
}

TEST(ControlHandles, NullNotReadyAndReleasedHandlesAre2) {
  for (const HandleCall& c : HandleCalls()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(nullptr), PreProcInvalidArgument) << "null";

    // Initialize failed (nine capture channels): the handle exists, empty.
    Stream nine(9, 1);
    // A null pointer leaves the handle's memory to the library; further down the pointer is set to
    // caller memory before Initialize.
    PreProcHandle* notReady = nullptr;
    ASSERT_EQ(TamvoxPreProcInitialize(&notReady, &nine.desc), PreProcCreationFailed);
    EXPECT_EQ(c.call(notReady), PreProcInvalidArgument) << "not ready";
    EXPECT_EQ(TamvoxPreProcRelease(notReady), PreProcOk);

    // Caller memory stays readable after Release.
    alignas(8) unsigned char memory[TAMVOX_PREPROC_HANDLE_SIZE];
    Stream one(1, 1);
    PreProcHandle* released = reinterpret_cast<PreProcHandle*>(memory);
    ASSERT_EQ(TamvoxPreProcInitialize(&released, &one.desc), PreProcOk);
    EXPECT_EQ(c.call(released), PreProcOk) << "ready";
    // Incomplete is the expected answer for a handle in caller memory, where the library's own
    // handle above gave Ok.
    ASSERT_EQ(TamvoxPreProcRelease(released), PreProcIncomplete);
    EXPECT_EQ(c.call(released), PreProcInvalidArgument) << "released";
  }
}

TEST(SetParameterBlock, NullAndWrongSizedBlocksAre2) {
  Handle h(1, 1);
  const Block block = DefaultBlock();
  // The buffer really has the two extra bytes, so the length passed with it below is true and only
  // its value is wrong.
  Block longer = block;
  longer.resize(kBlockBytes + 2);
  EXPECT_EQ(TamvoxPreProcSetParameterBlock(h.handle, nullptr, kBlockBytes), PreProcInvalidArgument);
  EXPECT_EQ(TamvoxPreProcSetParameterBlock(h.handle, block.data(), kBlockBytes - 2),
            PreProcInvalidArgument);
  EXPECT_EQ(TamvoxPreProcSetParameterBlock(h.handle, block.data(), 0), PreProcInvalidArgument);
  EXPECT_EQ(TamvoxPreProcSetParameterBlock(h.handle, longer.data(), kBlockBytes + 2),
            PreProcInvalidArgument);
  EXPECT_EQ(TamvoxPreProcSetParameterBlock(h.handle, block.data(), kBlockBytes), PreProcOk);
}

// The copy starts one byte into the vector's storage, at an odd address, so the block cannot be
// read as aligned 16-bit words.
TEST(SetParameterBlock, AnUnalignedBlockIsTaken) {
  Handle h(1, 1);
  const Block block = DefaultBlock();
  Block shifted(kBlockBytes + 1);
  std::memcpy(shifted.data() + 1, block.data(), kBlockBytes);
  EXPECT_EQ(TamvoxPreProcSetParameterBlock(h.handle, shifted.data() + 1, kBlockBytes), PreProcOk);
}

// A bad record, its code from the record table, and nothing changed: the
// output stays that of a handle that never saw the block.
struct BadRecord {
  const char* name;
  // Index in 16-bit words from the start of the block: word 0 is the first record's id and word 1
  // its length in bytes.
  std::size_t word;
  std::uint16_t value;
  std::int32_t code;
};

// Each entry replaces one word of a valid block. The canceller record's 321 payload words are 642
// bytes, so 640 and 644 are one word too short and one too long.
const BadRecord kBadRecords[] = {
    {"RejectedId69", 0, 69, 43},
    {"UnknownId50", 0, 50, 49},
    {"CancellerLengthShort", 1, 640, 34},
    {"CancellerLengthLong", 1, 644, 34},
    // Id 33 takes 6 payload words, not the 321 the length word gives.
    {"Id33WithTheCancellerLength", 0, 33, 45},
    // A padding record is three words long: the parse goes on at the first
    // canceller word (the flags, 2), which is no record's id.
    {"PaddingFirst", 0, 26, 49},
};

// The same block is refused twice on one handle, before frame 0 and after frame 60. The two runs
// of 60 and 90 frames together must equal the 150 frames of the untouched handle, so a partly
// applied block or a reset of the filters would show.
TEST(SetParameterBlock, BadRecordsAnswerTheirCodeAndChangeNothing) {
  for (const int layout : {1, 2}) {
    const Signal input = EchoInput(layout, layout, 150, 3);
    Handle untouched(layout, layout);
    const Signal expected = untouched.Run(input, 0, 150);
    std::uint32_t latency = 0;
    for (const BadRecord& c : kBadRecords) {
      SCOPED_TRACE(std::string(c.name) + ", channels " + std::to_string(layout));
      // Built from kLongFilters and not from the default settings, so that a block taken by
      // mistake can show in the output.
      Block block = TreeBlock(kLongFilters);
      PutWord(block, c.word, c.value);
      // Before any frame and in the middle of the stream.
      Handle h(layout, layout);
      EXPECT_EQ(TamvoxPreProcSetParameterBlock(h.handle, block.data(), kBlockBytes), c.code);
      Signal output = h.Run(input, 0, 60);
      EXPECT_EQ(TamvoxPreProcSetParameterBlock(h.handle, block.data(), kBlockBytes), c.code);
      const Signal rest = h.Run(input, 60, 90);
      output.insert(output.end(), rest.begin(), rest.end());
      EXPECT_EQ(output, expected);
      EXPECT_EQ(TamvoxPreProcGetLatency(h.handle, &latency), PreProcOk);
      EXPECT_EQ(latency, 69u);
    }
  }
}

TEST(Presets, TableEdges) {
  const std::uint32_t count = TamvoxPreProcPresetCount();
  ASSERT_GE(count, 1u);
  EXPECT_STREQ(TamvoxPreProcPresetName(0), "default");
  EXPECT_EQ(TamvoxPreProcPresetName(count), nullptr);
  EXPECT_EQ(TamvoxPreProcPresetSummary(count), nullptr);
  // The largest index catches a bounds check that adds to the index and wraps round to 0.
  EXPECT_EQ(TamvoxPreProcPresetName(0xFFFFFFFFu), nullptr);
  for (std::uint32_t i = 0; i < count; ++i) {
    const char* name = TamvoxPreProcPresetName(i);
    const char* summary = TamvoxPreProcPresetSummary(i);
    // ASSERT, because strlen and strchr below must not be given a null pointer.
    ASSERT_NE(name, nullptr);
    ASSERT_NE(summary, nullptr);
    SCOPED_TRACE(name);
    EXPECT_GT(std::strlen(summary), 0u);
    EXPECT_EQ(std::strchr(summary, '\n'), nullptr) << "one line";
    // Every preset's block is one the canceller takes.
    Block block(kBlockBytes);
    std::uint32_t bytes = 0;
    EXPECT_EQ(TamvoxPreProcGetPresetBlock(name, block.data(), kBlockBytes, &bytes), PreProcOk);
    EXPECT_EQ(bytes, kBlockBytes);
    Handle h(1, 1);
    EXPECT_EQ(TamvoxPreProcSetParameterBlock(h.handle, block.data(), bytes), PreProcOk);
    EXPECT_EQ(TamvoxPreProcSetPreset(h.handle, name), PreProcOk);
  }
}

// Compares the library's preset table with a block built from a tree without changes, so a default
// altered in only one of them fails.
TEST(Presets, DefaultIsTheDefaultTreesBlock) {
  EXPECT_EQ(DefaultBlock(), TreeBlock({}));
}

TEST(GetPresetBlock, Codes) {
  // Four bytes longer than a block and filled with 0x5A, to show any write on a refusal and any
  // write past the block's end on success.
  Block block(kBlockBytes + 4, 0x5A);
  std::uint32_t bytes = 7;
  EXPECT_EQ(TamvoxPreProcGetPresetBlock("default", block.data(), kBlockBytes, nullptr),
            PreProcInvalidArgument);
  EXPECT_EQ(TamvoxPreProcGetPresetBlock(nullptr, block.data(), kBlockBytes, &bytes),
            PreProcInvalidArgument);
  EXPECT_EQ(TamvoxPreProcGetPresetBlock("Default", block.data(), kBlockBytes, &bytes),
            PreProcInvalidArgument);
  EXPECT_EQ(TamvoxPreProcGetPresetBlock("", block.data(), kBlockBytes, &bytes),
            PreProcInvalidArgument);
  // A null destination is refused when a capacity is claimed for it; with capacity 0, as below, it
  // is a query for the size.
  EXPECT_EQ(TamvoxPreProcGetPresetBlock("default", nullptr, kBlockBytes, &bytes),
            PreProcInvalidArgument);
  EXPECT_EQ(bytes, 7u) << "written on a refusal";
  EXPECT_EQ(block, Block(kBlockBytes + 4, 0x5A));

  // Too small: the size is told, nothing copied.
  EXPECT_EQ(TamvoxPreProcGetPresetBlock("default", nullptr, 0, &bytes), PreProcIncomplete);
  EXPECT_EQ(bytes, kBlockBytes);
  // Cleared so that the size checked next comes from this call and not from the one before.
  bytes = 0;
  EXPECT_EQ(TamvoxPreProcGetPresetBlock("default", block.data(), kBlockBytes - 1, &bytes),
            PreProcIncomplete);
  EXPECT_EQ(bytes, kBlockBytes);
  EXPECT_EQ(block, Block(kBlockBytes + 4, 0x5A));

  // Larger than needed: the block and no byte more.
  EXPECT_EQ(TamvoxPreProcGetPresetBlock("default", block.data(), kBlockBytes + 4, &bytes),
            PreProcOk);
  // The size reported is the block's own, not the capacity passed in.
  EXPECT_EQ(bytes, kBlockBytes);
  EXPECT_EQ(Block(block.begin(), block.begin() + kBlockBytes), TreeBlock({}));
  EXPECT_EQ(Block(block.begin() + kBlockBytes, block.end()), Block(4, 0x5A));
}

TEST(SetPreset, NullAndUnknownNamesAre2) {
  Handle h(1, 1);
  EXPECT_EQ(TamvoxPreProcSetPreset(h.handle, nullptr), PreProcInvalidArgument);
  EXPECT_EQ(TamvoxPreProcSetPreset(h.handle, "no_such_preset"), PreProcInvalidArgument);
  // The trailing space shows that the whole name must match, not just its beginning.
  EXPECT_EQ(TamvoxPreProcSetPreset(h.handle, "default "), PreProcInvalidArgument);
  EXPECT_EQ(TamvoxPreProcSetPreset(h.handle, "default"), PreProcOk);
}

TEST(SetSuppression, LevelsAbove3AreRefusedAndChangeNothing) {
  Handle h(1, 1);
  // Level 2 is neither the lowest nor the highest, so a refused level that was stored as 0 or
  // clamped to 3 would be seen below.
  ASSERT_EQ(TamvoxPreProcSetSuppression(h.handle, 2), PreProcOk);
  // 4 is the first level out of range. 0x80000000 and 0xFFFFFFFF are negative as signed 32-bit
  // numbers and would pass a signed check for at most 3.
  for (const std::uint32_t level : {4u, 5u, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(TamvoxPreProcSetSuppression(h.handle, level), PreProcUnsupported) << level;
  }
  TamvoxPreProcStatistics s{};
  ASSERT_EQ(TamvoxPreProcGetStatistics(h.handle, &s, sizeof s), PreProcOk);
  EXPECT_EQ(s.suppression_level, 2u);
  for (const std::uint32_t level : {0u, 1u, 2u, 3u}) {
    EXPECT_EQ(TamvoxPreProcSetSuppression(h.handle, level), PreProcOk) << level;
    ASSERT_EQ(TamvoxPreProcGetStatistics(h.handle, &s, sizeof s), PreProcOk);
    EXPECT_EQ(s.suppression_level, level);
  }
}

TEST(GetStatistics, NullRecordAndTooSmallSizesAre2) {
  Handle h(1, 1);
  TamvoxPreProcStatistics s;
  std::memset(&s, 0xA5, sizeof s);
  EXPECT_EQ(TamvoxPreProcGetStatistics(h.handle, nullptr, sizeof s), PreProcInvalidArgument);
  EXPECT_EQ(TamvoxPreProcGetStatistics(h.handle, &s, 0), PreProcInvalidArgument);
  // The record's frames member begins at byte 8, so 7 bytes end before it.
  EXPECT_EQ(TamvoxPreProcGetStatistics(h.handle, &s, 7), PreProcInvalidArgument);
  EXPECT_EQ(s.size, 0xA5A5A5A5u);
}

TEST(GetLatency, NullSamplesIs2) {
  Handle h(1, 1);
  EXPECT_EQ(TamvoxPreProcGetLatency(h.handle, nullptr), PreProcInvalidArgument);
}

}  // namespace
}  // namespace preproc_test
