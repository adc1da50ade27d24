// Reading a whole input file without trusting its size: at most a stated
// number of bytes, so that /dev/zero, an endless FIFO or a huge sparse file
// costs no more memory than the largest valid input.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace tool_input {

struct BoundedContents {
  std::string bytes;  // at most limit + 1
  bool over_limit = false;
  std::string error;  // why it could not be read (no path), or empty
};

// Reads `path` up to `limit` bytes and one more, which tells a file at the
// limit from a larger one.
BoundedContents ReadBounded(const std::filesystem::path& path, std::size_t limit);

}  // namespace tool_input
