/*
 * Keeps a table from literals to numbers and the name of the current literal, and converts between
 * that literal and its 16-bit word. The literals are added after construction, and the current
 * literal is empty until SetValue or SetNumericValue picks one. Both accept only what the table
 * holds, and entries are never removed, so a chosen literal stays valid.
 */
#include "tuning_framework/tunable_enumeration.h"

#include <utility>

#include "tuning_framework/parameter_word.h"

namespace tunable {

// Stores the default without checking it, as the table is still empty at this point.
TunableEnumeration::TunableEnumeration(std::string name, std::string defaultLiteral)
    : name_(std::move(name)), default_(std::move(defaultLiteral)) {}

void TunableEnumeration::Destroy() {
  delete this;
}

std::uint64_t TunableEnumeration::GetSize() const {
  return 2;
}

int TunableEnumeration::Serialize(void* buffer, std::size_t capacity) const {
  if (buffer == nullptr) return 1;
  // A buffer too short for the word is filled with zeros before the call reports failure.
  if (capacity < 2) {
    auto* out = static_cast<unsigned char*>(buffer);
    for (std::size_t i = 0; i < capacity; ++i) out[i] = 0;
    return 1;
  }
  const auto it = literals_.find(current_);
  // Reached when no literal has been chosen yet; the buffer is left untouched.
  if (it == literals_.end()) return 1;
  WriteWord(buffer, static_cast<std::uint16_t>(static_cast<std::uint32_t>(it->second) & 0xFFFFu));
  return 0;
}

int TunableEnumeration::Deserialize(const void* buffer, std::size_t size) {
  if (size < GetSize() || buffer == nullptr) return 1;
  // A word without a matching number returns 1 and keeps the current literal.
  return SetNumericValue(ReadWord(buffer));
}

std::string TunableEnumeration::ToText() const {
  return std::string();
}

std::string TunableEnumeration::ToXml(ComponentTypeMap&, bool top) const {
  return ToXml(top);
}

std::string TunableEnumeration::ToXml(bool) const {
  std::string text =
      "<EnumParameter Name=\"" + name_ + "\" Size=\"" + std::to_string(GetSize() * 8) + "\">\n";
  // The map lists entries in literal order, not in order of addition: "off" comes before "on".
  for (const auto& [literal, number] : literals_) {
    text +=
        "<ValuePair Literal=\"" + literal + "\" Numerical=\"" + std::to_string(number) + "\"/>\n";
  }
  text += "</EnumParameter>\n";
  return text;
}

std::string TunableEnumeration::GetName() const {
  return name_;
}

std::string TunableEnumeration::GetDefault() const {
  return default_;
}

std::string TunableEnumeration::GetValue() const {
  return current_;
}

int TunableEnumeration::SetValue(const std::string& literal) {
  if (literals_.find(literal) == literals_.end()) return 1;
  current_ = literal;
  return 0;
}

std::map<std::string, std::int32_t> TunableEnumeration::GetLiterals() const {
  return literals_;
}

int TunableEnumeration::SetNumericValue(int number) {
  for (const auto& [literal, value] : literals_) {
    if (value == number) {
      current_ = literal;
      return 0;
    }
  }
  return 1;
}

void TunableEnumeration::AddLiteral(const std::string& literal, int number) {
  // Changing the number of the current literal also changes the word the next Serialize writes.
  literals_[literal] = number;
}

}  // namespace tunable
