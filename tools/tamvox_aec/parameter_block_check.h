// What tamvox-aec checks in a parameter block before the canceller sees it,
// so that it takes blocks by the same rule as tamvox-tune show.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace aec_tool {

// The canceller's record at the start of a block: id 47, 642 bytes, then
// the switch word.
inline constexpr int kCancellerRecordId = 47;
inline constexpr int kCancellerRecordBytes = 642;
inline constexpr int kSwitchOff = 0;
inline constexpr int kSwitchOn = 3;

// Throws ToolError when the block starts with the canceller's record and its
// switch word is neither off (0) nor on (3). The library would take such a
// word as off; tamvox-tune show calls it an error, and so does this.
void CheckSwitchWord(const std::filesystem::path& path, const std::vector<std::uint8_t>& block);

}  // namespace aec_tool
