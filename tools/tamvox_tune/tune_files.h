// File input and output of tamvox-tune: exact-size block files, and outputs
// that appear complete or not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tamvox_tune {

// A file that cannot be read or written, or bad input of the tool's own.
// The message is one line, without a prefix.
class TuneError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a whole file that must hold exactly `size` bytes. Throws TuneError.
std::vector<std::uint8_t> ReadBlockFile(const std::string& path, std::size_t size);

// Writes each (path, contents) pair to a temporary file beside its target
// (beside the file a symbolic link names) and renames them into place once
// all are written. A character device or a FIFO is written in place instead,
// never replaced. On failure no temporary file remains and TuneError is
// thrown.
void WriteFilesAtomically(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace tamvox_tune
