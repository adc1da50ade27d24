#include "pending_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "output_target.h"
#include "tool_error.h"

namespace aec_tool {
namespace {

// Temporary paths that a signal handler may have to remove. Fixed storage so
// the handler touches nothing but atomics and unlink().
constexpr int kSlots = 256;
constexpr std::size_t kPathBytes = 4096;
std::array<std::atomic<bool>, kSlots> slot_used{};
std::array<std::array<char, kPathBytes>, kSlots> slot_path{};
std::atomic<bool> slot_lock{false};

int ClaimSlot(const std::string& path) {
  if (path.size() >= kPathBytes) return -1;
  while (slot_lock.exchange(true, std::memory_order_acquire)) {
  }
  int claimed = -1;
  for (int i = 0; i < kSlots; ++i) {
    if (!slot_used[i].load()) {
      std::memcpy(slot_path[i].data(), path.c_str(), path.size() + 1);
      slot_used[i].store(true);
      claimed = i;
      break;
    }
  }
  slot_lock.store(false, std::memory_order_release);
  return claimed;
}

void FreeSlot(int slot) {
  if (slot >= 0) slot_used[slot].store(false);
}

extern "C" void RemovePendingAndReraise(int signal_number) {
  for (int i = 0; i < kSlots; ++i) {
    if (slot_used[i].load()) unlink(slot_path[i].data());
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

mode_t CreationMode() {
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

std::string ErrnoText() {
  return std::strerror(errno);
}

}  // namespace

PendingOutput::PendingOutput(std::filesystem::path target) : target_(std::move(target)) {
  tool_output::OutputTarget resolved;
  const std::string problem = tool_output::ResolveOutput(target_, resolved);
  if (!problem.empty()) throw ToolError("cannot write '" + target_.string() + "': " + problem);
  file_ = resolved.file;
  if (resolved.write_through) {
    write_through_ = true;
    descriptor_ = tool_output::OpenWriteThrough(resolved);
    if (descriptor_ < 0) {
      throw ToolError("cannot write '" + target_.string() + "': " + ErrnoText());
    }
    return;
  }
  std::filesystem::path directory = file_.parent_path();
  if (directory.empty()) directory = ".";
  std::string name(1, '.');
  name += file_.filename().string();
  name += ".partial-XXXXXX";
  std::string pattern = (directory / name).string();
  const mode_t mode = CreationMode();
  descriptor_ = ::mkstemp(pattern.data());
  if (descriptor_ < 0) {
    throw ToolError("cannot write '" + target_.string() + "': " + ErrnoText());
  }
  temporary_ = pattern;
  slot_ = ClaimSlot(pattern);
  ::fchmod(descriptor_, mode);
}

PendingOutput::~PendingOutput() {
  if (descriptor_ >= 0) ::close(descriptor_);
  if (!committed_ && !write_through_) ::unlink(temporary_.c_str());
  FreeSlot(slot_);
}

void PendingOutput::Commit() {
  if (descriptor_ >= 0) {
    const int result = ::close(descriptor_);
    descriptor_ = -1;
    if (result != 0) throw ToolError("cannot write '" + target_.string() + "': " + ErrnoText());
  }
  if (write_through_) {
    committed_ = true;
    return;
  }
  // Never renamed over what is not a regular file, even if it became one
  // while the output was written.
  const std::string problem = tool_output::ReplaceProblem(file_);
  if (!problem.empty()) throw ToolError("cannot write '" + target_.string() + "': " + problem);
  if (::rename(temporary_.c_str(), file_.c_str()) != 0) {
    throw ToolError("cannot write '" + target_.string() + "': " + ErrnoText());
  }
  committed_ = true;
}

void InstallOutputCleanupHandlers() {
  CreationMode();
  struct sigaction action {};
  action.sa_handler = RemovePendingAndReraise;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal_number, &action, nullptr);
}

void WriteText(PendingOutput& output, const std::string& text) {
  const std::filesystem::path& target = output.target();
  const char* cursor = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(output.descriptor(), cursor, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw ToolError("cannot write '" + target.string() + "': " + ErrnoText());
    }
    cursor += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace aec_tool
