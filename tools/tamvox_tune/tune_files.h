// File input and output of tamvox-tune: exact-size block files, and outputs
// that appear complete or not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tamvox_tune {

// Reads a whole file that must hold exactly `size` bytes. Throws TuneError.
std::vector<std::uint8_t> ReadBlockFile(const std::string& path, std::size_t size);

// Writes each (path, contents) pair to a temporary file beside its target
// and renames them into place once all are written. On failure no
// temporary file remains and TuneError is thrown.
void WriteFilesAtomically(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace tamvox_tune
