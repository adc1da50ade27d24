// One echo-cancellation stream of the C interface behind numpy arrays: the
// compiled half of tamvox.EchoCanceller.
//
// A Stream cuts whatever lengths it is given into 10 ms frames and keeps an
// incomplete frame for the next call. Samples are converted and frames run
// with the GIL released; a mutex keeps calls on one stream from overlapping,
// as the C interface requires.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tamvox/preproc.h"
#include "tamvox/preproc_control.h"

namespace tamvox_python {

namespace py = pybind11;

// The fields of TamvoxPreProcStatistics, counted since creation or reset().
struct StreamStatistics {
  std::uint64_t frames = 0;
  float far_near_ld = 0.0f;
  float band_ratio_mean = 0.0f;
  float echo_reduction_db = 0.0f;
  std::uint32_t recoveries = 0;
  std::uint32_t suppression_level = 0;
  std::uint32_t reference_delay = 0;
  std::int32_t reference_delay_estimate = -1;
  std::uint32_t delay_tracking = 0;
};

class Stream {
 public:
  // Raises ValueError for channel counts outside 1..8 and RuntimeError when
  // the library refuses to initialise.
  Stream(int capture_channels, int reference_channels);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // The cleaned output of every frame completed by `mic` and `ref` (equal
  // lengths; shapes (frames,) or (frames, channels); int16, float32 or
  // float64, both integer or both float). int16 in gives int16 out, float
  // in float32 out.
  py::array Process(const py::array& mic, const py::array& ref);

  // Pads the kept incomplete frame with silence, runs it and returns its
  // output trimmed to the kept length, in the dtype of the last Process.
  py::array Flush();

  // The library's answer for a block: 0, or the parser's code (or
  // PreProcInvalidArgument).
  int SetParameterBlock(const std::string& block);
  int SetPreset(const std::string& name);
  int SetSuppression(std::uint32_t level);
  int SetReferenceDelay(std::uint32_t samples);
  int SetDelayTracking(bool on);
  void Reset();
  // Releases the library's stream; every later call but Close raises
  // ValueError.
  void Close();

  StreamStatistics Statistics();
  std::uint32_t LatencySamples();
  // Sample frames kept for the next call (0 to 159).
  std::size_t Pending();

  int capture_channels() const { return capture_; }
  int reference_channels() const { return reference_; }

 private:
  // Runs the interleaved frame in frame_ into `out`; a frame that held a
  // non-finite sample gives silence and restarts the stream instead.
  void RunFrame(bool finite, std::int16_t* out);
  void Check(std::int32_t result, const char* what);
  // Takes the stream's mutex; called with the GIL held. Raises ValueError
  // once the stream is closed, unless `closed_ok`.
  std::unique_lock<std::mutex> Lock(bool closed_ok = false);

  PreProcHandle* handle_ = nullptr;
  int capture_;
  int reference_;
  std::vector<std::int16_t> frame_;  // 160 interleaved sample frames
  std::size_t pending_ = 0;          // sample frames of frame_ already filled
  bool pending_finite_ = true;
  bool float_output_ = true;
  // Counts carried over the restarts after non-finite input.
  std::uint64_t frames_before_ = 0;
  std::uint32_t recoveries_before_ = 0;
  std::mutex mutex_;
};

}  // namespace tamvox_python
