// Helpers shared by the fuzz entry functions: a reader that turns the fuzz
// input into values, and the checks that turn a silent fault into an abort
// the fuzzer can report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tamvox::fuzz {

// Consumes the input from the front. Once it is used up every read yields
// zeros, so an entry function never has to test for the end.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t TakeByte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  std::uint16_t TakeU16() {
    const std::uint16_t low = TakeByte();
    return static_cast<std::uint16_t>(low | (TakeByte() << 8));
  }
  std::int16_t TakeI16() { return static_cast<std::int16_t>(TakeU16()); }
  std::uint32_t TakeU32() {
    const std::uint32_t low = TakeU16();
    return low | (static_cast<std::uint32_t>(TakeU16()) << 16);
  }
  bool TakeBool() { return (TakeByte() & 1) != 0; }
  // Copies up to `count` bytes into `out` and zero-fills the rest.
  void TakeBytes(void* out, std::size_t count) {
    if (count == 0) return;  // `out` may be null then
    const std::size_t n = count < size_ ? count : size_;
    if (n != 0) std::memcpy(out, data_, n);
    std::memset(static_cast<std::uint8_t*>(out) + n, 0, count - n);
    data_ += n;
    size_ -= n;
  }
  const std::uint8_t* Rest() const { return data_; }
  std::size_t Remaining() const { return size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// Aborts, naming `what`, unless every one of the `count` floats is finite.
void RequireFinite(const float* samples, std::size_t count, const char* what);

// Aborts, naming `what`, when `condition` is false.
void Require(bool condition, const char* what);

// Locked blocks live now; an entry function compares it before and after an
// input so that a module or engine block left behind is a finding.
long LiveLockedBlocks();

}  // namespace tamvox::fuzz
