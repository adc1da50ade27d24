/*
 * Follows an output path link by link and sorts what it ends at into a file to replace, a target
 * to write through or a refusal. ResolveOutput comes first, since OpenWriteThrough opens the path
 * it stored. ReplaceProblem looks again before the rename, because the path may have changed kind
 * meanwhile.
 */
#include "output_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tool_output {
namespace {

namespace fs = std::filesystem;

// As many links as the kernel follows before it answers ELOOP.
constexpr int kMaxLinks = 40;

std::string KindProblem(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a directory";
  if (S_ISBLK(mode)) return "it is a block device, which is never written";
  if (S_ISSOCK(mode)) return "it is a socket";
  return "it is not a regular file, a character device or a FIFO";
}

}  // namespace

std::string ResolveOutput(const fs::path& path, OutputTarget& target) {
  fs::path file = path;
  for (int links = 0;; ++links) {
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0) {
      // Nothing there yet (or a link to nothing): it is created there.
      if (errno == ENOENT) break;
      return std::strerror(errno);
    }
    if (S_ISLNK(status.st_mode)) {
      if (links == kMaxLinks) return std::strerror(ELOOP);
      // One byte more than the reported length, so a completely filled buffer shows that the link
      // grew. A reported size of 0 falls back to 255.
      std::vector<char> text(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) +
                             1);
      const ssize_t length = ::readlink(file.c_str(), text.data(), text.size());
      if (length < 0) return std::strerror(errno);
      if (static_cast<std::size_t>(length) >= text.size()) return "its link changed while read";
      const fs::path link(std::string(text.data(), static_cast<std::size_t>(length)));
      // A relative link counts from the directory that holds it: /a/out pointing to b.wav gives
      // /a/b.wav.
      file = link.is_absolute() ? link : file.parent_path() / link;
      continue;
    }
    if (S_ISREG(status.st_mode)) break;
    if (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode)) {
      target.write_through = true;
      target.character_device = S_ISCHR(status.st_mode);
      break;
    }
    return KindProblem(status.st_mode);
  }
  target.file = file;
  return {};
}

int OpenWriteThrough(const OutputTarget& target) {
  // O_NOCTTY keeps a terminal given as output from becoming the controlling terminal.
  return ::open(target.file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
}

std::string ReplaceProblem(const fs::path& file) {
  struct stat status {};
  // A path that cannot be examined, such as one not there yet, raises no objection.
  if (::lstat(file.c_str(), &status) != 0) return {};
  if (S_ISREG(status.st_mode)) return {};
  if (S_ISLNK(status.st_mode)) return "it became a symbolic link while it was written";
  if (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode)) {
    return "it became a device or a FIFO while it was written";
  }
  return KindProblem(status.st_mode);
}

}  // namespace tool_output
