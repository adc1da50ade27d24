// A one-page SVG report: capture and output waveforms and the echo reduction
// over time.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace aec_tool {

struct ShadedSpan {
  double start_s = 0.0;
  double end_s = 0.0;
  std::string label;
};

// What the report draws, gathered while the signals stream past: the
// envelope of both signals in bins of a fixed number of samples and their
// energy per 100 ms block, so its size does not grow with every sample.
class ReportTrace {
 public:
  // Bins of one sample up to 16384 samples, then about 16384 bins in all.
  static std::size_t BinSamplesFor(std::int64_t expected_length);

  ReportTrace(int sample_rate, std::size_t bin_samples);

  // `count` samples of the capture (full scale +-1) and the output, and
  // when known the mean square of the reference over them.
  void Add(const float* capture, const std::int16_t* output, std::size_t count,
           double reference_mean_square = -1.0);

  struct Bin {
    float capture_low = 0.0f, capture_high = 0.0f;  // full scale +-1
    float output_low = 0.0f, output_high = 0.0f;
  };
  struct Block {
    double capture_energy = 0.0, output_energy = 0.0;  // mean square, full scale 1
    double reference_energy = -1.0;                    // likewise; negative when unknown
  };

  int sample_rate() const { return sample_rate_; }
  std::size_t bin_samples() const { return bin_samples_; }
  std::int64_t length() const { return length_; }
  const std::vector<Bin>& bins() const { return bins_; }
  const std::vector<Block>& blocks() const { return blocks_; }  // whole blocks only
  std::size_t block_samples() const { return block_samples_; }

 private:
  int sample_rate_;
  std::size_t bin_samples_;
  std::size_t block_samples_;
  std::int64_t length_ = 0;
  std::vector<Bin> bins_;
  std::vector<Block> blocks_;
  double capture_sum_ = 0.0, output_sum_ = 0.0;  // of the block under way
  double reference_sum_ = 0.0;
  bool reference_known_ = true;
};

// Stretches of likely double talk, estimated from the levels alone: 100 ms
// blocks, after the first two seconds, where the reference plays (above
// -50 dBFS) and the echo reduction falls more than 10 dB below its median
// over such blocks, as it does when a near-end talker is in the output.
// Stretches closer than 0.3 s are joined; shorter ones than 0.3 s dropped.
// Needs the reference's level in the trace; none without it.
std::vector<ShadedSpan> EstimateDoubleTalk(const ReportTrace& trace);

struct ReportInput {
  std::string title;
  int sample_rate = 16000;
  const std::vector<float>* capture = nullptr;        // mono, full scale +-1
  const std::vector<std::int16_t>* output = nullptr;  // same length
  const ReportTrace* trace = nullptr;                 // instead of capture and output
  std::vector<ShadedSpan> shaded;                     // double talk, known or estimated
  bool shaded_is_estimate = false;                    // says so on the page
  std::vector<std::string> tracking;                  // the delay's and skew's course, a line each
};

// Echo reduction is drawn per 100 ms block where the capture is above
// -55 dBFS, as capture level minus output level; inside the shaded spans it
// is drawn apart (grey, dashed), as the near end's speech, not a failure of
// the canceller. The title gives the overall echo reduction: capture energy
// over output energy in the measured blocks where the reference plays (all
// of them when its level is unknown), outside the shaded spans. The
// waveforms share one amplitude scale, labelled in full scale.
std::string RenderReportSvg(const ReportInput& input);

// One ERLE curve of a configuration: points (time, dB), a gap in time
// wider than `max_step_s` breaks the line.
struct ErleCurve {
  std::string label;
  std::vector<std::pair<double, double>> points;
};

struct ErleCurvesInput {
  std::string title;
  double seconds = 0.0;
  double max_step_s = 0.5;
  std::vector<ErleCurve> curves;
  std::vector<ShadedSpan> shaded;  // e.g. near-end activity
  std::vector<double> markers_s;   // e.g. an echo-path change
};

// ERLE over time, one coloured line per curve, with a legend.
std::string RenderErleCurvesSvg(const ErleCurvesInput& input);

}  // namespace aec_tool
