/*
 * Walks the records of a parameter block in place, checking that a record fits before moving past
 * it. Echo-canceller records go to the sink as they are met; other accepted ones are only checked
 * and skipped. The loop ends when the payload words are used up or at the first error.
 */
#include "modules/parameter_block_parser.h"

#include <bit>
#include <cstddef>

namespace tamvox {
namespace {

// Blocks are little-endian words; the parser reads them in place.
static_assert(std::endian::native == std::endian::little);

// A length that no table row accepts: asks CheckParameterRecord for the
// id's length error.
constexpr std::int16_t kNoLength = -1;

struct RecordLength {
  std::int16_t id;
  std::int16_t payloadWords;
  int error;
};

constexpr RecordLength kRecordLengths[] = {
    {33, 6, 45},  {37, 26, 35}, {38, 68, 46},   {39, 24, 47},  {47, 321, 34}, {48, 19, 36},
    {49, 31, 41}, {52, 32, 39}, {66, 21, 48},   {70, 50, 42},  {78, 22, 40},  {80, 24, 44},
    {94, 12, 32}, {95, 3, 31},  {111, 598, 33}, {113, 28, 37}, {119, 19, 38}, {125, 118, 30},
};

constexpr std::int16_t kRejectedId = 69;
constexpr int kRejectedIdError = 43;

// Compares counts, so the check itself forms no pointer past the block's end.
bool Fits(const ParameterBlockCursor& cursor, std::ptrdiff_t words) {
  return words <= cursor.end - cursor.position;
}

}  // namespace

int CheckParameterRecord(std::int16_t id, std::int16_t payloadWords) noexcept {
  if (id == kRejectedId) return kRejectedIdError;
  for (const RecordLength& row : kRecordLengths) {
    if (row.id == id) return payloadWords == row.payloadWords ? 0 : row.error;
  }
  return kUnknownRecordError;
}

int ParseParameterBlock(ParameterBlockCursor& cursor, EchoCancellerRecordSink& sink) noexcept {
  while (cursor.remaining > 0) {
    if (!Fits(cursor, 1)) return kUnknownRecordError;
    const std::int16_t id = cursor.position[0];
    cursor.id = id;
    if (id == kPaddingRecordId) {
      if (!Fits(cursor, 3)) return CheckParameterRecord(id, kNoLength);
      cursor.position += 3;
      // Three words are passed but two are counted: 321 remaining becomes 319. A count driven
      // below zero also ends the loop.
      cursor.remaining = static_cast<std::int16_t>(cursor.remaining - 2);
      continue;
    }
    if (!Fits(cursor, 2)) return CheckParameterRecord(id, kNoLength);
    // Signed shift: the length word counts bytes.
    const auto payloadWords = static_cast<std::int16_t>(cursor.position[1] >> 1);
    if (id == kEchoCancellerRecordId) {
      if (payloadWords != kEchoCancellerPayloadWords) return kEchoCancellerRecordLengthError;
      if (!Fits(cursor, 2 + kEchoCancellerPayloadWords)) return kEchoCancellerRecordLengthError;
      sink.OnEchoCancellerRecord(cursor.position[2], cursor.position + 3);
    } else {
      // A negative length matches no table row, so an accepted record cannot move the position
      // backwards.
      const int error = CheckParameterRecord(id, payloadWords);
      if (error != 0) return error;
      if (!Fits(cursor, 2 + payloadWords)) return CheckParameterRecord(id, kNoLength);
    }
    // The two header words move the position but are not counted in remaining: a 642-byte record
    // moves it 323 words and takes 321 off.
    cursor.position += 2 + payloadWords;
    cursor.remaining = static_cast<std::int16_t>(cursor.remaining - payloadWords);
  }
  return 0;
}

}  // namespace tamvox
