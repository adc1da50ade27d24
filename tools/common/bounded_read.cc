/*
 * Reads a file in chunks of at most 64 KiB until it ends, fails or passes the limit by one byte,
 * leaving the caller to check both the error text and over_limit.
 */
#include "bounded_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tool_input {

BoundedContents ReadBounded(const std::filesystem::path& path, std::size_t limit) {
  BoundedContents contents;
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    contents.error = std::strerror(errno);
    return contents;
  }
  char chunk[65536];
  while (contents.bytes.size() <= limit) {
    const std::size_t wanted = std::min(sizeof chunk, limit + 1 - contents.bytes.size());
    const ssize_t got = ::read(descriptor, chunk, wanted);
    // A signal can interrupt a read before any data arrives, so it is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      contents.error = std::strerror(errno);
      break;
    }
    if (got == 0) break;
    contents.bytes.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(descriptor);
  contents.over_limit = contents.bytes.size() > limit;
  return contents;
}

}  // namespace tool_input
