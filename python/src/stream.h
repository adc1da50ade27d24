// One echo-cancellation stream of the C interface behind numpy arrays: the
// compiled half of tamvox.EchoCanceller.
//
// A Stream cuts whatever lengths it is given into 10 ms frames and keeps an
// incomplete frame for the next call. At other rates than 16 kHz it converts
// the capture and the reference to 16 kHz and the output back with libsoxr,
// streaming, so that the output of a take does not depend on how its input
// was cut. Samples are converted and frames run with the GIL released; a
// mutex keeps calls on one stream from overlapping, as the C interface
// requires.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rate_converter.h"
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
  std::uint32_t reference_mode = TAMVOX_PREPROC_REFERENCE_MIX;
  float clock_skew_ppm = 0.0f;
  float clock_skew_estimate_ppm = 0.0f;
  std::uint32_t skew_tracking = 0;
  std::uint32_t double_talk = 0;
};

enum class SampleKind { kInt16, kFloat32, kFloat64 };

// What Process needs to know about one of its two arrays.
struct InputView {
  // Keeps the copy alive where the caller's array was not C-contiguous; a
  // plain object, which (unlike an empty array) is made without the GIL.
  py::object copy;
  const void* data = nullptr;
  std::size_t frames = 0;
  SampleKind kind = SampleKind::kInt16;
};

// The lowest and highest sample rates a stream takes, in Hz.
constexpr int kMinSampleRate = 8000;
constexpr int kMaxSampleRate = 384000;

class Stream {
 public:
  // Raises ValueError for channel counts outside 1..8 or a rate outside
  // kMinSampleRate..kMaxSampleRate, and RuntimeError when the library
  // refuses to initialise.
  Stream(int capture_channels, int reference_channels, int sample_rate);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // The cleaned output of every frame completed by `mic` and `ref` (equal
  // lengths; shapes (frames,) or (frames, channels); int16, float32 or
  // float64, both integer or both float). int16 in gives int16 out, float
  // in float32 out. At other rates, what the converters have ready, never
  // more output than input so far.
  py::array Process(const py::array& mic, const py::array& ref);

  // Ends a take: pads the kept incomplete frame with silence, runs it and
  // returns the rest of the take's output, as long as its input all
  // together, in the dtype of the last Process.
  py::array Flush();

  // The library's answer for a block: 0, or the parser's code (or
  // PreProcInvalidArgument).
  int SetParameterBlock(const std::string& block);
  int SetPreset(const std::string& name);
  int SetSuppression(std::uint32_t level);
  int SetReferenceDelay(std::uint32_t samples);
  int SetDelayTracking(bool on);
  int SetReferenceMode(std::uint32_t mode);
  int SetClockSkew(float ppm);
  int SetSkewTracking(bool on);
  void Reset();
  // Releases the library's stream; every later call but Close raises
  // ValueError.
  void Close();

  StreamStatistics Statistics();
  std::uint32_t LatencySamples();
  // Input sample frames of the take whose output is still to come (at
  // 16 kHz the kept incomplete frame: 0 to 159).
  std::size_t Pending();

  int capture_channels() const { return capture_; }
  int reference_channels() const { return reference_; }
  int sample_rate() const { return sample_rate_; }

 private:
  // The conversion to and from 16 kHz, at other rates.
  struct Resampling {
    Resampling(int rate, int capture_channels, int reference_channels);
    RateConverter capture_down;
    RateConverter reference_down;
    RateConverter output_up;
    std::vector<float> capture_in, reference_in;  // a call's input as float32
    std::vector<float> capture16, reference16;    // 16 kHz samples not yet run
    std::vector<std::int16_t> cleaned16;          // a call's output at 16 kHz
    std::vector<float> cleaned16_float;
    std::vector<float> output;  // output at the rate not yet returned
    // 16 kHz positions in the take of the input's non-finite samples, which
    // go to the converters as 0 and to the canceller as the frame's
    // recovery.
    std::deque<std::int64_t> non_finite;
    std::int64_t given = 0;     // input frames of the take
    std::int64_t returned = 0;  // output frames of the take returned
    std::int64_t run16 = 0;     // 16 kHz frames of the take run
    void Clear();
  };

  // Runs `capture` and `reference` (equally long) through the frame buffer
  // and writes the output of every frame completed, from `output` on.
  // Called without the GIL.
  void RunSamples(const InputView& capture, const InputView& reference, void* output,
                  bool float_output);
  // The resampled path of Process and Flush; called with the lock held.
  py::array ProcessResampled(const InputView& capture, const InputView& reference,
                             bool float_output);
  py::array FlushResampled();
  // Runs the 16 kHz samples both converters have given; with `last` the
  // converters have finished and the kept frame is flushed. Without the GIL.
  void RunResampled(bool last);
  // Hands out the output the take has ready (all of it when `last`, which
  // ends the take). With the GIL.
  py::array TakeResampledOutput(bool float_output, bool last);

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
  int sample_rate_;
  std::unique_ptr<Resampling> resampling_;  // null at 16 kHz
  std::vector<std::int16_t> frame_;         // 160 interleaved sample frames
  std::size_t pending_ = 0;                 // sample frames of frame_ already filled
  bool pending_finite_ = true;
  bool float_output_ = true;
  // Counts carried over the restarts after non-finite input.
  std::uint64_t frames_before_ = 0;
  std::uint32_t recoveries_before_ = 0;
  std::mutex mutex_;
};

}  // namespace tamvox_python
