/*
 * Checks input files before the tool relies on them, turning each refusal into a ToolError that
 * quotes the path and gives the reason. Audio is judged by file type, permission and rate without
 * being opened here, while parameter blocks and lists are read whole through ReadBounded. Both
 * readers look at the error text first, then at the size, and only then hand the bytes on. No
 * state is kept between calls.
 */
#include "input_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bounded_read.h"
#include "canceller.h"
#include "tool_error.h"

namespace aec_tool {
namespace {

std::string Quoted(const std::filesystem::path& path) {
  std::string quoted = "'";
  quoted += path.string();
  quoted += '\'';
  return quoted;
}

// Each result carries its article because it completes "it is ..." in the caller's message;
// directories have been turned away before that call.
const char* KindName(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

void CheckAudioInput(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    throw ToolError("cannot open " + Quoted(path) + ": " + std::strerror(errno));
  }
  // A directory gets the wording of an ordinary open failure, since the advice below about saving
  // a stream would not fit it.
  if (S_ISDIR(status.st_mode)) throw ToolError("cannot open " + Quoted(path) + ": Is a directory");
  if (!S_ISREG(status.st_mode)) {
    throw ToolError("cannot read " + Quoted(path) + ": it is " + KindName(status.st_mode) +
                    "; audio is read from regular files only (its length is read first), so "
                    "save a stream to a file before processing it");
  }
  // Tested after the type, so an unreadable FIFO is still reported as a FIFO.
  if (::access(path.c_str(), R_OK) != 0) {
    throw ToolError("cannot open " + Quoted(path) + ": " + std::strerror(errno));
  }
}

void CheckSampleRate(const std::filesystem::path& path, int rate) {
  // Both ends are inclusive: 8000 and 384000 pass, 7999 and 384001 throw, as does zero or a
  // negative rate.
  if (rate >= kMinSampleRate && rate <= kMaxSampleRate) return;
  throw ToolError(Quoted(path) + " has a sample rate of " + std::to_string(rate) +
                  " Hz; the rates taken are " + std::to_string(kMinSampleRate) + " to " +
                  std::to_string(kMaxSampleRate) + " Hz");
}

std::vector<std::uint8_t> ReadParameterBlockFile(const std::filesystem::path& path) {
  const tool_input::BoundedContents contents = tool_input::ReadBounded(path, kParameterBlockBytes);
  if (!contents.error.empty()) {
    throw ToolError("cannot open the parameter block " + Quoted(path) + ": " + contents.error);
  }
  if (contents.bytes.size() != kParameterBlockBytes) {
    // Reading stops soon after the limit, so an oversized file's full length is unknown and the
    // text says "more than"; a short or empty file gets its exact count.
    const std::string size = contents.over_limit
                                 ? "more than " + std::to_string(kParameterBlockBytes)
                                 : std::to_string(contents.bytes.size());
    throw ToolError("the parameter block " + Quoted(path) + " has " + size +
                    " bytes; a parameter block has " + std::to_string(kParameterBlockBytes));
  }
  return std::vector<std::uint8_t>(contents.bytes.begin(), contents.bytes.end());
}

std::string ReadListFile(const std::filesystem::path& path) {
  tool_input::BoundedContents contents = tool_input::ReadBounded(path, kMaxListBytes);
  if (!contents.error.empty()) {
    throw ToolError("cannot open the list " + Quoted(path) + ": " + contents.error);
  }
  if (contents.over_limit) {
    throw ToolError("the list " + Quoted(path) + " is larger than " +
                    std::to_string(kMaxListBytes >> 20) + " MiB; split it");
  }
  // The local is not const, unlike in the block reader, so the move can hand over a text of up to
  // 64 MiB without copying it; a member is not moved implicitly on return.
  return std::move(contents.bytes);
}

}  // namespace aec_tool
