/*
 * Checks the record length rules and the block parser without a canceller behind them.
 * CheckParameterRecord is tested against a table of ids, lengths and errors. ParseParameterBlock
 * runs on hand-built and random blocks that end at an inaccessible page, with a RecordingSink
 * noting the canceller records it hands over. A cursor carries both a payload count and the end of
 * the block, and many cases make the two disagree.
 */
#include "modules/parameter_block_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include "module_fixtures.h"

namespace tamvox {
namespace {

// Keeps the switch word and the first and last of the 320 engine words. Reading index 319 touches
// the record's final word, so a record handed over although it is cut short would fault on a
// guarded block.
struct RecordingSink final : EchoCancellerRecordSink {
  void OnEchoCancellerRecord(std::int16_t switchWord, const std::int16_t* engineWords) override {
    switches.push_back(switchWord);
    firstEngineWords.push_back(engineWords[0]);
    lastEngineWords.push_back(engineWords[319]);
  }
  std::vector<std::int16_t> switches;
  std::vector<std::int16_t> firstEngineWords;
  std::vector<std::int16_t> lastEngineWords;
};

struct LengthRow {
  std::int16_t id;
  // Payload length in 16-bit words; the length word in a block counts bytes, so 321 here is 642
  // there.
  std::int16_t words;
  int error;
};

TEST(CheckParameterRecord, EveryRowAcceptsItsLengthAndNamesItsError) {
  const LengthRow rows[] = {
      {33, 6, 45},  {37, 26, 35}, {38, 68, 46},   {39, 24, 47},  {47, 321, 34}, {48, 19, 36},
      {49, 31, 41}, {52, 32, 39}, {66, 21, 48},   {70, 50, 42},  {78, 22, 40},  {80, 24, 44},
      {94, 12, 32}, {95, 3, 31},  {111, 598, 33}, {113, 28, 37}, {119, 19, 38}, {125, 118, 30},
  };
  for (const LengthRow& row : rows) {
    SCOPED_TRACE(row.id);
    // One exact length passes per id: for id 47, 321 gives 0 while 322, 320 and 0 give 34.
    EXPECT_EQ(CheckParameterRecord(row.id, row.words), 0);
    EXPECT_EQ(CheckParameterRecord(row.id, static_cast<std::int16_t>(row.words + 1)), row.error);
    EXPECT_EQ(CheckParameterRecord(row.id, static_cast<std::int16_t>(row.words - 1)), row.error);
    EXPECT_EQ(CheckParameterRecord(row.id, 0), row.error);
  }
}

TEST(CheckParameterRecord, Id69IsAlwaysRefusedAndUnknownIdsAnswer49) {
  for (std::int16_t words : {0, 1, 6, 321, -1}) EXPECT_EQ(CheckParameterRecord(69, words), 43);
  // Id 26 answers 49 here although the parser steps over it as padding, so that skipping does not
  // come from this check.
  for (std::int16_t id : {0, 1, 26, 34, 46, 126, -47, 32767}) {
    EXPECT_EQ(CheckParameterRecord(id, 6), 49) << id;
  }
}

// Blocks built word by word; `remaining` is the payload count the caller
// hands the parser.
struct ParseCase {
  const char* name;
  std::vector<std::int16_t> words;
  std::int16_t remaining;
  int result;
  std::vector<std::int16_t> switches;  // echo-canceller records handed over
};

// Names the case in test output instead of dumping the record's bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

// `lengthWord` changes only the header; the record stays 323 words long, made of two header words,
// the switch and 320 engine words.
std::vector<std::int16_t> CancellerRecord(std::int16_t switchWord, std::int16_t lengthWord = 642) {
  std::vector<std::int16_t> record(323, 0);
  record[0] = 47;
  record[1] = lengthWord;
  record[2] = switchWord;
  record[3] = 111;    // first engine word
  record[322] = 222;  // last engine word
  return record;
}

std::vector<std::int16_t> Join(std::initializer_list<std::vector<std::int16_t>> parts) {
  std::vector<std::int16_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A negative `lengthWord` means derive it from the payload: Record(95, 3) yields 95, 6, 7, 7, 7.
std::vector<std::int16_t> Record(std::int16_t id, int payloadWords, int lengthWord = -1) {
  std::vector<std::int16_t> record(2 + payloadWords, 7);
  record[0] = id;
  record[1] = static_cast<std::int16_t>(lengthWord < 0 ? 2 * payloadWords : lengthWord);
  return record;
}

// Cuts the words but not the header, so a canceller record cut to 200 words still claims 642 bytes
// while holding 198 payload words.
std::vector<std::int16_t> Truncated(std::vector<std::int16_t> words, std::size_t size) {
  words.resize(size);
  return words;
}

class ParseParameterBlockTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseParameterBlockTest, ResultAndRecordsHandedOver) {
  const ParseCase& c = GetParam();
  // The block ends at an inaccessible page: a read past it faults.
  testing::GuardedBlock block(c.words.size() * 2);
  std::memcpy(block.data(), c.words.data(), block.size());
  ParameterBlockCursor cursor{0, c.remaining, block.words(), block.words() + c.words.size()};
  RecordingSink sink;
  EXPECT_EQ(ParseParameterBlock(cursor, sink), c.result);
  // Records delivered before an error stay delivered: CancellerThenBadRecord expects both error 45
  // and switch word 3.
  EXPECT_EQ(sink.switches, c.switches);
  for (std::size_t i = 0; i < sink.switches.size(); ++i) {
    EXPECT_EQ(sink.firstEngineWords[i], 111);
    EXPECT_EQ(sink.lastEngineWords[i], 222);
  }
}

// Header words do not count towards `remaining`: a 3-word record plus a canceller need 3 + 321 =
// 324, and padding, which uses up two, needs 323. Length words are halved with the remainder
// dropped, so 643 still means 321 words and passes. With 0 remaining nothing is read and the
// result is 0. In BlockEndsBeforeNextId, 400 - 321 leaves 79 to consume but no words, which gives
// 49.
INSTANTIATE_TEST_SUITE_P(
    Blocks, ParseParameterBlockTest,
    ::testing::Values(
        ParseCase{"DefaultRecord", CancellerRecord(3), 321, 0, {3}},
        ParseCase{"SwitchedOff", CancellerRecord(0), 321, 0, {0}},
        ParseCase{"LengthWord640", CancellerRecord(3, 640), 321, 34, {}},
        ParseCase{"OddLengthWord643", CancellerRecord(3, 643), 321, 0, {3}},
        ParseCase{"NothingToConsume", CancellerRecord(3), 0, 0, {}},
        ParseCase{"PaddingThenCanceller", Join({{26, 999, 5}, CancellerRecord(3)}), 323, 0, {3}},
        ParseCase{
            "KnownRecordThenCanceller", Join({Record(95, 3), CancellerRecord(0)}), 324, 0, {0}},
        ParseCase{
            "CancellerThenBadRecord", Join({CancellerRecord(3), Record(33, 5)}), 400, 45, {3}},
        ParseCase{"Id69", Join({Record(69, 3), CancellerRecord(3)}), 324, 43, {}},
        ParseCase{"UnknownId", Record(12, 4), 4, 49, {}},
        // Records that would run past the end of the block.
        ParseCase{"CancellerCutShort", Truncated(CancellerRecord(3), 200), 321, 34, {}},
        ParseCase{"CancellerHeaderOnly", {47}, 321, 34, {}},
        ParseCase{"KnownRecordCutShort", {95, 6, 1, 2}, 3, 31, {}},
        ParseCase{"LongRecordPastEnd", {111, 1196, 0, 0, 0, 0}, 598, 33, {}},
        ParseCase{"PaddingCutShort", {26, 0}, 2, 49, {}},
        ParseCase{"BlockEndsBeforeNextId", CancellerRecord(3), 400, 49, {3}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// Whatever the words say, the parser stays inside the block and answers 0 or
// a record error.
TEST(ParseParameterBlock, RandomBlocksNeverReadPastTheEnd) {
  // A fixed seed makes a failing round repeatable; the message below prints both.
  const unsigned seed = 20240611;
  std::mt19937 rng(seed);
  // Mixes ids from the length table with padding, the refused 69 and two unknown ids, so random
  // blocks get past the first header more often.
  const std::int16_t ids[] = {26, 33, 37, 38, 39, 47,  48,  49,  52,  66, 69,
                              70, 78, 80, 94, 95, 111, 113, 119, 125, 5,  -1};
  for (int round = 0; round < 2000; ++round) {
    const std::size_t words = 1 + rng() % 400;
    testing::GuardedBlock block(words * 2);
    for (std::size_t i = 0; i < words; ++i) {
      // Mostly plausible headers, sometimes noise.
      block.words()[i] =
          (rng() % 4 == 0) ? ids[rng() % std::size(ids)] : static_cast<std::int16_t>(rng() % 1300);
    }
    // The count is drawn independently of the block size, so it often promises more payload than
    // the block has.
    ParameterBlockCursor cursor{0, static_cast<std::int16_t>(rng() % 700), block.words(),
                                block.words() + words};
    RecordingSink sink;
    const int result = ParseParameterBlock(cursor, sink);
    // 30 to 49 is exactly the span of the table's errors together with 43 for id 69 and 49 for
    // unknown ids.
    ASSERT_TRUE(result == 0 || (result >= 30 && result <= 49))
        << "seed " << seed << " round " << round << ": " << result;
  }
}

}  // namespace
}  // namespace tamvox
