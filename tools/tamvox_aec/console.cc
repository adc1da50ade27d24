/*
 * Serialises the messages and the status line that share stderr. Each printing function takes one
 * mutex, which also guards the flag telling whether a status line must be erased before other
 * text.
 */
#include "console.h"

#include <cstdio>
#include <mutex>

namespace aec_tool {
namespace {

std::mutex console_mutex;
bool status_shown = false;

// Needs console_mutex held by the caller; locking the non-recursive mutex again here would
// deadlock.
void ClearLocked() {
  if (status_shown) {
    std::fputs("\r\033[K", stderr);
    status_shown = false;
  }
}

}  // namespace

void Warn(const std::string& message) {
  std::lock_guard<std::mutex> lock(console_mutex);
  ClearLocked();
  std::fprintf(stderr, "tamvox-aec: warning: %s\n", message.c_str());
}

void PrintError(const std::string& message) {
  std::lock_guard<std::mutex> lock(console_mutex);
  ClearLocked();
  std::fprintf(stderr, "tamvox-aec: error: %s\n", message.c_str());
}

void ShowStatusLine(const std::string& text) {
  std::lock_guard<std::mutex> lock(console_mutex);
  std::fprintf(stderr, "\r%s\033[K", text.c_str());
  std::fflush(stderr);
  status_shown = true;
}

void ClearStatusLine() {
  std::lock_guard<std::mutex> lock(console_mutex);
  ClearLocked();
  std::fflush(stderr);
}

}  // namespace aec_tool
