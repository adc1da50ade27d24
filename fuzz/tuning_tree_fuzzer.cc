// Deserialize of the default tuning tree from the input, whatever its size,
// then the tree's own outputs: Serialize (into a buffer of the tree's size and
// into one of a size taken from the input), ToText and both ToXml forms.
//
// Input: one byte picks the capacity of the second Serialize; the rest is
// the block handed to Deserialize.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_entries.h"
#include "fuzz_support.h"
#include "tuning_definitions/create_tuning.h"
#include "tuning_framework/tunable_module.h"

namespace tamvox::fuzz {
namespace {

struct TreeDeleter {
  void operator()(tunable::TunableModule* tree) const { tree->Destroy(); }
};
using Tree = std::unique_ptr<tunable::TunableModule, TreeDeleter>;

std::vector<std::uint8_t> SerializeWhole(const tunable::TunableModule& tree) {
  std::vector<std::uint8_t> words(tree.GetSize());
  Require(tree.Serialize(words.data(), words.size()) == 0, "a tree serialises into its own size");
  return words;
}

}  // namespace

int FuzzTuningTree(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const std::uint8_t capacityChoice = input.TakeByte();
  // The block on the heap at its exact size, so that any read beyond it is
  // caught.
  std::vector<std::uint8_t> block(input.Rest(), input.Rest() + input.Remaining());

  Tree tree(tunable::CreateTuning("default"));
  const std::uint64_t treeSize = tree->GetSize();
  const int result = tree->Deserialize(block.empty() ? nullptr : block.data(), block.size());
  Require(result == 0 || result == 1, "Deserialize answers 0 or 1");
  Require(tree->GetStatus() == result, "the status records the result");
  Require(tree->GetSize() == treeSize, "Deserialize leaves the layout alone");

  const std::vector<std::uint8_t> words = SerializeWhole(*tree);

  // A smaller or larger capacity: the tree writes all of itself or nothing,
  // and never beyond the capacity it was given.
  const std::size_t capacity = treeSize - 8 + capacityChoice % 16;
  std::vector<std::uint8_t> partial(capacity, 0xA5);
  const int partialResult = tree->Serialize(partial.data(), partial.size());
  if (capacity < treeSize) {
    Require(partialResult == 1, "a short buffer is refused");
    for (std::uint8_t b : partial) Require(b == 0xA5, "a refused Serialize writes nothing");
  } else {
    Require(partialResult == 0, "a large enough buffer is accepted");
    Require(std::memcmp(partial.data(), words.data(), words.size()) == 0,
            "Serialize writes the same words whatever the capacity");
  }

  // Reading the tree's own words back is a fixed point: a second tree loaded
  // from them serialises to the same words.
  Tree copy(tunable::CreateTuning("default"));
  copy->Deserialize(words.data(), words.size());
  Require(SerializeWhole(*copy) == words, "serialised words read back to the same words");

  const std::string text = tree->ToText();
  const std::string xml = tree->ToXml(true);
  tunable::ComponentTypeMap types;
  const std::string typedXml = tree->ToXml(types, true);
  Require(!text.empty() && !xml.empty() && !typedXml.empty(), "descriptions are not empty");
  return 0;
}

}  // namespace tamvox::fuzz
