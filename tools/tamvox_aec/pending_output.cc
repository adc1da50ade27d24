/*
 * Keeps an output out of sight until it is complete. The PendingOutput constructor opens a
 * temporary file and registers its path in a process-wide list, writers use its descriptor, and
 * Commit closes the file and renames it over the target; the destructor removes what was not
 * committed. The signal handler walks the same list, so a path stays registered until its file has
 * been renamed or removed. A target that is written through has neither temporary file nor list
 * entry.
 */
#include "pending_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "output_target.h"
#include "tool_error.h"

namespace aec_tool {

// Temporary paths that a signal handler may have to remove, as many as
// there are pending outputs at once (--jobs has no upper bound). A list
// that only grows: a node, once in it, is never freed, only marked free and
// taken again, so the handler walks it with nothing but atomic loads and
// unlink(). A node is rewritten only while marked as being written, which
// the handler skips.
struct PendingNode {
  // kWriting covers the time ClaimNode fills the path, kPending lets the handler unlink it, and
  // kFree offers the node for reuse.
  enum : int { kFree, kWriting, kPending };
  std::atomic<int> state{kWriting};
  std::size_t capacity = 0;
  char* path = nullptr;
  PendingNode* next = nullptr;  // set before the node is published
};

namespace {

std::atomic<PendingNode*> pending_head{nullptr};

// Reuses the first free node with room for the path and its terminating NUL, else allocates and
// publishes a new one. The exchange from kFree to kWriting lets a single thread win a node, and
// the release store of kPending shows the handler a finished path.
PendingNode* ClaimNode(const std::string& path) {
  for (PendingNode* node = pending_head.load(std::memory_order_acquire); node != nullptr;
       node = node->next) {
    int expected = PendingNode::kFree;
    if (node->capacity > path.size() &&
        node->state.compare_exchange_strong(expected, PendingNode::kWriting,
                                            std::memory_order_acquire)) {
      std::memcpy(node->path, path.c_str(), path.size() + 1);
      node->state.store(PendingNode::kPending, std::memory_order_release);
      return node;
    }
  }
  auto node = std::make_unique<PendingNode>();
  // At least 256 bytes, so the node can serve other short paths later: a 40-character path gets
  // 256, a 300-character one 301.
  node->capacity = std::max<std::size_t>(path.size() + 1, 256);
  node->path = new char[node->capacity];
  std::memcpy(node->path, path.c_str(), path.size() + 1);
  node->state.store(PendingNode::kPending, std::memory_order_relaxed);
  PendingNode* published = node.release();
  published->next = pending_head.load(std::memory_order_relaxed);
  // A failed exchange loads the current head into published->next, so the retry keeps the nodes
  // that other threads have added.
  while (!pending_head.compare_exchange_weak(published->next, published, std::memory_order_release,
                                             std::memory_order_relaxed)) {
  }
  return published;
}

void FreeNode(PendingNode* node) {
  if (node != nullptr) node->state.store(PendingNode::kFree, std::memory_order_release);
}

// The default action is restored before the signal is raised again, so the process still ends by
// that signal and its parent can see which one it was.
extern "C" void RemovePendingAndReraise(int signal_number) {
  for (PendingNode* node = pending_head.load(std::memory_order_acquire); node != nullptr;
       node = node->next) {
    if (node->state.load(std::memory_order_acquire) == PendingNode::kPending) {
      ::unlink(node->path);
    }
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// The umask can be read only by setting it, which affects the whole process for a moment, so it is
// done once and the result kept. A umask of 022 gives mode 0644.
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
  // For out/a.wav the pattern is out/.a.wav.partial-XXXXXX. Staying in the target's directory lets
  // Commit use a plain rename, which cannot cross file systems.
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
  // The destructor does not run when a constructor throws, so the file is closed and removed here.
  try {
    node_ = ClaimNode(pattern);
  } catch (...) {
    ::close(descriptor_);
    ::unlink(temporary_.c_str());
    throw;
  }
  ::fchmod(descriptor_, mode);
}

PendingOutput::~PendingOutput() {
  if (descriptor_ >= 0) ::close(descriptor_);
  // Removed before the node is freed, so a signal in between still finds the path.
  if (!committed_ && !write_through_) ::unlink(temporary_.c_str());
  FreeNode(node_);
}

void PendingOutput::Commit() {
  if (descriptor_ >= 0) {
    const int result = ::close(descriptor_);
    // Cleared before the result is checked, so the destructor does not close the descriptor a
    // second time.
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
  // Reads the umask now, ahead of the first output.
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
    // write() may take only part of the text, so the loop goes on from where it stopped.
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
