// A libsndfile handle that writes into a pending output and knows whether
// every byte got there. libsndfile does not report every failed write: the
// MP3 encoder writes its last frames while the file is closed and drops the
// result, so a full disk gave a cut file and success. Here every write goes
// through this sink, which keeps the first failure for Close.
#pragma once

#include <sndfile.h>

#include <string>

#include "pending_output.h"

namespace aec_tool {

class SoundSink {
 public:
  // Opens `output` (its descriptor passes to the sink) for `info`; throws
  // ToolError when libsndfile refuses it.
  SoundSink(PendingOutput& output, SF_INFO& info);
  ~SoundSink();

  SoundSink(const SoundSink&) = delete;
  SoundSink& operator=(const SoundSink&) = delete;

  SNDFILE* file() const { return file_; }

  // Why a write failed: the system's reason when a write failed, else
  // libsndfile's.
  std::string Failure() const;

  // Closes the file and the descriptor; throws ToolError when any write,
  // the encoder's last ones included, or the close failed.
  void Close();

  // Used by the I/O callbacks.
  int descriptor() const { return descriptor_; }
  void NoteFailure(int error) {
    if (error_ == 0) error_ = error;
  }

 private:
  std::string target_;
  SNDFILE* file_ = nullptr;
  int descriptor_ = -1;
  int error_ = 0;  // errno of the first failed write
};

}  // namespace aec_tool
