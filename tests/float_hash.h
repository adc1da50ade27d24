// FNV-1a over the bytes of float samples, for the golden-output tests: a
// change of any bit of any sample changes the hash.
#pragma once

#include <bit>
#include <cstdint>

namespace tamvox_test {

class Fnv1a {
 public:
  void add(float value) {
    std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    for (int k = 0; k < 4; ++k) {
      hash_ ^= bits & 0xffu;
      hash_ *= 0x100000001b3ull;
      bits >>= 8;
    }
  }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

}  // namespace tamvox_test
