// Which libsndfile format an output file's extension names, and which
// extensions tamvox-aec can write at all.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace aec_tool {

// The libsndfile format (container and 16-bit encoding) that the extension
// of `path` names, matched without regard to case; WAV for a path without
// an extension; nothing for an extension no writable format has.
std::optional<int> OutputFormatFor(const std::filesystem::path& path);

// The extensions that work, e.g. ".aiff, .au, ... .wav, .wve" (sorted).
std::string WritableExtensions();

// Throws UsageError naming the extensions that work when `path`'s extension
// names no format that can be written.
void CheckOutputExtension(const std::filesystem::path& path);

}  // namespace aec_tool
