// tamvox._core: the compiled half of the tamvox package. The Python layer in
// tamvox/ wraps it; nothing here is meant to be called directly.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rate_converter.h"
#include "stream.h"
#include "tamvox/preproc.h"
#include "tamvox/preproc_control.h"
#include "tuning_functions.h"

namespace py = pybind11;
using tamvox_python::RateConverter;
using tamvox_python::Stream;
using tamvox_python::StreamStatistics;

namespace {

// The list ends at the first null name instead of skipping it, so a position in the result stays
// the index the library uses. The name is tested before it is used, because building a std::string
// from a null pointer is undefined; a null summary becomes an empty string for the same reason.
std::vector<std::pair<std::string, std::string>> Presets() {
  std::vector<std::pair<std::string, std::string>> presets;
  const std::uint32_t count = TamvoxPreProcPresetCount();
  for (std::uint32_t i = 0; i < count; ++i) {
    const char* name = TamvoxPreProcPresetName(i);
    const char* summary = TamvoxPreProcPresetSummary(i);
    if (name == nullptr) break;
    presets.emplace_back(name, summary != nullptr ? summary : "");
  }
  return presets;
}

// Asks the library twice: first with no buffer, to learn the size through `bytes`, then with a
// buffer of that size. The first call has no room to write into, so just PreProcInvalidArgument is
// taken as an unknown name there and other results go on to the second call, which must return
// PreProcOk.
std::optional<py::bytes> PresetBlock(const std::string& name) {
  std::uint32_t bytes = 0;
  if (TamvoxPreProcGetPresetBlock(name.c_str(), nullptr, 0, &bytes) == PreProcInvalidArgument) {
    return std::nullopt;
  }
  std::string block(bytes, '\0');
  if (TamvoxPreProcGetPresetBlock(name.c_str(), block.data(), bytes, &bytes) != PreProcOk) {
    return std::nullopt;
  }
  // Built from the string with its length, so zero bytes inside the block survive.
  return py::bytes(block);
}

// The levels SetSuppression takes, asked of a scratch stream: the library's
// answer is the only list there is.
std::vector<std::uint32_t> SuppressionLevels() {
  // Levels 0 to 31 are tried; a level the library took from 32 up would not be listed.
  constexpr std::uint32_t kLevelsAsked = 32;
  // One capture and one reference channel at 16000 Hz is the smallest stream, and it needs no rate
  // converters. It still initialises a whole canceller, so this function can throw what the Stream
  // constructor throws.
  Stream scratch(1, 1, 16000);
  std::vector<std::uint32_t> levels;
  for (std::uint32_t level = 0; level < kLevelsAsked; ++level) {
    if (scratch.SetSuppression(level) == PreProcOk) levels.push_back(level);
  }
  return levels;
}

// The keys are what Python code sees, so renaming one changes the interface. The three on/off
// fields are compared with 0 to reach Python as bool, not as integers.
py::dict StatisticsDict(const StreamStatistics& s) {
  py::dict d;
  d["frames"] = s.frames;
  d["far_near_ld"] = s.far_near_ld;
  d["band_ratio_mean"] = s.band_ratio_mean;
  d["echo_reduction_db"] = s.echo_reduction_db;
  d["recoveries"] = s.recoveries;
  d["suppression_level"] = s.suppression_level;
  d["reference_delay"] = s.reference_delay;
  d["reference_delay_estimate"] = s.reference_delay_estimate;
  d["delay_tracking"] = s.delay_tracking != 0;
  d["reference_mode"] = s.reference_mode;
  d["clock_skew_ppm"] = s.clock_skew_ppm;
  d["clock_skew_estimate_ppm"] = s.clock_skew_estimate_ppm;
  d["skew_tracking"] = s.skew_tracking != 0;
  d["double_talk"] = s.double_talk != 0;
  return d;
}

// RateConverter over numpy arrays, for process_file: (frames, channels)
// float32 in and out.
class Resampler {
 public:
  // The checks run while the arguments of `converter_` are evaluated, so a bad value raises
  // ValueError before libsoxr sees it. They are static because no member exists yet at that point.
  Resampler(int input_rate, int output_rate, int channels)
      : converter_(CheckedRate(input_rate, "input_rate"), CheckedRate(output_rate, "output_rate"),
                   CheckedChannels(channels)) {}

  // `forcecast` with `c_style` lets pybind11 convert other dtypes and memory layouts to C-ordered
  // float32 first, so `input.data()` can be read as interleaved frames.
  py::array_t<float> Process(
      const py::array_t<float, py::array::c_style | py::array::forcecast>& input) {
    // The dimension count is tested first, since a 1-D array has no shape(1) to ask for. A 1-D
    // array is refused even for one channel; it has to come as (frames, 1).
    if (input.ndim() != 2 || input.shape(1) != converter_.channels()) {
      throw py::value_error("the resampler takes (frames, " +
                            std::to_string(converter_.channels()) + ") arrays");
    }
    std::vector<float> out;
    {
      // The GIL is released for the conversion alone. The inner scope ends before ToArray, which
      // creates a Python object and needs the GIL again.
      py::gil_scoped_release release;
      converter_.Process(input.data(), static_cast<std::size_t>(input.shape(0)), out);
    }
    return ToArray(out);
  }

  // Finish leaves libsoxr at the end of its input and the frame counts at the old signal's totals,
  // so Clear follows at once and the same object can take another signal.
  py::array_t<float> Finish() {
    std::vector<float> out;
    converter_.Finish(out);
    converter_.Clear();
    return ToArray(out);
  }

 private:
  static int CheckedRate(int rate, const char* name) {
    // Both limits are themselves accepted.
    if (rate < tamvox_python::kMinSampleRate || rate > tamvox_python::kMaxSampleRate) {
      throw py::value_error(
          std::string(name) + " must be " + std::to_string(tamvox_python::kMinSampleRate) + " to " +
          std::to_string(tamvox_python::kMaxSampleRate) + " Hz, not " + std::to_string(rate));
    }
    return rate;
  }
  static int CheckedChannels(int channels) {
    if (channels < 1) throw py::value_error("the resampler takes 1 channel or more");
    return channels;
  }
  py::array_t<float> ToArray(const std::vector<float>& samples) const {
    const py::ssize_t channels = converter_.channels();
    // The converter hands out whole frames, so the division leaves no remainder: 960 samples of 2
    // channels make a (480, 2) array. No samples give shape (0, channels). A new array is in C
    // order, which is why the flat copy below lands each sample in its place.
    py::array_t<float> array({static_cast<py::ssize_t>(samples.size()) / channels, channels});
    std::copy(samples.begin(), samples.end(), array.mutable_data());
    return array;
  }

  RateConverter converter_;
};

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "Compiled core of tamvox (use the tamvox package, not this module).";
  m.attr("FRAME_SAMPLES") = TAMVOX_PREPROC_FRAME_SAMPLES;
  m.attr("SAMPLE_RATE") = 16000;
  m.attr("MIN_SAMPLE_RATE") = tamvox_python::kMinSampleRate;
  m.attr("MAX_SAMPLE_RATE") = tamvox_python::kMaxSampleRate;
  m.attr("PARAMETER_BLOCK_BYTES") = TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES;
  m.attr("MAX_REFERENCE_DELAY") = TAMVOX_PREPROC_MAX_REFERENCE_DELAY;
  m.attr("REFERENCE_MIX") = TAMVOX_PREPROC_REFERENCE_MIX;
  m.attr("REFERENCE_SEPARATE") = TAMVOX_PREPROC_REFERENCE_SEPARATE;
  m.attr("MAX_CLOCK_SKEW_PPM") = TAMVOX_PREPROC_MAX_CLOCK_SKEW_PPM;
  m.def("api_version", &TamvoxPreProcApiVersion);
  m.def("control_version", &TamvoxPreProcControlVersion);
  m.def("presets", &Presets, "(name, summary) of every built-in preset, in table order.");
  m.def("preset_block", &PresetBlock, py::arg("name"),
        "The parameter block of a preset, or None for an unknown name.");
  m.def("suppression_levels", &SuppressionLevels,
        "The suppression levels TamvoxPreProcSetSuppression takes.");

  // Adds the tuning functions to this same module object.
  tamvox_python::BindTuning(m);

  // The set_* methods return the library's result code as an int and do not raise when it refuses
  // a value; on a closed stream they raise ValueError. `process` takes numpy arrays as they are,
  // without conversion, so that Stream can judge the dtype itself. The lambda for the parameter
  // block takes py::bytes, so a Python str is rejected instead of being encoded.
  py::class_<Stream>(m, "Stream")
      .def(py::init<int, int, int>(), py::arg("capture_channels"), py::arg("reference_channels"),
           py::arg("sample_rate"))
      .def("process", &Stream::Process, py::arg("mic"), py::arg("ref"))
      .def("flush", &Stream::Flush)
      .def("set_parameter_block",
           [](Stream& s, const py::bytes& block) { return s.SetParameterBlock(block); })
      .def("set_preset", &Stream::SetPreset, py::arg("name"))
      .def("set_suppression", &Stream::SetSuppression, py::arg("level"))
      .def("set_reference_delay", &Stream::SetReferenceDelay, py::arg("samples"))
      .def("set_delay_tracking", &Stream::SetDelayTracking, py::arg("on"))
      .def("set_reference_mode", &Stream::SetReferenceMode, py::arg("mode"))
      .def("set_clock_skew", &Stream::SetClockSkew, py::arg("ppm"))
      .def("set_skew_tracking", &Stream::SetSkewTracking, py::arg("on"))
      .def("reset", &Stream::Reset)
      .def("close", &Stream::Close)
      .def("statistics", [](Stream& s) { return StatisticsDict(s.Statistics()); })
      .def("latency_samples", &Stream::LatencySamples)
      .def_property_readonly("pending", &Stream::Pending)
      .def_property_readonly("capture_channels", &Stream::capture_channels)
      .def_property_readonly("reference_channels", &Stream::reference_channels)
      .def_property_readonly("sample_rate", &Stream::sample_rate);

  // The constructor arguments are checked in Resampler, so bad rates and channel counts reach
  // Python as ValueError.
  py::class_<Resampler>(m, "Resampler")
      .def(py::init<int, int, int>(), py::arg("input_rate"), py::arg("output_rate"),
           py::arg("channels"))
      .def("process", &Resampler::Process, py::arg("samples"))
      .def("finish", &Resampler::Finish);
}
