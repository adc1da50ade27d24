// Shared pieces of the module tests: the default tree, owning pointers that
// dispose of modules through Release, the default parameter block, test
// signals, and a block placed right before an inaccessible page so that any
// read past its end faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "modules/audio_module.h"
#include "platform/test_pages.h"
#include "tuning_definitions/create_tuning.h"
#include "tuning_framework/tunable_module.h"

namespace tamvox::testing {

constexpr int kFrame = 160;
constexpr std::size_t kBlockWords = 323;

struct TreeDeleter {
  void operator()(tunable::TunableModule* tree) const { tree->Destroy(); }
};
using TreePtr = std::unique_ptr<tunable::TunableModule, TreeDeleter>;
inline TreePtr MakeTree() {
  return TreePtr(tunable::CreateTuning("default"));
}

struct ModuleRelease {
  void operator()(IBaseAudioModule* module) const { module->Release(); }
};
template <typename T>
using ModulePtr = std::unique_ptr<T, ModuleRelease>;

// The 646-byte block the default tree serialises to.
inline std::vector<std::int16_t> DefaultBlock() {
  TreePtr tree = MakeTree();
  std::vector<std::int16_t> block(kBlockWords);
  tree->Serialize(block.data(), block.size() * 2);
  return block;
}

// Uniform noise in [-amplitude, amplitude), fixed seed.
inline std::vector<float> Noise(std::size_t samples, unsigned seed, float amplitude = 0.25f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-amplitude, amplitude);
  std::vector<float> out(samples);
  for (float& x : out) x = dist(rng);
  return out;
}

// `bytes` bytes ending exactly at an inaccessible page.
class GuardedBlock {
 public:
  explicit GuardedBlock(std::size_t bytes)
      : bytes_(bytes),
        data_(static_cast<std::uint8_t*>(platform::testing::allocate_guarded_block(bytes))) {
    if (data_ == nullptr) throw std::bad_alloc();
  }
  ~GuardedBlock() { platform::testing::release_guarded_block(data_, bytes_); }
  GuardedBlock(const GuardedBlock&) = delete;
  GuardedBlock& operator=(const GuardedBlock&) = delete;

  std::uint8_t* data() { return data_; }
  std::int16_t* words() { return reinterpret_cast<std::int16_t*>(data()); }
  std::size_t size() const { return bytes_; }

 private:
  std::size_t bytes_;
  std::uint8_t* data_;
};

}  // namespace tamvox::testing
