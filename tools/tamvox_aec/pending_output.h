// An output file that appears under its name only when it is complete: it is
// written under a temporary name beside the target and renamed at Commit.
// Until then an error, an exception or an interrupt (SIGINT, SIGTERM, SIGHUP)
// removes the temporary file, so no partial output is ever left behind.
#pragma once

#include <filesystem>
#include <string>

namespace aec_tool {

class PendingOutput {
 public:
  // Creates the temporary file; throws ToolError when the target's directory
  // cannot take it.
  explicit PendingOutput(std::filesystem::path target);
  ~PendingOutput();

  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temporary() const { return temporary_; }

  // The open descriptor of the temporary file. Whoever closes it must call
  // ForgetDescriptor.
  int descriptor() const { return descriptor_; }
  void ForgetDescriptor() { descriptor_ = -1; }

  // Flushes, closes and renames the temporary file to the target.
  void Commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int descriptor_ = -1;
  int slot_ = -1;
  bool committed_ = false;
};

// Installs the signal handlers that remove pending temporary files.
void InstallOutputCleanupHandlers();

// Writes all of `text` to the pending file (not yet committed).
void WriteText(PendingOutput& output, const std::string& text);

}  // namespace aec_tool
