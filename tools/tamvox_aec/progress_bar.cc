/*
 * Redraws a status line about ten times a second from its own thread, reading an atomic counter
 * that is advanced elsewhere. The mutex guards the stop flag and not the counter, so drawing never
 * blocks whoever counts. Finish ends the thread and clears the line, and the destructor calls it
 * too.
 */
#include "progress_bar.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "console.h"

namespace aec_tool {

ProgressBar::ProgressBar(std::int64_t total, int sample_rate, bool enabled)
    : total_(total),
      sample_rate_(sample_rate),
      enabled_(enabled),
      started_(std::chrono::steady_clock::now()) {
  if (!enabled_) return;
  thread_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      wake_.wait_for(lock, std::chrono::milliseconds(100));
      if (!stop_) Draw();
    }
  });
}

ProgressBar::~ProgressBar() {
  Finish();
}

// Does nothing if the bar is disabled or already finished. The lock is released before the join
// because the thread must retake it to leave its wait.
void ProgressBar::Finish() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
  ClearStatusLine();
}

void ProgressBar::Draw() {
  const std::int64_t done = std::min(done_.load(std::memory_order_relaxed), total_);
  const double fraction = total_ > 0 ? static_cast<double>(done) / total_ : 0.0;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  // 48000 samples at 16 kHz done in 1.5 s are 3 s of audio, shown as 2.0x.
  const double speed = elapsed > 0 ? static_cast<double>(done) / sample_rate_ / elapsed : 0.0;
  constexpr int kBarWidth = 30;
  const int filled = static_cast<int>(fraction * kBarWidth);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
  const int seconds = static_cast<int>(elapsed);
  char text[128];
  std::snprintf(text, sizeof text, "[%s] %3d%%  %d:%02d elapsed  %.1fx real time", bar.c_str(),
                static_cast<int>(fraction * 100.0), seconds / 60, seconds % 60, speed);
  ShowStatusLine(text);
}

}  // namespace aec_tool
