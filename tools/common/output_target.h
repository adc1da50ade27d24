// Where an output path really goes. A regular file (or a name that does not
// exist yet) is replaced whole by renaming a finished temporary file onto it;
// a character device or a FIFO is written through in place, since renaming
// onto one would put a plain file where the device or the pipe was (as root,
// `-o /dev/null` would replace /dev/null). Symbolic links are followed, so
// the file a link names is replaced and the link stays. Anything else (a
// directory, a block device, a socket) is refused.
#pragma once

#include <filesystem>
#include <string>

namespace tool_output {

struct OutputTarget {
  // The path given with its symbolic links followed: the file to replace or
  // to open.
  std::filesystem::path file;
  // A character device or a FIFO, opened and written in place.
  bool write_through = false;
  // A character device (outputs may share one, e.g. /dev/null).
  bool character_device = false;
};

// Resolves `path`; returns the reason it cannot be written to (no path, no
// prefix), or an empty string.
std::string ResolveOutput(const std::filesystem::path& path, OutputTarget& target);

// Opens a write-through target for writing, without truncating or creating
// it. Returns the descriptor, or -1 with errno set.
int OpenWriteThrough(const OutputTarget& target);

// Just before a rename onto `file`: the reason it may not be replaced (it
// became something other than a regular file), or an empty string.
std::string ReplaceProblem(const std::filesystem::path& file);

}  // namespace tool_output
