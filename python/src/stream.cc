/*
 * Runs the echo canceller over numpy arrays of any length, although the library works on 16 kHz,
 * 16-bit frames of a fixed size. Process checks both arrays, then RunSamples interleaves capture
 * and reference channels in `frame_` and passes each full frame to RunFrame; an incomplete frame
 * waits there, counted by `pending_`, for the next Process or for Flush. At other sample rates the
 * same core sits between two converters down to 16 kHz and one back up, and TakeResampledOutput
 * matches the output's length to the input's. Public methods that touch the canceller take the
 * stream's mutex through Lock, and audio is processed with the GIL released.
 */
#include "stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace tamvox_python {
namespace {

constexpr int kFrameSamples = TAMVOX_PREPROC_FRAME_SAMPLES;
constexpr int kSampleRate = 16000;

// Checks dtype and shape and returns a plain pointer view that can be read without the GIL. The
// view does not own the caller's array, so that array has to outlive it; a copy made here is kept
// alive by the view itself. This function uses the Python API and needs the GIL.
InputView CheckInput(const py::array& array, const char* name, int channels) {
  InputView view;
  const py::dtype dtype = array.dtype();
  // The comparison is by object identity with numpy's native dtypes, so an array in the other byte
  // order matches none of them and ends in the type error.
  if (dtype.is(py::dtype::of<std::int16_t>())) {
    view.kind = SampleKind::kInt16;
  } else if (dtype.is(py::dtype::of<float>())) {
    view.kind = SampleKind::kFloat32;
  } else if (dtype.is(py::dtype::of<double>())) {
    view.kind = SampleKind::kFloat64;
  } else {
    throw py::type_error(std::string(name) + ": dtype " +
                         py::str(static_cast<py::object>(dtype)).cast<std::string>() +
                         " is not supported; pass int16, float32 or float64 samples in the "
                         "machine's byte order");
  }
  const std::string shape_hint =
      channels == 1 ? "(frames,) or (frames, 1)" : "(frames, " + std::to_string(channels) + ")";
  // Channels in the first dimension is the layout of some audio libraries.
  const std::string transpose_hint =
      array.ndim() == 2 && array.shape(0) <= 8 && array.shape(0) < array.shape(1)
          ? " (the array looks like (channels, frames): pass " + std::string(name) + ".T)"
          : "";
  // A 1-D array is accepted as a single channel, and shape(0) is then its frame count just as it
  // is for a 2-D array.
  if (array.ndim() == 1) {
    if (channels != 1) {
      throw py::value_error(std::string(name) +
                            ": a 1-D array holds one channel, the canceller takes " +
                            std::to_string(channels) + "; pass shape " + shape_hint);
    }
  } else if (array.ndim() == 2) {
    // For a 2-channel stream, an array of shape (2, 480) fails here because 480 is not 2, and the
    // message gets the transpose hint, since 2 is at most 8 and less than 480.
    if (array.shape(1) != channels) {
      throw py::value_error(std::string(name) + ": " + std::to_string(array.shape(1)) +
                            " channels, the canceller takes " + std::to_string(channels) +
                            "; pass shape " + shape_hint + transpose_hint);
    }
  } else {
    throw py::value_error(std::string(name) + ": a " + std::to_string(array.ndim()) +
                          "-D array; pass shape " + shape_hint);
  }
  // A strided slice, a transposed view or Fortran order: a copy in C order.
  if (array.flags() & py::array::c_style) {
    view.data = array.data();
  } else {
    py::array copy = py::array::ensure(array, py::array::c_style);
    if (!copy) throw py::error_already_set();
    view.data = copy.data();
    // The pointer was taken before the move; moving hands over the reference and leaves the
    // array's memory where it is.
    view.copy = std::move(copy);
  }
  view.frames = static_cast<std::size_t>(array.shape(0));
  return view;
}

// Float samples become 16-bit ones as the command-line tool makes them:
// rounded to nearest (ties to even) at full scale 32768, clamped. False for
// a non-finite value.
template <typename Float>
bool FloatToPcm16(Float value, std::int16_t* out) {
  // Tested first because a NaN would fail both clamping comparisons and reach the integer cast,
  // which is undefined for it. `*out` is left untouched, so the caller has to store something.
  if (!std::isfinite(value)) return false;
  // 0.5 becomes 16384, -1.0 becomes -32768, and 1.0 scales to 32768 and is clamped to 32767.
  // Clamping happens before the cast, because converting an out-of-range float to an integer is
  // undefined.
  const Float scaled = std::nearbyint(value * static_cast<Float>(32768));
  if (scaled <= static_cast<Float>(-32768)) {
    *out = -32768;
  } else if (scaled >= static_cast<Float>(32767)) {
    *out = 32767;
  } else {
    *out = static_cast<std::int16_t>(scaled);
  }
  return true;
}

// Copies `count` sample frames of `in` from `first_frame` on into the
// interleaved frame buffer at `frame`, `channels` columns from `column` of
// `stride`. False when a sample was not finite (it is stored as 0).
bool CopySamples(const InputView& in, std::size_t first_frame, std::size_t count, int channels,
                 std::int16_t* frame, int stride, int column) {
  bool finite = true;
  for (std::size_t f = 0; f < count; ++f) {
    // The input has its own channels side by side, while the frame buffer has `stride` columns.
    // With 2 capture channels and 1 reference channel the stride is 3 and the reference column is
    // 2, so reference sample 1 goes to index 1 * 3 + 2 = 5.
    const std::size_t source = (first_frame + f) * channels;
    std::int16_t* target = frame + f * stride + column;
    for (int c = 0; c < channels; ++c) {
      switch (in.kind) {
        case SampleKind::kInt16:
          target[c] = static_cast<const std::int16_t*>(in.data)[source + c];
          break;
        case SampleKind::kFloat32:
          if (!FloatToPcm16(static_cast<const float*>(in.data)[source + c], &target[c])) {
            // Copying goes on after a bad sample, so the rest of the block is still filled in and
            // the caller learns of it from the return value.
            target[c] = 0;
            finite = false;
          }
          break;
        case SampleKind::kFloat64:
          if (!FloatToPcm16(static_cast<const double*>(in.data)[source + c], &target[c])) {
            target[c] = 0;
            finite = false;
          }
          break;
      }
    }
  }
  return finite;
}

// Creates a Python object, so the caller has to hold the GIL. The result is 1-D, as the cleaned
// signal has one channel.
py::array MakeOutput(bool float_output, std::size_t samples) {
  if (float_output) return py::array_t<float>(static_cast<py::ssize_t>(samples));
  return py::array_t<std::int16_t>(static_cast<py::ssize_t>(samples));
}

// Writes 16-bit output samples into the output array's memory at `index`.
void StoreOutput(void* output, bool float_output, std::size_t index, const std::int16_t* samples,
                 std::size_t count) {
  if (float_output) {
    float* out = static_cast<float*>(output) + index;
    // Dividing by 32768 mirrors the scaling in FloatToPcm16, so a 16-bit value turned into float
    // and back is unchanged.
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(samples[i]) / 32768.0f;
  } else {
    std::memcpy(static_cast<std::int16_t*>(output) + index, samples, count * sizeof(std::int16_t));
  }
}

// One array's samples as interleaved float32 (full scale 1.0) in `out`,
// for the converters; a non-finite sample becomes 0 and its sample frame is
// added to `non_finite`.
void ToFloat(const InputView& in, int channels, std::vector<float>& out,
             std::vector<std::size_t>& non_finite) {
  const std::size_t count = in.frames * static_cast<std::size_t>(channels);
  out.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    float value = 0.0f;
    bool finite = true;
    switch (in.kind) {
      case SampleKind::kInt16:
        value = static_cast<float>(static_cast<const std::int16_t*>(in.data)[i]) / 32768.0f;
        break;
      case SampleKind::kFloat32:
        value = static_cast<const float*>(in.data)[i];
        finite = std::isfinite(value);
        break;
      case SampleKind::kFloat64: {
        const double wide = static_cast<const double*>(in.data)[i];
        // Tested on the double itself, before it is narrowed.
        finite = std::isfinite(wide);
        value = static_cast<float>(wide);
        break;
      }
    }
    if (!finite) {
      value = 0.0f;
      // Turns the interleaved index into a frame number: index 7 of a 2-channel array is frame 3.
      // A frame with several bad channels is added several times; ProcessResampled merges the
      // repeats.
      non_finite.push_back(i / static_cast<std::size_t>(channels));
    }
    out[i] = value;
  }
}

}  // namespace

// The output converter has one channel because the canceller returns a mono signal, whatever the
// number of inputs.
Stream::Resampling::Resampling(int rate, int capture_channels, int reference_channels)
    : capture_down(rate, kSampleRate, capture_channels),
      reference_down(rate, kSampleRate, reference_channels),
      output_up(kSampleRate, rate, 1) {}

// Starts a new take: the converters, the queues and the counts have to go back together, since
// positions in `non_finite` are measured from the start of the take. The scratch buffers not
// cleared here are resized and rewritten when next used.
void Stream::Resampling::Clear() {
  capture_down.Clear();
  reference_down.Clear();
  output_up.Clear();
  capture16.clear();
  reference16.clear();
  output.clear();
  non_finite.clear();
  given = returned = run16 = 0;
}

Stream::Stream(int capture_channels, int reference_channels, int sample_rate)
    : capture_(capture_channels), reference_(reference_channels), sample_rate_(sample_rate) {
  // The channel counts are checked before they are narrowed to 16 bits and multiplied into sizes
  // below.
  if (capture_channels < 1 || capture_channels > 8) {
    throw py::value_error("capture_channels must be 1 to 8, not " +
                          std::to_string(capture_channels));
  }
  if (reference_channels < 1 || reference_channels > 8) {
    throw py::value_error("reference_channels must be 1 to 8, not " +
                          std::to_string(reference_channels));
  }
  if (sample_rate < kMinSampleRate || sample_rate > kMaxSampleRate) {
    throw py::value_error("sample_rate must be " + std::to_string(kMinSampleRate) + " to " +
                          std::to_string(kMaxSampleRate) + " Hz, not " +
                          std::to_string(sample_rate));
  }
  // The library is told 16 kHz whatever `sample_rate` says, since conversion happens outside it.
  // Capture and reference channels form one interleaved 16-bit PCM input: 2 + 1 channels give a
  // block of 6 bytes and 96000 bytes per second, while the mono output has 2 and 32000.
  PreProcWaveFormat input{};
  input.wFormatTag = 1;
  input.nChannels = static_cast<std::uint16_t>(capture_channels + reference_channels);
  input.nSamplesPerSec = kSampleRate;
  input.wBitsPerSample = 16;
  input.nBlockAlign = static_cast<std::uint16_t>(2 * input.nChannels);
  input.nAvgBytesPerSec = input.nBlockAlign * input.nSamplesPerSec;
  PreProcWaveFormat output = input;
  output.nChannels = 1;
  output.nBlockAlign = 2;
  output.nAvgBytesPerSec = 2 * kSampleRate;
  PreProcStreamDesc description{};
  description.inputFormat = &input;
  description.outputFormat = &output;
  description.captureChannels = static_cast<std::uint32_t>(capture_channels);
  description.framesPerCall = 1;
  description.validationWord = 1;

  const std::int32_t result = TamvoxPreProcInitialize(&handle_, &description);
  if (result != PreProcOk) {
    // The destructor will not run after this throw, so a handle the library set despite failing is
    // released here.
    if (handle_ != nullptr) TamvoxPreProcRelease(handle_);
    handle_ = nullptr;
    std::string message =
        "the echo canceller could not be initialised (result " + std::to_string(result) + ")";
    if (result == PreProcCreationFailed) {
      message +=
          ": probably locking its memory failed; raise the locked-memory limit "
          "(ulimit -l, or memlock in /etc/security/limits.conf) and try again";
    }
    throw std::runtime_error(message);
  }
  // Room for one frame of both inputs. Its size stays fixed, and `pending_` says how much of it is
  // filled.
  frame_.assign(static_cast<std::size_t>(kFrameSamples) * (capture_ + reference_), 0);
  // At 16 kHz `resampling_` stays null, and Process, Flush, Reset and Pending choose their path by
  // that.
  if (sample_rate != kSampleRate) {
    resampling_ = std::make_unique<Resampling>(sample_rate, capture_, reference_);
  }
}

Stream::~Stream() {
  if (handle_ != nullptr) TamvoxPreProcRelease(handle_);
}

// Returns holding the mutex, so the caller keeps the result for as long as it uses the handle.
// Trying first avoids giving up the GIL when the stream is idle. A waiting thread takes the GIL
// back while it already owns the mutex; this cannot deadlock with another caller of Lock, which
// lets go of the GIL as soon as its own try fails.
std::unique_lock<std::mutex> Stream::Lock(bool closed_ok) {
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    // Another thread runs this stream with the GIL released; wait for it
    // without holding the GIL it needs to finish.
    py::gil_scoped_release release;
    lock.lock();
  }
  // Tested after the mutex is held, because Close may have run during the wait, and after the GIL
  // is back, because the exception becomes a Python one.
  if (handle_ == nullptr && !closed_ok) throw py::value_error("the canceller is closed");
  return lock;
}

void Stream::Close() {
  // Passing true lets a second Close through as a no-op. The lock makes Close wait for a Process
  // that is running in another thread, so the handle is not released under it.
  const std::unique_lock<std::mutex> lock = Lock(true);
  if (handle_ != nullptr) TamvoxPreProcRelease(handle_);
  handle_ = nullptr;
}

void Stream::Check(std::int32_t result, const char* what) {
  if (result != PreProcOk) {
    throw std::runtime_error(std::string(what) + " failed (result " + std::to_string(result) + ")");
  }
}

// Writes kFrameSamples samples to `out` on both paths. It makes no Python calls, so it can run
// without the GIL, but the caller must hold the stream's mutex.
void Stream::RunFrame(bool finite, std::int16_t* out) {
  if (finite) {
    PreProcBuffer buffer{};
    buffer.data = frame_.data();
    Check(TamvoxPreProcProcess(handle_, &buffer, out), "TamvoxPreProcProcess");
    return;
  }
  // The library cannot be handed a non-finite sample through 16-bit input;
  // such a frame gets the library's own recovery from a non-finite result:
  // silence for the frame and a fresh start, counted as a recovery.
  TamvoxPreProcStatistics stats{};
  // The counts are read before the reset and carried in `frames_before_` and `recoveries_before_`,
  // which Statistics adds to the library's own. The extra 1 in each stands for this frame, which
  // the library was not given: after 10 processed frames the carried count becomes 11.
  Check(TamvoxPreProcGetStatistics(handle_, &stats, sizeof stats), "TamvoxPreProcGetStatistics");
  Check(TamvoxPreProcReset(handle_), "TamvoxPreProcReset");
  frames_before_ += stats.frames + 1;
  recoveries_before_ += stats.recoveries + 1;
  std::memset(out, 0, kFrameSamples * sizeof(std::int16_t));
}

// The caller must hold the mutex and give `output` room for the complete frames. If a frame were
// 160 samples, 100 pending and 300 new ones would make 2 frames: the first takes 60 new samples,
// the second 160, and 80 are left waiting.
void Stream::RunSamples(const InputView& capture, const InputView& reference, void* output,
                        bool float_output) {
  const int stride = capture_ + reference_;
  const std::size_t complete = (pending_ + capture.frames) / kFrameSamples;
  std::int16_t cleaned[kFrameSamples];
  std::size_t consumed = 0;
  for (std::size_t k = 0; k < complete; ++k) {
    // Just the first frame can be partly filled already; `pending_` is 0 from the second round on.
    const std::size_t count = kFrameSamples - pending_;
    std::int16_t* at = frame_.data() + pending_ * stride;
    bool finite = CopySamples(capture, consumed, count, capture_, at, stride, 0);
    // The call stands to the left of `&&` so that the reference is copied even when the capture
    // had a bad sample.
    finite = CopySamples(reference, consumed, count, reference_, at, stride, capture_) && finite;
    consumed += count;
    // `pending_finite_` remembers a bad sample that an earlier call left in the waiting part of
    // this frame.
    RunFrame(finite && pending_finite_, cleaned);
    pending_ = 0;
    pending_finite_ = true;
    StoreOutput(output, float_output, k * kFrameSamples, cleaned, kFrameSamples);
  }
  const std::size_t rest = capture.frames - consumed;
  // The remainder goes behind what is already waiting, which matters when this call completed no
  // frame at all.
  if (rest > 0) {
    std::int16_t* at = frame_.data() + pending_ * stride;
    bool finite = CopySamples(capture, consumed, rest, capture_, at, stride, 0);
    finite = CopySamples(reference, consumed, rest, reference_, at, stride, capture_) && finite;
    pending_ += rest;
    pending_finite_ = pending_finite_ && finite;
  }
}

py::array Stream::Process(const py::array& mic, const py::array& ref) {
  const InputView capture = CheckInput(mic, "mic", capture_);
  const InputView reference = CheckInput(ref, "ref", reference_);
  if (capture.frames != reference.frames) {
    throw py::value_error("mic has " + std::to_string(capture.frames) + " sample frames, ref " +
                          std::to_string(reference.frames) + "; they must be equally long");
  }
  // float32 and float64 share the full scale of 1.0 and may be mixed; int16 may not be mixed with
  // either.
  if ((capture.kind == SampleKind::kInt16) != (reference.kind == SampleKind::kInt16)) {
    throw py::type_error(
        "mic and ref must both be int16 or both be floating point (their scales differ)");
  }
  const bool float_output = capture.kind != SampleKind::kInt16;
  const std::unique_lock<std::mutex> lock = Lock();
  // Remembered for Flush, which gets no array to tell it the output type. Set under the lock, like
  // the rest of the stream's state.
  float_output_ = float_output;
  if (resampling_) return ProcessResampled(capture, reference, float_output);
  // Computed once the lock is held, since another thread's call could change `pending_` before
  // that. RunSamples repeats the same sum, so the array has exactly the size it fills.
  const std::size_t complete = (pending_ + capture.frames) / kFrameSamples;
  py::array output = MakeOutput(float_output, complete * kFrameSamples);
  // The pointer is fetched while the GIL is still held; the worker below then touches plain
  // memory.
  void* const output_data = output.mutable_data();
  {
    py::gil_scoped_release release;
    RunSamples(capture, reference, output_data, float_output);
  }
  return output;
}

// Called with the mutex held. The conversion and the canceller run without the GIL, and the output
// array is made after it is back.
py::array Stream::ProcessResampled(const InputView& capture, const InputView& reference,
                                   bool float_output) {
  Resampling& r = *resampling_;
  {
    py::gil_scoped_release release;
    std::vector<std::size_t> non_finite;
    ToFloat(capture, capture_, r.capture_in, non_finite);
    ToFloat(reference, reference_, r.reference_in, non_finite);
    // The capture's and the reference's frame numbers were appended one after the other. Sorting
    // brings repeats together for the test below and keeps the queue in ascending order, which
    // RunResampled relies on when it looks at the front alone.
    std::sort(non_finite.begin(), non_finite.end());
    for (const std::size_t frame : non_finite) {
      // Where the sample's moment falls at 16 kHz.
      const std::int64_t at =
          (r.given + static_cast<std::int64_t>(frame)) * kSampleRate / sample_rate_;
      // Several input frames can fall on one 16 kHz sample: at 48000 Hz, frames 300, 301 and 302
      // all give 100, and one entry is kept.
      if (r.non_finite.empty() || r.non_finite.back() != at) r.non_finite.push_back(at);
    }
    // Advanced after the loop above, which needs the count of frames given before this block.
    r.given += static_cast<std::int64_t>(capture.frames);
    r.capture_down.Process(r.capture_in.data(), capture.frames, r.capture16);
    r.reference_down.Process(r.reference_in.data(), reference.frames, r.reference16);
    RunResampled(false);
  }
  return TakeResampledOutput(float_output, false);
}

// Runs the canceller on what both converters have ready and passes the result to the output
// converter. With `last` it also pushes out the partial frame and ends the output converter's
// input.
void Stream::RunResampled(bool last) {
  Resampling& r = *resampling_;
  // Both converters have the same ratio; should one lag, the rest waits.
  const std::size_t count =
      std::min(r.capture16.size() / capture_, r.reference16.size() / reference_);
  while (!r.non_finite.empty() &&
         r.non_finite.front() < r.run16 + static_cast<std::int64_t>(count)) {
    const std::int64_t at = std::max(r.non_finite.front(), r.run16) - r.run16;
    // ToFloat replaced the bad sample with 0 to keep it out of the filters, so it is marked again
    // here, behind them. One NaN in the first capture channel is enough: CopySamples reports it,
    // and RunFrame then gives the whole frame its silence and reset.
    r.capture16[static_cast<std::size_t>(at) * capture_] = std::numeric_limits<float>::quiet_NaN();
    r.non_finite.pop_front();
  }
  InputView capture, reference;
  capture.kind = reference.kind = SampleKind::kFloat32;
  capture.frames = reference.frames = count;
  capture.data = r.capture16.data();
  reference.data = r.reference16.data();
  // The division rounds down to whole frames, so the buffer has exactly the size RunSamples
  // writes.
  r.cleaned16.resize((pending_ + count) / kFrameSamples * kFrameSamples);
  RunSamples(capture, reference, r.cleaned16.data(), false);
  // Erased after the run because the views point into these vectors. Samples of a converter that
  // is ahead stay for the next call.
  r.capture16.erase(r.capture16.begin(), r.capture16.begin() + count * capture_);
  r.reference16.erase(r.reference16.begin(), r.reference16.begin() + count * reference_);
  r.run16 += static_cast<std::int64_t>(count);
  if (last && pending_ > 0) {
    const int stride = capture_ + reference_;
    // The rest of the frame is filled with silence so that the library gets a full one, and just
    // the `pending_` samples that stand for real input are kept from its output.
    std::fill(frame_.begin() + pending_ * stride, frame_.end(), 0);
    std::int16_t cleaned[kFrameSamples];
    RunFrame(pending_finite_, cleaned);
    r.cleaned16.insert(r.cleaned16.end(), cleaned, cleaned + pending_);
    pending_ = 0;
    pending_finite_ = true;
  }
  r.cleaned16_float.resize(r.cleaned16.size());
  for (std::size_t i = 0; i < r.cleaned16.size(); ++i) {
    r.cleaned16_float[i] = static_cast<float>(r.cleaned16[i]) / 32768.0f;
  }
  // Process has to come before Finish, which ends the converter's input.
  r.output_up.Process(r.cleaned16_float.data(), r.cleaned16_float.size(), r.output);
  if (last) r.output_up.Finish(r.output);
}

py::array Stream::TakeResampledOutput(bool float_output, bool last) {
  Resampling& r = *resampling_;
  // The output of a take is exactly as long as its input: never more before
  // its end, and at the end cut or padded with silence to that length.
  const std::int64_t owed = r.given - r.returned;
  const std::int64_t ready = static_cast<std::int64_t>(r.output.size());
  // With 480 samples given, none returned and 300 ready, 300 are returned now; on the last call it
  // is 480, the final 180 of them silence.
  const std::size_t give = static_cast<std::size_t>(last ? owed : std::min(owed, ready));
  const std::size_t from_output = std::min(give, r.output.size());
  py::array output = MakeOutput(float_output, give);
  if (float_output) {
    float* out = static_cast<float*>(output.mutable_data());
    std::copy(r.output.begin(), r.output.begin() + from_output, out);
    std::fill(out + from_output, out + give, 0.0f);
  } else {
    std::int16_t* out = static_cast<std::int16_t*>(output.mutable_data());
    for (std::size_t i = 0; i < from_output; ++i) FloatToPcm16(r.output[i], &out[i]);
    std::fill(out + from_output, out + give, std::int16_t{0});
  }
  r.output.erase(r.output.begin(), r.output.begin() + from_output);
  r.returned += static_cast<std::int64_t>(give);
  // Comes last, as it sets the counts and the output queue used above back to zero for the next
  // take.
  if (last) r.Clear();
  return output;
}

// Returns one output sample for each waiting input frame, in the type of the latest Process call,
// and an empty array when nothing waits. The canceller itself is not reset, so what it has adapted
// to carries over to the next input.
py::array Stream::Flush() {
  const std::unique_lock<std::mutex> lock = Lock();
  if (resampling_) return FlushResampled();
  py::array output = MakeOutput(float_output_, pending_);
  if (pending_ == 0) return output;
  const int stride = capture_ + reference_;
  std::fill(frame_.begin() + pending_ * stride, frame_.end(), 0);
  std::int16_t cleaned[kFrameSamples];
  {
    py::gil_scoped_release release;
    RunFrame(pending_finite_, cleaned);
  }
  // Just the first `pending_` samples are stored; the remainder answers the silence added above.
  StoreOutput(output.mutable_data(), float_output_, 0, cleaned, pending_);
  pending_ = 0;
  pending_finite_ = true;
  return output;
}

py::array Stream::FlushResampled() {
  Resampling& r = *resampling_;
  {
    py::gil_scoped_release release;
    // Both inputs are finished first, because that releases their last 16 kHz samples for
    // RunResampled. Both were given equally many frames, so Finish brings them to the same length
    // and no sample is left without its partner.
    r.capture_down.Finish(r.capture16);
    r.reference_down.Finish(r.reference16);
    RunResampled(true);
  }
  return TakeResampledOutput(float_output_, true);
}

// The setters hand back the library's result code instead of throwing, so the caller decides what
// a refusal means. The size goes with the data, so the block may contain zero bytes.
int Stream::SetParameterBlock(const std::string& block) {
  const std::unique_lock<std::mutex> lock = Lock();
  return TamvoxPreProcSetParameterBlock(handle_, block.data(),
                                        static_cast<std::uint32_t>(block.size()));
}

int Stream::SetPreset(const std::string& name) {
  const std::unique_lock<std::mutex> lock = Lock();
  return TamvoxPreProcSetPreset(handle_, name.c_str());
}

// SuppressionLevels depends on the unaltered result code to find out which levels are taken.
int Stream::SetSuppression(std::uint32_t level) {
  const std::unique_lock<std::mutex> lock = Lock();
  return TamvoxPreProcSetSuppression(handle_, level);
}

int Stream::SetReferenceDelay(std::uint32_t samples) {
  const std::unique_lock<std::mutex> lock = Lock();
  return TamvoxPreProcSetReferenceDelay(handle_, samples);
}

int Stream::SetDelayTracking(bool on) {
  const std::unique_lock<std::mutex> lock = Lock();
  return TamvoxPreProcSetDelayTracking(handle_, on ? 1 : 0);
}

int Stream::SetReferenceMode(std::uint32_t mode) {
  const std::unique_lock<std::mutex> lock = Lock();
  return TamvoxPreProcSetReferenceMode(handle_, mode);
}

int Stream::SetClockSkew(float ppm) {
  const std::unique_lock<std::mutex> lock = Lock();
  return TamvoxPreProcSetClockSkew(handle_, ppm);
}

int Stream::SetSkewTracking(bool on) {
  const std::unique_lock<std::mutex> lock = Lock();
  return TamvoxPreProcSetSkewTracking(handle_, on ? 1 : 0);
}

// Unlike the reset inside RunFrame, this one drops the carried counts too, so Statistics starts
// over. `frame_` needs no clearing: with `pending_` at 0 its old samples are overwritten or filled
// with silence before the next run.
void Stream::Reset() {
  const std::unique_lock<std::mutex> lock = Lock();
  Check(TamvoxPreProcReset(handle_), "TamvoxPreProcReset");
  pending_ = 0;
  pending_finite_ = true;
  frames_before_ = 0;
  recoveries_before_ = 0;
  if (resampling_) resampling_->Clear();
}

StreamStatistics Stream::Statistics() {
  const std::unique_lock<std::mutex> lock = Lock();
  TamvoxPreProcStatistics stats{};
  Check(TamvoxPreProcGetStatistics(handle_, &stats, sizeof stats), "TamvoxPreProcGetStatistics");
  StreamStatistics result;
  // The frame and recovery counts include what was carried over resets made for non-finite
  // samples; the other values are the library's current ones.
  result.frames = frames_before_ + stats.frames;
  result.far_near_ld = stats.far_near_ld;
  result.band_ratio_mean = stats.band_ratio_mean;
  result.echo_reduction_db = stats.echo_reduction_db;
  result.recoveries = recoveries_before_ + stats.recoveries;
  result.suppression_level = stats.suppression_level;
  result.reference_delay = stats.reference_delay;
  result.reference_delay_estimate = stats.reference_delay_estimate;
  result.delay_tracking = stats.delay_tracking;
  result.reference_mode = stats.reference_mode;
  result.clock_skew_ppm = stats.clock_skew_ppm;
  result.clock_skew_estimate_ppm = stats.clock_skew_estimate_ppm;
  result.skew_tracking = stats.skew_tracking;
  result.double_talk = stats.double_talk;
  return result;
}

std::uint32_t Stream::LatencySamples() {
  const std::unique_lock<std::mutex> lock = Lock();
  std::uint32_t samples = 0;
  // Check throws on failure, so the initial 0 is not returned as if it were a latency.
  Check(TamvoxPreProcGetLatency(handle_, &samples), "TamvoxPreProcGetLatency");
  return samples;
}

// In both branches this is the number of samples Flush would return now. At other rates it is
// counted at the stream's own rate and includes what the converters still hold back.
std::size_t Stream::Pending() {
  const std::unique_lock<std::mutex> lock = Lock();
  if (resampling_) return static_cast<std::size_t>(resampling_->given - resampling_->returned);
  return pending_;
}

}  // namespace tamvox_python
