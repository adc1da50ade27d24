// Owns a freshly built default tuning tree for one test.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tuning_definitions/create_tuning.h"
#include "tuning_framework/tunable_module.h"

namespace tunable_test {

// Builds a tuning tree that is released through its own Destroy rather than delete, turns it into
// a byte block and picks single words out of that block.
struct TreeDeleter {
  void operator()(tunable::TunableModule* tree) const { tree->Destroy(); }
};
using TreePtr = std::unique_ptr<tunable::TunableModule, TreeDeleter>;

inline TreePtr MakeTree(const std::string& name = "default") {
  return TreePtr(tunable::CreateTuning(name));
}

inline std::vector<std::uint8_t> SerializeTree(const tunable::TunableModule& tree) {
  std::vector<std::uint8_t> block(tree.GetSize());
  if (tree.Serialize(block.data(), block.size()) != 0) block.clear();
  return block;
}

inline int BlockWord(const std::vector<std::uint8_t>& block, std::size_t word) {
  // Joins low byte and high byte, then sign-extends from 16 bits, so F7 FF gives -9. at() throws
  // past the end, as with the block emptied by a failed Serialize.
  return static_cast<std::int16_t>(block.at(2 * word) | (block.at(2 * word + 1) << 8));
}

}  // namespace tunable_test
