// Sample-rate conversion of a stream of interleaved float32 audio through
// libsoxr's streaming interface, block by block: the canceller's way to and
// from 16 kHz at other rates, and process_file's for whole files. Fed a
// signal in any split it gives the same samples, and at Finish exactly the
// input's length scaled by the rate ratio (rounded to nearest): the filter
// and the length rule of tamvox-aec's resampling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct soxr;

namespace tamvox_python {

class RateConverter {
 public:
  // Throws std::runtime_error when libsoxr refuses the rates.
  RateConverter(int input_rate, int output_rate, int channels);
  ~RateConverter();
  RateConverter(const RateConverter&) = delete;
  RateConverter& operator=(const RateConverter&) = delete;

  // Takes `frames` interleaved frames and appends what is ready to `out`.
  void Process(const float* input, std::size_t frames, std::vector<float>& out);

  // Ends the input: appends the rest to `out`, cut or padded with silence to
  // the whole input's scaled length.
  void Finish(std::vector<float>& out);

  // Ready for a new signal.
  void Clear();

  int channels() const { return channels_; }
  int input_rate() const { return input_rate_; }
  int output_rate() const { return output_rate_; }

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

}  // namespace tamvox_python
