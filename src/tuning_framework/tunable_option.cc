/*
 * Keeps an integer option as a full int but exchanges only its low 16 bits with the block, reading
 * them back without a sign. Name, limits and default come from the derived class, and SetValue
 * does not compare against them.
 */
#include "tuning_framework/tunable_option.h"

#include "tuning_framework/parameter_word.h"
#include "tuning_framework/xml_text.h"

namespace tunable {

void TunableOption::Destroy() {
  delete this;
}

std::uint64_t TunableOption::GetSize() const {
  return 2;
}

int TunableOption::Serialize(void* buffer, std::size_t capacity) const {
  if (buffer == nullptr) return 1;
  // Too little room for a word: what there is gets zeroed, so no half of a value is left behind.
  if (capacity < 2) {
    auto* out = static_cast<unsigned char*>(buffer);
    for (std::size_t i = 0; i < capacity; ++i) out[i] = 0;
    return 1;
  }
  // Negative and large values are cut to their low bits: -1 is written as 65535 and 70000 as 4464.
  WriteWord(buffer, static_cast<std::uint16_t>(static_cast<std::uint32_t>(value_) & 0xFFFFu));
  return 0;
}

int TunableOption::Deserialize(const void* buffer, std::size_t size) {
  if (size < GetSize() || buffer == nullptr) return 1;
  value_ = ReadWord(buffer);
  return 0;
}

std::string TunableOption::ToText() const {
  return TextListingLine("TunableOption", GetName(), sizeof(TunableOption));
}

std::string TunableOption::ToXml(ComponentTypeMap&, bool top) const {
  return ToXml(top);
}

std::string TunableOption::ToXml(bool top) const {
  std::string text = top ? XmlDocumentHeader() : std::string();
  text += "<IntegerParameter Name=\"" + GetName() + "\" Size=\"" + std::to_string(GetSize() * 8) +
          "\" Min=\"" + std::to_string(GetMin()) + "\" Max=\"" + std::to_string(GetMax()) +
          "\"/>\n";
  return text;
}

int TunableOption::GetValue() const {
  return value_;
}

void TunableOption::SetValue(int value) {
  value_ = value;
}

}  // namespace tunable
