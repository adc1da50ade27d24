// That no output of a command is one of its inputs or another output, told
// by file identity (device and inode where the file exists, its canonical
// path where it does not yet), each path looked at once and the identities
// hashed: a list of thousands of jobs is checked in linear time.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace aec_tool {

struct FileIdentity {
  // Equal non-empty keys: the same file. `file` is its device and inode
  // (empty when it does not exist); `path` its canonical path, which tells
  // a name of a file yet to be made from that of an existing one.
  std::string file;
  std::string path;
  bool shareable = false;  // a character device, which outputs may share
};

// The identity of `path` with its links followed (an output's dangling link
// names the file it would create).
FileIdentity IdentifyFile(const std::filesystem::path& path);

// Throws UsageError naming the first output (in order) that is an input or
// an earlier output. `identify` is called once for each path.
void CheckDistinct(
    const std::vector<std::filesystem::path>& inputs,
    const std::vector<std::filesystem::path>& outputs,
    const std::function<FileIdentity(const std::filesystem::path&)>& identify = IdentifyFile);

}  // namespace aec_tool
