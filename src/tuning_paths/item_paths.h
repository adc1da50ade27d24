// Items of a tuning tree named by paths ("Aec.nr_coeffs_real",
// "Aec.sw_flag.aec_1_5", "Aec.sub_0_real[3]"), and reading and writing
// their values as text: what `tamvox-tune --set` and the built-in presets
// are written in.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tuning_framework/tunable_module.h"

namespace tuning_paths {

// Bad input: an unknown path, a value an item cannot take, a file that
// cannot be read or written. The message is one line, without a prefix.
class TuningError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One settable value of a tree: a parameter, an option, an enumeration, one
// bit of a bit field or one element of an array.
struct ItemRef {
  enum class Kind { kParameter, kOption, kEnumeration, kBit, kArrayElement };

  Kind kind = Kind::kParameter;
  std::string path;
  tunable::TunableParameterInterface* parameter = nullptr;
  tunable::TunableOptionInterface* option = nullptr;
  tunable::TunableEnumerationInterface* enumeration = nullptr;
  tunable::TunableBitFieldInterface* bit_field = nullptr;
  std::string bit;
  tunable::TunableArrayInterface* array = nullptr;
  std::uint32_t index = 0;
  // Byte offset of the item's word in the tree's block (set by ListItems).
  std::size_t offset = 0;
};

// Resolves a path relative to `top`: child-module instance names, then the
// item name, then a bit name for a bit field or "[index]" for an array.
// Names are compared exactly. Throws TuningError.
ItemRef ResolvePath(tunable::TunableModule& top, const std::string& path);

struct Assignment {
  std::string path;
  std::string value;
};

// Splits "PATH=VALUE" at the first '='. Throws TuningError.
Assignment ParseAssignment(const std::string& text);

// Stores `value` in the item. Values outside an item's limits are stored;
// the returned text then warns about it (empty when there is nothing to
// say). A value that does not parse, or that the item cannot take, throws
// TuningError and changes nothing.
std::string ApplyValue(const ItemRef& item, const std::string& value);

// The item's current value as text that ApplyValue accepts.
std::string FormatValue(const ItemRef& item);

// Every settable value below `top`, in serialisation order.
std::vector<ItemRef> ListItems(tunable::TunableModule& top);

// Deserialises `block` into `tree`. Returns one line per item that could not
// take its words (empty on success).
std::vector<std::string> LoadBlock(tunable::TunableModule& tree,
                                   const std::vector<std::uint8_t>& block);

// The tree's serialised block. Throws TuningError if it does not serialise.
std::vector<std::uint8_t> SerializeBlock(const tunable::TunableModule& tree);

}  // namespace tuning_paths
