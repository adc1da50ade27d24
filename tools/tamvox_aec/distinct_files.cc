/*
 * Finds out whether a command would write over one of its inputs or write one file twice. Each
 * path is reduced to two keys, device with inode and canonical path, and the outputs are looked up
 * in hash tables filled from the inputs and the outputs before them.
 */
#include "distinct_files.h"

#include <sys/stat.h>

#include <unordered_map>

#include "output_target.h"
#include "tool_error.h"

namespace aec_tool {
namespace {

namespace fs = std::filesystem;

std::string Quoted(const fs::path& path) {
  std::string quoted = "'";
  quoted += path.string();
  quoted += '\'';
  return quoted;
}

}  // namespace

FileIdentity IdentifyFile(const fs::path& path) {
  tool_output::OutputTarget target;
  // An empty result from ResolveOutput selects the resolved target; otherwise the path is used as
  // given.
  const fs::path file = tool_output::ResolveOutput(path, target).empty() ? target.file : path;
  FileIdentity identity;
  struct stat status {};
  // Hard links have different paths but share device and inode, so this key catches them. When
  // stat fails the key stays empty and the path alone decides.
  if (::stat(file.c_str(), &status) == 0) {
    identity.file = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    identity.shareable = S_ISCHR(status.st_mode);
  }
  std::error_code error;
  // Resolves links in the part of the path that exists and normalises the rest, so "new/../a.wav"
  // and "a.wav" agree before a.wav is made. The error code overload reports failure without
  // throwing, and the absolute path then serves instead.
  const fs::path canonical = fs::weakly_canonical(file, error);
  identity.path = (error ? fs::absolute(file, error) : canonical).lexically_normal().string();
  return identity;
}

void CheckDistinct(const std::vector<fs::path>& inputs, const std::vector<fs::path>& outputs,
                   const std::function<FileIdentity(const fs::path&)>& identify) {
  // Both keys of every path, each in a table of its own kind.
  using Table = std::unordered_map<std::string, const fs::path*>;
  Table input_files, input_paths, output_files, output_paths;
  const auto find = [](const Table& table, const std::string& key) -> const fs::path* {
    if (key.empty()) return nullptr;
    const auto found = table.find(key);
    return found == table.end() ? nullptr : found->second;
  };
  for (const fs::path& input : inputs) {
    const FileIdentity identity = identify(input);
    // The table stores pointers into `inputs`, which stays unchanged during the call; emplace
    // keeps the first path when a key repeats.
    if (!identity.file.empty()) input_files.emplace(identity.file, &input);
    input_paths.emplace(identity.path, &input);
  }
  for (const fs::path& output : outputs) {
    const FileIdentity identity = identify(output);
    const fs::path* input = find(input_files, identity.file);
    if (input == nullptr) input = find(input_paths, identity.path);
    if (input != nullptr) {
      throw UsageError("the output " + Quoted(output) + " is the same file as the input " +
                       Quoted(*input));
    }
    const bool repeated = find(output_files, identity.file) != nullptr ||
                          find(output_paths, identity.path) != nullptr;
    // Sharing is allowed between outputs only: two outputs to /dev/null pass, but a device that is
    // also an input has already been refused above.
    if (repeated && !identity.shareable) {
      throw UsageError("two outputs are the same file: " + Quoted(output));
    }
    if (!identity.file.empty()) output_files.emplace(identity.file, &output);
    output_paths.emplace(identity.path, &output);
  }
}

}  // namespace aec_tool
