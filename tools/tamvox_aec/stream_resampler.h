// Sample-rate conversion of a stream of interleaved float audio through
// libsoxr, block by block. The same filter as Resample's: fed a whole signal
// in any split, it gives the same samples and the same length.
#pragma once

#include <cstdint>
#include <vector>

struct soxr;

namespace aec_tool {

class StreamResampler {
 public:
  // Throws ToolError when libsoxr refuses the rates.
  StreamResampler(int input_rate, int output_rate, int channels);
  ~StreamResampler();

  StreamResampler(const StreamResampler&) = delete;
  StreamResampler& operator=(const StreamResampler&) = delete;

  // Takes `frames` interleaved frames and appends what is ready to `out`.
  void Process(const float* input, std::size_t frames, std::vector<float>& out);

  // Ends the input: appends the rest to `out`, cut or padded with silence to
  // the input's length scaled by the rate ratio (rounded to nearest).
  void Finish(std::vector<float>& out);

 private:
  // Output frames due for `input_frames` frames of input.
  std::int64_t Due(std::int64_t input_frames) const;
  void Emit(std::vector<float>& out, bool last);

  soxr* resampler_ = nullptr;
  int input_rate_;
  int output_rate_;
  int channels_;
  std::int64_t consumed_ = 0;  // input frames taken
  std::int64_t emitted_ = 0;   // output frames handed out
  std::vector<float> held_;    // produced but not yet due
};

}  // namespace aec_tool
