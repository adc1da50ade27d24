// The meanings of the parser's record codes, for messages to people.
#include "tamvox/preproc_tuning.h"

namespace {

// Code 30 + i. The ids and lengths are the parser's record table; a test
// holds each line against it.
constexpr const char* kMeanings[] = {
    /* 30 */
    "a record with id 125 whose length is not 236 bytes, or that does not fit in the "
    "block",
    /* 31 */ "a record with id 95 whose length is not 6 bytes, or that does not fit in the block",
    /* 32 */ "a record with id 94 whose length is not 24 bytes, or that does not fit in the block",
    /* 33 */
    "a record with id 111 whose length is not 1196 bytes, or that does not fit in the "
    "block",
    /* 34 */
    "the echo canceller's record (id 47) whose length is not 642 bytes, or that does not "
    "fit in the block",
    /* 35 */ "a record with id 37 whose length is not 52 bytes, or that does not fit in the block",
    /* 36 */ "a record with id 48 whose length is not 38 bytes, or that does not fit in the block",
    /* 37 */
    "a record with id 113 whose length is not 56 bytes, or that does not fit in the "
    "block",
    /* 38 */
    "a record with id 119 whose length is not 38 bytes, or that does not fit in the "
    "block",
    /* 39 */ "a record with id 52 whose length is not 64 bytes, or that does not fit in the block",
    /* 40 */ "a record with id 78 whose length is not 44 bytes, or that does not fit in the block",
    /* 41 */ "a record with id 49 whose length is not 62 bytes, or that does not fit in the block",
    /* 42 */
    "a record with id 70 whose length is not 100 bytes, or that does not fit in the "
    "block",
    /* 43 */ "a record with id 69, which is refused whatever its length",
    /* 44 */ "a record with id 80 whose length is not 48 bytes, or that does not fit in the block",
    /* 45 */ "a record with id 33 whose length is not 12 bytes, or that does not fit in the block",
    /* 46 */
    "a record with id 38 whose length is not 136 bytes, or that does not fit in the "
    "block",
    /* 47 */ "a record with id 39 whose length is not 48 bytes, or that does not fit in the block",
    /* 48 */ "a record with id 66 whose length is not 42 bytes, or that does not fit in the block",
    /* 49 */ "a record id that no record has, or a block that ends before the next record's id",
};

// The first code and the table's first entry belong together: the lookup subtracts this value to
// get an index, so code 30 reads entry 0 and code 49 reads entry 19.
constexpr int kFirstCode = 30;
constexpr int kLastCode = 49;
// Ties the table to the code range: 49 - 30 + 1 = 20 texts. Adding or dropping a text without
// moving kLastCode stops the build, but a swapped order passes, so each text must stay at its
// code's place.
static_assert(sizeof kMeanings / sizeof kMeanings[0] == kLastCode - kFirstCode + 1);

}  // namespace

// The text is a string literal that lives as long as the program. The caller must not hand it to
// tamvox_tuning_free, which is for the allocated strings of the block functions.
extern "C" const char* tamvox_tuning_record_code_text(int32_t code) {
  // Both ends are checked before the subtraction, so a negative code, 29 or 50 gives null rather
  // than an index outside the table. Callers must expect null for a code without a text.
  if (code < kFirstCode || code > kLastCode) return nullptr;
  return kMeanings[code - kFirstCode];
}
