// tamvox._core: the compiled half of the tamvox package. The Python layer in
// tamvox/ wraps it; nothing here is meant to be called directly.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stream.h"
#include "tuning_functions.h"
#include "tamvox/preproc.h"
#include "tamvox/preproc_control.h"

namespace py = pybind11;
using tamvox_python::Stream;
using tamvox_python::StreamStatistics;

namespace {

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

std::optional<py::bytes> PresetBlock(const std::string& name) {
  std::uint32_t bytes = 0;
  if (TamvoxPreProcGetPresetBlock(name.c_str(), nullptr, 0, &bytes) == PreProcInvalidArgument) {
    return std::nullopt;
  }
  std::string block(bytes, '\0');
  if (TamvoxPreProcGetPresetBlock(name.c_str(), block.data(), bytes, &bytes) != PreProcOk) {
    return std::nullopt;
  }
  return py::bytes(block);
}

// The levels SetSuppression takes, asked of a scratch stream: the library's
// answer is the only list there is.
std::vector<std::uint32_t> SuppressionLevels() {
  constexpr std::uint32_t kLevelsAsked = 32;
  Stream scratch(1, 1);
  std::vector<std::uint32_t> levels;
  for (std::uint32_t level = 0; level < kLevelsAsked; ++level) {
    if (scratch.SetSuppression(level) == PreProcOk) levels.push_back(level);
  }
  return levels;
}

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
  return d;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "Compiled core of tamvox (use the tamvox package, not this module).";
  m.attr("FRAME_SAMPLES") = TAMVOX_PREPROC_FRAME_SAMPLES;
  m.attr("SAMPLE_RATE") = 16000;
  m.attr("PARAMETER_BLOCK_BYTES") = TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES;
  m.attr("MAX_REFERENCE_DELAY") = TAMVOX_PREPROC_MAX_REFERENCE_DELAY;
  m.def("api_version", &TamvoxPreProcApiVersion);
  m.def("control_version", &TamvoxPreProcControlVersion);
  m.def("presets", &Presets, "(name, summary) of every built-in preset, in table order.");
  m.def("preset_block", &PresetBlock, py::arg("name"),
        "The parameter block of a preset, or None for an unknown name.");
  m.def("suppression_levels", &SuppressionLevels,
        "The suppression levels TamvoxPreProcSetSuppression takes.");

  tamvox_python::BindTuning(m);

  py::class_<Stream>(m, "Stream")
      .def(py::init<int, int>(), py::arg("capture_channels"), py::arg("reference_channels"))
      .def("process", &Stream::Process, py::arg("mic"), py::arg("ref"))
      .def("flush", &Stream::Flush)
      .def("set_parameter_block",
           [](Stream& s, const py::bytes& block) { return s.SetParameterBlock(block); })
      .def("set_preset", &Stream::SetPreset, py::arg("name"))
      .def("set_suppression", &Stream::SetSuppression, py::arg("level"))
      .def("set_reference_delay", &Stream::SetReferenceDelay, py::arg("samples"))
      .def("set_delay_tracking", &Stream::SetDelayTracking, py::arg("on"))
      .def("reset", &Stream::Reset)
      .def("close", &Stream::Close)
      .def("statistics", [](Stream& s) { return StatisticsDict(s.Statistics()); })
      .def("latency_samples", &Stream::LatencySamples)
      .def_property_readonly("pending", &Stream::Pending)
      .def_property_readonly("capture_channels", &Stream::capture_channels)
      .def_property_readonly("reference_channels", &Stream::reference_channels);
}
