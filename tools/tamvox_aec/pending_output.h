// An output file that appears under its name only when it is complete: it is
// written under a temporary name beside the target (beside the file a
// symbolic link names, when it is one) and renamed at Commit. Until then an
// error, an exception or an interrupt (SIGINT, SIGTERM, SIGHUP) removes the
// temporary file, so no partial output is ever left behind. A character
// device or a FIFO is written through instead (output_target.h): what was
// written before a failure has gone there.
#pragma once

#include <filesystem>
#include <string>

namespace aec_tool {

struct PendingNode;

class PendingOutput {
 public:
  // Creates the temporary file; throws ToolError when the target's directory
  // cannot take it.
  explicit PendingOutput(std::filesystem::path target);
  ~PendingOutput();

  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // The path as given, for messages and for the format its extension names.
  const std::filesystem::path& target() const { return target_; }
  // Empty when the target is written through.
  const std::filesystem::path& temporary() const { return temporary_; }
  bool write_through() const { return write_through_; }

  // The open descriptor of the temporary file. Whoever closes it must call
  // ForgetDescriptor.
  int descriptor() const { return descriptor_; }
  void ForgetDescriptor() { descriptor_ = -1; }

  // Flushes, closes and renames the temporary file to the target.
  void Commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path file_;  // target_ with its links followed
  std::filesystem::path temporary_;
  bool write_through_ = false;
  int descriptor_ = -1;
  PendingNode* node_ = nullptr;  // where a signal handler finds the temporary file
  bool committed_ = false;
};

// Installs the signal handlers that remove pending temporary files.
void InstallOutputCleanupHandlers();

// Writes all of `text` to the pending file (not yet committed).
void WriteText(PendingOutput& output, const std::string& text);

}  // namespace aec_tool
