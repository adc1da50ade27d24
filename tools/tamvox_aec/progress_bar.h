// A progress line on stderr: percent, elapsed time and speed as a multiple of
// real time. Redrawn from its own thread while workers advance the counter.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace aec_tool {

class ProgressBar {
 public:
  // `total` in capture samples at `sample_rate`; draws nothing unless enabled.
  ProgressBar(std::int64_t total, int sample_rate, bool enabled);
  ~ProgressBar();

  std::atomic<std::int64_t>& counter() { return done_; }

  // Stops redrawing and clears the line.
  void Finish();

 private:
  void Draw();

  std::int64_t total_;
  int sample_rate_;
  bool enabled_;
  std::atomic<std::int64_t> done_{0};
  std::chrono::steady_clock::time_point started_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace aec_tool
