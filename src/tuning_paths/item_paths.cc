/*
 * Translates between text and the values of a tuning tree. ResolvePath descends from the top
 * module by name and returns an ItemRef that points into the tree; ApplyValue and FormatValue then
 * write or read through that reference, so the tree must outlive it. ListItems and LoadBlock
 * instead go through Walk, which visits leaves in serialisation order and tracks byte offsets. Bad
 * paths and unusable values are thrown as TuningError, out-of-limit values come back from
 * ApplyValue as warnings, and LoadBlock returns its failures as lines.
 */
#include "tuning_paths/item_paths.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "tuning_framework/parameter_word.h"

namespace tuning_paths {

namespace {

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    // For the last segment dot is npos, so the count is huge and substr cuts it at the end of the
    // string. An empty path thus gives one empty segment, which ResolvePath refuses.
    segments.push_back(path.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return segments;
}

std::string Join(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : prefix + "." + name;
}

std::string LiteralList(const tunable::TunableEnumerationInterface& enumeration) {
  std::string list;
  for (const auto& [literal, number] : enumeration.GetLiterals()) {
    if (!list.empty()) list += ", ";
    list += literal + " (" + std::to_string(number) + ")";
  }
  return list;
}

std::string BitList(const tunable::TunableBitFieldInterface& bitField) {
  std::string list;
  for (const tunable::BitDescription& bit : bitField.GetBits()) {
    if (!list.empty()) list += ", ";
    list += bit.name;
  }
  return list;
}

// ResolvePath calls this before it builds a bit reference, since ApplyValue and FormatValue use
// the bit name without checking it.
bool HasBit(const tunable::TunableBitFieldInterface& bitField, const std::string& name) {
  for (const tunable::BitDescription& bit : bitField.GetBits()) {
    if (bit.name == name) return true;
  }
  return false;
}

// Shortest text that reads back as the same float.
std::string FormatFloat(float value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// Accepts the whole text or nothing: from_chars skips no leading blanks and takes no plus sign, so
// " 1" and "+1" are refused, and "1.5x" fails because parsing stops before the x.
float ParseNumber(const std::string& path, const std::string& value) {
  float number = 0.0f;
  const char* end = value.data() + value.size();
  const auto result = std::from_chars(value.data(), end, number);
  if (value.empty() || result.ec == std::errc::invalid_argument || result.ptr != end) {
    throw TuningError(path + ": '" + value + "' is not a number");
  }
  // "1e99" is well formed and gets past the first test, yet is too large for a float. from_chars
  // also reads "inf" and "nan" without an error, which isfinite catches.
  if (result.ec == std::errc::result_out_of_range || !std::isfinite(number)) {
    throw TuningError(path + ": '" + value + "' is not a finite single-precision number");
  }
  return number;
}

// Works like ParseNumber, in base 10: "1.5" stops at the point and is no integer, while 3000000000
// is one but overflows int.
int ParseInteger(const std::string& path, const std::string& value) {
  int number = 0;
  const char* end = value.data() + value.size();
  const auto result = std::from_chars(value.data(), end, number);
  if (value.empty() || result.ec == std::errc::invalid_argument || result.ptr != end) {
    throw TuningError(path + ": '" + value + "' is not an integer");
  }
  if (result.ec == std::errc::result_out_of_range) {
    throw TuningError(path + ": '" + value + "' does not fit in 32 bits");
  }
  return number;
}

// The block word an item writes; options are read back unsigned, so their
// words are told that way.
std::string WordText(const tunable::Serializable& item, bool readsUnsigned) {
  std::uint8_t word[2] = {};
  if (item.Serialize(word, sizeof word) != 0) return "no word";
  // The low byte comes first: bytes FF FF make 65535, told as 65535 when read unsigned and as -1
  // otherwise.
  const auto unsignedWord = static_cast<std::uint16_t>(word[0] | (word[1] << 8));
  if (readsUnsigned) {
    return "word " + std::to_string(unsignedWord);
  }
  return "word " + std::to_string(static_cast<std::int16_t>(unsignedWord));
}

// Walks the items of a module in serialisation order with their byte offsets.
template <typename Visit>
void Walk(tunable::TunableModule& module, const std::string& prefix, std::size_t offset,
          Visit&& visit) {
  // A child counts from its own first byte on its own copy of offset, and this loop then steps
  // over the child by its whole size. With a 2-byte item, a 6-byte module and another item, the
  // offsets are 0, 2 and 8.
  for (std::size_t i = 0; i < module.GetItemCount(); ++i) {
    tunable::Serializable* item = module.GetItem(i);
    if (auto* child = dynamic_cast<tunable::TunableModule*>(item)) {
      Walk(*child, Join(prefix, child->GetName()), offset, visit);
    } else {
      visit(*item, prefix, offset);
    }
    offset += static_cast<std::size_t>(item->GetSize());
  }
}

std::string ItemName(const tunable::Serializable& item) {
  if (auto* p = dynamic_cast<const tunable::TunableParameterInterface*>(&item)) return p->GetName();
  if (auto* o = dynamic_cast<const tunable::TunableOptionInterface*>(&item)) return o->GetName();
  if (auto* e = dynamic_cast<const tunable::TunableEnumerationInterface*>(&item)) {
    return e->GetName();
  }
  if (auto* b = dynamic_cast<const tunable::TunableBitFieldInterface*>(&item)) return b->GetName();
  if (auto* a = dynamic_cast<const tunable::TunableArrayInterface*>(&item)) return a->GetName();
  return "?";
}

}  // namespace

// Consumes one segment per turn: segments before the last must name modules, except that a bit
// field may come second to last. The last must be a single value, so naming a whole module, array
// or bit field throws with a hint on how to go on. The offset of the result stays 0.
ItemRef ResolvePath(tunable::TunableModule& top, const std::string& path) {
  const std::vector<std::string> segments = SplitPath(path);
  for (const std::string& segment : segments) {
    if (segment.empty()) throw TuningError("'" + path + "' is not a path (empty name)");
  }

  tunable::TunableInterface* module = &top;
  std::string prefix;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    std::string name = segments[i];
    const bool last = i + 1 == segments.size();
    const std::string here = Join(prefix, name);
    auto unknown = [&] {
      return TuningError("unknown path '" + path + "': no item '" + name + "' in " +
                         (prefix.empty() ? std::string("the top module") : "'" + prefix + "'"));
    };

    if (!last) {
      // A module is tried before a bit field, so it wins if both bear the same name. Brackets are
      // split off in the last segment only.
      if (tunable::TunableInterface* child = module->FindModule(name)) {
        module = child;
        prefix = here;
        continue;
      }
      if (tunable::TunableBitFieldInterface* bitField = module->FindBitField(name)) {
        const std::string& bit = segments[i + 1];
        // The bit must be the final segment: in "Aec.sw_flag.aec_1_5" the field is at i = 1, and i
        // + 2 equals the 3 segments.
        if (i + 2 != segments.size() || !HasBit(*bitField, bit)) {
          throw TuningError("unknown path '" + path + "': bit field '" + here + "' has the bits " +
                            BitList(*bitField));
        }
        ItemRef ref;
        ref.kind = ItemRef::Kind::kBit;
        ref.path = Join(here, bit);
        ref.bit_field = bitField;
        ref.bit = bit;
        return ref;
      }
      throw unknown();
    }

    // Last segment: an item of the module, with an index for arrays.
    std::string indexText;
    const std::size_t bracket = name.find('[');
    if (bracket != std::string::npos) {
      // At least one character must stand between the brackets. For "a[3]" bracket is 1 and the
      // size 4, so 3 > 3 is false and it passes; for "a[]" 3 > 2 holds and it is refused.
      if (name.back() != ']' || bracket + 2 > name.size() - 1) {
        throw TuningError("'" + path + "' is not a path (index must be written as [N])");
      }
      indexText = name.substr(bracket + 1, name.size() - bracket - 2);
      name = name.substr(0, bracket);
    }
    ItemRef ref;
    ref.path = Join(prefix, name);
    // Arrays come first because the index belongs to them alone; once this lookup fails, a bracket
    // is an error whatever else bears the name.
    if (auto* array = module->FindArray(name)) {
      if (bracket == std::string::npos) {
        throw TuningError("'" + path + "' is an array of " + std::to_string(array->GetLength()) +
                          " elements; name one as " + path + "[N]");
      }
      std::uint32_t index = 0;
      const char* end = indexText.data() + indexText.size();
      const auto result = std::from_chars(indexText.data(), end, index);
      // A minus sign is not accepted for an unsigned number, so "[-1]" fails here and does not
      // wrap to a large index.
      if (result.ec != std::errc() || result.ptr != end) {
        throw TuningError("'" + path + "': index '" + indexText + "' is not a number");
      }
      if (index >= array->GetLength()) {
        throw TuningError("'" + path + "': index " + indexText + " is out of range (" +
                          std::to_string(array->GetLength()) + " elements)");
      }
      ref.kind = ItemRef::Kind::kArrayElement;
      ref.array = array;
      ref.index = index;
      ref.path += '[';
      ref.path += std::to_string(index);
      ref.path += ']';
      return ref;
    }
    if (bracket != std::string::npos) {
      throw TuningError("unknown path '" + path + "': '" + ref.path + "' is not an array");
    }
    if (auto* parameter = module->FindParameter(name)) {
      ref.kind = ItemRef::Kind::kParameter;
      ref.parameter = parameter;
      return ref;
    }
    if (auto* option = module->FindOption(name)) {
      ref.kind = ItemRef::Kind::kOption;
      ref.option = option;
      return ref;
    }
    if (auto* enumeration = module->FindEnumeration(name)) {
      ref.kind = ItemRef::Kind::kEnumeration;
      ref.enumeration = enumeration;
      return ref;
    }
    // From here on nothing can succeed; the name is looked up as a bit field and as a module to
    // give a more helpful message than an unknown path.
    if (auto* bitField = module->FindBitField(name)) {
      throw TuningError("'" + path + "' is a bit field; name one of its bits as " + path +
                        ".BIT (" + BitList(*bitField) + ")");
    }
    if (module->FindModule(name) != nullptr) {
      throw TuningError("'" + path + "' is a module; name one of its items as " + path + ".ITEM");
    }
    throw unknown();
  }
  throw TuningError("'" + path + "' is not a path");
}

Assignment ParseAssignment(const std::string& text) {
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) {
    throw TuningError("'" + text + "' is not PATH=VALUE");
  }
  // When '=' is the last character, substr yields an empty value, which is legal here; ParseNumber
  // and ParseInteger refuse it later. Further '=' signs stay in the value.
  return Assignment{text.substr(0, equals), text.substr(equals + 1)};
}

// Numbers and bits are checked before the store, and an enumeration's SetValue leaves it unchanged
// on failure, which is how a throw leaves the item as it was. Limit warnings are built after the
// store, as WordText serialises what the item now holds.
std::string ApplyValue(const ItemRef& item, const std::string& value) {
  switch (item.kind) {
    case ItemRef::Kind::kParameter: {
      const float number = ParseNumber(item.path, value);
      item.parameter->SetValue(number);
      if (number < item.parameter->GetMin() || number > item.parameter->GetMax()) {
        return item.path + ": " + value + " is outside its limits " +
               FormatFloat(item.parameter->GetMin()) + " to " +
               FormatFloat(item.parameter->GetMax()) + "; stored as " +
               WordText(*item.parameter, false);
      }
      const auto* concrete = dynamic_cast<const tunable::TunableParameter*>(item.parameter);
      // With 0 fractional bits the word is an integer, so 2.5 cannot be kept exactly.
      // GetFractionalBits belongs to TunableParameter and not to the interface, hence the cast; a
      // parameter of another class gets no such warning.
      if (concrete != nullptr && concrete->GetFractionalBits() == 0 &&
          number != std::trunc(number)) {
        return item.path + ": " + value + " is not a whole number; stored as " +
               WordText(*item.parameter, false);
      }
      return std::string();
    }
    case ItemRef::Kind::kOption: {
      const int number = ParseInteger(item.path, value);
      // An option is stored as its low 16 bits: beyond what a word holds,
      // signed or unsigned, it would wrap (65536 to word 0), so it is refused.
      if (number < -32768 || number > 65535) {
        throw TuningError(item.path + ": " + value +
                          " does not fit its 16-bit word (-32768 to 65535)");
      }
      item.option->SetValue(number);
      if (number < item.option->GetMin() || number > item.option->GetMax()) {
        return item.path + ": " + value + " is outside its limits " +
               std::to_string(item.option->GetMin()) + " to " +
               std::to_string(item.option->GetMax()) + "; stored as " +
               WordText(*item.option, true);
      }
      return std::string();
    }
    case ItemRef::Kind::kEnumeration:
      if (item.enumeration->SetValue(value) != 0) {
        throw TuningError(item.path + ": '" + value + "' is not one of its literals " +
                          LiteralList(*item.enumeration));
      }
      return std::string();
    case ItemRef::Kind::kBit:
      if (value != "0" && value != "1") {
        throw TuningError(item.path + ": a bit is 0 or 1, not '" + value + "'");
      }
      item.bit_field->SetValue(item.bit, value == "1" ? 1 : 0);
      return std::string();
    case ItemRef::Kind::kArrayElement: {
      const float number = ParseNumber(item.path, value);
      item.array->GetValues()[item.index] = number;
      // The arrays' limits (all 0) describe no range; what matters is that
      // the element fits its word.
      const std::int16_t word = tunable::ParameterWord(number, 1.0f);
      // The bounds lie half a step outside -32768 to 32767: 32767.25 passes and draws the
      // whole-number warning below, 32767.5 counts as not fitting.
      if (number <= -32768.5f || number >= 32767.5f) {
        return item.path + ": " + value + " does not fit a 16-bit word; stored as word " +
               std::to_string(word);
      }
      if (number != std::trunc(number)) {
        return item.path + ": " + value + " is not a whole number; stored as word " +
               std::to_string(word);
      }
      return std::string();
    }
  }
  return std::string();
}

// Parameters and array elements go through FormatFloat, so feeding a finite result back to
// ApplyValue stores the same float.
std::string FormatValue(const ItemRef& item) {
  switch (item.kind) {
    case ItemRef::Kind::kParameter:
      return FormatFloat(item.parameter->GetValue());
    case ItemRef::Kind::kOption:
      return std::to_string(item.option->GetValue());
    case ItemRef::Kind::kEnumeration:
      return item.enumeration->GetValue();
    case ItemRef::Kind::kBit:
      return std::to_string(item.bit_field->GetValue(item.bit));
    case ItemRef::Kind::kArrayElement:
      return FormatFloat(item.array->GetValues()[item.index]);
  }
  return std::string();
}

// Flattens the leaves that Walk reports: a bit field gives one reference per bit and an array one
// per element, so the list can be longer than the number of leaves. Items of other types are left
// out.
std::vector<ItemRef> ListItems(tunable::TunableModule& top) {
  std::vector<ItemRef> items;
  Walk(top, "", 0, [&](tunable::Serializable& item, const std::string& prefix, std::size_t offset) {
    ItemRef ref;
    ref.offset = offset;
    if (auto* parameter = dynamic_cast<tunable::TunableParameterInterface*>(&item)) {
      ref.kind = ItemRef::Kind::kParameter;
      ref.parameter = parameter;
      ref.path = Join(prefix, parameter->GetName());
      items.push_back(ref);
    } else if (auto* option = dynamic_cast<tunable::TunableOptionInterface*>(&item)) {
      ref.kind = ItemRef::Kind::kOption;
      ref.option = option;
      ref.path = Join(prefix, option->GetName());
      items.push_back(ref);
    } else if (auto* enumeration = dynamic_cast<tunable::TunableEnumerationInterface*>(&item)) {
      ref.kind = ItemRef::Kind::kEnumeration;
      ref.enumeration = enumeration;
      ref.path = Join(prefix, enumeration->GetName());
      items.push_back(ref);
    } else if (auto* bitField = dynamic_cast<tunable::TunableBitFieldInterface*>(&item)) {
      for (const tunable::BitDescription& bit : bitField->GetBits()) {
        ItemRef bitRef;
        bitRef.kind = ItemRef::Kind::kBit;
        // Bits share one word, so the references of a field carry the same offset.
        bitRef.offset = offset;
        bitRef.bit_field = bitField;
        bitRef.bit = bit.name;
        bitRef.path = Join(Join(prefix, bitField->GetName()), bit.name);
        items.push_back(bitRef);
      }
    } else if (auto* array = dynamic_cast<tunable::TunableArrayInterface*>(&item)) {
      for (std::uint32_t i = 0; i < array->GetLength(); ++i) {
        ItemRef element;
        element.kind = ItemRef::Kind::kArrayElement;
        // Elements are 2-byte words: element 3 of an array at byte 40 lies at byte 46.
        element.offset = offset + 2 * i;
        element.array = array;
        element.index = i;
        element.path = Join(prefix, array->GetName()) + "[" + std::to_string(i) + "]";
        items.push_back(element);
      }
    }
  });
  return items;
}

std::vector<std::string> LoadBlock(tunable::TunableModule& tree,
                                   const std::vector<std::uint8_t>& block) {
  std::vector<std::string> failures;
  // A short block is refused before anything is read, so the tree keeps its values; a longer one
  // passes this test.
  if (block.size() < tree.GetSize()) {
    failures.push_back("the block holds " + std::to_string(block.size()) + " bytes, the tree " +
                       std::to_string(tree.GetSize()));
    return failures;
  }
  if (tree.Deserialize(block.data(), block.size()) == 0) return failures;

  // Reading a leaf again from the same words repeats its outcome, so the
  // failing leaves can be named one by one.
  Walk(tree, "", 0,
       [&](tunable::Serializable& item, const std::string& prefix, std::size_t offset) {
         if (item.Deserialize(block.data() + offset, block.size() - offset) == 0) return;
         // Quotes the item's first word, low byte first: bytes D2 04 give 1234.
         const int word = block[offset] | (block[offset + 1] << 8);
         std::string line =
             Join(prefix, ItemName(item)) + ": cannot take word " + std::to_string(word);
         if (auto* enumeration = dynamic_cast<tunable::TunableEnumerationInterface*>(&item)) {
           line += " (literals " + LiteralList(*enumeration) + "); kept " + enumeration->GetValue();
         }
         failures.push_back(line);
       });
  // An empty list means success to the caller, so a failed first read that no leaf repeats still
  // needs a line.
  if (failures.empty()) failures.push_back("the block does not deserialise");
  return failures;
}

std::vector<std::uint8_t> SerializeBlock(const tunable::TunableModule& tree) {
  // The buffer is sized from GetSize, so that size and what Serialize needs have to agree.
  std::vector<std::uint8_t> block(static_cast<std::size_t>(tree.GetSize()));
  if (tree.Serialize(block.data(), block.size()) != 0) {
    throw TuningError("the tuning tree does not serialise");
  }
  return block;
}

}  // namespace tuning_paths
