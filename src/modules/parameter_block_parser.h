// Walking a parameter block: records of 16-bit words {id, payload length in
// bytes, payload}. The parser never reads outside the block it is given.
#pragma once

#include <cstdint>

namespace tamvox {

// Record ids the canceller treats specially.
inline constexpr std::int16_t kPaddingRecordId = 26;        // three words, length ignored
inline constexpr std::int16_t kEchoCancellerRecordId = 47;  // switch word + 320 engine words
inline constexpr std::int16_t kEchoCancellerPayloadWords = 321;
inline constexpr std::int16_t kSwitchWordOn = 3;
inline constexpr int kEchoCancellerRecordLengthError = 34;
inline constexpr int kUnknownRecordError = 49;

// The parser's working record.
struct ParameterBlockCursor {
  std::int16_t id;               // id of the record being parsed
  std::int16_t remaining;        // payload words still to be consumed
  const std::int16_t* position;  // the next record
  const std::int16_t* end;       // one past the block's last whole word
};

// Answers 0 when a record with `id` may carry `payloadWords` words, else the
// record's length error (30..48), 43 for id 69 whatever its length, and 49 for
// an id the canceller does not know.
int CheckParameterRecord(std::int16_t id, std::int16_t payloadWords) noexcept;

// Receives the echo-canceller records met by ParseParameterBlock.
class EchoCancellerRecordSink {
 public:
  // `switchWord` is payload word 0; `engineWords` the 320 words after it.
  virtual void OnEchoCancellerRecord(std::int16_t switchWord, const std::int16_t* engineWords) = 0;

 protected:
  ~EchoCancellerRecordSink() = default;
};

// Consumes records until `remaining` payload words are used up. Returns 0,
// or the error of the first bad record (the cursor's id then names it).
// Records handed to the sink before a bad one stay handed over. A record
// that does not fit in the block counts as one of the wrong length and
// answers its id's length error (49 for id 26, and when the block ends before
// the next id word).
int ParseParameterBlock(ParameterBlockCursor& cursor, EchoCancellerRecordSink& sink) noexcept;

}  // namespace tamvox
