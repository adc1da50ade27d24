// A one-page SVG report: capture and output waveforms and the echo reduction
// over time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace aec_tool {

struct ShadedSpan {
  double start_s = 0.0;
  double end_s = 0.0;
  std::string label;
};

struct ReportInput {
  std::string title;
  int sample_rate = 16000;
  const std::vector<float>* capture = nullptr;        // mono, full scale +-1
  const std::vector<std::int16_t>* output = nullptr;  // same length
  std::vector<ShadedSpan> shaded;                     // e.g. double talk
};

// Echo reduction is drawn per 100 ms block where the capture is above
// -55 dBFS, as capture level minus output level.
std::string RenderReportSvg(const ReportInput& input);

}  // namespace aec_tool
