/*
 * Reads the first three 16-bit words of a parameter block and refuses a bad switch word; a block
 * that is too short or starts with another record passes unchecked.
 */
#include "parameter_block_check.h"

#include <string>

#include "tool_error.h"

namespace aec_tool {
namespace {

// Low byte first, then sign-extended: bytes 130 and 2 give 130 + 2 * 256 = 642. The caller ensures
// that the block reaches this word.
int Word(const std::vector<std::uint8_t>& block, std::size_t index) {
  return static_cast<std::int16_t>(block[2 * index] | block[2 * index + 1] << 8);
}

}  // namespace

void CheckSwitchWord(const std::filesystem::path& path, const std::vector<std::uint8_t>& block) {
  if (block.size() < 6) return;
  if (Word(block, 0) != kCancellerRecordId || Word(block, 1) != kCancellerRecordBytes) return;
  const int word = Word(block, 2);
  if (word == kSwitchOff || word == kSwitchOn) return;
  throw ToolError("the parameter block '" + path.string() + "' has switch word " +
                  std::to_string(word) +
                  " (block word 2, in the canceller's record 47); the switch takes 0 (off) or 3 "
                  "(on), as 'tamvox-tune show' says");
}

}  // namespace aec_tool
