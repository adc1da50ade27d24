/*
 * Builds two standalone SVG pages as strings: the report of one run, with waveforms and echo
 * reduction, and a chart of ERLE curves. ReportTrace::Add condenses streamed samples into envelope
 * bins and block energies; RenderReportSvg reads those, or builds a trace from whole vectors when
 * it is given none. EstimateDoubleTalk reads the same blocks, but its spans reach the page only if
 * the caller puts them into ReportInput::shaded. Both renderers map time to x and dB to y with
 * local lambdas and write elements back to front, because SVG paints later elements over earlier
 * ones.
 */
#include "report_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>

namespace aec_tool {
namespace {

// Layout in SVG user units. kPlotWidth comes to 910, and DrawWaveform computes one envelope column
// per unit of it. kGap has to leave room for a panel's label, which sits 6 units above its frame.
constexpr double kWidth = 1000.0;
constexpr double kLeft = 70.0;
constexpr double kRight = 20.0;
constexpr double kPlotWidth = kWidth - kLeft - kRight;
constexpr double kWavePanel = 150.0;
constexpr double kReductionPanel = 200.0;
constexpr double kGap = 45.0;
constexpr double kTop = 50.0;

// Makes text fit for element content, which is where the renderers place it. Single quotes, which
// delimit the attributes here, pass through unchanged.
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

// One decimal keeps long paths compact while placing points to a tenth of a unit; axis labels use
// it too, so 30 reads "30.0".
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Rounds span / wanted up to 1, 2, 5 or 10 times a power of ten, so there are at most about
// `wanted` intervals: a span of 30 with 10 wanted gives raw 3 and step 5. `span` must be positive
// because of the logarithm; both callers check that first.
double TickStep(double span, int wanted) {
  const double raw = span / wanted;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  for (double step : {1.0, 2.0, 5.0, 10.0}) {
    if (step * magnitude >= raw) return step * magnitude;
  }
  return 10.0 * magnitude;
}

// Min/max envelope per pixel column: the upper edge forwards, the lower edge
// backwards, closed into one shape. `low` and `high` give a bin's extremes.
template <typename Low, typename High>
void DrawWaveform(std::ostringstream& svg, const ReportTrace& trace, Low low_of, High high_of,
                  double top, const std::string& label, const std::string& colour) {
  const double middle = top + kWavePanel / 2.0;
  svg << "<rect x='" << kLeft << "' y='" << top << "' width='" << kPlotWidth << "' height='"
      << kWavePanel << "' fill='none' stroke='#999'/>\n";
  svg << "<text x='" << kLeft << "' y='" << top - 6 << "' class='label'>" << Escape(label)
      << "</text>\n";
  svg << "<line x1='" << kLeft << "' y1='" << middle << "' x2='" << kLeft + kPlotWidth << "' y2='"
      << middle << "' stroke='#ddd'/>\n";
  const std::size_t length = static_cast<std::size_t>(trace.length());
  // An empty trace keeps its frame, label and centre line but gets no envelope.
  if (length == 0) return;
  const std::size_t bin = trace.bin_samples();
  const int columns = static_cast<int>(kPlotWidth);
  std::vector<double> lows(static_cast<std::size_t>(columns));
  std::ostringstream upper;
  for (int x = 0; x < columns; ++x) {
    // Integer scaling spreads all samples over the columns. With fewer samples than columns,
    // neighbouring columns share a sample, and `end` is forced past `begin` so that no column is
    // empty.
    const std::size_t begin = length * static_cast<std::size_t>(x) / columns;
    const std::size_t end = std::max(begin + 1, length * static_cast<std::size_t>(x + 1) / columns);
    // Starting from zero makes the shape always include the centre line, even where the signal
    // stays on one side of it.
    double low = 0.0, high = 0.0;
    // The bins that start inside the column, or the one it lies in.
    std::size_t first = (begin + bin - 1) / bin;
    // Rounding both edges up selects bins by where they start: with bins of 58 samples and a
    // column over samples 1000 to 1500, first is 18 and last is 26, so bins 18 to 25 are read.
    std::size_t last = (std::min(end, length) + bin - 1) / bin;
    // No bin starts in a column narrower than a bin: with bins of 100 and samples 110 to 150 both
    // bounds are 2, so bin 1, which covers the column, is used.
    if (first >= last) first = begin / bin, last = first + 1;
    for (std::size_t k = first; k < std::min(last, trace.bins().size()); ++k) {
      low = std::min(low, static_cast<double>(low_of(trace.bins()[k])));
      high = std::max(high, static_cast<double>(high_of(trace.bins()[k])));
    }
    // Kept until the upper edge is complete, since the lower edge is traced from right to left to
    // close the outline.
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

// Integer division keeps one sample per bin until the length reaches twice kBins. 960000 samples
// give bins of 58, hence 16552 bins, slightly more than kBins. A zero length still yields 1.
std::size_t ReportTrace::BinSamplesFor(std::int64_t expected_length) {
  constexpr std::int64_t kBins = 16384;
  return static_cast<std::size_t>(std::max<std::int64_t>(1, expected_length / kBins));
}

// A bin size of zero is raised to one because Add takes a remainder by it. The block size is a
// tenth of the rate, rounded down: 1600 samples at 16000 Hz, 1102 at 11025 Hz. The rate must be at
// least 10 for a block to hold any sample.
ReportTrace::ReportTrace(int sample_rate, std::size_t bin_samples)
    : sample_rate_(sample_rate),
      bin_samples_(std::max<std::size_t>(bin_samples, 1)),
      block_samples_(static_cast<std::size_t>(sample_rate / 10)) {}

void ReportTrace::Add(const float* capture, const std::int16_t* output, std::size_t count,
                      double reference_mean_square) {
  // One call without a reference level makes the whole block under way unknown, even if other
  // calls supplied a level for part of it.
  if (reference_mean_square < 0.0) reference_known_ = false;
  for (std::size_t i = 0; i < count; ++i, ++length_) {
    const std::size_t position = static_cast<std::size_t>(length_);
    // Positions count from the start of the trace, not of the call, so bins and blocks continue
    // across calls of any size.
    if (position % bin_samples_ == 0) bins_.emplace_back();
    Bin& bin = bins_.back();
    const float c = capture[i];
    const float o = static_cast<float>(output[i] / 32768.0);
    bin.capture_low = std::min(bin.capture_low, c);
    bin.capture_high = std::max(bin.capture_high, c);
    bin.output_low = std::min(bin.output_low, o);
    bin.output_high = std::max(bin.output_high, o);
    const double cd = capture[i];
    const double od = output[i] / 32768.0;
    capture_sum_ += cd * cd;
    output_sum_ += od * od;
    // Adding the call's mean square once per sample weights it by its share of the block: 1000
    // samples at 0.01 and 600 at 0.04 average to 0.02125. An unknown level adds nothing here; the
    // flag marks the block instead.
    reference_sum_ += std::max(reference_mean_square, 0.0);
    // A block is stored only when its last sample arrives, so a shorter tail at the end of the
    // signal adds to the bins but not to the blocks.
    if ((position + 1) % block_samples_ == 0) {
      const double samples = static_cast<double>(block_samples_);
      blocks_.push_back({capture_sum_ / samples, output_sum_ / samples,
                         reference_known_ ? reference_sum_ / samples : -1.0});
      capture_sum_ = output_sum_ = reference_sum_ = 0.0;
      // The rest of this call belongs to the next block, so that block starts as known or unknown
      // according to this call's level.
      reference_known_ = reference_mean_square >= 0.0;
    }
  }
}

namespace {

constexpr double kLevelFloorDb = -55.0;      // quieter capture blocks are not measured
constexpr double kReferencePlaysDb = -50.0;  // the far end counts as playing above this

// The small offset keeps digital silence finite, at -120 dB, so differences of levels never become
// infinite or NaN.
double Db(double mean_square) {
  return 10.0 * std::log10(mean_square + 1e-12);
}

// Guards the reduction figures: in a very quiet capture the level difference says little about the
// echo.
bool Measured(const ReportTrace::Block& block) {
  return Db(block.capture_energy) >= kLevelFloorDb;
}

// The far end plays in the block; true when its level is unknown.
bool ReferencePlays(const ReportTrace::Block& block) {
  return block.reference_energy < 0.0 || Db(block.reference_energy) >= kReferencePlaysDb;
}

// Positive when the output is quieter than the capture, negative when processing added energy.
double Reduction(const ReportTrace::Block& block) {
  return Db(block.capture_energy) - Db(block.output_energy);
}

// The smallest of 1, 0.5, 0.2, 0.1, 0.05, ... that is not below `peak` (a
// float's rounding above it aside).
double AmplitudeScale(double peak) {
  // Dividing by 2, 2.5 and 2 in turn walks the 1-2-5 series downwards: a peak of 0.3 accepts 0.5,
  // rejects 0.2 and returns 0.5. The limit of 18 steps stops at about 1e-6 for silence, so the
  // caller can still divide by the scale.
  double scale = 1.0;
  for (int step = 0; step < 18; ++step) {
    const double next = scale / (step % 3 == 1 ? 2.5 : 2.0);
    if (next < peak * (1.0 - 1e-6)) break;
    scale = next;
  }
  return scale;
}

// %g drops trailing zeros and still shows small scales, which the single decimal of Number would
// round to 0.0.
std::string Amplitude(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

// Works in two passes: the first collects reductions to find their median, the second flags blocks
// far below it and merges them into spans. The result is empty when there is too little evidence.
std::vector<ShadedSpan> EstimateDoubleTalk(const ReportTrace& trace) {
  const std::vector<ReportTrace::Block>& blocks = trace.blocks();
  const double block_s = static_cast<double>(trace.block_samples()) / trace.sample_rate();
  // Rounded up to whole blocks, so that at least two seconds are skipped: 20 blocks of exactly 0.1
  // s, or 21 when blocks are slightly shorter.
  const std::size_t settled = static_cast<std::size_t>(std::ceil(2.0 / block_s));
  std::vector<double> reductions;
  for (std::size_t k = settled; k < blocks.size(); ++k) {
    // ReferencePlays treats an unknown level as playing, so without this exit unknown blocks would
    // distort the median.
    if (blocks[k].reference_energy < 0.0) return {};
    if (Measured(blocks[k]) && ReferencePlays(blocks[k]))
      reductions.push_back(Reduction(blocks[k]));
  }
  // Fewer than ten usable blocks, one second in all, give no dependable median.
  if (reductions.size() < 10) return {};
  // Only the middle element is needed, so a partial sort is enough. It reorders the values, which
  // therefore no longer match block indices; the second pass computes each reduction afresh. For
  // an even count this is the upper of the two middle values.
  std::nth_element(reductions.begin(), reductions.begin() + reductions.size() / 2,
                   reductions.end());
  // With a median of 30 dB, blocks below 20 dB are flagged. The note on the page quotes this 10 dB
  // margin in its text, so change both together.
  const double threshold = reductions[reductions.size() / 2] - 10.0;
  std::vector<std::pair<std::size_t, std::size_t>> runs;  // [first, last] blocks
  for (std::size_t k = settled; k < blocks.size(); ++k) {
    const bool talk =
        Measured(blocks[k]) && ReferencePlays(blocks[k]) && Reduction(blocks[k]) < threshold;
    if (!talk) continue;
    // Up to two unflagged blocks are bridged: 40 and 43 join, 40 and 44 do not.
    if (!runs.empty() && k - runs.back().second <= 3) {
      runs.back().second = k;
    } else {
      runs.emplace_back(k, k);
    }
  }
  std::vector<ShadedSpan> spans;
  for (const auto& [first, last] : runs) {
    // Length is tested after joining and includes bridged blocks, so flagged blocks 40 and 43
    // alone survive as four blocks, 4.0 to 4.4 s.
    if (last - first + 1 < 3) continue;
    spans.push_back({static_cast<double>(first) * block_s, static_cast<double>(last + 1) * block_s,
                     "double talk?"});
  }
  return spans;
}

// Gathers the figures first, then writes title, shading, waveforms, reduction panel, notes and
// time axis. A given trace takes precedence over the vectors. Without either the page is still
// drawn, with empty panels.
std::string RenderReportSvg(const ReportInput& input) {
  std::optional<ReportTrace> own;
  const ReportTrace* trace = input.trace;
  if (trace == nullptr) {
    own.emplace(input.sample_rate, 1);
    if (input.capture != nullptr && input.output != nullptr) {
      // No reference level is passed, so every block of this trace counts as having the reference
      // playing. The shorter vector sets the length, which keeps the reads within both.
      own->Add(input.capture->data(), input.output->data(),
               std::min(input.capture->size(), input.output->size()));
    }
    trace = &*own;
  }
  const std::size_t length = static_cast<std::size_t>(trace->length());
  const double seconds = static_cast<double>(length) / trace->sample_rate();
  const double block = static_cast<double>(trace->block_samples());
  // A block is placed at its centre, and that point alone decides whether it is shaded: a span
  // from 4.0 to 4.4 s takes in blocks 40 to 43, centred on 4.05 to 4.35 s.
  auto block_time = [&](std::size_t k) {
    return (static_cast<double>(k) * block + block / 2.0) / trace->sample_rate();
  };
  auto shaded_at = [&](double t) {
    for (const ShadedSpan& span : input.shaded) {
      if (t >= span.start_s && t < span.end_s) return true;
    }
    return false;
  };

  // The overall echo reduction, and what the reduction panel must explain.
  double capture_sum = 0.0, output_sum = 0.0;
  std::size_t gaps = 0;
  for (std::size_t k = 0; k < trace->blocks().size(); ++k) {
    const ReportTrace::Block& b = trace->blocks()[k];
    if (!Measured(b)) {
      ++gaps;
    } else if (!shaded_at(block_time(k)) && ReferencePlays(b)) {
      // Energies are summed before conversion to dB, so loud blocks count for more. Captures of
      // 0.01 and 0.0001 with outputs of 0.0001 each give about 17 dB, where averaging the blocks'
      // 20 and 0 dB would give 10.
      capture_sum += b.capture_energy;
      output_sum += b.output_energy;
    }
  }
  std::string title = input.title;
  // With no qualifying block the title stays without a figure rather than showing a meaningless 0
  // dB.
  if (capture_sum > 0.0) {
    char text[96];
    std::snprintf(text, sizeof text, ": overall echo reduction %.1f dB",
                  Db(capture_sum) - Db(output_sum));
    title += text;
  }

  // The last 130 units hold the tick labels, the axis title and the notes below the reduction
  // panel.
  const double height = kTop + 2 * (kWavePanel + kGap) + kReductionPanel + 130.0;
  std::ostringstream svg;
  svg << "<?xml version='1.0' encoding='UTF-8'?>\n"
      << "<svg xmlns='http://www.w3.org/2000/svg' width='" << kWidth << "' height='" << height
      << "' viewBox='0 0 " << kWidth << " " << height
      << "' font-family='sans-serif' font-size='12'>\n"
      << "<style>.label{font-weight:bold} .axis{fill:#444}</style>\n"
      << "<rect width='100%' height='100%' fill='white'/>\n"
      << "<text x='" << kLeft << "' y='24' font-size='16' class='label'>" << Escape(title)
      << "</text>\n";

  auto x_of = [&](double t) { return kLeft + (seconds > 0 ? t / seconds : 0.0) * kPlotWidth; };
  const double wave1 = kTop;
  const double wave2 = kTop + kWavePanel + kGap;
  const double reduction_top = wave2 + kWavePanel + kGap;
  const double bottom = reduction_top + kReductionPanel;

  // Drawn before the panels so that the curves stay visible over the fill. Each rectangle runs
  // from the top waveform down through the reduction panel.
  for (const ShadedSpan& span : input.shaded) {
    const double x0 = x_of(span.start_s), x1 = x_of(span.end_s);
    svg << "<rect x='" << Number(x0) << "' y='" << wave1 << "' width='" << Number(x1 - x0)
        << "' height='" << bottom - wave1 << "' fill='#fff3c4'/>\n"
        << "<text x='" << Number(x0 + 4) << "' y='" << bottom - 6 << "' class='axis'>"
        << Escape(span.label) << "</text>\n";
  }

  // One amplitude scale for both waveforms, so that they compare at a glance.
  double peak = 0.0;
  // Both signals and both signs enter the peak, so neither waveform outgrows its panel beyond
  // AmplitudeScale's rounding tolerance.
  for (const ReportTrace::Bin& bin : trace->bins()) {
    for (float v : {bin.capture_low, bin.capture_high, bin.output_low, bin.output_high}) {
      peak = std::max(peak, std::fabs(static_cast<double>(v)));
    }
  }
  const double scale = AmplitudeScale(peak);
  const double gain = 1.0 / scale;
  DrawWaveform(
      svg, *trace, [gain](const ReportTrace::Bin& b) { return b.capture_low * gain; },
      [gain](const ReportTrace::Bin& b) { return b.capture_high * gain; }, wave1,
      "Capture (microphone), amplitude in full scale", "#3465a4");
  DrawWaveform(
      svg, *trace, [gain](const ReportTrace::Bin& b) { return b.output_low * gain; },
      [gain](const ReportTrace::Bin& b) { return b.output_high * gain; }, wave2,
      "Output (echo removed), same scale", "#4e9a06");
  // Five ticks a quarter panel apart; a scale of 0.5 labels them from -0.5 to 0.5 in steps of
  // 0.25.
  for (const double top : {wave1, wave2}) {
    for (int tick = -2; tick <= 2; ++tick) {
      const double y = top + kWavePanel / 2.0 - tick * kWavePanel / 4.0;
      svg << "<line x1='" << kLeft - 4 << "' y1='" << Number(y) << "' x2='" << kLeft << "' y2='"
          << Number(y) << "' stroke='#444'/>\n"
          << "<text x='" << kLeft - 6 << "' y='" << Number(y + 4)
          << "' text-anchor='end' class='axis'>" << Amplitude(tick * scale / 2.0) << "</text>\n";
    }
  }

  // Echo reduction per 100 ms block: measured blocks outside the shaded
  // spans in one line, those inside in another.
  // Three lines, NaN breaking each: where the reference plays, inside the
  // shaded spans, and where the far end is silent (no echo to reduce).
  std::vector<std::pair<double, double>> lines[3];
  bool far_silent_seen = false;
  // Starting at 10 keeps the top of the axis at 10 dB or more even when every reduction is small
  // or negative.
  double highest = 10.0;
  for (std::size_t k = 0; k < trace->blocks().size(); ++k) {
    const ReportTrace::Block& energies = trace->blocks()[k];
    const double t = block_time(k);
    int which = -1;
    if (Measured(energies)) which = shaded_at(t) ? 1 : ReferencePlays(energies) ? 0 : 2;
    const double reduction = which >= 0 ? Reduction(energies) : std::nan("");
    if (which >= 0) highest = std::max(highest, reduction);
    if (which == 2) far_silent_seen = true;
    for (int line = 0; line < 3; ++line) {
      lines[line].emplace_back(t, line == which ? reduction : std::nan(""));
    }
  }
  // Rounded up to a multiple of 10 and capped at 80: 34.2 gives 40. The cap keeps nearly silent
  // output from squeezing the rest of the curve flat; larger values are clamped to the top edge.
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
  // The small tolerance keeps the top grid line despite rounding in the repeated addition.
  for (double db = low_db; db <= top_db + 1e-9; db += 10.0) {
    svg << "<line x1='" << kLeft << "' y1='" << Number(y_of(db)) << "' x2='" << kLeft + kPlotWidth
        << "' y2='" << Number(y_of(db)) << "' stroke='" << (db == 0.0 ? "#888" : "#eee") << "'/>\n"
        << "<text x='" << kLeft - 6 << "' y='" << Number(y_of(db) + 4)
        << "' text-anchor='end' class='axis'>" << Number(db) << "</text>\n";
  }
  // Turns NaN entries into breaks: the next real value starts a new subpath with M. Nothing is
  // written when a line has no values at all.
  auto draw_line = [&](const std::vector<std::pair<double, double>>& line_points,
                       const char* style) {
    std::ostringstream line;
    bool pen_down = false;
    for (const auto& [t, db] : line_points) {
      if (std::isnan(db)) {
        pen_down = false;
        continue;
      }
      line << (pen_down ? " L" : " M") << Number(x_of(t)) << "," << Number(y_of(db));
      pen_down = true;
    }
    if (!line.str().empty()) {
      svg << "<path d='" << line.str() << "' fill='none' " << style << "/>\n";
    }
  };
  draw_line(lines[0], "stroke='#cc0000' stroke-width='1.5'");
  draw_line(lines[1], "stroke='#888' stroke-width='1.5' stroke-dasharray='4 3'");
  draw_line(lines[2], "stroke='#bbb' stroke-width='1' stroke-dasharray='1 2'");

  // What the panel does not show by itself.
  std::vector<std::string> notes;
  for (const std::string& line : input.tracking) notes.push_back("Tracking: " + line + ".");
  if (!input.shaded.empty()) {
    notes.push_back(input.shaded_is_estimate
                        ? "Shaded: double talk as estimated from the levels (the reference plays "
                          "while the reduction falls 10 dB below its median), not measured."
                        : "Shaded: double talk.");
    notes.emplace_back(
        "There the output keeps the near-end talker, so the reduction (grey, dashed) dips by "
        "design, not as a failure; it is left out of the overall figure.");
  }
  if (far_silent_seen) {
    // The -50 dBFS here is plain text, so it must follow any change to kReferencePlaysDb; the note
    // on gaps formats its limit from the constant.
    notes.emplace_back(
        "Dotted: the far end is silent (reference below -50 dBFS): no echo to reduce, the "
        "capture is near end or noise.");
  }
  if (gaps > 0) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "Gaps in the curve: %zu blocks of 100 ms where the capture is below %.0f dBFS, "
                  "too quiet to measure.",
                  gaps, kLevelFloorDb);
    notes.emplace_back(text);
  }
  // The first note lies 56 units below the panel, clear of the axis title at 36.
  for (std::size_t i = 0; i < notes.size(); ++i) {
    svg << "<text x='" << kLeft << "' y='" << Number(bottom + 56 + 16.0 * i) << "' class='axis'>"
        << Escape(notes[i]) << "</text>\n";
  }

  // Time axis under the last panel.
  if (seconds > 0) {
    // A 95 s recording gives a step of 10 s, with ticks from 0 to 90.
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

// Scans all curves for a common dB range, then draws shading, grid, markers and curves in that
// order. Each curve writes its own legend row, so colours and labels cannot drift apart.
std::string RenderErleCurvesSvg(const ErleCurvesInput& input) {
  static const char* const kColours[] = {"#cc0000", "#3465a4", "#4e9a06", "#f57900",
                                         "#75507b", "#c4a000", "#555753", "#06989a"};
  constexpr double kPanel = 320.0;
  const double legend_rows = static_cast<double>(input.curves.size());
  const double top = kTop + 10.0;
  const double bottom = top + kPanel;
  // The page grows by 18 units per curve to hold the legend; the 50 units above it are for the
  // time axis.
  const double height = bottom + 50.0 + 18.0 * legend_rows + 10.0;
  const double seconds = input.seconds;
  // These starting values keep 0 dB inside the range and the range at least 10 dB high, so y_of
  // never divides by zero, even without points.
  double highest = 10.0, lowest = 0.0;
  for (const ErleCurve& curve : input.curves) {
    for (const auto& point : curve.points) {
      highest = std::max(highest, point.second);
      lowest = std::min(lowest, point.second);
    }
  }
  // Limits round outwards to tens within -20 and 100: values from -3.2 to 34 give an axis from -10
  // to 40. Points outside are clamped to the panel's edges.
  const double top_db = std::ceil(std::min(highest, 100.0) / 10.0) * 10.0;
  const double low_db = std::floor(std::max(lowest, -20.0) / 10.0) * 10.0;
  auto x_of = [&](double t) { return kLeft + (seconds > 0 ? t / seconds : 0.0) * kPlotWidth; };
  auto y_of = [&](double db) {
    db = std::clamp(db, low_db, top_db);
    return bottom - (db - low_db) / (top_db - low_db) * kPanel;
  };

  std::ostringstream svg;
  svg << "<svg xmlns='http://www.w3.org/2000/svg' width='" << kWidth << "' height='" << height
      << "' viewBox='0 0 " << kWidth << " " << height
      << "' font-family='sans-serif' font-size='12'>\n"
      << "<style>.label{font-weight:bold} .axis{fill:#444}</style>\n"
      << "<rect width='100%' height='100%' fill='white'/>\n"
      << "<text x='" << kLeft << "' y='24' font-size='16' class='label'>" << Escape(input.title)
      << "</text>\n"
      << "<text x='" << kLeft << "' y='" << top - 6
      << "' class='label'>ERLE per 0.5 s far-end-only block (dB)</text>\n";
  for (const ShadedSpan& span : input.shaded) {
    const double x0 = x_of(span.start_s), x1 = x_of(span.end_s);
    svg << "<rect x='" << Number(x0) << "' y='" << top << "' width='" << Number(x1 - x0)
        << "' height='" << kPanel << "' fill='#fff3c4'/>\n";
    if (!span.label.empty()) {
      svg << "<text x='" << Number(x0 + 4) << "' y='" << bottom - 6 << "' class='axis'>"
          << Escape(span.label) << "</text>\n";
    }
  }
  svg << "<rect x='" << kLeft << "' y='" << top << "' width='" << kPlotWidth << "' height='"
      << kPanel << "' fill='none' stroke='#999'/>\n";
  for (double db = low_db; db <= top_db + 1e-9; db += 10.0) {
    svg << "<line x1='" << kLeft << "' y1='" << Number(y_of(db)) << "' x2='" << kLeft + kPlotWidth
        << "' y2='" << Number(y_of(db)) << "' stroke='" << (db == 0.0 ? "#888" : "#eee") << "'/>\n"
        << "<text x='" << kLeft - 6 << "' y='" << Number(y_of(db) + 4)
        << "' text-anchor='end' class='axis'>" << Number(db) << "</text>\n";
  }
  for (double t : input.markers_s) {
    svg << "<line x1='" << Number(x_of(t)) << "' y1='" << top << "' x2='" << Number(x_of(t))
        << "' y2='" << bottom << "' stroke='#000' stroke-dasharray='4,3'/>\n";
  }
  for (std::size_t c = 0; c < input.curves.size(); ++c) {
    const ErleCurve& curve = input.curves[c];
    // Colours repeat after the table's end, so a ninth curve looks like the first.
    const char* colour = kColours[c % (sizeof kColours / sizeof kColours[0])];
    std::ostringstream line;
    // Far enough before any real time that the first point exceeds the step limit and opens the
    // path with M, as SVG path data requires.
    double previous = -1e9;
    for (const auto& [t, db] : curve.points) {
      // With a step limit of 0.5, points at 1.0 and 1.5 s are joined and one at 2.5 s starts a new
      // piece. The tolerance stops rounding from breaking evenly spaced points apart.
      line << (t - previous > input.max_step_s + 1e-9 ? " M" : " L") << Number(x_of(t)) << ","
           << Number(y_of(db));
      previous = t;
    }
    if (!line.str().empty()) {
      svg << "<path d='" << line.str() << "' fill='none' stroke='" << colour
          << "' stroke-width='1.5'/>\n";
    }
    const double y = bottom + 50.0 + 18.0 * static_cast<double>(c);
    svg << "<line x1='" << kLeft << "' y1='" << y - 4 << "' x2='" << kLeft + 30 << "' y2='" << y - 4
        << "' stroke='" << colour << "' stroke-width='3'/>\n"
        << "<text x='" << kLeft + 38 << "' y='" << y << "'>" << Escape(curve.label) << "</text>\n";
  }
  if (seconds > 0) {
    const double step = TickStep(seconds, 10);
    for (double t = 0.0; t <= seconds + 1e-9; t += step) {
      svg << "<line x1='" << Number(x_of(t)) << "' y1='" << bottom << "' x2='" << Number(x_of(t))
          << "' y2='" << bottom + 5 << "' stroke='#444'/>\n"
          << "<text x='" << Number(x_of(t)) << "' y='" << bottom + 18
          << "' text-anchor='middle' class='axis'>" << Number(t) << "</text>\n";
    }
    svg << "<text x='" << kLeft + kPlotWidth / 2 << "' y='" << bottom + 34
        << "' text-anchor='middle' class='axis'>time (s)</text>\n";
  }
  svg << "</svg>\n";
  return svg.str();
}

}  // namespace aec_tool
