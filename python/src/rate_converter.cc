/*
 * Converts interleaved float audio from one rate to another with libsoxr and keeps the output's
 * length tied to the input's. Process feeds a block and Finish drains the filter; both collect
 * what libsoxr produces in `held_` and let Emit decide how much goes out, by comparing the frames
 * taken in with the frames already handed out. After Finish, Clear has to come before the next
 * signal.
 */
#include "rate_converter.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tamvox_python {

RateConverter::RateConverter(int input_rate, int output_rate, int channels)
    : input_rate_(input_rate), output_rate_(output_rate), channels_(channels) {
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t error = nullptr;
  resampler_ = soxr_create(input_rate, output_rate, static_cast<unsigned>(channels), &error, &io,
                           &quality, nullptr);
  // The destructor does not run for a constructor that throws, so the resampler is deleted here.
  if (error != nullptr) {
    soxr_delete(resampler_);
    throw std::runtime_error(std::string("resampling failed: ") + error);
  }
}

RateConverter::~RateConverter() {
  soxr_delete(resampler_);
}

// From 44100 to 16000 Hz, 441 input frames give 160 and 100 give 36 (36.28 rounded).
std::int64_t RateConverter::Due(std::int64_t input_frames) const {
  return std::llround(static_cast<double>(input_frames) * output_rate_ / input_rate_);
}

// libsoxr may take just part of the input when its output room fills, so the loop offers the
// remainder until everything is taken. From 48000 to 16000 Hz, 480 frames give room for 160 + 64 =
// 224.
void RateConverter::Process(const float* input, std::size_t frames, std::vector<float>& out) {
  const std::size_t room = frames * static_cast<std::size_t>(output_rate_) / input_rate_ + 64;
  std::size_t taken_total = 0;
  while (taken_total < frames) {
    const std::size_t start = held_.size();
    held_.resize(start + room * channels_);
    std::size_t taken = 0, produced = 0;
    const soxr_error_t error =
        soxr_process(resampler_, input + taken_total * channels_, frames - taken_total, &taken,
                     held_.data() + start, room, &produced);
    // Trimmed before the error test, so `held_` keeps no unwritten room even when this throws.
    held_.resize(start + produced * channels_);
    if (error != nullptr) throw std::runtime_error(std::string("resampling failed: ") + error);
    taken_total += taken;
  }
  consumed_ += static_cast<std::int64_t>(frames);
  Emit(out, false);
}

void RateConverter::Finish(std::vector<float>& out) {
  const std::size_t room = 4096;
  for (;;) {
    const std::size_t start = held_.size();
    held_.resize(start + room * channels_);
    std::size_t produced = 0;
    // A null input tells libsoxr that the signal has ended.
    const soxr_error_t error =
        soxr_process(resampler_, nullptr, 0, nullptr, held_.data() + start, room, &produced);
    held_.resize(start + produced * channels_);
    if (error != nullptr) throw std::runtime_error(std::string("resampling failed: ") + error);
    if (produced == 0) break;
    // Nothing past the input's scaled length is kept: stop once it is there.
    if (emitted_ + static_cast<std::int64_t>(held_.size() / channels_) >= Due(consumed_)) break;
  }
  Emit(out, true);
}

void RateConverter::Clear() {
  soxr_clear(resampler_);
  consumed_ = 0;
  emitted_ = 0;
  held_.clear();
}

void RateConverter::Emit(std::vector<float>& out, bool last) {
  // Never more than the whole input's length could allow, so a later cut is
  // never needed; at the end, silence up to that length.
  const std::int64_t due = Due(consumed_) - emitted_;
  const std::int64_t held = static_cast<std::int64_t>(held_.size() / channels_);
  // With 160 frames due and 150 held, 150 go out; on the last call the missing 10 are added as
  // silence.
  const std::int64_t give = std::max<std::int64_t>(0, std::min(due, held));
  out.insert(out.end(), held_.begin(), held_.begin() + give * channels_);
  held_.erase(held_.begin(), held_.begin() + give * channels_);
  emitted_ += give;
  if (last) {
    const std::int64_t missing = std::max<std::int64_t>(0, due - give);
    out.resize(out.size() + static_cast<std::size_t>(missing) * channels_, 0.0f);
    emitted_ += missing;
    held_.clear();
  }
}

}  // namespace tamvox_python
