#include "report_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace aec_tool {
namespace {

constexpr double kWidth = 1000.0;
constexpr double kLeft = 70.0;
constexpr double kRight = 20.0;
constexpr double kPlotWidth = kWidth - kLeft - kRight;
constexpr double kWavePanel = 150.0;
constexpr double kReductionPanel = 200.0;
constexpr double kGap = 45.0;
constexpr double kTop = 50.0;

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

double TickStep(double span, int wanted) {
  const double raw = span / wanted;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  for (double step : {1.0, 2.0, 5.0, 10.0}) {
    if (step * magnitude >= raw) return step * magnitude;
  }
  return 10.0 * magnitude;
}

template <typename Sample>
void DrawWaveform(std::ostringstream& svg, const Sample* samples, std::size_t length, double scale,
                  double top, const std::string& label, const std::string& colour) {
  const double middle = top + kWavePanel / 2.0;
  svg << "<rect x='" << kLeft << "' y='" << top << "' width='" << kPlotWidth << "' height='"
      << kWavePanel << "' fill='none' stroke='#999'/>\n";
  svg << "<text x='" << kLeft << "' y='" << top - 6 << "' class='label'>" << Escape(label)
      << "</text>\n";
  svg << "<line x1='" << kLeft << "' y1='" << middle << "' x2='" << kLeft + kPlotWidth << "' y2='"
      << middle << "' stroke='#ddd'/>\n";
  if (length == 0) return;
  // Min/max envelope per pixel column: the upper edge forwards, the lower
  // edge backwards, closed into one shape.
  const int columns = static_cast<int>(kPlotWidth);
  std::vector<double> lows(static_cast<std::size_t>(columns));
  std::ostringstream upper;
  for (int x = 0; x < columns; ++x) {
    const std::size_t begin = length * static_cast<std::size_t>(x) / columns;
    const std::size_t end = std::max(begin + 1, length * static_cast<std::size_t>(x + 1) / columns);
    double low = 0.0, high = 0.0;
    for (std::size_t n = begin; n < std::min(end, length); ++n) {
      const double v = static_cast<double>(samples[n]) * scale;
      low = std::min(low, v);
      high = std::max(high, v);
    }
    lows[static_cast<std::size_t>(x)] = low;
    upper << (x == 0 ? "M" : " L") << Number(kLeft + x + 0.5) << ","
          << Number(middle - high * kWavePanel / 2.0);
  }
  std::ostringstream back;
  for (int x = columns - 1; x >= 0; --x) {
    back << " L" << Number(kLeft + x + 0.5) << ","
         << Number(middle - lows[static_cast<std::size_t>(x)] * kWavePanel / 2.0);
  }
  svg << "<path d='" << upper.str() << back.str() << " Z' fill='" << colour << "' stroke='"
      << colour << "' stroke-width='0.5'/>\n";
}

}  // namespace

std::string RenderReportSvg(const ReportInput& input) {
  const std::size_t length = input.capture != nullptr ? input.capture->size() : 0;
  const double seconds = static_cast<double>(length) / input.sample_rate;
  const double height = kTop + 2 * (kWavePanel + kGap) + kReductionPanel + 60.0;
  std::ostringstream svg;
  svg << "<?xml version='1.0' encoding='UTF-8'?>\n"
      << "<svg xmlns='http://www.w3.org/2000/svg' width='" << kWidth << "' height='" << height
      << "' viewBox='0 0 " << kWidth << " " << height
      << "' font-family='sans-serif' font-size='12'>\n"
      << "<style>.label{font-weight:bold} .axis{fill:#444}</style>\n"
      << "<rect width='100%' height='100%' fill='white'/>\n"
      << "<text x='" << kLeft << "' y='24' font-size='16' class='label'>" << Escape(input.title)
      << "</text>\n";

  auto x_of = [&](double t) { return kLeft + (seconds > 0 ? t / seconds : 0.0) * kPlotWidth; };
  const double wave1 = kTop;
  const double wave2 = kTop + kWavePanel + kGap;
  const double reduction_top = wave2 + kWavePanel + kGap;
  const double bottom = reduction_top + kReductionPanel;

  for (const ShadedSpan& span : input.shaded) {
    const double x0 = x_of(span.start_s), x1 = x_of(span.end_s);
    svg << "<rect x='" << Number(x0) << "' y='" << wave1 << "' width='" << Number(x1 - x0)
        << "' height='" << bottom - wave1 << "' fill='#fff3c4'/>\n"
        << "<text x='" << Number(x0 + 4) << "' y='" << bottom - 6 << "' class='axis'>"
        << Escape(span.label) << "</text>\n";
  }

  if (input.capture != nullptr) {
    DrawWaveform(svg, input.capture->data(), length, 1.0, wave1, "Capture (microphone)", "#3465a4");
  }
  if (input.output != nullptr) {
    DrawWaveform(svg, input.output->data(), std::min(length, input.output->size()), 1.0 / 32768.0,
                 wave2, "Output (echo removed)", "#4e9a06");
  }

  // Echo reduction per 100 ms block.
  const std::size_t block = static_cast<std::size_t>(input.sample_rate / 10);
  std::vector<std::pair<double, double>> points;  // time, dB; NaN breaks the line
  double highest = 10.0;
  for (std::size_t begin = 0; input.output != nullptr && begin + block <= length; begin += block) {
    double capture_energy = 0.0, output_energy = 0.0;
    for (std::size_t n = begin; n < begin + block; ++n) {
      const double c = (*input.capture)[n];
      const double o = (*input.output)[n] / 32768.0;
      capture_energy += c * c;
      output_energy += o * o;
    }
    const double capture_db = 10.0 * std::log10(capture_energy / block + 1e-12);
    const double t = (static_cast<double>(begin) + block / 2.0) / input.sample_rate;
    if (capture_db < -55.0) {
      points.emplace_back(t, std::nan(""));
      continue;
    }
    const double reduction = capture_db - 10.0 * std::log10(output_energy / block + 1e-12);
    highest = std::max(highest, reduction);
    points.emplace_back(t, reduction);
  }
  const double top_db = std::ceil(std::min(highest, 80.0) / 10.0) * 10.0;
  const double low_db = -10.0;
  auto y_of = [&](double db) {
    db = std::clamp(db, low_db, top_db);
    return bottom - (db - low_db) / (top_db - low_db) * kReductionPanel;
  };
  svg << "<rect x='" << kLeft << "' y='" << reduction_top << "' width='" << kPlotWidth
      << "' height='" << kReductionPanel << "' fill='none' stroke='#999'/>\n"
      << "<text x='" << kLeft << "' y='" << reduction_top - 6
      << "' class='label'>Echo reduction (capture level minus output level, dB)</text>\n";
  for (double db = low_db; db <= top_db + 1e-9; db += 10.0) {
    svg << "<line x1='" << kLeft << "' y1='" << Number(y_of(db)) << "' x2='" << kLeft + kPlotWidth
        << "' y2='" << Number(y_of(db)) << "' stroke='" << (db == 0.0 ? "#888" : "#eee") << "'/>\n"
        << "<text x='" << kLeft - 6 << "' y='" << Number(y_of(db) + 4)
        << "' text-anchor='end' class='axis'>" << Number(db) << "</text>\n";
  }
  std::ostringstream line;
  bool pen_down = false;
  for (const auto& [t, db] : points) {
    if (std::isnan(db)) {
      pen_down = false;
      continue;
    }
    line << (pen_down ? " L" : " M") << Number(x_of(t)) << "," << Number(y_of(db));
    pen_down = true;
  }
  if (!line.str().empty()) {
    svg << "<path d='" << line.str() << "' fill='none' stroke='#cc0000' stroke-width='1.5'/>\n";
  }

  // Time axis under the last panel.
  if (seconds > 0) {
    const double step = TickStep(seconds, 10);
    for (double t = 0.0; t <= seconds + 1e-9; t += step) {
      svg << "<line x1='" << Number(x_of(t)) << "' y1='" << bottom << "' x2='" << Number(x_of(t))
          << "' y2='" << bottom + 5 << "' stroke='#444'/>\n"
          << "<text x='" << Number(x_of(t)) << "' y='" << bottom + 18
          << "' text-anchor='middle' class='axis'>" << Number(t) << "</text>\n";
    }
    svg << "<text x='" << kLeft + kPlotWidth / 2 << "' y='" << bottom + 36
        << "' text-anchor='middle' class='axis'>time (s)</text>\n";
  }
  svg << "</svg>\n";
  return svg.str();
}

}  // namespace aec_tool
